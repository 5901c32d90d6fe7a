#include "comm/kit/serial_port.h"

#include "comm/kit/tty_speed.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace mvx {

namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The system's reason for a device that cannot be opened, with its path.
std::string openReason(const std::string& path, int err) {
    if (err == ENOENT || err == ENXIO || err == ENODEV) return path + ": no such device";
    return path + ": " + std::strerror(err);
}

} // namespace

UniqueFd SerialPort::openDevice(const std::string& path, int16_t* status, std::string* why) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        int err = errno;
        *why = openReason(path, err);
        *status = err == EBUSY ? kCommInUse : kCommInvalidPort;
        return {};
    }
    if (!::isatty(fd.get())) {
        *why = path + ": not a serial device";
        *status = kCommInvalidPort;
        return {};
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        *why = path + ": held by another program";
        *status = kCommInUse;
        return {};
    }
    *status = 0;
    return fd;
}

SerialPort::SerialPort(const std::string& path, int32_t baud, char parity, int dataBits,
                       int stopBits)
    : StreamPort(-1, -1, true) {
    status = static_cast<int16_t>(checkLineParameters(baud, parity, dataBits, stopBits));
    if (status != 0) return;
    if (::access(path.c_str(), F_OK) != 0) {
        status = kCommInvalidPort;
        reason = openReason(path, errno);
        return;
    }
    switch (lock_.acquire(path)) {
    case DeviceLock::Result::Locked: break;
    case DeviceLock::Result::InUse:
        status = kCommInUse;
        reason = path + ": held by another program (its lock file)";
        return;
    case DeviceLock::Result::Failed:
        status = kCommGeneralError;
        reason = path + ": cannot make its lock file (" + std::strerror(errno) + ")";
        return;
    }
    int16_t st = 0;
    UniqueFd owned = openDevice(path, &st, &reason);
    if (!owned) {
        lock_.release();
        status = st;
        return;
    }
    const int fd = owned.get();
    adoptDescriptor(std::move(owned));
    haveSaved_ = tcgetattr(fd, &saved_) == 0;
    termios t = saved_;
    cfmakeraw(&t);
    // The line works without carrier (the modem's command mode needs it);
    // carrier is read from the modem lines instead. Closing drops DTR.
    t.c_cflag |= CREAD | CLOCAL | HUPCL;
    // Reads never wait. A read of nothing is then "nothing waits", not the
    // end of the line: a tty that went away says so by a hang-up, which
    // StreamPort looks for.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    int r = tcsetattr(fd, TCSANOW, &t) == 0 ? setParameters(baud, parity, dataBits, stopBits)
                                            : kCommGeneralError;
    if (r != 0) {
        close();
        status = static_cast<int16_t>(r);
        reason = r == kCommIllegalBaud
                     ? path + ": the device does not run at " + std::to_string(baud) + " bit/s"
                     : path + ": the device refuses the line settings";
        return;
    }
    setDtr(1);
    setRts(1);
    clearLineStatus();
    status = 0;
}

SerialPort::~SerialPort() {
    close();
}

