#pragma once
// A raw pseudo-terminal pair for the tests: the master stands for the
// program's line, the slave for the peer (or the "device"). Neither end is
// inherited by programs a test starts (a stray copy of the master would
// keep the device from ever hanging up).

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace mvx::test {

struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string slaveName;

    PtyPair() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slaveName = ptsname(master);
        slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    ~PtyPair() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    bool ok() const { return master >= 0 && slave >= 0; }
    void closeSlave() {
        if (slave >= 0) ::close(slave);
        slave = -1;
    }
};

} // namespace mvx::test
