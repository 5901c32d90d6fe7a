#include "comm/kit/line_parameters.h"

#include "comm/kit/port.h"

namespace mvx {

int checkLineParameters(int32_t baud, char parity, int dataBits, int stopBits) {
    if (baud <= 0 || baud > kMaxBaud) return kCommIllegalBaud;
    switch (parity) {
    case 'N':
    case 'n':
    case 'E':
    case 'e':
    case 'O':
    case 'o':
    case 'M':
    case 'm':
    case 'S':
    case 's': break;
    default: return kCommIllegalParity;
    }
    if (dataBits < 5 || dataBits > 8) return kCommIllegalWordLength;
    if (stopBits != 1 && stopBits != 2) return kCommIllegalStopBits;
    return 0;
}

} // namespace mvx
