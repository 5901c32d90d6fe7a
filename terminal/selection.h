#pragma once
// What the user has selected with the mouse: a stretch of cells in reading
// order between two buffer cells (so it may reach into the history above
// the live screen), widened to whole words or whole rows when the drag
// began with a double or triple click; and its text.

#include <string>

#include "terminal/screen_model.h"

namespace mvx {

// A cell of the buffer: row 0..SCREENHEIGHT-1, column 0..SCREENWIDTH-1.
struct CellPos {
    int row = 0;
    int col = 0;
    friend bool operator==(const CellPos&, const CellPos&) = default;
    friend auto operator<=>(const CellPos&, const CellPos&) = default; // reading order
};

enum class SelectUnit { Cell, Word, Row };

class Selection {
public:
    // A press: the selection starts (and, until the drag moves, ends) here.
    void start(CellPos at, SelectUnit unit);
    // The drag has reached cell to.
    void extend(CellPos to);
    void clear() { active_ = false; }
    bool active() const { return active_; }

    // The first and last cell selected (in reading order, inclusive), with
    // words and rows widened on the model's characters.
    struct Range {
        CellPos first, last;
    };
    Range range(const ScreenModel& m) const;
    // Whether any cell of row, columns [fromCol, toCol], is selected.
    bool touches(const ScreenModel& m, int row, int fromCol, int toCol) const;
    // The buffer moved up by rows (the oldest rows are gone): the selection
    // moves with its cells, and ends when they have left the buffer.
    void shiftUp(int rows);

private:
    CellPos anchor_, end_;
    SelectUnit unit_ = SelectUnit::Cell;
    bool active_ = false;
};

// A buffer cell held inside the buffer.
CellPos clampCell(int row, int col);

// The text of the cells [first, last] in reading order: each row's part in
// UTF-8 (code page 437 mapped to Unicode), without its trailing blanks,
// rows joined by '\n'.
std::string selectionText(const ScreenModel& m, CellPos first, CellPos last);

} // namespace mvx
