#pragma once
// What stands behind COM1..COM4: /dev/ttyS0../dev/ttyS3, unless the optional
// file morvalix.ports in the current directory maps an index, one line each:
//   COM2=/dev/ttyUSB0
//   COM1=modem
//   COM3=tcp:127.0.0.1:2323
// Blank lines and lines starting with '#' are skipped. A malformed line is
// reported once on standard error with its line number and otherwise
// ignored; a later line for the same port wins.

#include <string>

namespace mvx {

inline constexpr const char* kPortsFile = "morvalix.ports";

// The line spec of port index 0..3 (a device path, "modem" or
// "tcp:HOST:PORT"), read from portsFile.
std::string portLineSpec(int index, const std::string& portsFile = kPortsFile);

// 0..3 for "COM1".."COM4" (either case), else -1.
int comPortIndex(const std::string& name);

// Whether text is a line spec this kit can open: an absolute device path,
// "modem", or "tcp:HOST:PORT" with a port of 1..65535.
bool validLineSpec(const std::string& text);

// Splits "tcp:HOST:PORT" (HOST may be "[v6]"); false when malformed.
bool parseTcpSpec(const std::string& spec, std::string* host, std::string* port);

} // namespace mvx
