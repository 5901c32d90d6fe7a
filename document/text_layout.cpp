#include "document/text_layout.h"

#include "document/oem_to_ansi.h"

#include <cstring>
#include <new>
#include <string>

namespace mvx::doc {

namespace {

// The text file is held with this many zero bytes after it, so the text
// always ends with a zero byte, whatever it holds.
constexpr size_t kFileSlack = 10;
// The laid-out text grows in steps of this size.
constexpr size_t kTextBlockStep = 512;
// Room kept free beyond the start of the line being built: the longest line
// and its zero byte.
constexpr size_t kLineRoom = kMaxLineLength + 1;

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '-';
}

// One run of the layout: the file's bytes, the tokenizer's place in them and
// the line-feed state, for as long as FORMATDOCUMENT runs.
class Formatter {
public:
    Formatter(TextLayout& out, TextMeasure& measure, std::string_view fileText)
        : out_(out), measure_(measure) {
        out_.TEXTLENGTH = static_cast<uint32_t>(fileText.size());
        LPFILETEXT.assign(fileText.begin(), fileText.end());
        LPFILETEXT.resize(fileText.size() + kFileSlack, 0);
    }

    void run(int columnWidth, int fullWidth, int imageLines);

private:
    int FORMATLINE(int width, uint32_t start);
    std::string_view takeWord();
    int checkLineFeeds(uint32_t start);
    size_t lineLength(uint32_t start) const;
    void room(size_t end);

