/*
 * Checks the code page 437 font bit by bit and the renderer pixel by pixel. The renderer tests
 * draw into a Canvas, which owns the pixel memory, and compare the result with colours that
 * pixelPalette made from a 16-colour table. The font tests read glyph bits directly and need
 * neither model nor canvas. The last two tests set up a ScreenModel and go through renderRows,
 * where scroll position and cell attributes decide what each pixel shows.
 */
#include "terminal/cp437_font.h"
#include "terminal/screen_renderer.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace mvx {
namespace {

// Pixels start as 0xDEADBEEF, whose top byte differs from the 0xFF of the palette entries, so a
// pixel the renderer skipped cannot pass for a drawn one.
struct Canvas {
    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0xDEADBEEF) {}
    // The view points into the vector, so the Canvas must outlive it; the last value is the row
    // stride in pixels.
    PixelBuffer buffer() { return PixelBuffer{pixels.data(), width, height, width}; }
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    int width, height;
    std::vector<uint32_t> pixels;
};

// Bit 7 of a glyph row is the leftmost pixel: x = 3 tests 0x10.
bool ink(uint8_t ch, int x, int y) {
    return cp437Font()[ch][y] & (0x80 >> x);
}

TEST(ScreenRendererTest, PaletteAsPixels) {
    const Palette p = pixelPalette(ScreenModel::kPalette);
    EXPECT_EQ(p[1], 0xFF000080u);
    EXPECT_EQ(p[4], 0xFF800000u);
    EXPECT_EQ(p[7], 0xFFC0C0C0u);
    EXPECT_EQ(p[14], 0xFFFFFF00u);
}

TEST(ScreenRendererTest, RunUsesForegroundAndBackgroundAndHidesBit7) {
    const Palette p = pixelPalette(ScreenModel::kPalette);
    // Both values must give foreground 14 on background 4: 0xCE is 0x4E with bit 7 set, and taking
    // its whole high nibble would give background 12.
    for (uint8_t attr : {uint8_t{0x4E}, uint8_t{0xCE}}) {
        Canvas c(16, 16);
        const uint8_t text[] = {0xDB, ' '};
        renderRun(c.buffer(), 0, 0, text, 2, attr, p);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(c.at(x, y), p[14]);
                ASSERT_EQ(c.at(x + 8, y), p[4]);
            }
    }
}

TEST(ScreenRendererTest, RunIsClippedToTheBuffer) {
    const Palette p = pixelPalette(ScreenModel::kPalette);
    Canvas c(20, 10);
    const uint8_t text[] = {0xDB, 0xDB, 0xDB, 0xDB};
    // The four cells span x -4 to 27 and y -6 to 9, so they cover the whole canvas while
    // overhanging it on the left, top and right.
    renderRun(c.buffer(), -4, -6, text, 4, 0x0F, p);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(c.at(x, y), p[15]) << x << ',' << y;
}

// Which rows of a cell edge a line arm of each kind covers.
std::set<int> edge(uint8_t ch, bool vertical, int at) {
    std::set<int> s;
    // With vertical set, at is a column and the result holds rows; otherwise at is a row and the
    // result holds columns.
    for (int i = 0; i < (vertical ? kCellHeight : kCellWidth); ++i)
        if (vertical ? ink(ch, at, i) : ink(ch, i, at)) s.insert(i);
    return s;
}

TEST(Cp437FontTest, BoxLinesMeetAtEveryCellEdge) {
    // A single line fills exactly the gap between the two strokes of a double one.
    const std::set<int> none, singleRows{7, 8}, doubleRows{5, 6, 9, 10};
    const std::set<int> singleCols{3, 4}, doubleCols{1, 2, 5, 6};
    // Arms (up, down, left, right) of 0xB3..0xDA.
    const char* arms[] = {"1100", "1110", "1120", "2210", "0210", "0120", "2220", "2200",
                          "0220", "2020", "2010", "1020", "0110", "1001", "1011", "0111",
                          "1101", "0011", "1111", "1102", "2201", "2002", "0202", "2022",
                          "0222", "2202", "0022", "2222", "1022", "2011", "0122", "0211",
                          "2001", "1002", "0102", "0201", "2211", "1122", "1010", "0101"};
    for (int ch = 0xB3; ch <= 0xDA; ++ch) {
        SCOPED_TRACE(ch);
        // Digits mean 0 no arm, 1 single, 2 double. For example 0xC9 is entry 22, "0202": double
        // arms down and right.
        const char* a = arms[ch - 0xB3];
        auto rows = [&](char k) { return k == '0' ? none : k == '1' ? singleRows : doubleRows; };
        auto cols = [&](char k) { return k == '0' ? none : k == '1' ? singleCols : doubleCols; };
        EXPECT_EQ(edge(static_cast<uint8_t>(ch), false, 0), cols(a[0]));
        EXPECT_EQ(edge(static_cast<uint8_t>(ch), false, kCellHeight - 1), cols(a[1]));
        EXPECT_EQ(edge(static_cast<uint8_t>(ch), true, 0), rows(a[2]));
        EXPECT_EQ(edge(static_cast<uint8_t>(ch), true, kCellWidth - 1), rows(a[3]));
    }
}

