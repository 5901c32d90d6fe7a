#pragma once
// What both telnet ends of the kit keep track of (the virtual modem's, and
// the picture service's): whether binary mode holds each way, and the
// network-virtual-terminal rules for CR where it does not. Outside binary
// mode a CR travels as CR NUL (or CR LF), so a bare CR goes out with a NUL
// after it, and the NUL after a CR that comes in is no data.

#include <cstddef>
#include <cstdint>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace mvx {

struct TelnetNvt {
    bool localBinary = false;  // we send binary
    bool remoteBinary = false; // the other end sends binary
    bool crPending = false;    // the last byte in was a CR outside binary mode

    // Follows the BINARY negotiation; true when the event was one of it.
    bool negotiation(const telnet_event_t* ev);
    // Data that arrived, less the NUL of each CR NUL, appended to out.
    void received(const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& out);
    // Data to send through the telnet state: as it is in binary mode, else
    // with every bare CR followed by a NUL.
    void send(telnet_t* telnet, const std::uint8_t* data, std::size_t count) const;
};

} // namespace mvx
