#include "comm/kermit/kermit_prefix.h"

#include "comm/kermit/kermit_protocol.h"

namespace mvx::kermit {

bool isControl(uint8_t c) {
    uint8_t a = c & 0x7F;
    return a < 32 || a == 127;
}

void Prefixing::prefixAllControls() {
    for (int c = 0; c < 256; ++c) prefixed[c] = isControl(static_cast<uint8_t>(c));
}

void Prefixing::prefixLinkControls(uint8_t eol) {
    prefixed.fill(false);
    for (uint8_t c :
         {uint8_t{0}, MARK, uint8_t{3}, CR, eol, uint8_t{0x11}, uint8_t{0x13}, uint8_t{0x7F}}) {
        if (!isControl(c)) continue;
        prefixed[c & 0x7F] = true;
        prefixed[c | 0x80] = true;
    }
}

namespace {

// One byte as its prefixed unit, without a repeat count. At most 3 bytes.
inline size_t encodeUnit(const Prefixing& p, uint8_t b, char* u) {
    size_t n = 0;
    if (p.qbin && (b & 0x80)) {
        u[n++] = static_cast<char>(p.qbin);
        b &= 0x7F;
    }
    uint8_t a = b & 0x7F;
    if (isControl(b)) {
        if (p.prefixed[b] || (p.qbin && p.prefixed[b | 0x80])) {
            u[n++] = static_cast<char>(p.qctl);
            b = ctl(b);
        }
    } else if (a == p.qctl || (p.qbin && a == p.qbin) || (p.rept && a == p.rept)) {
        u[n++] = static_cast<char>(p.qctl);
    }
    u[n++] = static_cast<char>(b);
    return n;
}

} // namespace

size_t encodeData(const Prefixing& p, std::string_view src, size_t pos, size_t capacity,
                  std::string& out) {
    const size_t start = out.size();
    char u[8];
    while (pos < src.size()) {
        uint8_t b = static_cast<uint8_t>(src[pos]);
        size_t run = 1;
        if (p.rept) {
            size_t limit = std::min(src.size(), pos + 94);
            while (pos + run < limit && static_cast<uint8_t>(src[pos + run]) == b) ++run;
        }
        size_t n = encodeUnit(p, b, u);
        size_t used = out.size() - start;
        if (run > 1 && run * n > n + 2) {
            if (used + n + 2 > capacity) break;
            out += static_cast<char>(p.rept);
            out += static_cast<char>(tochar(static_cast<int>(run)));
            out.append(u, n);
            pos += run;
            continue;
        }
        if (used + n > capacity) break;
        out.append(u, n);
        ++pos;
    }
    return pos;
}

std::string encodeField(const Prefixing& p, std::string_view src) {
    std::string out;
    encodeData(p, src, 0, static_cast<size_t>(-1), out);
    return out;
}

bool decodeData(const Prefixing& p, std::string_view field, std::string& out) {
    const size_t n = field.size();
    size_t i = 0;
    while (i < n) {
        uint8_t c = static_cast<uint8_t>(field[i++]);
        int count = 1;
        if (p.rept && c == p.rept) {
            if (i >= n) return false;
            count = unchar(static_cast<uint8_t>(field[i++]));
            if (count < 0) count = 0;
            if (i >= n) return false;
            c = static_cast<uint8_t>(field[i++]);
        }
        uint8_t high = 0;
        if (p.qbin && c == p.qbin) {
            if (i >= n) return false;
            high = 0x80;
            c = static_cast<uint8_t>(field[i++]);
        }
        if (c == p.qctl) {
            if (i >= n) return false;
            c = static_cast<uint8_t>(field[i++]);
            uint8_t a = c & 0x7F;
            if ((a >= 63 && a <= 95)) c = ctl(c);
        }
        c |= high;
        out.append(static_cast<size_t>(count), static_cast<char>(c));
    }
    return true;
}

} // namespace mvx::kermit
