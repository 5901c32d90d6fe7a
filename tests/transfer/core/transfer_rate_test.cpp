// The speed and time left of a file, as the progress dialog shows them.

#include <gtest/gtest.h>

#include "transfer/core/transfer_rate.h"

namespace mvx {
namespace {

TEST(TransferRate, MeasuresOverTheLastSecondsAndSaysTheTimeLeft) {
    TransferRate r;
    EXPECT_EQ(r.rateText(), "");
    r.sample(0, 0);
    EXPECT_EQ(r.rateText(), "") << "one report measures nothing";
    r.sample(400, 400);
    EXPECT_EQ(r.rateText(), "") << "too short a span to show";
    r.sample(1000, 1000);
    EXPECT_EQ(r.rateText(), "1000");
    EXPECT_EQ(r.timeLeftText(66000), "1:05");
    EXPECT_EQ(r.timeLeftText(0), "") << "no length announced";
    // The line slows down: after the window only the slow part counts.
    for (int t = 2000; t <= 8000; t += 1000) r.sample(1000 + (t - 1000) / 10, t);
    EXPECT_EQ(r.rateText(), "100");
    EXPECT_EQ(r.timeLeftText(1700 + 100 * 3723), "1:02:03");
    // Done: nothing is left.
    EXPECT_EQ(r.timeLeftText(1700), "0:00");
    // A file that starts over measures from there.
    r.sample(0, 9000);
    EXPECT_EQ(r.rateText(), "");
    r.restart();
    r.sample(5000, 10000);
    r.sample(5000, 11000);
    EXPECT_EQ(r.rateText(), "0") << "a stalled line";
    EXPECT_EQ(r.timeLeftText(9000), "");
}

TEST(TransferRate, AFileOverWithinTheShortestSpanShowsWhatItTook) {
    TransferRate r;
    r.sample(0, 100);
    r.sample(323, 105);
    EXPECT_EQ(r.rateText(), "") << "no length: too short a span";
    EXPECT_EQ(r.rateText(323), "64600");
    EXPECT_EQ(r.timeLeftText(323), "0:00");
    EXPECT_EQ(r.rateText(1000), "") << "not complete yet";
    EXPECT_EQ(r.timeLeftText(1000), "");
    // All of it in one report, or within one millisecond: no rate to give.
    TransferRate once;
    once.sample(323, 100);
    EXPECT_EQ(once.rateText(323), "");
    EXPECT_EQ(once.timeLeftText(323), "0:00");
    once.sample(323, 100);
    EXPECT_EQ(once.rateText(323), "");
}

} // namespace
} // namespace mvx
