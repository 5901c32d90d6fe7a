#pragma once
// A TCP socket listening on 127.0.0.1 at a port the system chose: the
// servers the tests start for themselves (a stand-in BBS, a relay).

namespace mvx::test {

struct LoopbackListener {
    int fd = -1;  // -1 when no socket could listen
    int port = 0; // the port it listens on
};

// Listens with the given backlog; the socket is closed on exec.
LoopbackListener listenOnLoopback(int backlog = 1);

} // namespace mvx::test
