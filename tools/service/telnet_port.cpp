#include "tools/service/telnet_port.h"

#include <libtelnet.h>

#include <algorithm>
#include <cstring>

namespace mvx::service {

namespace {

// What we agree to: binary both ways, suppress-go-ahead both ways, and we
// echo (the caller's program then stops echoing locally and sends keys at
// once). Everything else is refused.
const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

// Bytes a caller may have sent that we have not read yet; past this the
// parser is not fed, so a flood waits in the socket instead of in memory.
constexpr size_t kRxLimit = 64 * 1024;

void onEvent(telnet_t*, telnet_event_t* ev, void* user) {
    static_cast<TelnetPort*>(user)->telnetEvent(ev);
}

} // namespace

TelnetPort::TelnetPort(int socket) : raw_(socket, socket, true) {
    status = raw_.status;
    telnet_ = telnet_init(kTelopts, onEvent, 0, this);
    if (!telnet_) status = kCommNoMemory;
}

TelnetPort::~TelnetPort() {
    TelnetPort::close();
}

void TelnetPort::negotiate() {
    if (!telnet_) return;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
}

void TelnetPort::telnetEvent(telnet_event_t* ev) {
    switch (ev->type) {
    case TELNET_EV_DATA:
        if (rxHead_ > 0 && rxHead_ == rx_.size()) {
            rx_.clear();
            rxHead_ = 0;
        }
        // (A CR LF keeps its LF: the service's line reader skips it.)
        nvt_.received(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size, rx_);
        break;
    case TELNET_EV_SEND: {
        auto* p = reinterpret_cast<const uint8_t*>(ev->data.buffer);
        size_t taken = 0;
        // txFree() kept room for the escaped bytes, so this always fits.
        raw_.writeBuffer(p, ev->data.size, &taken);
        break;
    }
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
    case TELNET_EV_DO:
    case TELNET_EV_DONT: nvt_.negotiation(ev); break;
    default: break; // subnegotiations, NOP, GA, warnings: nothing for the service
    }
}

bool TelnetPort::fill() {
    if (!telnet_ || rx_.size() - rxHead_ >= kRxLimit) return false;
    uint8_t buf[4096];
    long n = raw_.readBuffer(buf, sizeof buf);
    if (n <= 0) return false;
    size_t before = rx_.size() - rxHead_;
    telnet_recv(telnet_, reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    // A read of nothing but negotiation still counts as activity; the caller
    // of fill() tries again for data.
    return rx_.size() - rxHead_ > before || n > 0;
}

long TelnetPort::peekBuffer(uint8_t* buf, size_t count) {
    while (rxHead_ == rx_.size()) {
        if (!fill()) return 0;
    }
    size_t n = std::min(count, rx_.size() - rxHead_);
    std::memcpy(buf, rx_.data() + rxHead_, n);
    return static_cast<long>(n);
}

long TelnetPort::readBuffer(uint8_t* buf, size_t count) {
    const auto n = static_cast<size_t>(peekBuffer(buf, count));
    rxHead_ += n;
    if (rxHead_ == rx_.size()) {
        rx_.clear();
        rxHead_ = 0;
    }
    return static_cast<long>(n);
}

int TelnetPort::readChar() {
    uint8_t c;
    if (readBuffer(&c, 1) == 1) return c;
    return kCommNoData;
}

int TelnetPort::peekChar() {
    uint8_t c;
    if (peekBuffer(&c, 1) == 1) return c;
    return kCommNoData;
}

long TelnetPort::rxUsed() {
    while (rxHead_ == rx_.size() && fill()) {
    }
    return static_cast<long>(rx_.size() - rxHead_);
}

long TelnetPort::rxFree() {
    return static_cast<long>(kRxLimit) - rxUsed();
}

long TelnetPort::txFree() {
    // Every byte may double (IAC IAC, or CR NUL outside binary mode).
    return raw_.txFree() / 2;
}

int TelnetPort::writeBuffer(const uint8_t* buf, size_t count, size_t* written) {
    size_t room = static_cast<size_t>(std::max<long>(txFree(), 0));
    size_t n = std::min(count, room);
    if (telnet_) nvt_.send(telnet_, buf, n);
    if (written) *written = n;
    return n == count ? 0 : kCommQueueFull;
}

int TelnetPort::writeChar(uint8_t c) {
    size_t n = 0;
    writeBuffer(&c, 1, &n);
    return n == 1 ? 0 : kCommQueueFull;
}

int TelnetPort::setDtr(int on) {
    // Dropping DTR hangs up.
    if (!on) raw_.close();
    return 0;
}

int TelnetPort::dumpStatus() {
    return 0;
}

int TelnetPort::close() {
    raw_.close();
    if (telnet_) telnet_free(telnet_);
    telnet_ = nullptr;
    return 0;
}

} // namespace mvx::service
