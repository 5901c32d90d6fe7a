#include "terminal/cp437_font.h"

#include <cstring>

namespace mvx {

namespace {

constexpr const char* kArt =
#include "terminal/cp437_glyphs.inc"
    ;

using Art = std::array<uint8_t, 8>;

uint8_t artRow(const char* s) {
    uint8_t bits = 0;
    for (int b = 0; b < 8 && s[b]; ++b)
        if (s[b] == '#') bits |= static_cast<uint8_t>(0x80 >> b);
    return bits;
}

Glyph doubled(const Art& art) {
    Glyph g{};
    for (int r = 0; r < 8; ++r) g[2 * r] = g[2 * r + 1] = art[r];
    return g;
}

// Parses the "=XX" blocks of the hand-drawn glyphs into 8-row bitmaps.
std::array<Art, 256> parseArt() {
    std::array<Art, 256> arts{};
    const char* p = kArt;
    int code = -1, row = 0;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        if (!end) end = p + std::strlen(p);
        const std::size_t len = static_cast<std::size_t>(end - p);
        if (len >= 3 && p[0] == '=') {
            auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
            code = hex(p[1]) * 16 + hex(p[2]);
            row = 0;
        } else if (code >= 0 && len == 8 && (p[0] == '.' || p[0] == '#') && row < 8) {
            arts[code][row++] = artRow(p);
        }
        p = *end ? end + 1 : end;
    }
    return arts;
}

// Small accented letters: the base letter below, the accent in the two rows
// above its x-height.
struct Accented {
    uint8_t code;
    char base;
    const char* accent[2];
};
constexpr const char* kAcute[2] = {"....#...", "...#...."};
constexpr const char* kGrave[2] = {"..#.....", "...#...."};
constexpr const char* kCirc[2] = {"...#....", "..#.#..."};
constexpr const char* kDiaer[2] = {"..#.#...", "........"};
constexpr const char* kTilde[2] = {"..##.#..", ".#.##..."};
#define MVX_ACCENT(code, base, a)                                                                  \
    {                                                                                              \
        code, base, {                                                                              \
            a[0], a[1]                                                                             \
        }                                                                                          \
    }
constexpr Accented kAccented[] = {
    MVX_ACCENT(0x81, 'u', kDiaer), MVX_ACCENT(0x82, 'e', kAcute), MVX_ACCENT(0x83, 'a', kCirc),
    MVX_ACCENT(0x84, 'a', kDiaer), MVX_ACCENT(0x85, 'a', kGrave), MVX_ACCENT(0x88, 'e', kCirc),
    MVX_ACCENT(0x89, 'e', kDiaer), MVX_ACCENT(0x8A, 'e', kGrave), MVX_ACCENT(0x8B, 'i', kDiaer),
    MVX_ACCENT(0x8C, 'i', kCirc),  MVX_ACCENT(0x8D, 'i', kGrave), MVX_ACCENT(0x93, 'o', kCirc),
    MVX_ACCENT(0x94, 'o', kDiaer), MVX_ACCENT(0x95, 'o', kGrave), MVX_ACCENT(0x96, 'u', kCirc),
    MVX_ACCENT(0x97, 'u', kGrave), MVX_ACCENT(0x98, 'y', kDiaer), MVX_ACCENT(0xA0, 'a', kAcute),
    MVX_ACCENT(0xA1, 'i', kAcute), MVX_ACCENT(0xA2, 'o', kAcute), MVX_ACCENT(0xA3, 'u', kAcute),
    MVX_ACCENT(0xA4, 'n', kTilde)};
#undef MVX_ACCENT

// Arms of a box-drawing character: 0 none, 1 single, 2 double line;
// up, down, left, right. Bytes 0xB3-0xDA in order.
struct Arms {
    uint8_t u, d, l, r;
};
constexpr Arms kBox[0xDA - 0xB3 + 1] = {
    {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0}, {0, 2, 1, 0}, {0, 1, 2, 0},
    {2, 2, 2, 0}, {2, 2, 0, 0}, {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 2, 0},
    {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 1, 1},
    {1, 1, 1, 1}, {1, 1, 0, 2}, {2, 2, 0, 1}, {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2},
    {0, 2, 2, 2}, {2, 2, 0, 2}, {0, 0, 2, 2}, {2, 2, 2, 2}, {1, 0, 2, 2}, {2, 0, 1, 1},
    {0, 1, 2, 2}, {0, 2, 1, 1}, {2, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 2}, {0, 2, 0, 1},
    {2, 2, 1, 1}, {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1}};

using Pixels = bool[kCellHeight][kCellWidth];

void fill(Pixels& px, int x0, int x1, int y0, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) px[y][x] = true;
}

