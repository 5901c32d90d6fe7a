#include "terminal/screen_dump.h"
#include "terminal/screen_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mvx {
namespace {

using namespace std::string_literals;

void feed(ScreenModel& m, const std::string& s) {
    for (char c : s) m.PUTANSI(static_cast<uint8_t>(c));
}

std::string rowText(const ScreenModel& m, int row, int from = 0, int count = 80) {
    std::string s;
    for (int c = from; c < from + count; ++c) s += static_cast<char>(m.charAt(row, c));
    return s;
}

// Records what the model reports and carries out line-down as the window does.
struct RecordingView : ScreenView {
    explicit RecordingView(ScreenModel& m) : model(m) {}
    void invalidate(Rect r, bool erase) override { cells.push_back({r, erase}); }
    void invalidateAll(bool erase) override { all.push_back(erase); }
    void scrollImage(int dy) override { scrolls.push_back(dy); }
    void lineDown() override {
        ++lineDowns;
        model.lineDown();
    }
    void setScrollPos(int bar, int pos, bool) override { bars.push_back({bar, pos}); }

    ScreenModel& model;
    std::vector<std::pair<Rect, bool>> cells;
    std::vector<bool> all;
    std::vector<int> scrolls;
    std::vector<std::pair<int, int>> bars;
    int lineDowns = 0;
};

// Every cell '#' in attribute 0x07, a recording view, then setup fed (where
// the cursor goes, in which colours); what the view recorded until then is
// dropped.
struct FilledScreen {
    explicit FilledScreen(const std::string& setup) : v(m) {
        m.setView(&v);
        m.TEXTBUFFER.fill('#');
        m.COLORBUFF.fill(0x07);
        feed(m, setup);
        v.all.clear();
        v.cells.clear();
    }
    ScreenModel m;
    RecordingView v;
};

struct CursorCase {
    const char* name;
    std::string input;
    int x, y;
    int wrapflag = 1;
    int ansipos = 0;
};

class CursorTest : public ::testing::TestWithParam<CursorCase> {};

TEST_P(CursorTest, EndsAt) {
    const CursorCase& c = GetParam();
    ScreenModel m;
    feed(m, c.input);
    EXPECT_EQ(m.WHEREX, c.x);
    EXPECT_EQ(m.WHEREY, c.y);
    EXPECT_EQ(m.WRAPFLAG, c.wrapflag);
    EXPECT_EQ(m.ANSIPOS, c.ansipos);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CursorTest,
    ::testing::Values(
        CursorCase{"EscDigitCollectsUntilFinal",
                   "\x1b"
                   "7abc",
                   1, 1, 1, 5},
        CursorCase{"EscDigitEndedByH",
                   "\x1b"
                   "7abcH",
                   1, 1},
        CursorCase{"EscParenBIsCursorDown", "\x1b(B", 1, 2},
        CursorCase{"EscFinalDoesNothing",
                   "\x1b"
                   "A"
                   "\x1b"
                   "B",
                   1, 1},
        CursorCase{"UnknownFinalRunsOnToNextCode", "\x1b[6nxyzH", 1, 6},
        CursorCase{"EmptyParameterTakesNoPlace", "\x1b[;5H", 1, 5},
        CursorCase{"PositionRowThenColumn", "\x1b[3;7H", 7, 3},
        CursorCase{"PositionZeroesBecomeOne", "\x1b[5;20H\x1b[0;0f", 1, 1},
        CursorCase{"PositionOutsideColumnsRefused", "\x1b[5;20H\x1b[2;81H", 20, 5},
        CursorCase{"PositionBelowWindowMovesColumnOnly", "\x1b[5;20H\x1b[25;9H", 9, 5},
        CursorCase{"UpOnRowOneStays", "\x1b[A", 1, 1},
        CursorCase{"DownPastWindowStays", "\x1b[20;1H\x1b[5B", 1, 20},
        CursorCase{"DownByCount", "\x1b[3B", 1, 4},
        CursorCase{"RightStopsAt80", "\x1b[200C", 80, 1},
        CursorCase{"RightWithoutCountByOne", "\x1b[C\x1b[0C", 3, 1},
        CursorCase{"RightWithoutCountAt80Refused", "\x1b[80C\x1b[C", 80, 1},
        CursorCase{"LeftStopsAtOne", "\x1b[10C\x1b[50D", 1, 1},
        CursorCase{"LeftWithoutCountOnColumnOneRefused", "\x1b[D", 1, 1},
        CursorCase{"SixteenBitCountWrapsNegative", "\x1b[65535A", 1, 2},
        CursorCase{"SixteenBitCountWrapsToOne", "\x1b[65537B", 1, 2},
        CursorCase{"RightSumWrapsPastLimitRefused", "\x1b[2C\x1b[32767C", 3, 1},
        CursorCase{"LeftSumWrapsToColumnOne", "\x1b[9C\x1b[32768D", 1, 1},
        CursorCase{"LeftNegativeCountMovesRight", "\x1b[9C\x1b[65535D", 11, 1},
        CursorCase{"SaveAndRestore", "\x1b[4;9H\x1b[s\x1b[1;1H\x1b[u", 9, 4},
        CursorCase{"RestoreWithoutSaveRefused", "\x1b[4;9H\x1b[u", 9, 4},
        CursorCase{"WrapOffWithQuestionMark", "\x1b[?7l", 1, 1, 0},
        CursorCase{"WrapOnAgain", "\x1b[?7l\x1b[7h", 1, 1, 1},
        CursorCase{"WrapOnAfterRunOnWrapsNextCharacter",
                   "\x1b[?7l" + std::string(100, 'a') + "\x1b[?7hx", 2, 2},
        CursorCase{"CrTurnsWrapOn", "\x1b[?7lab\r", 1, 1, 1},
        CursorCase{"GotoTurnsWrapOn", "\x1b[?7l\x1b[2;2H", 2, 2, 1},
        CursorCase{"WrapOffOtherParameterIgnored", "\x1b[6l", 1, 1, 1},
        CursorCase{"TabFromColumnOne", "\t", 8, 1}, CursorCase{"TabFromColumnEight", "\t\t", 16, 1},
        CursorCase{"BackspaceOnColumnOne", "\b", 1, 1},
        CursorCase{"BackspaceAfterText", "ab\b", 2, 1},
        CursorCase{"LineFeedReturnsToColumnOne", "abc\n", 1, 2},
        CursorCase{"CarriageReturn", "abc\r", 1, 1}, CursorCase{"BellNothing", "\a", 1, 1},
        CursorCase{"EightyCharactersPendWrap", std::string(80, 'x'), 81, 1},
        CursorCase{"EightyFirstWraps", std::string(81, 'x'), 2, 2},
        CursorCase{"NulEndsSequence", "\x1b[5"s + '\0', 1, 1},
        CursorCase{"EscInsideSequenceCollected", "\x1b[2\x1b[5B", 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct AttrCase {
    const char* name;
    std::string input;
    int attr;
};

class AttrTest : public ::testing::TestWithParam<AttrCase> {};

TEST_P(AttrTest, Gives) {
    ScreenModel m;
    feed(m, GetParam().input);
    EXPECT_EQ(m.TEXTATTR, GetParam().attr);
}

// 33 parameters: 32 swaps (no change) and a 31 that must be dropped.
std::string thirtyThreeParams() {
    std::string s = "\x1b[";
    for (int i = 0; i < 32; ++i) s += "7;";
    return s + "31m";
}

INSTANTIATE_TEST_SUITE_P(
    Sgr, AttrTest,
    ::testing::Values(AttrCase{"Initial", "", 0x1F},
                      AttrCase{"NoParameterKeeps", "\x1b[31m\x1b[m", 0x14 | 8},
                      AttrCase{"ResetGivesWhiteOnBlue", "\x1b[31;42m\x1b[0m", 0x1F},
                      AttrCase{"BoldWhiteOnBlue", "\x1b[0;30;40m\x1b[1;37;44m", 0x1F},
                      AttrCase{"Reverse", "\x1b[7m", 0x79},
                      AttrCase{"Concealed", "\x1b[0;32;41m\x1b[8m", 0x44},
                      AttrCase{"ColoursInPcOrder", "\x1b[0;33;46m", 0x36},
                      AttrCase{"ResetClearsBold", "\x1b[1;31m\x1b[0;31m", 0x14},
                      AttrCase{"BlinkNeverReachesAttr", "\x1b[5;31m", 0x1C},
                      AttrCase{"UnknownIgnored", "\x1b[0;38;99;4;32m", 0x12},
                      AttrCase{"OnlyFirst32Parameters", thirtyThreeParams(), 0x1F},
                      AttrCase{"SixteenBitValue", "\x1b[0m\x1b[65567m", 0x1C}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenModelTest, FreshModelIsBlankWhiteOnBlue) {
    ScreenModel m;
    for (int i = 0; i < ScreenModel::kCells; ++i) {
        ASSERT_EQ(m.TEXTBUFFER[i], ' ');
        ASSERT_EQ(m.COLORBUFF[i], 0x1F);
    }
    EXPECT_EQ(m.COLORTABLE[7], 0xC0C0C0u);
    EXPECT_EQ(m.COLORTABLE[9], 0xFF0000u); // 0x00BBGGRR: bright blue
    EXPECT_EQ(m.COLORTABLE[12], 0x0000FFu);
}

TEST(ScreenModelTest, WritesCharacterWithAttribute) {
    ScreenModel m;
    feed(m, "\x1b[1;33;41mHi\x1b[0m!");
    EXPECT_EQ(rowText(m, 0, 0, 3), "Hi!");
    EXPECT_EQ(m.attrAt(0, 0), 0x4E);
    EXPECT_EQ(m.attrAt(0, 1), 0x4E);
    EXPECT_EQ(m.attrAt(0, 2), 0x1F);
}

TEST(ScreenModelTest, HiddenSequenceBytesAreNotShown) {
    ScreenModel m;
    feed(m, "\x1b[6nxyzHq");
    EXPECT_EQ(m.charAt(5, 0), 'q');
    EXPECT_EQ(rowText(m, 0, 0, 5), "     ");
}

TEST(ScreenModelTest, NulInsideSequenceHasNoEffectThenTextResumes) {
    ScreenModel m;
    feed(m, "\x1b[5"s + '\0' + "A");
    EXPECT_EQ(m.charAt(0, 0), 'A');
    EXPECT_EQ(m.WHEREX, 2);
}

TEST(ScreenModelTest, ControlBytesShowTheirGlyph) {
    ScreenModel m;
    feed(m, "\x01"s + '\0' + "\x1a\xdb\xff");
    EXPECT_EQ(rowText(m, 0, 0, 5), "\x01"s + '\0' + "\x1a\xdb\xff");
}

TEST(ScreenModelTest, BackspaceErasesPreviousCharacter) {
    ScreenModel m;
    feed(m, "ab\bc");
    EXPECT_EQ(rowText(m, 0, 0, 3), "ac ");
}

TEST(ScreenModelTest, BackspaceAtPendingWrapErasesColumn80) {
    ScreenModel m;
    feed(m, std::string(80, 'x') + "\b");
    EXPECT_EQ(m.WHEREX, 80);
    EXPECT_EQ(m.charAt(0, 79), ' ');
    EXPECT_EQ(m.WHEREY, 1);
}

TEST(ScreenModelTest, TabWritesSpacesWithAttribute) {
    ScreenModel m;
    feed(m, "\x1b[42m\t");
    for (int c = 0; c < 7; ++c) EXPECT_EQ(m.attrAt(0, c), 0x2F);
    EXPECT_EQ(m.attrAt(0, 7), 0x1F);
}

// A character written past the end of the last visible row wraps onto a
// new last row: the rows move up into the history, or, at the bottom of the
// buffer, the buffer itself scrolls.
TEST(ScreenModelTest, WrapOnTheLastRowScrolls) {
    struct Case {
        const char* what;
        bool withView; // the window's line-down carried out
        int top;       // TOPLINE before
        int topAfter;
    } cases[] = {
        {"below the last visible row: history", true, 0, 1},
        {"at the bottom of the buffer", false, 72, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenModel m;
        HeadlessView v(m);
        if (c.withView) m.setView(&v);
        m.TOPLINE = m.LIVETOPLINE = static_cast<int16_t>(c.top);
        feed(m, "\x1b[24;1H" + std::string(80, 'a'));
        EXPECT_EQ(m.WHEREX, 81);
        EXPECT_EQ(m.WHEREY, 24);
        feed(m, "b");
        EXPECT_EQ(m.WHEREX, 2);
        EXPECT_EQ(m.WHEREY, 24);
        EXPECT_EQ(m.TOPLINE, c.topAfter);
        EXPECT_EQ(m.charAt(c.topAfter + 23, 0), 'b');
        EXPECT_EQ(rowText(m, c.topAfter + 22), std::string(80, 'a'));
    }
}

TEST(ScreenModelTest, NewLinesBecomeHistoryThenBufferScrolls) {
    ScreenModel m;
    HeadlessView v(m);
    m.setView(&v);
    for (int i = 0; i < 30; ++i) feed(m, "line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(m.TOPLINE, 7); // 31 rows used, 24 visible
    EXPECT_EQ(m.LIVETOPLINE, 7);
    EXPECT_EQ(rowText(m, 0, 0, 6), "line 0");
    for (int i = 30; i < 200; ++i) feed(m, "line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(m.TOPLINE, 72);
    EXPECT_EQ(m.WHEREY, 24);
    // 200 lines and an empty one: the last 96 rows are lines 105..199 and the cursor's.
    EXPECT_EQ(rowText(m, 0, 0, 8), "line 105");
    EXPECT_EQ(rowText(m, 94, 0, 8), "line 199");
    EXPECT_EQ(rowText(m, 95), std::string(80, ' '));
}

TEST(ScreenModelTest, ScrollAtBottomMovesImageAndFillsWithAttribute) {
    ScreenModel m;
    RecordingView v(m);
    m.setView(&v);
    m.TOPLINE = m.LIVETOPLINE = 72;
    feed(m, "\x1b[24;1H\x1b[44mtop\x1b[0m\n");
    EXPECT_EQ(v.lineDowns, 0);
    ASSERT_EQ(v.scrolls.size(), 1u);
    EXPECT_EQ(v.scrolls[0], -16);
    EXPECT_EQ(rowText(m, 94, 0, 3), "top");
    EXPECT_EQ(m.attrAt(95, 0), 0x1F);
}

TEST(ScreenModelTest, ScrollWithRoomAsksTheWindowToLineDown) {
    ScreenModel m;
    RecordingView v(m);
    m.setView(&v);
    feed(m, "\x1b[24;1H\n");
    EXPECT_EQ(v.lineDowns, 1);
    EXPECT_EQ(m.TOPLINE, 1);
    EXPECT_EQ(m.LIVETOPLINE, 1);
    ASSERT_EQ(v.scrolls.size(), 1u);
    EXPECT_EQ(v.scrolls[0], -16);
    ASSERT_FALSE(v.bars.empty());
    EXPECT_EQ(v.bars.back(), std::make_pair(1, 1));
}

TEST(ScreenModelTest, EachCharacterInvalidatesItsCell) {
    ScreenModel m;
    RecordingView v(m);
    m.setView(&v);
    m.PUTANSI('a');
    feed(m, "\x1b[3;5H");
    v.cells.clear();
    m.PUTANSI('b');
    ASSERT_EQ(v.cells.size(), 1u);
    EXPECT_EQ(v.cells[0].first, (Rect{32, 32, 40, 48}));
    EXPECT_FALSE(v.cells[0].second);
    EXPECT_TRUE(v.all.empty());
}

TEST(ScreenModelTest, RunOfCharactersInvalidatesTheCellsItCovers) {
    ScreenModel m;
    RecordingView v(m);
    m.setView(&v);
    const std::string text = "\x1b[2;79Hxyz";
    m.PUTANSI(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Rect covered{};
    for (auto& [r, erase] : v.cells) {
        EXPECT_FALSE(erase);
        if (r.top == 16)
            covered = Rect{std::min(covered.left ? covered.left : r.left, r.left), 16,
                           std::max(covered.right, r.right), 32};
    }
    EXPECT_EQ(covered, (Rect{78 * 8, 16, 80 * 8, 32})); // x, y on row 2
    EXPECT_EQ(m.charAt(2, 0), 'z');                     // wrapped onto row 3
}

TEST(ScreenModelTest, SnapBackToLiveScreen) {
    ScreenModel m;
    RecordingView v(m);
    m.setView(&v);
    for (int i = 0; i < 30; ++i) feed(m, "\r\n");
    m.TOPLINE = 0; // the user scrolled back
    m.HORIZONTALOFFSET = 5;
    v.all.clear();
    v.bars.clear();
    m.PUTANSI(0x1b); // an ESC opening a sequence does not snap back
    EXPECT_EQ(m.TOPLINE, 0);
    m.PUTANSI('[');
    EXPECT_EQ(m.TOPLINE, 7);
    EXPECT_EQ(m.HORIZONTALOFFSET, 0);
    EXPECT_EQ(v.all, (std::vector<bool>{true, true}));
    EXPECT_EQ(v.bars, (std::vector<std::pair<int, int>>{{1, 7}, {0, 0}}));
}

TEST(ScreenModelTest, EraseDisplayVariants) {
    struct Case {
        const char* seq;
        int firstErased;
        int cursorX, cursorY;
    };
    for (const Case& c : {Case{"\x1b[J", 2 * 80 + 4, 5, 3}, Case{"\x1b[0J", 2 * 80 + 4, 5, 3},
                          Case{"\x1b[1J", 2 * 80, 5, 3}, Case{"\x1b[2J", 0, 1, 1},
                          Case{"\x1b[3J", ScreenModel::kCells, 5, 3}}) {
        SCOPED_TRACE(c.seq + 1);
        FilledScreen s("\x1b[3;5H\x1b[42m");
        ScreenModel& m = s.m;
        feed(m, c.seq);
        for (int i = 0; i < ScreenModel::kCells; ++i) {
            const bool erased = i >= c.firstErased;
            ASSERT_EQ(m.TEXTBUFFER[i], erased ? ' ' : '#') << i;
            ASSERT_EQ(m.COLORBUFF[i], erased ? 0x2F : 0x07) << i;
        }
        EXPECT_EQ(m.WHEREX, c.cursorX);
        EXPECT_EQ(m.WHEREY, c.cursorY);
        if (c.firstErased < ScreenModel::kCells) {
            EXPECT_EQ(s.v.all, (std::vector<bool>{false}));
        }
    }
}

TEST(ScreenModelTest, EraseLineVariantsKeepAttributes) {
    struct Case {
        const char* seq;
        int from, to; // erased columns [from, to)
        Rect strip;
    };
    for (const Case& c :
         {Case{"\x1b[K", 9, 80, Rect{72, 32, 640, 48}}, Case{"\x1b[1K", 0, 9, Rect{0, 32, 72, 48}},
          Case{"\x1b[2K", 0, 80, Rect{0, 32, 640, 48}}}) {
        SCOPED_TRACE(c.seq + 1);
        FilledScreen s("\x1b[3;10H\x1b[42m");
        ScreenModel& m = s.m;
        feed(m, c.seq);
        for (int r = 0; r < 96; ++r)
            for (int col = 0; col < 80; ++col) {
                const bool erased = r == 2 && col >= c.from && col < c.to;
                ASSERT_EQ(m.charAt(r, col), erased ? ' ' : '#') << r << ',' << col;
                ASSERT_EQ(m.attrAt(r, col), 0x07);
            }
        ASSERT_EQ(s.v.cells.size(), 1u);
        EXPECT_EQ(s.v.cells[0].first, c.strip);
    }
}

TEST(ScreenModelTest, FormFeedPagesIntoHistory) {
    ScreenModel m;
    feed(m, "old\x1b[41m\f");
    EXPECT_EQ(m.TOPLINE, 24);
    EXPECT_EQ(m.BKGRATTR, 0x4F);
    EXPECT_EQ(rowText(m, 0, 0, 3), "old");
    EXPECT_EQ(m.WHEREX, 1);
    EXPECT_EQ(m.WHEREY, 1);
    for (int c = 0; c < 80; ++c) EXPECT_EQ(m.attrAt(24, c), 0x4F);
    feed(m, "\f\f"); // 48, then 48 + 48 >= 96: the buffer moves up instead
    EXPECT_EQ(m.TOPLINE, 48);
    feed(m, "\x1b[1;1Hpage\f");
    EXPECT_EQ(m.TOPLINE, 48);
    EXPECT_EQ(rowText(m, 24, 0, 4), "page");
    for (int r = 48; r < 96; ++r) EXPECT_EQ(rowText(m, r), std::string(80, ' ')) << r;
}

TEST(ScreenModelTest, ClearScreenKeepsHistoryAndRowsBelow) {
    ScreenModel m;
    m.TEXTBUFFER.fill('#');
    m.TOPLINE = m.LIVETOPLINE = 10;
    m.CLEARSCREEN();
    EXPECT_EQ(rowText(m, 9), std::string(80, '#'));
    EXPECT_EQ(rowText(m, 10), std::string(80, ' '));
    EXPECT_EQ(rowText(m, 33), std::string(80, ' '));
    EXPECT_EQ(rowText(m, 34), std::string(80, '#'));
}

TEST(ScreenModelTest, InitializeVariablesLeavesSequenceAndWrap) {
    ScreenModel m;
    feed(m, "\x1b[31m\x1b[5;5H\x1b[?7l\x1b[12");
    m.INITIALIZEVARIABLES();
    EXPECT_EQ(m.WRAPFLAG, 0);
    EXPECT_EQ(m.ANSIPOS, 4);
    EXPECT_EQ(m.TEXTATTR, 0x1F);
    EXPECT_EQ(m.WHEREX, 1);
    m.CLEARBUFFERS();
    EXPECT_EQ(m.BKGRATTR, 0x1F);
}

TEST(ScreenModelTest, OverlongSequenceIsDroppedWithoutOverflow) {
    ScreenModel m;
    feed(m, "\x1b[" + std::string(125, '1'));
    EXPECT_EQ(m.ANSIPOS, 127); // ESC, '[' and 125 digits: the buffer is full
    feed(m, "2");
    EXPECT_EQ(m.ANSIPOS, 0);
    feed(m, "A");
    EXPECT_EQ(m.charAt(0, 0), 'A');
    // A sequence that just fits still executes.
    feed(m, "\x1b[" + std::string(121, '0') + "3;4H");
    EXPECT_EQ(m.WHEREY, 3);
    EXPECT_EQ(m.WHEREX, 4);
}

TEST(ScreenModelTest, WrapOffRunsIntoNextRowButNeverPastBuffer) {
    ScreenModel m;
    feed(m, "\x1b[1;79H\x1b[?7l" + std::string(5, 'w'));
    EXPECT_EQ(m.WHEREX, 84);
    EXPECT_EQ(rowText(m, 0, 78, 2), "ww");
    EXPECT_EQ(rowText(m, 1, 0, 3), "www");
    m.TOPLINE = m.LIVETOPLINE = 72;
    feed(m, "\x1b[24;79H\x1b[?7l" + std::string(40000, 'z')); // WHEREX wraps past 32767
    EXPECT_EQ(rowText(m, 95, 78, 2), "zz");
    EXPECT_EQ(m.WHEREY, 24);
    EXPECT_EQ(m.TOPLINE, 72);
}

TEST(ScreenModelTest, OddWindowHeightsStayInsideBuffer) {
    for (int wh : {0, -3, 1, 95, 96, 97, 500, 32767}) {
        SCOPED_TRACE(wh);
        ScreenModel m;
        HeadlessView v(m);
        m.setView(&v);
        m.WINDOWHEIGHT = static_cast<int16_t>(wh);
        std::string s;
        for (int i = 0; i < 300; ++i) s += "row " + std::to_string(i) + "\x1b[B\x1b[99;1H\r\n\f\t";
        feed(m, s);
        EXPECT_GE(m.WHEREY, 1);
        EXPECT_LE(m.WHEREY, m.windowRows());
        EXPECT_LE(m.TOPLINE + m.windowRows(), ScreenModel::SCREENHEIGHT);
    }
    // The window grew after the live screen reached the bottom.
    ScreenModel m;
    m.TOPLINE = m.LIVETOPLINE = 72;
    m.WINDOWHEIGHT = 40;
    feed(m, "\x1b[40;1Hx\x1b[K\x1b[J\f");
    EXPECT_EQ(m.WHEREY, 1);
}

TEST(ScreenModelTest, BlockFeedMatchesByteFeed) {
    std::mt19937 rng(7);
    const char* pieces[] = {"\x1b[", "m",  ";", "3", "4",     "H",  "\r\n", "\n",   "\b",
                            "\t",    "\f", "K", "J", "?7l",   "7h", "A",    "\x1b", "s",
                            "u",     "2",  "C", "D", "hello", "\0", "\xdb", "f",    "B"};
    for (int round = 0; round < 40; ++round) {
        std::string s;
        for (int i = 0; i < 3000; ++i) {
            const char* p = pieces[rng() % std::size(pieces)];
            s += *p ? std::string(p) : std::string(1, '\0');
            if (rng() % 4 == 0) s += std::string(rng() % 120, static_cast<char>('a' + rng() % 26));
        }
        ScreenModel a, b;
        HeadlessView va(a), vb(b);
        a.setView(&va);
        b.setView(&vb);
        a.WINDOWHEIGHT = b.WINDOWHEIGHT = static_cast<int16_t>(1 + round % 30);
        feed(a, s);
        b.PUTANSI(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        ASSERT_EQ(screenDump(a), screenDump(b)) << "round " << round;
    }
}

TEST(ScreenDumpTest, Format) {
    ScreenModel m;
    feed(m, "\x1b[31mA");
    const std::string d = screenDump(m);
    const std::string first = d.substr(0, d.find('\n'));
    EXPECT_EQ(first, "2 1 0 0 28 31 1 0");
    const std::string row0 = d.substr(first.size() + 1, 322);
    EXPECT_EQ(row0.substr(0, 4), "4120");
    EXPECT_EQ(row0[160], ' ');
    EXPECT_EQ(row0.substr(161, 4), "1c1f");
    EXPECT_EQ(row0[321], '\n');
    EXPECT_EQ(d.size(), first.size() + 1 + 96 * 322);
}

} // namespace
} // namespace mvx
