#include "terminal/screen_renderer.h"

#include <algorithm>

#include "terminal/text_runs.h"

namespace mvx {

Palette pixelPalette(const std::array<uint32_t, 16>& colortable) {
    Palette p{};
    for (int i = 0; i < 16; ++i) {
        const uint32_t c = colortable[i];
        p[i] = 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    }
    return p;
}

void renderRun(const PixelBuffer& out, int x, int y, const uint8_t* bytes, int count, uint8_t attr,
               const Palette& palette) {
    const uint32_t fg = palette[attr & 15];
    const uint32_t bg = palette[(attr >> 4) & 7];
    const auto& font = cp437Font();
    const int y0 = std::max(y, 0), y1 = std::min(y + kCellHeight, out.height);
    for (int i = 0; i < count; ++i) {
        const int cx = x + i * kCellWidth;
        if (cx >= out.width) break;
        if (cx + kCellWidth <= 0) continue;
        const Glyph& g = font[bytes[i]];
        const bool whole = cx >= 0 && cx + kCellWidth <= out.width;
        for (int py = y0; py < y1; ++py) {
            const uint8_t bits = g[py - y];
            uint32_t* line = out.pixels + static_cast<std::ptrdiff_t>(py) * out.stride + cx;
            if (whole) {
                for (int b = 0; b < kCellWidth; ++b) line[b] = (bits & (0x80 >> b)) ? fg : bg;
            } else {
                for (int b = 0; b < kCellWidth; ++b)
                    if (cx + b >= 0 && cx + b < out.width) line[b] = (bits & (0x80 >> b)) ? fg : bg;
            }
        }
    }
}

int renderRows(const ScreenModel& m, const PixelBuffer& out, int firstRow, int endRow,
               int columns) {
    const Palette palette = pixelPalette(m.COLORTABLE);
    int runs = 0;
    forEachTextRun(m, firstRow, endRow, columns, [&](const TextRun& run) {
        renderRun(out, run.column * kCellWidth, run.row * kCellHeight, run.chars, run.count,
                  run.attr, palette);
        ++runs;
    });
    return runs;
}

} // namespace mvx