// Lines run to the cell edges, so neighbouring cells join without a gap.
// Single lines are two pixels thick through the middle (columns 3-4, rows
// 7-8). Double lines are drawn as the outline of a six-pixel-wide stroke,
// which gives the joins and corners of the double forms for free.
Glyph boxGlyph(const Arms& a) {
    Pixels stroke{}, px{};
    const bool vd = a.u == 2 || a.d == 2, vs = a.u == 1 || a.d == 1;
    const bool hd = a.l == 2 || a.r == 2, hs = a.l == 1 || a.r == 1;
    const int cy0 = !hd && hs ? 7 : 5, cy1 = !hd && hs ? 8 : 10;
    const int cx0 = !vd && vs ? 3 : 1, cx1 = !vd && vs ? 4 : 6;
    if (a.u == 2) fill(stroke, 1, 6, 0, cy1);
    if (a.d == 2) fill(stroke, 1, 6, cy0, kCellHeight - 1);
    if (a.l == 2) fill(stroke, 0, cx1, 5, 10);
    if (a.r == 2) fill(stroke, cx0, kCellWidth - 1, 5, 10);
    for (int y = 0; y < kCellHeight; ++y)
        for (int x = 0; x < kCellWidth; ++x) {
            if (!stroke[y][x]) continue;
            bool inner = true;
            for (int dy = -2; dy <= 2 && inner; ++dy)
                for (int dx = -2; dx <= 2 && inner; ++dx) {
                    // Beyond the cell edge the stroke continues as it leaves.
                    const int yy = y + dy < 0              ? 0
                                   : y + dy >= kCellHeight ? kCellHeight - 1
                                                           : y + dy;
                    const int xx = x + dx < 0 ? 0 : x + dx >= kCellWidth ? kCellWidth - 1 : x + dx;
                    inner = stroke[yy][xx];
                }
            px[y][x] = !inner;
        }
    if (a.u == 1) fill(px, 3, 4, 0, hd ? 6 : 8);
    if (a.d == 1) fill(px, 3, 4, hd ? 9 : 7, kCellHeight - 1);
    if (a.l == 1) fill(px, 0, vd ? 2 : 4, 7, 8);
    if (a.r == 1) fill(px, vd ? 5 : 3, kCellWidth - 1, 7, 8);
    Glyph g{};
    for (int y = 0; y < kCellHeight; ++y)
        for (int x = 0; x < kCellWidth; ++x)
            if (px[y][x]) g[y] |= static_cast<uint8_t>(0x80 >> x);
    return g;
}

template <typename Ink> Glyph patternGlyph(Ink ink) {
    Glyph g{};
    for (int y = 0; y < kCellHeight; ++y)
        for (int x = 0; x < kCellWidth; ++x)
            if (ink(x, y)) g[y] |= static_cast<uint8_t>(0x80 >> x);
    return g;
}

std::array<Glyph, 256> buildFont() {
    const std::array<Art, 256> arts = parseArt();
    std::array<Glyph, 256> font{};
    for (int c = 0; c < 256; ++c) font[c] = doubled(arts[c]);
    for (const Accented& a : kAccented) {
        Art art = arts[static_cast<uint8_t>(a.base)];
        art[0] = artRow(a.accent[0]);
        art[1] = artRow(a.accent[1]);
        font[a.code] = doubled(art);
    }
    for (int c = 0xB3; c <= 0xDA; ++c) font[c] = boxGlyph(kBox[c - 0xB3]);
    // Shades repeat with periods that divide the cell, so they tile.
    font[0xB0] = patternGlyph([](int x, int y) { return x % 4 == (y % 2) * 2; });
    font[0xB1] = patternGlyph([](int x, int y) { return (x + y) % 2 == 0; });
    font[0xB2] = patternGlyph([](int x, int y) { return x % 4 != (1 - y % 2) * 2; });
    font[0xDB] = patternGlyph([](int, int) { return true; });
    font[0xDC] = patternGlyph([](int, int y) { return y >= kCellHeight / 2; });
    font[0xDD] = patternGlyph([](int x, int) { return x < kCellWidth / 2; });
    font[0xDE] = patternGlyph([](int x, int) { return x >= kCellWidth / 2; });
    font[0xDF] = patternGlyph([](int, int y) { return y < kCellHeight / 2; });
    return font;
}

} // namespace

const std::array<Glyph, 256>& cp437Font() {
    static const std::array<Glyph, 256> font = buildFont();
    return font;
}

} // namespace mvx