    TextLayout& out_;
    TextMeasure& measure_;
    std::vector<char> LPFILETEXT;
    size_t next_ = 0;       // where the tokenizer goes on
    int16_t PREVIOUSLF = 0; // the line last ended at a line feed of the file
    TextFont font_ = TextFont::System;
    std::string trial_; // a line tried with its next word
};

// The tokenizer: words are cut out of the file one after another, separated
// by runs of spaces, tabs and hyphens, and converted to the ANSI set. Line
// breaks are no separators: they stay inside the words, where the line
// rules find them. The text ends at its first zero byte. A word longer than
// a line is cut into pieces of a line's length, each taken as a word.
std::string_view Formatter::takeWord() {
    size_t p = next_;
    while (LPFILETEXT[p] != 0 && isSeparator(LPFILETEXT[p])) ++p;
    size_t end = p;
    while (LPFILETEXT[end] != 0 && !isSeparator(LPFILETEXT[end]) &&
           end - p < static_cast<size_t>(kMaxLineLength))
        ++end;
    next_ = end;
    OemToAnsi(std::span<char>(&LPFILETEXT[p], end - p));
    return {&LPFILETEXT[p], end - p}; // empty once the text is exhausted
}

size_t Formatter::lineLength(uint32_t start) const {
    const void* zero = std::memchr(&out_.TEXTBUF[start], 0, out_.TEXTBUF.size() - start);
    return static_cast<const char*>(zero) - &out_.TEXTBUF[start];
}

void Formatter::room(size_t end) {
    std::vector<char>& text = out_.TEXTBUF;
    if (end <= text.size()) return;
    text.resize((end + kTextBlockStep - 1) / kTextBlockStep * kTextBlockStep, 0);
}

// The line-feed rules on line L at start. Returns the distance to the next
// line when L ends at a line feed, else 0 (L goes on).
int Formatter::checkLineFeeds(uint32_t start) {
    char* line = &out_.TEXTBUF[start];
    const size_t length = lineLength(start);
    char* lf = static_cast<char*>(std::memchr(line, '\n', length));
    if (lf == nullptr) {
        PREVIOUSLF = 0;
        return 0;
    }
    const bool second = std::memchr(lf + 1, '\n', line + length - (lf + 1)) != nullptr;
    if (second || PREVIOUSLF == 1) {
        // Line breaks in a row, or the line after such a cut: the line ends
        // here and what follows the line feed starts the next one.
        *lf = 0;
        if (lf > line && lf[-1] == '\r') lf[-1] = ' ';
        PREVIOUSLF = 1;
        return static_cast<int>(lf - line) + 1;
    }
    // One line break inside running text: the paragraph goes on.
    *lf = ' ';
    if (lf > line && lf[-1] == '\r') lf[-1] = ' ';
    return 0;
}

// Completes line L at start, which holds its first word: appends words while
// they fit width. Returns the distance to the next line, or -1 when the text
// ran out.
int Formatter::FORMATLINE(int width, uint32_t start) {
    if (const int cut = checkLineFeeds(start)) return cut;
    std::string_view word = takeWord();
    if (word.empty()) return -1;
    for (;;) {
        const size_t length = lineLength(start);
        if (length + 1 + word.size() > static_cast<size_t>(kMaxLineLength)) break;
        trial_.assign(&out_.TEXTBUF[start], length);
        trial_ += ' ';
        trial_ += word;
        if (measure_.textExtent(trial_, font_) >= width) break;
        room(start + trial_.size() + 1);
        std::memcpy(&out_.TEXTBUF[start], trial_.data(), trial_.size());
        out_.TEXTBUF[start + trial_.size()] = 0;
        if (const int cut = checkLineFeeds(start)) return cut;
        word = takeWord();
        if (word.empty()) return -1;
    }
    // The word that did not fit starts the next line, unmeasured: a word
    // wider than the column stands alone on its line.
    const size_t length = lineLength(start);
    const size_t next = start + length + 1;
    room(next + word.size() + 1);
    std::memcpy(&out_.TEXTBUF[next], word.data(), word.size());
    out_.TEXTBUF[next + word.size()] = 0;
    return static_cast<int>(length) + 1;
}

void Formatter::run(int columnWidth, int fullWidth, int imageLines) {
    std::vector<uint32_t>& lines = out_.LINES;
    lines.assign(1, 0);
    out_.TEXTBUF.assign(kTextBlockStep, 0);
    out_.LINECOUNT = 0;

    const std::string_view first = takeWord();
    if (first.empty()) {
        lines.clear(); // nothing to show
        return;
    }
    std::memcpy(out_.TEXTBUF.data(), first.data(), first.size());

    // The title is measured in its own bold font.
    font_ = TextFont::BoldTitle;
    int r = FORMATLINE(columnWidth, 0);
    font_ = TextFont::System;

    int32_t n = 0;
    int width = columnWidth;
    if (r != -1) {
        n = 1;
        lines.push_back(static_cast<uint32_t>(r));
        room(lines[1] + kLineRoom);
        for (;;) {
            if (lines[static_cast<size_t>(n)] + kLineRoom > kMaxLaidOutText) {
                // Line n could not be addressed whole: the text ends before it.
                lines.pop_back();
                out_.LINECOUNT = n;
                return;
            }
            r = FORMATLINE(width, lines[static_cast<size_t>(n)]);
            if (r == -1) break;
            ++n;
            // The width changes only here: with imageLines 1 it never does.
            if (n == imageLines) width = fullWidth;
            lines.push_back(lines[static_cast<size_t>(n) - 1] + static_cast<uint32_t>(r));
            room(lines[static_cast<size_t>(n)] + kLineRoom);
        }
    }
    // The line during which the text ran out counts too.
    out_.LINECOUNT = n + 1;
}

} // namespace

std::string_view TextLayout::line(int32_t index) const {
    if (index < 0 || index >= LINECOUNT || static_cast<size_t>(index) >= LINES.size()) return {};
    const uint32_t start = LINES[static_cast<size_t>(index)];
    if (start >= TEXTBUF.size()) return {};
    const char* p = &TEXTBUF[start];
    const void* zero = std::memchr(p, 0, TEXTBUF.size() - start);
    return {p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p)
                    : TEXTBUF.size() - start};
}

LayoutResult TextLayout::FORMATDOCUMENT(std::string_view fileText, TextMeasure& measure,
                                        int columnWidth, int fullWidth, int imageLines) {
    try {
        Formatter formatter(*this, measure, fileText);
        formatter.run(columnWidth, fullWidth, imageLines);
        return kLayoutDone;
    } catch (const std::bad_alloc&) {
        TEXTBUF = {};
        LINES = {};
        LINECOUNT = 0;
        return kLayoutNoMemory;
    }
}

} // namespace mvx::doc
