#pragma once
// The machine's free memory as the meter measures it.

#include <cstdint>

namespace mvx {

// Memory available to programs, in KiB (MemAvailable of /proc/meminfo); 0
// when it cannot be read.
uint32_t currentFreeMemory();

// Current free memory as a percentage of what was free at start-up, held to
// 0..100; 100 when nothing was measured at start.
int freeMemoryPercent(uint32_t current, uint32_t atStart);

} // namespace mvx
