#include "comm/kit/line_parameters.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "comm/kit/port.h"
#include "comm/kit/replace_file.h"

namespace mvx {

namespace {

class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s.substr(0, s.find('\0'))) {}

    // A conversion of %d or %ld: white space, an optional sign, at least one
    // digit. The value wraps modulo 2^bits as the stored field would.
    bool number(int bits, int64_t& out) {
        skipSpace();
        std::size_t i = pos_;
        bool negative = false;
        if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) negative = s_[i++] == '-';
        if (i >= s_.size() || s_[i] < '0' || s_[i] > '9') return false;
        const uint64_t mask = (uint64_t{1} << bits) - 1;
        uint64_t v = 0;
        while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9')
            v = (v * 10 + static_cast<uint64_t>(s_[i++] - '0')) & mask;
        if (negative) v = (~v + 1) & mask;
        pos_ = i;
        const uint64_t sign = uint64_t{1} << (bits - 1);
        out = (v & sign) ? static_cast<int64_t>(v) - static_cast<int64_t>(mask) - 1
                         : static_cast<int64_t>(v);
        return true;
    }
    // A literal character of the pattern.
    bool literal(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // %c: the next character, white space included.
    bool character(char& out) {
        if (pos_ >= s_.size()) return false;
        out = s_[pos_++];
        return true;
    }
    // A blank in the pattern: any white space, none included.
    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || (s_[pos_] >= '\t' && s_[pos_] <= '\r')))
            ++pos_;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

int scanLineParameters(std::string_view line, LineParameters& p) {
    Scanner sc(line);
    int64_t v = 0;
    if (!sc.number(16, v)) return 0;
    p.PORTNUMBER = static_cast<int16_t>(v);
    if (!sc.literal(',') || !sc.number(32, v)) return 1;
    p.BAUD_RATE = static_cast<int32_t>(v);
    char c = 0;
    if (!sc.literal(',') || !sc.character(c)) return 2;
    p.PARITY = c;
    if (!sc.literal(',') || !sc.number(16, v)) return 3;
    p.BITS = static_cast<int16_t>(v);
    if (!sc.literal(',') || !sc.number(16, v)) return 4;
    p.STOP_BITS = static_cast<int16_t>(v);
    sc.skipSpace();
    if (!sc.number(16, v)) return 5;
    p.HAND_SHAKING = static_cast<int16_t>(v);
    return 6;
}

int readLineParameters(LineParameters& params, const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return -1;
    // The first line as a 128-byte buffer holds it: up to 127 characters,
    // ending after a line feed.
    std::string line;
    for (int c; line.size() < 127 && (c = std::fgetc(f.get())) != EOF;) {
        line += static_cast<char>(c);
        if (c == '\n') break;
    }
    return scanLineParameters(line, params);
}

std::string lineParametersLine(const LineParameters& p) {
    char text[64];
    std::snprintf(text, sizeof text, "%d,%ld,%c,%d,%d,%d", p.PORTNUMBER,
                  static_cast<long>(p.BAUD_RATE), p.PARITY, p.BITS, p.STOP_BITS, p.HAND_SHAKING);
    return text;
}

int writeLineParameters(const LineParameters& params, const std::string& path) {
    return replaceFile(path, lineParametersLine(params)) == 0 ? 0 : -1;
}

std::string lineParametersText(const LineParameters& p) {
    char text[64];
    std::snprintf(text, sizeof text, "COM%d:%ld,%c,%d,%d", p.PORTNUMBER + 1,
                  static_cast<long>(p.BAUD_RATE), p.PARITY, p.BITS, p.STOP_BITS);
    return text;
}

int checkLineParameters(int32_t baud, char parity, int dataBits, int stopBits) {
    if (baud <= 0 || baud > kMaxBaud) return kCommIllegalBaud;
    switch (parity) {
    case 'N':
    case 'n':
    case 'E':
    case 'e':
    case 'O':
    case 'o':
    case 'M':
    case 'm':
    case 'S':
    case 's': break;
    default: return kCommIllegalParity;
    }
    if (dataBits < 5 || dataBits > 8) return kCommIllegalWordLength;
    if (stopBits != 1 && stopBits != 2) return kCommIllegalStopBits;
    return 0;
}

} // namespace mvx
