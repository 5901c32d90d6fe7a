// The damage a window collects between two frames: moving the image once by
// the sum of its moves and repainting the dirty stretches from the final
// state must leave what moving and repainting after every report leaves.

#include "terminal/screen_damage.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace mvx {
namespace {

TEST(ScreenDamage, CellsOfARowMakeOneStretch) {
    ScreenDamage d;
    d.reset(640, 384, 16);
    d.clear();
    EXPECT_TRUE(d.empty());
    d.invalidate(Rect{16, 32, 24, 48});
    d.invalidate(Rect{80, 32, 88, 48});
    d.invalidate(Rect{0, 40, 8, 50}); // rows 2 and 3
    ASSERT_EQ(d.rows().size(), 24u);
    EXPECT_EQ(d.rows()[2].left, 0);
    EXPECT_EQ(d.rows()[2].right, 88);
    EXPECT_EQ(d.rows()[3].right, 8);
    EXPECT_TRUE(d.rows()[1].empty());
    EXPECT_TRUE(d.rows()[4].empty());
    // Outside the image nothing is marked.
    d.invalidate(Rect{700, 0, 800, 16});
    d.invalidate(Rect{0, 400, 8, 416});
    EXPECT_TRUE(d.rows()[0].empty());
    EXPECT_FALSE(d.moved());
}

TEST(ScreenDamage, MovesAddUpAndUncoverDirtyRows) {
    ScreenDamage d;
    d.reset(640, 100, 16); // a partial last row: 7 rows
    d.clear();
    d.invalidate(Rect{8, 16, 16, 32}); // row 1
    d.scroll(0, -16);
    d.scroll(0, -16);
    EXPECT_EQ(d.dy(), -32);
    // Row 1 left the top; rows from y 68 on were uncovered (rows 4-6).
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(d.rows()[r].empty()) << r;
    for (int r = 4; r < 7; ++r) EXPECT_EQ(d.rows()[r].right, 640) << r;
    d.scroll(0, 16);
    EXPECT_EQ(d.dy(), -16);
    EXPECT_EQ(d.rows()[0].right, 640);
    // A move by as much as the image or more leaves nothing to move.
    d.scroll(0, -16 * 7);
    EXPECT_FALSE(d.moved());
    for (const auto& s : d.rows()) EXPECT_EQ(s.right, 640);
}

// The same reports applied at once and collected: an image of cells holding
// the model's values, a model whose cells change only where it reports
// them and move only with the image.
TEST(ScreenDamage, CollectedFrameEqualsPaintingAfterEveryReport) {
    constexpr int kCols = 12, kRows = 9, kCw = 8, kCh = 16;
    using Grid = std::vector<std::vector<int>>;
    std::mt19937 rng(7);
    int next = 1;
    Grid model(kRows, std::vector<int>(kCols, 0));
    Grid eager = model, lazy = model;
    ScreenDamage d;
    d.reset(kCols * kCw, kRows * kCh, kCh);
    d.clear();
    auto shift = [](Grid& g, int dr, int dc, int fill) {
        Grid out(kRows, std::vector<int>(kCols, fill));
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                const int sr = r - dr, sc = c - dc;
                if (sr >= 0 && sr < kRows && sc >= 0 && sc < kCols) out[r][c] = g[sr][sc];
            }
        g = out;
    };
    for (int frame = 0; frame < 300; ++frame) {
        const int reports = 1 + static_cast<int>(rng() % 30);
        for (int i = 0; i < reports; ++i) {
            const int what = static_cast<int>(rng() % 10);
            if (what < 6) { // a run of cells changes
                const int r = static_cast<int>(rng() % kRows), c = static_cast<int>(rng() % kCols);
                const int n = 1 + static_cast<int>(rng() % 4);
                for (int k = c; k < std::min(kCols, c + n); ++k) model[r][k] = next++;
                const Rect area{c * kCw, r * kCh, std::min(kCols, c + n) * kCw, (r + 1) * kCh};
                d.invalidate(area);
                for (int k = c; k < std::min(kCols, c + n); ++k) eager[r][k] = model[r][k];
            } else if (what < 9) { // the image moves by a row or a column
                const bool vertical = what < 8;
                const int step = rng() % 2 ? 1 : -1;
                const int dr = vertical ? step : 0, dc = vertical ? 0 : step;
                shift(model, dr, dc, -1);
                // What the move uncovers is the model's afresh.
                for (auto& row : model)
                    for (int& v : row)
                        if (v == -1) v = next++;
                d.scroll(dc * kCw, dr * kCh);
                shift(eager, dr, dc, -2);
                for (int r = 0; r < kRows; ++r)
                    for (int c = 0; c < kCols; ++c)
                        if (eager[r][c] == -2) eager[r][c] = model[r][c];
            } else { // a clear
                for (auto& row : model)
                    for (int& v : row) v = next++;
                d.invalidateAll();
                eager = model;
            }
        }
        // The frame: one move, then every dirty stretch from the model.
        shift(lazy, d.dy() / kCh, d.dx() / kCw, -3);
        for (int r = 0; r < kRows; ++r) {
            const auto s = d.rows()[static_cast<size_t>(r)];
            for (int c = 0; c < kCols; ++c)
                if (!s.empty() && c * kCw >= s.left && (c + 1) * kCw <= s.right)
                    lazy[r][c] = model[r][c];
        }
        d.clear();
        ASSERT_EQ(lazy, eager) << "frame " << frame;
    }
}

} // namespace
} // namespace mvx
