#pragma once
// What the terminal draws for a stretch of window rows: each row of the
// screen model cut into runs of consecutive cells with one attribute byte,
// each run one text output. The window, the PNG renderer and the tools all
// paint through this one cut.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "terminal/screen_model.h"

namespace mvx {

struct TextRun {
    int row = 0;    // window row
    int column = 0; // window column of the run's first cell
    const uint8_t* chars = nullptr;
    int count = 0;
    uint8_t attr = 0; // low nibble foreground, bits 4-6 background
};

// The window rows [firstRow, endRow) and the number of window columns that
// an update area touches.
struct PaintRows {
    int firstRow = 0;
    int endRow = 0;
    int columns = 0;
};

// The rows and columns of the update area (model pixels): first row top /
// CYCHAR, end row bottom / CYCHAR rounded up, columns right / CXCHAR.
inline PaintRows paintRowsOf(const ScreenModel& m, Rect update) {
    if (update.bottom <= 0 || update.right <= 0) return {};
    const int h = m.CYCHAR > 0 ? m.CYCHAR : 1;
    const int w = m.CXCHAR > 0 ? m.CXCHAR : 1;
    return PaintRows{update.top > 0 ? update.top / h : 0,
                     update.bottom / h + (update.bottom % h ? 1 : 0), update.right / w};
}

// Calls out(run) for each run of the window rows [firstRow, endRow): buffer
// row TOPLINE + j in window row j, buffer columns from HORIZONTALOFFSET on,
// at most columns of them. Rows past the end of the buffer come out as
// SCREENWIDTH blanks, bright white on blue. Whatever TOPLINE and
// HORIZONTALOFFSET hold, no cell outside the buffer is read.
template <typename Out>
void forEachTextRun(const ScreenModel& m, int firstRow, int endRow, int columns, Out&& out) {
    static constexpr std::array<uint8_t, ScreenModel::SCREENWIDTH> kBlankRow = [] {
        std::array<uint8_t, ScreenModel::SCREENWIDTH> b{};
        b.fill(' ');
        return b;
    }();
    const int firstCol = std::clamp<int>(m.HORIZONTALOFFSET, 0, ScreenModel::SCREENWIDTH);
    const int endCol = std::clamp(firstCol + columns, firstCol, int{ScreenModel::SCREENWIDTH});
    for (int j = std::max(firstRow, 0); j < endRow; ++j) {
        const int r = j + m.TOPLINE;
        if (r < 0 || r >= ScreenModel::SCREENHEIGHT) {
            out(TextRun{j, 0, kBlankRow.data(), ScreenModel::SCREENWIDTH, 0x1F});
            continue;
        }
        const uint8_t* chars = &m.TEXTBUFFER[static_cast<size_t>(r) * ScreenModel::SCREENWIDTH];
        const uint8_t* attrs = &m.COLORBUFF[static_cast<size_t>(r) * ScreenModel::SCREENWIDTH];
        for (int c = firstCol; c < endCol;) {
            int e = c + 1;
            while (e < endCol && attrs[e] == attrs[c]) ++e;
            out(TextRun{j, c - firstCol, chars + c, e - c, attrs[c]});
            c = e;
        }
    }
}

} // namespace mvx
