#include "comm/kit/port_open.h"

#include "comm/kit/stream_port.h"

namespace mvx {

PortPtr openStreamPort(int readFd, int writeFd, bool ownsFds) {
    return std::make_unique<StreamPort>(readFd, writeFd, ownsFds);
}

} // namespace mvx
