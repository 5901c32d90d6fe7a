#pragma once
// The line parameters the kit accepts, the same for every kind of port.

#include <cstdint>

namespace mvx {

// The kit's highest line speed.
inline constexpr int32_t kMaxBaud = 57600;

// 0, or the kit code of the first bad value in the order baud (1..57600),
// parity (N, E, O, M, S in either case), data bits (5..8), stop bits (1, 2).
int checkLineParameters(int32_t baud, char parity, int dataBits, int stopBits);

} // namespace mvx
