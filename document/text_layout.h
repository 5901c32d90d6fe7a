#pragma once
// The text of a document laid out into lines: the first lines in a column
// beside the framed image, the later ones across the full width below it,
// the first line a title. The layout runs once, when the document window is
// made, and measures text through TextMeasure, so it knows no window.

#include <cstdint>
#include <string_view>
#include <vector>

namespace mvx::doc {

// The two fonts the layout measures in: the window's own font, and the
// bold face of it that the title line is measured in.
enum class TextFont { System, BoldTitle };

struct TextMeasure {
    virtual ~TextMeasure() = default;
    // Width in pixels of text (ANSI bytes) drawn in font.
    virtual int textExtent(std::string_view text, TextFont font) = 0;
};

// Results of FORMATDOCUMENT.
enum LayoutResult : int {
    kLayoutDone = 0,
    kLayoutNoMemory = 1, // the document then shows no text
};

// A laid-out line holds at most this many characters (a line is tried with
// its next word in a buffer of one more).
inline constexpr int kMaxLineLength = 255;
// The laid-out text is addressed by 16-bit offsets: it ends before 64 KB.
inline constexpr uint32_t kMaxLaidOutText = 65536;

struct TextLayout {
    uint32_t TEXTLENGTH = 0;     // length of the text file
    std::vector<char> TEXTBUF;   // the lines one after another, each ended by a zero byte
    std::vector<uint32_t> LINES; // where line i starts in TEXTBUF
    int32_t LINECOUNT = 0;       // 0 until a layout completes

    // Line index as laid out (an empty view outside 0..LINECOUNT-1).
    std::string_view line(int32_t index) const;

    // Lays out fileText (the text file's bytes, in the OEM set): lines
    // 0..imageLines-1 are wrapped to columnWidth, later lines to fullWidth
    // (with imageLines 1 every line keeps the column). A text without any
    // word lays out no line. A text whose layout would pass 64 KB ends with
    // the last line that fits.
    LayoutResult FORMATDOCUMENT(std::string_view fileText, TextMeasure& measure, int columnWidth,
                                int fullWidth, int imageLines);
};

} // namespace mvx::doc
