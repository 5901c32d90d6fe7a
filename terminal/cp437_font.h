#pragma once
// Our own drawing of the 256 shapes of DOS code page 437 in 8 x 16 pixel
// cells. Box-drawing, shade and block characters are generated so that
// neighbouring cells join with no gap; letters and symbols are hand-drawn
// bitmaps.

#include <array>
#include <cstdint>

namespace mvx {

inline constexpr int kCellWidth = 8;
inline constexpr int kCellHeight = 16;

// One glyph: kCellHeight rows, bit 7 of each row is the leftmost pixel.
using Glyph = std::array<uint8_t, kCellHeight>;

// The glyph of every byte 0-255.
const std::array<Glyph, 256>& cp437Font();

} // namespace mvx
