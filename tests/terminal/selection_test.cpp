// The mouse selection's cells and text: drags, words and rows, into the
// history, code page 437 in Unicode, trailing blanks dropped.

#include "terminal/selection.h"

#include <gtest/gtest.h>

#include <string>

namespace mvx {
namespace {

// A model whose buffer rows hold the given texts (the rest blank).
ScreenModel modelWith(std::initializer_list<std::pair<int, std::string>> rows) {
    // The bytes go straight into TEXTBUFFER, not through PUTANSI, so a control code such as 0x01
    // stays a visible character and the cursor does not move. Text beyond column 80 is cut off.
    ScreenModel m;
    for (const auto& [row, text] : rows)
        for (size_t c = 0; c < text.size() && c < 80; ++c)
            m.TEXTBUFFER[row * 80 + c] = static_cast<uint8_t>(text[c]);
    return m;
}

TEST(Selection, TextOfDragsWordsAndRows) {
    const ScreenModel m = modelWith({
        {3, "Welcome to the board   "},
        {4, "\xB3"
            "FILES.ZIP\xB3 12345"},
        {5, ""},
        {6, "caf\x82 \x9B"
            "5 \x01"},
        {90, "last row of the live screen"},
    });
    struct Case {
        const char* name;
        CellPos press;
        SelectUnit unit;
        CellPos drag;
        // Null marks the case whose long text is checked only at its two ends, along with its
        // range.
        const char* text;
    };
    const Case cases[] = {
        {"one cell", {3, 0}, SelectUnit::Cell, {3, 0}, "W"},
        {"drag right", {3, 0}, SelectUnit::Cell, {3, 6}, "Welcome"},
        {"drag left is the same", {3, 6}, SelectUnit::Cell, {3, 0}, "Welcome"},
        {"trailing blanks dropped", {3, 15}, SelectUnit::Cell, {3, 79}, "board"},
        {"over three rows",
         {3, 15},
         SelectUnit::Cell,
         {5, 79},
         "board\n\xE2\x94\x82"
         "FILES.ZIP\xE2\x94\x82 12345\n"},
        {"word", {3, 9}, SelectUnit::Word, {3, 9}, "to"},
        {"word framed by box lines", {4, 3}, SelectUnit::Word, {4, 3}, "FILES.ZIP"},
        {"words dragged", {3, 2}, SelectUnit::Word, {3, 12}, "Welcome to the"},
        {"row",
         {4, 40},
         SelectUnit::Row,
         {4, 40},
         "\xE2\x94\x82"
         "FILES.ZIP\xE2\x94\x82 12345"},
        {"rows dragged up",
         {6, 1},
         SelectUnit::Row,
         {5, 0},
         "\ncaf\xC3\xA9 \xC2\xA2"
         "5 \xE2\x98\xBA"},
        // The history: row 3 is far above a live screen at row 72.
        {"into the history", {90, 4}, SelectUnit::Cell, {3, 8}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Selection s;
        s.start(c.press, c.unit);
        // Also called when drag equals press, which must leave the pressed unit whole: a word
        // press at column 9 still gives "to". With different cells both end words are taken whole,
        // so columns 2 to 12 give "Welcome to the".
        s.extend(c.drag);
        const Selection::Range r = s.range(m);
        const std::string text = selectionText(m, r.first, r.last);
        if (c.text) {
            EXPECT_EQ(text, c.text);
        } else {
            // Fourteen bytes are the twelve of "to the board", the line break and the first UTF-8
            // byte of the box line that opens row 4.
            EXPECT_EQ(text.substr(0, 14), "to the board\n\xE2");
            // Blank rows in between give empty lines. Column 4 of row 90 is the space after
            // "last", so the text drops it although the range still ends there.
            EXPECT_EQ(text.substr(text.size() - 6), "\n\nlast");
            EXPECT_EQ(r.first, (CellPos{3, 8}));
            EXPECT_EQ(r.last, (CellPos{90, 4}));
        }
    }
}

TEST(Selection, CellsTouchedAndTheBufferMovingUp) {
    const ScreenModel m;
    Selection s;
    EXPECT_FALSE(s.touches(m, 0, 0, 79));
    s.start({10, 70}, SelectUnit::Cell);
    s.extend({12, 5});
    // The two column arguments are both inclusive. The selection covers row 10 from column 70, all
    // of row 11, and row 12 up to column 5.
    EXPECT_FALSE(s.touches(m, 10, 0, 69));
    EXPECT_TRUE(s.touches(m, 10, 69, 70));
    EXPECT_TRUE(s.touches(m, 11, 40, 40));
    EXPECT_TRUE(s.touches(m, 12, 5, 9));
    EXPECT_FALSE(s.touches(m, 12, 6, 79));
    EXPECT_FALSE(s.touches(m, 13, 0, 79));
    // Out-of-buffer cells are held to the buffer.
    s.start({-4, 120}, SelectUnit::Cell);
    EXPECT_EQ(s.range(m).first, (CellPos{0, 79}));
    s.start({10, 70}, SelectUnit::Cell);
    s.extend({12, 5});
    // The first row moves from 10 to -1 and is lost, so the selection now begins at column 0 of
    // row 0 instead of keeping column 70; its end moves from row 12 to row 1.
    s.shiftUp(11);
    EXPECT_TRUE(s.active());
    EXPECT_EQ(s.range(m).first, (CellPos{0, 0}));
    EXPECT_EQ(s.range(m).last, (CellPos{1, 5}));
    // The end would now be at row -1, so nothing is left to select.
    s.shiftUp(2);
    EXPECT_FALSE(s.active());
}

} // namespace
} // namespace mvx
