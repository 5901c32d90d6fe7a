#pragma once
// Opening ports. Every factory returns a record; a failed open is a record
// whose status is the negative kit code (COMMERRORNAME gives its text) and
// whose operations fail.

#include <cstdint>
#include <functional>
#include <string>

#include "comm/kit/port.h"

namespace mvx {

// A byte stream over two descriptors (the same one twice for a socket or a
// pty). Carrier is "the stream is open". With ownsFds the port closes them;
// otherwise it hands them back with their original flags.
PortPtr openStreamPort(int readFd, int writeFd, bool ownsFds);

// COM1..COM4 by index 0..3, through morvalix.ports (port_names.h). Checks
// index (-2), baud (-25, above 57,600), parity N/E/O/M/S in either case
// (-26), data bits 5..8 (-27), stop bits 1 or 2 (-28) in that order; a
// missing device gives -2, one held by another program -3.
PortPtr PORTOPENMSWINDOWS(int index, int32_t baud, char parity, int dataBits, int stopBits);

// A port by its line spec: a device path, "tcp:HOST:PORT", "COMn" (through
// morvalix.ports) or "modem"; 8 data bits, no parity, 1 stop bit. A failed
// open keeps the system's reason in the record (PORT::reason).
PortPtr openLineSpec(const std::string& spec, int32_t baud);

// The virtual Hayes modem (virtual_modem.h) at the given port speed. clock
// gives monotonic milliseconds (steady clock when empty); tests step it.
PortPtr openVirtualModem(int32_t baud, std::function<int64_t()> clock = {});

// Opens a TCP stream to host:port within timeoutMs; the socket or -1 with
// errno set (ECONNREFUSED, ETIMEDOUT, ...; a name that does not resolve
// gives EHOSTUNREACH) and, when reason is given, the failure in words
// ("Connection refused", "the host x does not resolve (...)").
int connectTcp(const std::string& host, const std::string& port, int timeoutMs,
               std::string* reason = nullptr);

} // namespace mvx
