#pragma once
// Milliseconds on the monotonic clock: what the clocks that tests replace
// (the modem's guard times, a transfer's speed, the port reader's turns)
// read when they are left empty.

#include <chrono>
#include <cstdint>

namespace mvx {

inline int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace mvx