int SerialPort::close() {
    int fd = readFd();
    if (fd >= 0) {
        drain(1000);
        int bits = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd, TIOCMBIC, &bits);
        if (haveSaved_) {
            // HUPCL stays set so the drop of DTR holds after close.
            termios t = saved_;
            t.c_cflag |= HUPCL;
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    StreamPort::close();
    lock_.release();
    return 0;
}

int setLineTermios(termios* t, int32_t baud, char parity, int dataBits, int stopBits) {
    if (int r = checkLineParameters(baud, parity, dataBits, stopBits); r != 0) return r;
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t->c_cflag |= sizes[dataBits - 5];
    if (stopBits == 2) t->c_cflag |= CSTOPB;
    switch (upper(parity)) {
    case 'E': t->c_cflag |= PARENB; break;
    case 'O': t->c_cflag |= PARENB | PARODD; break;
    case 'M': t->c_cflag |= PARENB | CMSPAR | PARODD; break; // parity bit always 1
    case 'S': t->c_cflag |= PARENB | CMSPAR; break;          // parity bit always 0
    default: break;
    }
    if (t->c_cflag & PARENB) {
        t->c_iflag |= INPCK;
        t->c_iflag &= ~static_cast<tcflag_t>(ISTRIP);
    } else {
        t->c_iflag &= ~static_cast<tcflag_t>(INPCK);
    }
    return 0;
}

int SerialPort::setParameters(int32_t baud, char parity, int dataBits, int stopBits) {
    if (int r = checkLineParameters(baud, parity, dataBits, stopBits); r != 0) return r;
    int fd = readFd();
    if (fd < 0) return kCommGeneralError;
    termios t{};
    if (tcgetattr(fd, &t) != 0) return kCommGeneralError;
    setLineTermios(&t, baud, parity, dataBits, stopBits);
    // Frame and speed in one step: a device that refuses the speed keeps
    // its whole setting.
    if (setTtyLine(fd, baud, t.c_cflag, t.c_iflag) == 0) return 0;
    return errno == EINVAL ? kCommIllegalBaud : kCommGeneralError;
}

int SerialPort::useXonXoff(int on) {
    termios t{};
    int fd = readFd();
    if (fd < 0 || tcgetattr(fd, &t) != 0) return kCommGeneralError;
    if (on) {
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = 0x11;
        t.c_cc[VSTOP] = 0x13;
    } else {
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    }
    return tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : kCommGeneralError;
}

int SerialPort::useRtsCts(int on) {
    termios t{};
    int fd = readFd();
    if (fd < 0 || tcgetattr(fd, &t) != 0) return kCommGeneralError;
    if (on)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    return tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : kCommGeneralError;
}

// The tty layer has no DTR/DSR flow control; switching it off always works,
// asking for it is refused.
int SerialPort::useDtrDsr(int on) {
    return on ? kCommGeneralError : 0;
}

int SerialPort::setDtr(int on) {
    int bits = TIOCM_DTR;
    int fd = readFd();
    if (fd < 0) return kCommGeneralError;
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : kCommGeneralError;
}

int SerialPort::setRts(int on) {
    int bits = TIOCM_RTS;
    int fd = readFd();
    if (fd < 0) return kCommGeneralError;
    return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : kCommGeneralError;
}

long SerialPort::txUsed() {
    long used = StreamPort::txUsed();
    int pending = 0;
    if (readFd() >= 0 && ::ioctl(readFd(), TIOCOUTQ, &pending) == 0 && pending > 0) used += pending;
    return used;
}

long SerialPort::txFree() {
    long free = static_cast<long>(kTxCapacity) - txUsed();
    return free > 0 ? free : 0;
}

int SerialPort::flushTxBuffer() {
    StreamPort::flushTxBuffer();
    if (readFd() >= 0) tcflush(readFd(), TCOFLUSH);
    return 0;
}

int SerialPort::drain(int ms) {
    auto start = std::chrono::steady_clock::now();
    int r = StreamPort::drain(ms);
    if (r != 0) return r;
    // Then until the driver's own queue has gone out on the wire.
    for (;;) {
        int pending = 0;
        if (readFd() < 0 || ::ioctl(readFd(), TIOCOUTQ, &pending) != 0 || pending <= 0) return 0;
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
        if (ms >= 0 && spent >= ms) return kCommTimeout;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int SerialPort::sendBreak(int ms) {
    int fd = readFd();
    if (fd < 0) return kCommGeneralError;
    if (::ioctl(fd, TIOCSBRK) != 0) return kCommGeneralError;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
    return ::ioctl(fd, TIOCCBRK) == 0 ? 0 : kCommGeneralError;
}

int SerialPort::modemLines(int* bits) {
    int fd = readFd();
    return fd >= 0 && ::ioctl(fd, TIOCMGET, bits) == 0 ? 0 : -1;
}

int SerialPort::modemStatus() {
    int bits = 0;
    if (modemLines(&bits) != 0) return PORT::modemStatus(); // a pty has no lines
    int msr = 0;
    if (bits & TIOCM_CTS) msr |= kModemStatusCts;
    if (bits & TIOCM_DSR) msr |= kModemStatusDsr;
    if (bits & TIOCM_RI) msr |= kModemStatusRing;
    if (bits & TIOCM_CD) msr |= kModemStatusDcd;
    return msr;
}

int SerialPort::carrier() {
    if (StreamPort::carrier() <= 0) return 0;
    int bits = 0;
    if (modemLines(&bits) != 0) return 1;
    return (bits & TIOCM_CD) ? 1 : 0;
}

bool SerialPort::readErrorCounts(long counts[4]) {
    serial_icounter_struct ic{};
    int fd = readFd();
    if (fd < 0 || ::ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
    counts[0] = ic.overrun + ic.buf_overrun;
    counts[1] = ic.parity;
    counts[2] = ic.frame;
    counts[3] = ic.brk;
    return true;
}

// As the UART's line status register: 0x02 overrun, 0x04 parity, 0x08
// framing, 0x10 break, each since the last clear.
int SerialPort::lineStatus() {
    long now[4];
    if (!readErrorCounts(now)) return 0;
    int lsr = 0;
    static const int bits[4] = {0x02, 0x04, 0x08, 0x10};
    for (int i = 0; i < 4; ++i)
        if (now[i] != errorBase_[i]) lsr |= bits[i];
    return lsr;
}

int SerialPort::clearLineStatus() {
    long now[4];
    if (readErrorCounts(now))
        for (int i = 0; i < 4; ++i) errorBase_[i] = now[i];
    return 0;
}

} // namespace mvx
