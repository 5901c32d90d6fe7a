#include "terminal/selection.h"

#include <algorithm>

#include "terminal/cp437.h"

namespace mvx {

namespace {

constexpr int kWidth = ScreenModel::SCREENWIDTH;
constexpr int kHeight = ScreenModel::SCREENHEIGHT;

bool blank(uint8_t c) {
    return c == ' ' || c == 0 || c == 0xFF;
}

// What a double click takes together: a run of letters and signs, a run of
// line-drawing and block shapes (so that a name in a frame of box lines is
// a word of its own), or a run of blanks.
int wordClass(uint8_t c) {
    if (blank(c)) return 0;
    if (c >= 0xB0 && c <= 0xDF) return 1;
    return 2;
}

} // namespace

CellPos clampCell(int row, int col) {
    return CellPos{std::clamp(row, 0, kHeight - 1), std::clamp(col, 0, kWidth - 1)};
}

void Selection::start(CellPos at, SelectUnit unit) {
    anchor_ = end_ = clampCell(at.row, at.col);
    unit_ = unit;
    active_ = true;
}

void Selection::extend(CellPos to) {
    end_ = clampCell(to.row, to.col);
}

Selection::Range Selection::range(const ScreenModel& m) const {
    CellPos first = std::min(anchor_, end_), last = std::max(anchor_, end_);
    if (unit_ == SelectUnit::Row) {
        first.col = 0;
        last.col = kWidth - 1;
    } else if (unit_ == SelectUnit::Word) {
        const int fc = wordClass(m.charAt(first.row, first.col));
        while (first.col > 0 && wordClass(m.charAt(first.row, first.col - 1)) == fc) --first.col;
        const int lc = wordClass(m.charAt(last.row, last.col));
        while (last.col < kWidth - 1 && wordClass(m.charAt(last.row, last.col + 1)) == lc)
            ++last.col;
    }
    return Range{first, last};
}

bool Selection::touches(const ScreenModel& m, int row, int fromCol, int toCol) const {
    if (!active_) return false;
    const Range r = range(m);
    if (row < r.first.row || row > r.last.row) return false;
    const int from = row == r.first.row ? r.first.col : 0;
    const int to = row == r.last.row ? r.last.col : kWidth - 1;
    return fromCol <= to && toCol >= from;
}

void Selection::shiftUp(int rows) {
    if (!active_) return;
    anchor_.row -= rows;
    end_.row -= rows;
    if (std::max(anchor_, end_).row < 0) {
        active_ = false;
        return;
    }
    // A selection that began in a row now gone begins at the first row.
    for (CellPos* p : {&anchor_, &end_}) {
        if (p->row < 0) *p = CellPos{0, 0};
    }
}

std::string selectionText(const ScreenModel& m, CellPos first, CellPos last) {
    first = clampCell(first.row, first.col);
    last = clampCell(last.row, last.col);
    std::string out;
    for (int row = first.row; row <= last.row; ++row) {
        const int from = row == first.row ? first.col : 0;
        int to = row == last.row ? last.col : kWidth - 1;
        while (to >= from && blank(m.charAt(row, to))) --to;
        for (int col = from; col <= to; ++col) appendCp437AsUtf8(out, m.charAt(row, col));
        if (row != last.row) out += '\n';
    }
    return out;
}

} // namespace mvx
