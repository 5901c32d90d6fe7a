// Rows of the screen model cut into runs of equal attributes: what the
// window and the renderers draw as one text output each.

#include "terminal/text_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mvx {
namespace {

struct Run {
    int row, column, count, bufferColumn;
    uint8_t attr;
};

std::vector<Run> runsOf(const ScreenModel& m, Rect area) {
    std::vector<Run> runs;
    const PaintRows rows = paintRowsOf(m, area);
    forEachTextRun(m, rows.firstRow, rows.endRow, rows.columns, [&](const TextRun& r) {
        const int bufferRow = r.row + m.TOPLINE;
        const auto at = r.chars - m.TEXTBUFFER.data();
        const int col = bufferRow < ScreenModel::SCREENHEIGHT
                            ? static_cast<int>(at - static_cast<std::ptrdiff_t>(bufferRow) * 80)
                            : -1;
        runs.push_back({r.row, r.column, r.count, col, r.attr});
    });
    return runs;
}

void put(ScreenModel& m, const std::string& bytes) {
    for (char c : bytes) m.PUTANSI(static_cast<uint8_t>(c));
}

TEST(TextRuns, ARowOfOneAttributeIsOneOutput) {
    ScreenModel m;
    const int cx = m.CXCHAR, cy = m.CYCHAR;
    auto runs = runsOf(m, Rect{0, 0, 80 * cx, cy});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].count, 80);
    EXPECT_EQ(runs[0].column, 0);

    // Three colour changes in the row: four runs, each at its own column.
    put(m, "ab\x1b[31mcd\x1b[32mef\x1b[0mgh");
    runs = runsOf(m, Rect{0, 0, 80 * cx, cy});
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].count, 2);
    EXPECT_EQ(runs[1].column, 2);
    EXPECT_EQ(runs[1].count, 2);
    EXPECT_EQ(runs[1].attr, 0x1C); // red, still bold, on blue
    EXPECT_EQ(runs[3].bufferColumn, 6);
    EXPECT_EQ(runs[3].count, 74);
}

TEST(TextRuns, OnlyRowsOfTheUpdateAreaAreCut) {
    ScreenModel m;
    const int cy = m.CYCHAR;
    // Rows 2 and 3: the bottom edge lies inside row 3.
    const auto runs = runsOf(m, Rect{0, 2 * cy + 1, 10 * m.CXCHAR, 3 * cy + 1});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].row, 2);
    EXPECT_EQ(runs[1].row, 3);
    EXPECT_EQ(runs[0].count, 10);
    EXPECT_TRUE(runsOf(m, Rect{0, 0, 0, 0}).empty());
    EXPECT_TRUE(runsOf(m, Rect{0, -5, 80, -1}).empty());
}

TEST(TextRuns, RowsPastTheBufferAreBlankWhiteOnBlue) {
    ScreenModel m;
    m.TOPLINE = 90;
    const auto runs = runsOf(m, Rect{0, 0, 80 * m.CXCHAR, 24 * m.CYCHAR});
    ASSERT_EQ(runs.size(), 24u);
    for (int j = 0; j < 24; ++j) {
        const bool blank = j >= 6;
        EXPECT_EQ(runs[j].bufferColumn == -1, blank) << j;
        if (blank) {
            EXPECT_EQ(runs[j].attr, 0x1F);
            EXPECT_EQ(runs[j].count, 80);
            EXPECT_EQ(runs[j].column, 0);
        }
    }
}

TEST(TextRuns, HorizontalOffsetPicksTheColumns) {
    ScreenModel m;
    m.HORIZONTALOFFSET = 10;
    auto runs = runsOf(m, Rect{0, 0, 60 * m.CXCHAR, m.CYCHAR});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].bufferColumn, 10);
    EXPECT_EQ(runs[0].column, 0);
    EXPECT_EQ(runs[0].count, 60); // columns 10..69
    // A window wider than what is left: columns up to 79 only.
    m.HORIZONTALOFFSET = 50;
    runs = runsOf(m, Rect{0, 0, 60 * m.CXCHAR, m.CYCHAR});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].count, 30);
    // Scrolled past the last column (or a negative offset): nothing outside
    // the buffer is read.
    m.HORIZONTALOFFSET = 200;
    EXPECT_TRUE(runsOf(m, Rect{0, 0, 60 * m.CXCHAR, m.CYCHAR}).empty());
    m.HORIZONTALOFFSET = -3;
    runs = runsOf(m, Rect{0, 0, 80 * m.CXCHAR, m.CYCHAR});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].bufferColumn, 0);
}

} // namespace
} // namespace mvx
