#include "comm/kermit/kermit_attributes.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "comm/kermit/kermit_protocol.h"

namespace mvx::kermit {

namespace {

void add(std::string& out, char tag, const std::string& value) {
    out += tag;
    out += static_cast<char>(tochar(static_cast<int>(value.size())));
    out += value;
}

std::optional<int64_t> parseNumber(std::string_view v) {
    if (v.empty() || v.size() > 18) return std::nullopt;
    int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

std::string formatKermitDate(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    tm lt{};
    if (!localtime_r(&tt, &lt)) return {};
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1,
                  lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    return buf;
}

std::optional<int64_t> parseKermitDate(std::string_view s) {
    size_t digits = 0;
    while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
    if (digits != 6 && digits != 8) return std::nullopt;
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = 0; i < n; ++i) v = v * 10 + (s[at + i] - '0');
        return v;
    };
    tm lt{};
    size_t p = 0;
    if (digits == 8) {
        lt.tm_year = num(0, 4) - 1900;
        p = 4;
    } else {
        int yy = num(0, 2);
        lt.tm_year = yy < 70 ? yy + 100 : yy;
        p = 2;
    }
    lt.tm_mon = num(p, 2) - 1;
    lt.tm_mday = num(p + 2, 2);
    if (lt.tm_mon < 0 || lt.tm_mon > 11 || lt.tm_mday < 1 || lt.tm_mday > 31) return std::nullopt;
    std::string_view rest = s.substr(digits);
    if (rest.size() >= 6 && rest[0] == ' ' && rest[3] == ':') {
        auto two = [&](size_t at) -> int {
            if (!std::isdigit(static_cast<unsigned char>(rest[at])) ||
                !std::isdigit(static_cast<unsigned char>(rest[at + 1])))
                return -1;
            return (rest[at] - '0') * 10 + (rest[at + 1] - '0');
        };
        lt.tm_hour = two(1);
        lt.tm_min = two(4);
        if (rest.size() >= 9 && rest[6] == ':') lt.tm_sec = two(7);
        if (lt.tm_hour < 0 || lt.tm_hour > 23 || lt.tm_min < 0 || lt.tm_min > 59 || lt.tm_sec < 0 ||
            lt.tm_sec > 60)
            return std::nullopt;
    }
    lt.tm_isdst = -1;
    time_t t = mktime(&lt);
    if (t == static_cast<time_t>(-1)) return std::nullopt;
    return static_cast<int64_t>(t);
}

std::string buildAttributes(int64_t length, int64_t mtime) {
    std::string out;
    add(out, '"', "B8"); // binary, 8-bit bytes
    add(out, '!', std::to_string((length + 1023) / 1024));
    add(out, '1', std::to_string(length));
    if (mtime >= 0) add(out, '#', formatKermitDate(mtime));
    return out;
}

FileAttributes parseAttributes(std::string_view d) {
    FileAttributes a;
    size_t i = 0;
    while (i + 2 <= d.size()) {
        char tag = d[i];
        int len = unchar(static_cast<uint8_t>(d[i + 1]));
        i += 2;
        if (len < 0 || i + static_cast<size_t>(len) > d.size()) break;
        std::string_view v = d.substr(i, static_cast<size_t>(len));
        i += static_cast<size_t>(len);
        switch (tag) {
        case '1': a.length = parseNumber(v); break;
        case '!': a.lengthK = parseNumber(v); break;
        case '#': a.date = parseKermitDate(v); break;
        case '"': a.text = !v.empty() && v[0] == 'A'; break;
        default: break;
        }
    }
    return a;
}

} // namespace mvx::kermit
