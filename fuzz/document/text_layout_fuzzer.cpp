// Lays out hostile text files: any bytes, in columns of any width, with the
// image beside any number of lines. The first bytes choose the widths; the
// rest is the file. Every line must stay within the laid-out text, hold at
// most 255 characters, and the text within 64 KB.
#include "document/text_layout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Characters of widths 1 to 16 pixels, by their code, as a proportional
// font would measure them.
struct ByteMeasure : mvx::doc::TextMeasure {
    int textExtent(std::string_view text, mvx::doc::TextFont font) override {
        int w = 0;
        for (char c : text) w += 1 + (static_cast<uint8_t>(c) & 15);
        return font == mvx::doc::TextFont::BoldTitle ? w + w / 4 : w;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int column = data[0] * 4 - 100; // also none at all, or negative
    const int full = column + data[1] * 4;
    const int imageLines = data[2] % 40;
    const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);

    mvx::doc::TextLayout layout;
    ByteMeasure measure;
    if (layout.FORMATDOCUMENT(text, measure, column, full, imageLines) != mvx::doc::kLayoutDone) {
        std::abort();
    }
    if (layout.LINES.size() != static_cast<size_t>(layout.LINECOUNT)) std::abort();
    for (int32_t i = 0; i < layout.LINECOUNT; ++i) {
        const uint32_t start = layout.LINES[static_cast<size_t>(i)];
        if (start + 256 > mvx::doc::kMaxLaidOutText || start >= layout.TEXTBUF.size()) std::abort();
        if (layout.line(i).size() > static_cast<size_t>(mvx::doc::kMaxLineLength)) std::abort();
    }
    return 0;
}
