#pragma once
// Paints the screen model into 32-bit pixels (0xFFRRGGBB, the layout of
// QImage::Format_RGB32 and ARGB32), cell by cell with the CP437 font: the
// foreground is palette (attribute AND 15), the background palette
// ((attribute >> 4) AND 7); attribute bit 7 is not shown. The terminal window
// wraps the pixels in an image; the tools write them to a file.

#include "terminal/cp437_font.h"
#include "terminal/screen_model.h"

#include <array>
#include <cstdint>

namespace mvx {

// A caller-owned block of pixels; stride counts pixels (uint32_t) per line,
// i.e. bytesPerLine / 4 of an image.
struct PixelBuffer {
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

using Palette = std::array<uint32_t, 16>; // 0xFFRRGGBB

// The model's COLORTABLE (Windows colour values 0x00BBGGRR) as pixels.
Palette pixelPalette(const std::array<uint32_t, 16>& colortable);

// Draws count cells of bytes with one attribute, the first cell's top left
// corner at pixel (x, y). Whatever falls outside the buffer is clipped.
void renderRun(const PixelBuffer& out, int x, int y, const uint8_t* bytes, int count, uint8_t attr,
               const Palette& palette);

// Paints the window rows [firstRow, endRow) as the terminal window does,
// one renderRun per text run of forEachTextRun (text_runs.h), window cell
// (row, column) at pixel (8 column, 16 row). Returns the number of runs.
int renderRows(const ScreenModel& model, const PixelBuffer& out, int firstRow, int endRow,
               int columns = ScreenModel::SCREENWIDTH);

// The whole window of model.windowRows() rows and 80 columns; out must be
// at least 640 x (16 x rows) pixels, or what does not fit is clipped.
inline int renderScreen(const ScreenModel& model, const PixelBuffer& out) {
    return renderRows(model, out, 0, model.windowRows());
}

} // namespace mvx
