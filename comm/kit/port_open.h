#pragma once
// Opening ports. Every factory returns a record; a failed open is a record
// whose status is the negative kit code (COMMERRORNAME gives its text).

#include <string>

#include "comm/kit/port.h"

namespace mvx {

// A byte stream over two descriptors (the same one twice for a socket or a
// pty). Carrier is "the stream is open". With ownsFds the port closes them;
// otherwise it hands them back with their original flags.
PortPtr openStreamPort(int readFd, int writeFd, bool ownsFds);

} // namespace mvx
