// The virtual modem against arbitrary bytes. The first byte chooses what
// is fuzzed:
//  - even: command mode. The rest is typed at the modem (with every D
//    turned into X, so nothing is dialled) and read back; the rest is also
//    parsed as a dial string.
//  - odd: on line. The modem dials a server of ours on 127.0.0.1; the
//    first half of the rest comes from the server, the second half from
//    the program. A server that does not negotiate gets plain TCP both
//    ways: every byte must pass unchanged.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "comm/kit/dial_string.h"
#include "comm/kit/port_open.h"
#include "comm/kit/virtual_modem.h"

namespace {

// Aborts, naming the line, when a property fails.
#define check(ok)                                                                                  \
    do {                                                                                           \
        if (!(ok)) {                                                                               \
            std::fprintf(stderr, "modem_fuzzer.cpp:%d: %s\n", __LINE__, #ok);                      \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

std::string readAll(mvx::PORT& m) {
    std::string out;
    uint8_t buf[4096];
    for (;;) {
        long n = m.readBuffer(buf, sizeof buf);
        if (n <= 0) return out;
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    }
}

void commandMode(const uint8_t* data, size_t size) {
    std::string typed(reinterpret_cast<const char*>(data), size);
    for (const mvx::DialTarget& t : mvx::dialTargets(typed)) {
        check(!t.host.empty() && !t.port.empty() && t.port.size() <= 5);
        check(std::stol(t.port) >= 1 && std::stol(t.port) <= 65535);
    }
    for (char& c : typed)
        if (c == 'D' || c == 'd') c = 'X';
    mvx::VirtualModem m(57600);
    size_t written = 0;
    check(m.writeBuffer(reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), &written) ==
          0);
    check(written == typed.size());
    readAll(m);
    check(m.carrier() == 0);
}

// One listening socket for the whole run.
int listener(uint16_t* port) {
    static int fd = -1;
    static uint16_t bound = 0;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
        check(::listen(fd, 4) == 0);
        socklen_t len = sizeof a;
        check(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0);
        bound = ntohs(a.sin_port);
    }
    *port = bound;
    return fd;
}

// Everything the modem sent the server so far.
std::string drainServer(int s) {
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 1) != 1) return out;
        ssize_t n = ::recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

void pumpFor(mvx::PORT& m, int ms) {
    pollfd p{m.pollFd(), POLLIN, 0};
    ::poll(&p, 1, ms);
    m.pump();
}

void onLine(const uint8_t* data, size_t size) {
    uint16_t port = 0;
    int lfd = listener(&port);
    mvx::VirtualModem m(57600);
    // No echo, and no escape character: a slow machine could otherwise
    // take a "+++" at the end of the program's bytes for the escape.
    const std::string setup = "ATE0S2=200\r";
    m.writeBuffer(reinterpret_cast<const uint8_t*>(setup.data()), setup.size());
    readAll(m);
    const std::string dial = "ATD127.0.0.1:" + std::to_string(port) + "\r";
    m.writeBuffer(reinterpret_cast<const uint8_t*>(dial.data()), dial.size());
    pollfd lp{lfd, POLLIN, 0};
    check(::poll(&lp, 1, 2000) == 1);
    int s = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    check(s >= 0);
    for (int i = 0; i < 200 && !m.onLine(); ++i) pumpFor(m, 10);
    check(m.onLine());

    const size_t half = size / 2;
    const std::string fromServer(reinterpret_cast<const char*>(data), half);
    const std::string fromHost(reinterpret_cast<const char*>(data + half), size - half);
    std::string toHost = readAll(m), toServer;
    check(::send(s, fromServer.data(), fromServer.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(fromServer.size()));
    // Let the server's bytes arrive first: whether telnet is spoken depends
    // on how the server opens.
    for (int i = 0; i < 50 && !fromServer.empty(); ++i) {
        pumpFor(m, 2);
        std::string got = readAll(m);
        toHost += got;
        if (m.rxUsed() == 0 && got.empty() && i > 2) break;
    }
    size_t written = 0;
    m.writeBuffer(reinterpret_cast<const uint8_t*>(fromHost.data()), fromHost.size(), &written);
    check(written == fromHost.size());
    m.drain(1000);
    toServer += drainServer(s);
    const bool telnet = m.telnetSpoken(); // forgotten once the call ends
    ::shutdown(s, SHUT_WR);
    for (int i = 0; i < 200 && m.carrier() > 0; ++i) {
        pumpFor(m, 10);
        toHost += readAll(m);
        toServer += drainServer(s);
    }
    toHost += readAll(m);
    ::close(s);
    check(m.carrier() == 0);
    if (!telnet) {
        check(toServer == fromHost);
        check(toHost == "\r\nCONNECT 57600\r\n" + fromServer + "\r\nNO CARRIER\r\n");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    if (data[0] & 1)
        onLine(data + 1, size - 1);
    else
        commandMode(data + 1, size - 1);
    return 0;
}
