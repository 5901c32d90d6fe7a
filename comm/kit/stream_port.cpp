#include "comm/kit/stream_port.h"

#include "comm/kit/line_parameters.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvx {

namespace {

// A peer that goes away must show as a dropped carrier, not kill the
// program: writes to a closed pipe would otherwise raise SIGPIPE.
void ignoreSigpipeOnce() {
    static const bool done = [] {
        struct sigaction old {};
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            struct sigaction ign {};
            ign.sa_handler = SIG_IGN;
            sigemptyset(&ign.sa_mask);
            sigaction(SIGPIPE, &ign, nullptr);
        }
        return true;
    }();
    (void)done;
}

int makeNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return flags;
}

// A tty with a UART (or a USB adapter) behind it, not a pty: the standard
// input of a program run on a serial line.
bool isSerialDevice(int fd) {
    serial_struct info{};
    return fd >= 0 && ::isatty(fd) == 1 && ::ioctl(fd, TIOCGSERIAL, &info) == 0;
}

bool isSocketFd(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

StreamPort::StreamPort(int readFd, int writeFd, bool ownsFds)
    : readFd_(readFd), writeFd_(writeFd), rx_(kRxCapacity) {
    if (ownsFds) {
        ownedRead_.reset(readFd);
        if (writeFd != readFd) ownedWrite_.reset(writeFd);
    }
    ignoreSigpipeOnce();
    if (readFd_ < 0 || writeFd_ < 0) {
        status = kCommInvalidPort;
        open_ = false;
        return;
    }
    readFlags_ = makeNonBlocking(readFd_);
    writeFlags_ = writeFd_ == readFd_ ? readFlags_ : makeNonBlocking(writeFd_);
    if (readFlags_ < 0 || writeFlags_ < 0) {
        status = kCommInvalidPort;
        open_ = false;
    }
    isSocket_ = isSocketFd(writeFd_);
    isTty_ = ::isatty(readFd_) == 1;
    serialDevice_ = isSerialDevice(readFd_);
    tx_.reserve(64 * 1024);
}

StreamPort::~StreamPort() {
    StreamPort::close();
}

void StreamPort::adoptDescriptor(UniqueFd owned) {
    StreamPort::close(); // not a subclass's close: that would drop its lock
    int fd = owned.get();
    readFd_ = writeFd_ = fd;
    ownedRead_ = std::move(owned);
    readFlags_ = writeFlags_ = makeNonBlocking(fd);
    isSocket_ = isSocketFd(fd);
    isTty_ = fd >= 0 && ::isatty(fd) == 1;
    serialDevice_ = isSerialDevice(fd);
    open_ = fd >= 0;
    status = open_ ? 0 : kCommInvalidPort;
}

void StreamPort::restoreFlags() {
    // Descriptors we were only lent go back as they came.
    if (readFd_ >= 0 && readFlags_ >= 0) fcntl(readFd_, F_SETFL, readFlags_);
    if (writeFd_ >= 0 && writeFd_ != readFd_ && writeFlags_ >= 0)
        fcntl(writeFd_, F_SETFL, writeFlags_);
}

int StreamPort::close() {
    if (readFd_ < 0 && writeFd_ < 0) return 0;
    // What the caller handed over should reach the line before it closes;
    // a peer that stops reading costs at most a second.
    if (open_) drain(1000);
    if (ownedRead_ || ownedWrite_) {
        ownedRead_.reset();
        ownedWrite_.reset();
    } else {
        restoreFlags();
    }
    readFd_ = writeFd_ = -1;
    open_ = false;
    discardBuffered();
    return 0;
}

void StreamPort::markClosed() {
    open_ = false;
}

void StreamPort::discardBuffered() {
    rxHead_ = rxTail_ = 0;
    tx_.clear();
    txHead_ = 0;
}

bool StreamPort::fill() {
    if (readFd_ < 0 || !open_) return false;
    if (rxHead_ == rxTail_) rxHead_ = rxTail_ = 0;
    if (rxTail_ == rx_.size()) {
        if (rxHead_ == 0) return false;
        std::memmove(rx_.data(), rx_.data() + rxHead_, rxTail_ - rxHead_);
        rxTail_ -= rxHead_;
        rxHead_ = 0;
    }
    size_t n = readSome(rx_.data() + rxTail_, rx_.size() - rxTail_);
    rxTail_ += n;
    return n > 0;
}

size_t StreamPort::readSome(uint8_t* buf, size_t count) {
    for (;;) {
        ssize_t n = ::read(readFd_, buf, count);
        if (n > 0) return static_cast<size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {
            // End of file, except on a tty that does not wait for input
            // (VMIN 0), where 0 only says that nothing waits; a tty whose
            // other end went away has hung up.
            if (!isTty_ || hungUp()) markClosed();
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            markClosed(); // EIO: a pty whose other side closed
        }
        return 0;
    }
}

bool StreamPort::bytesWaiting() const {
    int pending = 0;
    return ::ioctl(readFd_, FIONREAD, &pending) == 0 && pending > 0;
}

bool StreamPort::hungUp() const {
    pollfd p{readFd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

int StreamPort::readChar() {
    if (rxHead_ == rxTail_ && !fill()) return kCommNoData;
    return rx_[rxHead_++];
}

int StreamPort::peekChar() {
    if (rxHead_ == rxTail_ && !fill()) return kCommNoData;
    return rx_[rxHead_];
}

long StreamPort::readBuffer(uint8_t* buf, size_t count) {
    if (count == 0) return 0;
    size_t have = rxTail_ - rxHead_;
    if (have == 0) {
        // A large request goes straight into the caller's buffer.
        if (count >= rx_.size() && readFd_ >= 0 && open_)
            return static_cast<long>(readSome(buf, count));
        if (!fill()) return 0;
        have = rxTail_ - rxHead_;
    }
    size_t n = have < count ? have : count;
    std::memcpy(buf, rx_.data() + rxHead_, n);
    rxHead_ += n;
    return static_cast<long>(n);
}

long StreamPort::peekBuffer(uint8_t* buf, size_t count) {
    if (count == 0) return 0;
    if (rxHead_ == rxTail_ && !fill()) return 0;
    const size_t n = std::min(count, rxTail_ - rxHead_);
    std::memcpy(buf, rx_.data() + rxHead_, n);
    return static_cast<long>(n);
}

size_t StreamPort::writeDirect(const uint8_t* buf, size_t count) {
    if (writeFd_ < 0 || !open_ || count == 0) return 0;
    size_t done = 0;
    while (done < count) {
        ssize_t n = isSocket_ ? ::send(writeFd_, buf + done, count - done, MSG_NOSIGNAL)
                              : ::write(writeFd_, buf + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) markClosed();
        break;
    }
    return done;
}

void StreamPort::pump() {
    if (txHead_ == tx_.size()) return;
    txHead_ += writeDirect(tx_.data() + txHead_, tx_.size() - txHead_);
    if (txHead_ == tx_.size()) {
        tx_.clear();
        txHead_ = 0;
    } else if (!open_) {
        tx_.clear(); // nothing will ever carry it
        txHead_ = 0;
    }
}

int StreamPort::writeBuffer(const uint8_t* buf, size_t count, size_t* written) {
    if (written) *written = 0;
    if (!open_) return kCommGeneralError;
    pump();
    size_t taken = 0;
    if (tx_.size() == txHead_) taken = writeDirect(buf, count);
    if (!open_) {
        if (written) *written = taken;
        return kCommGeneralError;
    }
    size_t rest = count - taken;
    if (rest > 0) {
        if (txHead_ > 0 && tx_.size() + rest > kTxCapacity) {
            tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(txHead_));
            txHead_ = 0;
        }
        size_t room = kTxCapacity - (tx_.size() - txHead_);
        size_t q = rest < room ? rest : room;
        tx_.insert(tx_.end(), buf + taken, buf + taken + q);
        taken += q;
    }
    if (written) *written = taken;
    return taken == count ? 0 : kCommQueueFull;
}

int StreamPort::setParameters(int32_t baud, char parity, int dataBits, int stopBits) {
    // A stream has no framing to set, but it refuses what no port takes.
    return checkLineParameters(baud, parity, dataBits, stopBits);
}

long StreamPort::txUsed() {
    pump();
    return static_cast<long>(tx_.size() - txHead_);
}
long StreamPort::txFree() {
    return static_cast<long>(kTxCapacity) - txUsed();
}

long StreamPort::rxUsed() {
    long n = static_cast<long>(rxTail_ - rxHead_);
    int pending = 0;
    if (readFd_ >= 0 && open_ && ioctl(readFd_, FIONREAD, &pending) == 0 && pending > 0)
        n += pending;
    return n;
}
long StreamPort::rxFree() {
    return static_cast<long>(rx_.size()) - (rxTail_ - rxHead_);
}

int StreamPort::flushTxBuffer() {
    tx_.clear();
    txHead_ = 0;
    return 0;
}

int StreamPort::dumpStatus() {
    std::fprintf(stderr, "port: %s, status %d, rx %ld waiting, tx %ld queued\n",
                 open_ ? "open" : "closed", status, static_cast<long>(rxTail_ - rxHead_),
                 static_cast<long>(tx_.size() - txHead_));
    return 0;
}

int StreamPort::pollFd() const {
    return open_ ? readFd_ : -1;
}

int StreamPort::pollWriteFd() const {
    return open_ && tx_.size() != txHead_ ? writeFd_ : -1;
}

int StreamPort::drain(int ms) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        pump();
        if (tx_.size() == txHead_ || !open_) return 0;
        int wait = 10;
        if (ms >= 0) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
            if (spent >= ms) return kCommTimeout;
            if (ms - spent < wait) wait = static_cast<int>(ms - spent);
        }
        pollfd p{writeFd_, POLLOUT, 0};
        ::poll(&p, 1, wait);
    }
}

int StreamPort::carrier() {
    if (!open_) return 0;
    // A hang-up shows on the read side even when nothing is read; bytes
    // still waiting keep the stream open until they are taken.
    pollfd p{readFd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 1) {
        // A tty that hung up polls readable too, with nothing to read.
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) &&
            (!(p.revents & POLLIN) || (isTty_ && !bytesWaiting()))) {
            markClosed();
        } else if (isSocket_ && readFd_ == writeFd_ && (p.revents & POLLRDHUP)) {
            uint8_t b;
            if (::recv(readFd_, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0) markClosed();
        }
    }
    return open_ ? 1 : 0;
}

bool StreamPort::ended() {
    return rxHead_ == rxTail_ && carrier() == 0;
}

} // namespace mvx
