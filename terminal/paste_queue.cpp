#include "terminal/paste_queue.h"

#include "terminal/cp437.h"

namespace mvx {

namespace {

// The next code point of s from i (advanced past it), or -1 for a byte
// that starts no valid sequence (i advanced by one).
long decodeUtf8(const std::string& s, size_t& i) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    int len = 0;
    char32_t u = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        u = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        u = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        u = b0 & 0x07;
    } else {
        ++i;
        return -1;
    }
    if (i + len > s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        u = (u << 6) | (b & 0x3F);
    }
    // Overlong forms and surrogates are not characters.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (u < kMin[len] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += len;
    return static_cast<long>(u);
}

} // namespace

std::string pasteBytes(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const long u = decodeUtf8(utf8, i);
        if (u == '\r') {
            // CR LF is one line end.
            if (i < utf8.size() && utf8[i] == '\n') ++i;
            out += '\r';
        } else if (u == '\n') {
            out += '\r';
        } else {
            const int b = u < 0 ? -1 : cp437ByteOf(static_cast<char32_t>(u));
            out += b < 0 ? '?' : static_cast<char>(b);
        }
    }
    return out;
}

void PasteQueue::start(const std::string& utf8) {
    lines_.clear();
    const std::string bytes = pasteBytes(utf8);
    size_t from = 0;
    while (from < bytes.size()) {
        const size_t cr = bytes.find('\r', from);
        const size_t end = cr == std::string::npos ? bytes.size() : cr + 1;
        lines_.push_back(bytes.substr(from, end - from));
        from = end;
    }
}

std::string PasteQueue::next() {
    if (lines_.empty()) return {};
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

} // namespace mvx