TEST(Cp437FontTest, BlocksAndShadesTile) {
    for (int y = 0; y < kCellHeight; ++y)
        for (int x = 0; x < kCellWidth; ++x) {
            EXPECT_TRUE(ink(0xDB, x, y));
            EXPECT_EQ(ink(0xDC, x, y), y >= 8);
            EXPECT_EQ(ink(0xDF, x, y), y < 8);
            EXPECT_EQ(ink(0xDD, x, y), x < 4);
            EXPECT_EQ(ink(0xDE, x, y), x >= 4);
            // A shade continues its pattern across the cell edges.
            for (uint8_t s : {0xB0, 0xB1, 0xB2}) {
                // The modulo wraps the shifted point into the neighbouring cell: (6, 15) is
                // compared with (2, 1).
                EXPECT_EQ(ink(s, x, y), ink(s, (x + 4) % 8, (y + 2) % 16)) << int(s);
            }
        }
    // A cell has 128 pixels, so the shades must fill a quarter, a half and three quarters.
    int counts[3] = {};
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < kCellHeight; ++y)
            for (int x = 0; x < kCellWidth; ++x)
                counts[i] += ink(static_cast<uint8_t>(0xB0 + i), x, y);
    EXPECT_EQ(counts[0], 32);
    EXPECT_EQ(counts[1], 64);
    EXPECT_EQ(counts[2], 96);
}

TEST(Cp437FontTest, EveryVisibleCharacterHasItsOwnShape) {
    std::set<Glyph> seen;
    for (int ch = 1; ch < 256; ++ch) {
        if (ch == 0x20 || ch == 0xFF) continue; // the blanks
        const Glyph& g = cp437Font()[ch];
        EXPECT_NE(g, Glyph{}) << "empty glyph " << ch;
        EXPECT_TRUE(seen.insert(g).second) << "duplicate glyph " << ch;
    }
    EXPECT_EQ(cp437Font()[0], Glyph{});
    EXPECT_EQ(cp437Font()[0x20], Glyph{});
    EXPECT_EQ(cp437Font()[0xFF], Glyph{});
}

TEST(ScreenRendererTest, RowsPastTheBufferAreBlankWhiteOnBlue) {
    ScreenModel m;
    m.COLORBUFF.fill(0x40);
    // Window row 5 shows buffer row 95, the last one, still in the red background of 0x40; row 6
    // would be buffer row 96.
    m.TOPLINE = 90;
    Canvas c(640, 24 * 16);
    renderRows(m, c.buffer(), 0, 24);
    const Palette p = pixelPalette(m.COLORTABLE);
    EXPECT_EQ(c.at(3, 5 * 16), p[4]); // buffer row 95
    EXPECT_EQ(c.at(3, 6 * 16), p[1]); // past the end
    EXPECT_EQ(c.at(639, 24 * 16 - 1), p[1]);
}

TEST(ScreenRendererTest, HorizontalOffsetShiftsColumns) {
    ScreenModel m;
    for (int col = 0; col < 80; ++col) m.COLORBUFF[col] = static_cast<uint8_t>(col % 8 << 4);
    m.HORIZONTALOFFSET = 10;
    // 480 pixels hold 60 cells, so buffer columns 10 to 69 show, with backgrounds 2 and 5 at the
    // ends.
    Canvas c(480, 16);
    EXPECT_EQ(renderRows(m, c.buffer(), 0, 1, 60), 60);
    const Palette p = pixelPalette(m.COLORTABLE);
    EXPECT_EQ(c.at(0, 0), p[10 % 8]);      // buffer column 10
    EXPECT_EQ(c.at(59 * 8, 0), p[69 % 8]); // buffer column 69
}

} // namespace
} // namespace mvx
