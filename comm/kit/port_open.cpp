#include "comm/kit/port_open.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comm/kit/line_parameters.h"
#include "comm/kit/port_names.h"
#include "comm/kit/serial_port.h"
#include "comm/kit/stream_port.h"
#include "comm/kit/unique_fd.h"
#include "comm/kit/virtual_modem.h"

namespace mvx {

namespace {

PortPtr failedPort(int code, std::string reason = {}) {
    auto port = std::make_unique<StreamPort>(-1, -1, false);
    port->status = static_cast<int16_t>(code);
    port->reason = std::move(reason);
    return port;
}

constexpr int kTcpOpenTimeoutMs = 10000;

PortPtr openSpec(const std::string& spec, int32_t baud, char parity, int dataBits, int stopBits) {
    if (int r = checkLineParameters(baud, parity, dataBits, stopBits); r != 0) return failedPort(r);
    if (spec == "modem") return openVirtualModem(baud);
    if (spec.rfind("tcp:", 0) == 0) {
        std::string host, port;
        if (!parseTcpSpec(spec, &host, &port))
            return failedPort(kCommInvalidPort, spec + ": not HOST:PORT with a port 1..65535");
        std::string why;
        int fd = connectTcp(host, port, kTcpOpenTimeoutMs, &why);
        if (fd < 0) return failedPort(kCommInvalidPort, spec + ": " + why);
        return openStreamPort(fd, fd, true);
    }
    if (spec.empty() || spec[0] != '/')
        return failedPort(kCommInvalidPort,
                          "\"" + spec + "\" is no device path, tcp:HOST:PORT, COMn or modem");
    return std::make_unique<SerialPort>(spec, baud, parity, dataBits, stopBits);
}

} // namespace

PortPtr openStreamPort(int readFd, int writeFd, bool ownsFds) {
    return std::make_unique<StreamPort>(readFd, writeFd, ownsFds);
}

int connectTcp(const std::string& host, const std::string& port, int timeoutMs,
               std::string* reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (int r = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); r != 0 || !list) {
        if (reason)
            *reason = "the host " + host + " does not resolve" +
                      (r != 0 && r != EAI_SYSTEM ? std::string(" (") + gai_strerror(r) + ")" : "");
        if (list) freeaddrinfo(list);
        errno = EHOSTUNREACH;
        return -1;
    }
    int err = EHOSTUNREACH;
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        UniqueFd s(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!s) {
            err = errno;
            continue;
        }
        if (::connect(s.get(), a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            err = errno;
            continue;
        }
        pollfd p{s.get(), POLLOUT, 0};
        int r = ::poll(&p, 1, timeoutMs);
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (r == 0) {
            err = ETIMEDOUT;
        } else if (r < 0 || getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) {
            err = errno;
        } else if (soerr != 0) {
            err = soerr;
        } else {
            fd = s.release();
        }
    }
    freeaddrinfo(list);
    if (fd < 0) {
        if (reason) *reason = std::strerror(err);
        errno = err;
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Urgent data stays in the stream, where its byte belongs.
    setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
    return fd;
}

PortPtr openVirtualModem(int32_t baud, std::function<int64_t()> clock) {
    return std::make_unique<VirtualModem>(baud, std::move(clock));
}

PortPtr PORTOPENMSWINDOWS(int index, int32_t baud, char parity, int dataBits, int stopBits) {
    if (index < 0 || index > 3) return failedPort(kCommInvalidPort);
    return openSpec(portLineSpec(index), baud, parity, dataBits, stopBits);
}

PortPtr openLineSpec(const std::string& spec, int32_t baud) {
    if (int index = comPortIndex(spec); index >= 0)
        return PORTOPENMSWINDOWS(index, baud, 'N', 8, 1);
    return openSpec(spec, baud, 'N', 8, 1);
}

} // namespace mvx
