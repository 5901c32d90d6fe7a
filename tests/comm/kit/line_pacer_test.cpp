// The line's pace: speed / 10 bytes a second while bytes wait, no head
// start from a quiet spell.

#include "comm/kit/line_pacer.h"

#include <gtest/gtest.h>

namespace mvx {
namespace {

TEST(LinePacer, BytesGoAtATenthOfTheSpeed) {
    LinePacer p;
    p.start(2400, 0);
    EXPECT_EQ(p.bytesPerSecond(), 240);
    p.arrived(0, 0);
    EXPECT_EQ(p.allowance(0, 1000), 0u);
    EXPECT_EQ(p.msUntilNext(0, 1000), 5); // 1/240 s, rounded up
    // Read every 10 ms or once after a second: 240 bytes either way.
    size_t total = 0;
    for (int64_t t = 10; t <= 1000; t += 10) {
        const size_t n = p.allowance(t, 1000 - total);
        p.took(n);
        total += n;
    }
    EXPECT_EQ(total, 240u);
    LinePacer late;
    late.start(2400, 0);
    late.arrived(0, 0);
    EXPECT_EQ(late.allowance(1000, 1000), 240u);
    // Never more than waits.
    EXPECT_EQ(late.allowance(5000, 100), 100u);
}

TEST(LinePacer, AQuietSpellGivesNoHeadStart) {
    LinePacer p;
    p.start(9600, 0); // 960 bytes a second
    p.arrived(0, 0);
    p.took(p.allowance(100, 10)); // ten bytes, all gone
    EXPECT_EQ(p.allowance(10'000, 0), 0u);
    // Ten seconds later a screen arrives: it starts now.
    p.arrived(10'000, 0);
    EXPECT_EQ(p.allowance(10'000, 5000), 0u);
    EXPECT_EQ(p.allowance(10'100, 5000), 96u);
    // More behind it keeps the line busy: no restart.
    p.arrived(10'100, 5000);
    EXPECT_EQ(p.allowance(10'200, 6000), 192u);
}

} // namespace
} // namespace mvx
