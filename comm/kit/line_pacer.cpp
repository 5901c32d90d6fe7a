#include "comm/kit/line_pacer.h"

#include <algorithm>

namespace mvx {

void LinePacer::start(int32_t speed, int64_t now) {
    bytesPerSecond_ = std::max<int32_t>(1, speed / 10);
    brought_ = 0;
    last_ = now;
}

void LinePacer::run(int64_t now, size_t waiting) {
    if (now > last_) brought_ += (now - last_) * bytesPerSecond_;
    last_ = std::max(last_, now);
    // The line cannot have brought more than was there to bring.
    brought_ = std::min(brought_, static_cast<int64_t>(waiting) * 1000);
}

void LinePacer::arrived(int64_t now, size_t waitingBefore) {
    run(now, waitingBefore);
}

size_t LinePacer::allowance(int64_t now, size_t waiting) {
    run(now, waiting);
    return static_cast<size_t>(brought_ / 1000);
}

void LinePacer::took(size_t n) {
    brought_ = std::max<int64_t>(0, brought_ - static_cast<int64_t>(n) * 1000);
}

int64_t LinePacer::msUntilNext(int64_t now, size_t waiting) {
    run(now, waiting);
    if (waiting == 0 || brought_ >= 1000) return 0;
    return (1000 - brought_ + bytesPerSecond_ - 1) / bytesPerSecond_;
}

} // namespace mvx
