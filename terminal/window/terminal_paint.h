#pragma once
// What the terminal window draws for an update rectangle: rows of the
// screen model cut into runs of cells of one attribute, each run one text
// output. Kept apart from the window so the rules can be checked alone.

#include <cstdint>

#include "terminal/screen_model.h"

namespace mvx {

struct TextRun {
    int x = 0, y = 0; // window pixels of the run's first cell
    const uint8_t* chars = nullptr;
    int count = 0;
    uint8_t attr = 0; // low nibble foreground, bits 4-6 background
};

// Calls out(run) for each run of the rows that the update area touches.
// Rows past the end of the buffer come out as SCREENWIDTH blanks, white on
// blue. Whatever HORIZONTALOFFSET holds, no cell outside the buffer is read.
template <typename Out> void forEachTextRun(const ScreenModel& m, Rect update, Out&& out) {
    static constexpr uint8_t kBlankRow[ScreenModel::SCREENWIDTH] = {
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const int h = m.CYCHAR > 0 ? m.CYCHAR : 1;
    const int w = m.CXCHAR > 0 ? m.CXCHAR : 1;
    if (update.bottom <= 0 || update.right <= 0) return;
    const int firstRow = update.top > 0 ? update.top / h : 0;
    const int endRow = update.bottom / h + (update.bottom % h ? 1 : 0);
    const int visibleCols = update.right / w;
    const int firstCol = m.HORIZONTALOFFSET > 0 ? m.HORIZONTALOFFSET : 0;
    const int endCol = std::min<int>(firstCol + visibleCols, ScreenModel::SCREENWIDTH);
    for (int j = firstRow; j < endRow; ++j) {
        const int r = j + m.TOPLINE;
        if (r >= ScreenModel::SCREENHEIGHT || r < 0) {
            out(TextRun{0, j * m.CYCHAR, kBlankRow, ScreenModel::SCREENWIDTH, 0x1F});
            continue;
        }
        const uint8_t* chars = &m.TEXTBUFFER[static_cast<size_t>(r) * ScreenModel::SCREENWIDTH];
        const uint8_t* attrs = &m.COLORBUFF[static_cast<size_t>(r) * ScreenModel::SCREENWIDTH];
        for (int c = firstCol; c < endCol;) {
            int e = c + 1;
            while (e < endCol && attrs[e] == attrs[c]) ++e;
            out(TextRun{(c - firstCol) * w, j * h, chars + c, e - c, attrs[c]});
            c = e;
        }
    }
}

} // namespace mvx
