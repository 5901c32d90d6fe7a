#include "comm/kit/telnet_nvt.h"

#include <libtelnet.h>

namespace mvx {

bool TelnetNvt::negotiation(const telnet_event_t* ev) {
    bool on = ev->type == TELNET_EV_WILL || ev->type == TELNET_EV_DO;
    switch (ev->type) {
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
        if (ev->neg.telopt != TELNET_TELOPT_BINARY) return false;
        remoteBinary = on;
        return true;
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
        if (ev->neg.telopt != TELNET_TELOPT_BINARY) return false;
        localBinary = on;
        return true;
    default: return false;
    }
}

void TelnetNvt::received(const std::uint8_t* data, std::size_t count,
                         std::vector<std::uint8_t>& out) {
    if (remoteBinary) {
        out.insert(out.end(), data, data + count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        bool nul = crPending && data[i] == 0; // CR NUL is a bare CR
        crPending = data[i] == '\r';
        if (!nul) out.push_back(data[i]);
    }
}

void TelnetNvt::send(telnet_t* telnet, const std::uint8_t* data, std::size_t count) const {
    if (localBinary) {
        telnet_send(telnet, reinterpret_cast<const char*>(data), count);
        return;
    }
    // A bare CR goes as CR NUL so the other end neither loses it nor takes
    // the next byte for part of a line end.
    std::vector<char> out;
    out.reserve(count + 8);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<char>(data[i]));
        if (data[i] == '\r' && !(i + 1 < count && data[i + 1] == '\n')) out.push_back('\0');
    }
    telnet_send(telnet, out.data(), out.size());
}

} // namespace mvx
