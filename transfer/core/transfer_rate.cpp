#include "transfer/core/transfer_rate.h"

#include <cstdio>

namespace mvx {

void TransferRate::restart() {
    samples_.clear();
}

void TransferRate::sample(int64_t bytesDone, int64_t nowMs) {
    // A file that starts over (a resume refused) measures from there.
    if (!samples_.empty() && bytesDone < samples_.back().bytes) samples_.clear();
    samples_.push_back({nowMs, bytesDone});
    // The oldest sample kept is the first within the window, or the last one
    // before it, so that a slow line still has two samples to measure.
    while (samples_.size() > 2 && nowMs - samples_[1].atMs >= kWindowMs) samples_.pop_front();
}

std::optional<int64_t> TransferRate::bytesPerSecond(int64_t length) const {
    if (samples_.size() < 2) return std::nullopt;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const int64_t span = last.atMs - first.atMs;
    if (span < (complete(length) ? 1 : kShortestSpanMs)) return std::nullopt;
    return (last.bytes - first.bytes) * 1000 / span;
}

std::optional<int64_t> TransferRate::secondsLeft(int64_t length) const {
    if (complete(length)) return 0;
    const auto rate = bytesPerSecond();
    if (length <= 0 || !rate || *rate <= 0) return std::nullopt;
    const int64_t left = length - samples_.back().bytes;
    return (left + *rate - 1) / *rate;
}

std::string TransferRate::rateText(int64_t length) const {
    const auto rate = bytesPerSecond(length);
    return rate ? std::to_string(*rate) : std::string();
}

std::string TransferRate::timeLeftText(int64_t length) const {
    const auto left = secondsLeft(length);
    if (!left) return {};
    const long long s = *left;
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

} // namespace mvx
