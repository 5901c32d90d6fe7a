#pragma once
// A TCP listener on 127.0.0.1 for the kit's tests, with blocking helpers on
// the accepted connection (every read bounded by a receive time-out).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace mvx::test {

class LoopbackServer {
public:
    explicit LoopbackServer(int backlog = 8) {
        const LoopbackListener l = listenOnLoopback(backlog);
        listener_ = l.fd;
        port_ = l.port;
    }
    ~LoopbackServer() {
        closePeer();
        if (listener_ >= 0) ::close(listener_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    void stopListening() {
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }

    bool accept() {
        peer_ = ::accept(listener_, nullptr, nullptr);
        if (peer_ < 0) return false;
        timeval tv{2, 0};
        setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return true;
    }
    void send(const std::string& s) { send(std::vector<uint8_t>(s.begin(), s.end())); }
    void send(const std::vector<uint8_t>& v) {
        size_t off = 0;
        while (off < v.size()) {
            ssize_t n = ::send(peer_, v.data() + off, v.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    // Exactly n bytes, or fewer when the time-out passes.
    std::vector<uint8_t> receive(size_t n) {
        std::vector<uint8_t> v(n);
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(peer_, v.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        v.resize(got);
        return v;
    }
    std::string receiveText(size_t n) {
        auto v = receive(n);
        return std::string(v.begin(), v.end());
    }
    // Whatever arrives within ms.
    std::vector<uint8_t> receiveFor(int ms) {
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::vector<uint8_t> v;
        uint8_t buf[4096];
        for (;;) {
            ssize_t r = ::recv(peer_, buf, sizeof buf, 0);
            if (r <= 0) break;
            v.insert(v.end(), buf, buf + r);
        }
        timeval back{2, 0};
        setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &back, sizeof back);
        return v;
    }
    // True when the other end has closed (reads end of file).
    bool peerClosed() {
        uint8_t b;
        return ::recv(peer_, &b, 1, 0) == 0;
    }
    void closePeer() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }

private:
    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
};

} // namespace mvx::test
