/*
 * Makes a connected pair of close-on-exec Unix stream sockets; closing an end sets its field to
 * -1, so the destructor skips it.
 */
#include "tests/support/socket_pair.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace mvx::test {

SocketPair::SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::perror("socketpair");
        std::abort();
    }
    a = fds[0];
    b = fds[1];
}

SocketPair::~SocketPair() {
    closeA();
    closeB();
}

void SocketPair::closeA() {
    if (a >= 0) ::close(a);
    a = -1;
}

void SocketPair::closeB() {
    if (b >= 0) ::close(b);
    b = -1;
}

// Acts on the connection, so fd itself stays open and still needs closing.
void shutDownEnd(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

} // namespace mvx::test
