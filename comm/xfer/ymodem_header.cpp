#include "comm/xfer/ymodem_header.h"

#include <cstdio>
#include <cstring>

namespace mvx {

namespace {

// Reads one unsigned number in base from [p, end); false when none.
bool parseNumber(const uint8_t*& p, const uint8_t* end, int base, int64_t& out) {
    while (p < end && *p == ' ') ++p;
    const uint8_t* start = p;
    int64_t v = 0;
    while (p < end && *p >= '0' && *p < '0' + base) {
        if (v > (INT64_MAX - 9) / base) return false;
        v = v * base + (*p - '0');
        ++p;
    }
    if (p == start) return false;
    out = v;
    return true;
}

} // namespace

std::vector<uint8_t> buildYmodemHeader(const YmodemHeader& h) {
    std::string text = h.name;
    text.push_back('\0');
    if (!h.name.empty()) {
        char info[96];
        std::snprintf(info, sizeof info, "%lld %llo %o", static_cast<long long>(h.length),
                      static_cast<unsigned long long>(h.mtime < 0 ? 0 : h.mtime), h.mode);
        text += info;
    }
    size_t size = text.size() < 128 ? 128 : 1024;
    if (text.size() > size - 1) text.resize(size - 1); // the name is capped, never the NUL
    std::vector<uint8_t> out(size, 0);
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

std::optional<YmodemHeader> parseYmodemHeader(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (!nul) return std::nullopt;
    YmodemHeader h;
    h.name.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(nul - data));
    if (h.name.empty()) return h;
    const uint8_t* p = nul + 1;
    const uint8_t* infoEnd = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(end - p)));
    if (!infoEnd) infoEnd = end;
    int64_t v = 0;
    if (parseNumber(p, infoEnd, 10, v)) {
        h.length = v;
        if (parseNumber(p, infoEnd, 8, v)) {
            h.mtime = v == 0 ? -1 : v;
            if (parseNumber(p, infoEnd, 8, v)) h.mode = static_cast<unsigned>(v & 07777);
        }
    }
    return h;
}

} // namespace mvx
