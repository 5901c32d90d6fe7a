#include "shell/frame/free_memory.h"

#include <cstdio>
#include <cstring>

namespace mvx {

uint32_t currentFreeMemory() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[128];
    unsigned long kib = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "MemAvailable: %lu kB", &kib) == 1) break;
    }
    std::fclose(f);
    return kib > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kib);
}

int freeMemoryPercent(uint32_t current, uint32_t atStart) {
    if (atStart == 0) return 100;
    const uint64_t percent = uint64_t{current} * 100 / atStart;
    return percent > 100 ? 100 : static_cast<int>(percent);
}

} // namespace mvx
