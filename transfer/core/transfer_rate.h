#pragma once
// The speed of one file's transfer and the time it still needs: bytes per
// second over the last few seconds of reports (so a stall or a burst shows
// soon, yet one late report does not make the figure jump), and the rest of
// the announced length at that speed.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace mvx {

class TransferRate {
public:
    // Reports older than this are forgotten.
    static constexpr int64_t kWindowMs = 4000;
    // A rate measured over less time than this is not shown yet.
    static constexpr int64_t kShortestSpanMs = 500;

    // A new file starts: what was measured for the last one is dropped.
    void restart();
    // bytesDone of the current file at nowMs (monotonic milliseconds).
    void sample(int64_t bytesDone, int64_t nowMs);

    // Bytes per second, once enough time has been measured. A file of
    // length that is complete shows what it took however short the span
    // (a small file on a fast line is over within one report or two).
    std::optional<int64_t> bytesPerSecond(int64_t length = -1) const;
    // Seconds until length is reached at the current rate (0 once it is);
    // none when the length or the rate is unknown.
    std::optional<int64_t> secondsLeft(int64_t length) const;

    // The figures as the progress dialog shows them: "12345" and "1:05" (or
    // "1:02:03" from an hour on); empty while unknown.
    std::string rateText(int64_t length = -1) const;
    std::string timeLeftText(int64_t length) const;

private:
    bool complete(int64_t length) const {
        return length > 0 && !samples_.empty() && samples_.back().bytes >= length;
    }

    struct Sample {
        int64_t atMs;
        int64_t bytes;
    };
    std::deque<Sample> samples_;
};

} // namespace mvx
