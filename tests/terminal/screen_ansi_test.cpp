// The screen as an ANSI file, and pasted text as the bytes that go to the
// line.

#include "terminal/paste_queue.h"
#include "terminal/screen_ansi.h"

#include <gtest/gtest.h>

#include <string>

namespace mvx {
namespace {

void put(ScreenModel& m, const std::string& bytes) {
    m.PUTANSI(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(ScreenAnsi, ReplayedOnAFreshScreenItDrawsTheSameCells) {
    ScreenModel m;
    put(m, "\x1b[2J\x1b[1;33;41mYellow\x1b[0;32;40m green \x1b[7mswap\x1b[5;10H\xDB\xB1\x01");
    put(m, "\x1b[24;1H\x1b[0;1;37;44mbottom row, full width:" + std::string(57, '*'));
    // Scrolled into the history: the copy is of the rows shown.
    for (int i = 0; i < 30; ++i) put(m, "\r\nline " + std::to_string(i));
    m.TOPLINE = static_cast<int16_t>(m.TOPLINE - 10);
    const std::string ansi = screenAsAnsi(m);
    ScreenModel replay;
    put(replay, ansi);
    for (int row = 0; row < 24; ++row)
        for (int col = 0; col < 80; ++col) {
            ASSERT_EQ(replay.charAt(row, col), m.charAt(m.TOPLINE + row, col)) << row << ',' << col;
            ASSERT_EQ(replay.attrAt(row, col), m.attrAt(m.TOPLINE + row, col)) << row << ',' << col;
        }
    // The replay never scrolled: the last row stayed the last row.
    EXPECT_EQ(replay.TOPLINE, 0);
    EXPECT_EQ(ansi.substr(ansi.size() - 4), "\x1b[0m");
}

TEST(ScreenAnsi, AttributesAsCompleteSequences) {
    EXPECT_EQ(sgrOf(0x1F), "\x1b[0;1;37;44m");
    EXPECT_EQ(sgrOf(0x07), "\x1b[0;37;40m");
    EXPECT_EQ(sgrOf(0x4E), "\x1b[0;1;33;41m"); // yellow on red
    EXPECT_EQ(sgrOf(0x21), "\x1b[0;34;42m");   // blue on green
}

TEST(PasteBytes, LineEndsAsCrAndTextInTheLinesCodePage) {
    struct Case {
        const char* text;
        const char* bytes;
    };
    const Case cases[] = {
        {"one\ntwo", "one\rtwo"},
        {"one\r\ntwo\r\n", "one\rtwo\r"},
        {"mac\rends\r", "mac\rends\r"},
        {"\n\n", "\r\r"},
        {"caf\xC3\xA9 \xE2\x96\x88", "caf\x82 \xDB"}, // é and the full block
        {"\xE2\x82\xAC"
         "5",
         "?5"}, // no euro in code page 437
        {"tab\tkept", "tab\tkept"},
        {"bad \xC3 byte \xFF", "bad ? byte ?"},
        {"\xC0\xAF", "??"}, // an overlong slash is no slash
    };
    for (const Case& c : cases) EXPECT_EQ(pasteBytes(c.text), c.bytes) << c.text;
}

TEST(PasteQueue, OneLineAtATime) {
    PasteQueue q;
    EXPECT_FALSE(q.active());
    q.start("first\nsecond\r\nlast");
    EXPECT_EQ(q.linesLeft(), 3u);
    EXPECT_EQ(q.next(), "first\r");
    EXPECT_EQ(q.next(), "second\r");
    EXPECT_EQ(q.next(), "last");
    EXPECT_FALSE(q.active());
    EXPECT_EQ(q.next(), "");
    q.start("a\nb\n");
    EXPECT_EQ(q.linesLeft(), 2u);
    q.start("c"); // a new paste replaces what was left
    EXPECT_EQ(q.next(), "c");
    q.start("x\ny");
    q.stop();
    EXPECT_FALSE(q.active());
}

} // namespace
} // namespace mvx
