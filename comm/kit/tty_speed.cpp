#include "comm/kit/tty_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

// <sys/ioctl.h> would bring the libc termios types, which clash with the
// kernel's; the call itself is all this file needs.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace mvx {

namespace {

// The historical codes, used where one fits so that tcgetattr() and the
// programs that read it keep seeing the speed they know.
unsigned speedCode(int32_t baud) {
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    default: return BOTHER;
    }
}

} // namespace

int setTtyLine(int fd, int32_t baud, uint32_t cflag, uint32_t iflag) {
    termios2 old{};
    if (baud <= 0 || ::ioctl(fd, TCGETS2, &old) != 0) {
        if (baud <= 0) errno = EINVAL;
        return -1;
    }
    termios2 t = old;
    t.c_iflag = iflag;
    // The input speed follows the output speed (CIBAUD zero).
    t.c_cflag = cflag & ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= speedCode(baud);
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(baud);
    if (::ioctl(fd, TCSETS2, &t) != 0) return -1;
    termios2 now{};
    if (::ioctl(fd, TCGETS2, &now) == 0) {
        const int64_t got = now.c_ospeed, want = baud;
        if (got * 50 >= want * 49 && got * 50 <= want * 51) return 0;
    }
    ::ioctl(fd, TCSETS2, &old);
    errno = EINVAL;
    return -1;
}

int32_t ttySpeed(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return -1;
    return static_cast<int32_t>(t.c_ospeed);
}

} // namespace mvx
