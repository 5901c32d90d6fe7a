#include "document/oem_to_ansi.h"
#include "document/text_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mvx::doc {
namespace {

// Every character 8 pixels wide, and 10 in the bold title font, so that a
// column of 160 pixels takes 19 characters and 15 of the title.
struct FixedMeasure : TextMeasure {
    int textExtent(std::string_view text, TextFont font) override {
        return static_cast<int>(text.size()) * (font == TextFont::BoldTitle ? 10 : 8);
    }
};

std::vector<std::string> layOut(const std::string& text, int column = 160, int full = 320,
                                int imageLines = 100) {
    TextLayout layout;
    FixedMeasure measure;
    EXPECT_EQ(layout.FORMATDOCUMENT(text, measure, column, full, imageLines), kLayoutDone);
    std::vector<std::string> lines;
    for (int32_t i = 0; i < layout.LINECOUNT; ++i) lines.emplace_back(layout.line(i));
    return lines;
}

struct LayoutCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
    int column = 160, full = 320, imageLines = 100;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, Lines) {
    const LayoutCase& c = GetParam();
    EXPECT_EQ(layOut(c.text, c.column, c.full, c.imageLines), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutTest,
    ::testing::Values(
        // Hyphens and tabs only separate words.
        LayoutCase{"Hyphenated", "Head\n\nwell-known\tfact", {"Head", "", "well known fact"}},
        // A break inside running text joins the lines; the carriage return
        // before it becomes a space as well.
        LayoutCase{"Reflowed",
                   "Head\n\nOne two\nthree four\nfive",
                   {"Head", "", "One two three", "four five"}},
        LayoutCase{"ReflowedCrLf",
                   "Head\r\n\r\nOne two\r\nthree four",
                   {"Head ", " ", "One two  three four"}},
        LayoutCase{"OneEmptyLine",
                   "Head\r\n\r\nPara one\r\n\r\nPara two",
                   {"Head ", " ", "Para one ", " ", "Para two"}},
        LayoutCase{"ThreeEmptyLines",
                   "Head\r\n\r\nA\r\n\r\n\r\n\r\nB",
                   {"Head ", " ", "A ", " ", " ", " ", "B"}},
        // A line holding a space is no empty line: the paragraph goes on.
        LayoutCase{
            "LineHoldingASpace", "Head\n\nOne two\n \nthree", {"Head", "", "One two   three"}},
        // Lines of one word each end at every break, as do lines after a cut.
        LayoutCase{
            "OneWordLines", "Head\n\nRed\nGreen\nBlue", {"Head", "", "Red", "Green", "Blue"}},
        // The first word of a line is placed unmeasured.
        LayoutCase{"WordWiderThanColumn",
                   "Head\n\nshort incomprehensibilities end",
                   {"Head", "", "short", "incomprehensibilities", "end"}},
        // 17 characters fit the column in the normal font, not in the title's.
        LayoutCase{"WrappingTitle",
                   "A long title that wraps around\n\nBody",
                   {"A long title", "that wraps", "around", "", "Body"}},
        LayoutCase{"ImageLinesSwitchWidth",
                   "aaaa bbbb cccc dddd eeee ffff gggg hhhh",
                   {"aaaa", "bbbb cccc", "dddd eeee ffff gggg", "hhhh"},
                   80,
                   160,
                   2},
        LayoutCase{"ImageLinesOneKeepsColumn",
                   "aaaa bbbb cccc dddd eeee ffff gggg hhhh",
                   {"aaaa", "bbbb cccc", "dddd eeee", "ffff gggg", "hhhh"},
                   80,
                   160,
                   1},
        // OEM letters become their ANSI forms in every word, first or not.
        LayoutCase{"OemCharacters",
                   "Caf\x82 \x84rger\n\n\x9A"
                   "bung na\x8Bve",
                   {"Caf\xE9 \xE4rger", "",
                    "\xDC"
                    "bung na\xEFve"},
                   320,
                   320},
        LayoutCase{"TitleOnly", "Alone", {"Alone"}}, LayoutCase{"NoWords", "", {}},
        LayoutCase{"OnlySeparators", "  -\t- ", {}},
        // The text ends at its first zero byte.
        LayoutCase{"ZeroByte", std::string("Head tail\0more", 14), {"Head tail"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayoutLimits, LongWordIsCutIntoLines) {
    const std::string word(600, 'x');
    const auto lines = layOut(word, 1 << 20, 1 << 20);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(255, 'x'));
    EXPECT_EQ(lines[1], std::string(255, 'x'));
    EXPECT_EQ(lines[2], std::string(90, 'x'));
}

TEST(LayoutLimits, TrialLineNeverPasses255) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "word ";
    for (const std::string& line : layOut(text, 1 << 20, 1 << 20)) {
        EXPECT_LE(line.size(), 255u);
    }
}

TEST(LayoutLimits, TextEndsBefore64K) {
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "abc ";
    TextLayout layout;
    FixedMeasure measure;
    ASSERT_EQ(layout.FORMATDOCUMENT(text, measure, 80, 80, 100), kLayoutDone);
    // Nine characters a line would take 40000 / 2 lines for the whole text.
    EXPECT_GT(layout.LINECOUNT, 1000);
    EXPECT_LT(layout.LINECOUNT, 20000);
    ASSERT_EQ(layout.LINES.size(), static_cast<size_t>(layout.LINECOUNT));
    EXPECT_LE(layout.LINES.back() + 256, kMaxLaidOutText);
    EXPECT_EQ(layout.line(layout.LINECOUNT - 1), "abc abc");
    EXPECT_EQ(layout.line(layout.LINECOUNT), "");
}

TEST(OemToAnsi, MapsTheUpperHalfAndKeepsControls) {
    EXPECT_EQ(oemToAnsiByte(0x81), 0xFC); // u with diaeresis
    EXPECT_EQ(oemToAnsiByte(0xE1), 0xDF); // sharp s
    EXPECT_EQ(oemToAnsiByte(0xC4), '-');  // box line
    EXPECT_EQ(oemToAnsiByte(0xDA), '+');  // box corner
    EXPECT_EQ(oemToAnsiByte(0x15), 0xA7); // section sign
    for (uint8_t c : {'\r', '\n', '\t', 'A', '~'}) EXPECT_EQ(oemToAnsiByte(c), c);
}

} // namespace
} // namespace mvx::doc
