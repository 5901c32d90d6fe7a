#include "comm/xfer/zmodem_frames.h"

#include <algorithm>
#include <chrono>

#include "comm/xfer/crc.h"
#include "comm/xfer/zmodem.h"

namespace mvx {

using namespace zmodem;

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// Noise tolerated while hunting for one header.
constexpr int kMaxGarbage = 8192;
// zdlRead results for ZDLE + subpacket end.
constexpr int kEndFlag = 0x100;

void putHex(std::vector<uint8_t>& out, uint8_t b) {
    out.push_back(static_cast<uint8_t>(kHexDigits[b >> 4]));
    out.push_back(static_cast<uint8_t>(kHexDigits[b & 15]));
}

int32_t remainingMs(std::chrono::steady_clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    return left < 0 ? 0 : static_cast<int32_t>(left);
}

} // namespace

ZHeader zPosHeader(int64_t pos) {
    auto p = static_cast<uint32_t>(pos);
    return {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16),
            static_cast<uint8_t>(p >> 24)};
}

int64_t zHeaderPos(const ZHeader& h) {
    return static_cast<int64_t>(static_cast<uint32_t>(h[0]) | static_cast<uint32_t>(h[1]) << 8 |
                                static_cast<uint32_t>(h[2]) << 16 |
                                static_cast<uint32_t>(h[3]) << 24);
}

// ------------------------------------------------------------------ out

ZmodemEncoder::ZmodemEncoder() {
    setEscapeControls(false);
}

// Always escaped, as the protocol document lists them: ZDLE, DLE, XON and
// XOFF, and DLE, XON and XOFF with the high bit (ZDLE with the high bit is
// plain data for every receiver).
void ZmodemEncoder::setEscapeControls(bool on) {
    for (int c = 0; c < 256; ++c) {
        bool esc = false;
        switch (c) {
        case ZDLE:
        case DLE:
        case XON:
        case XOFF:
        case DLE | 0x80:
        case XON | 0x80:
        case XOFF | 0x80: esc = true; break;
        default: esc = on && (c & 0x60) == 0; break;
        }
        // 2: only after '@' (the CR of a "@" CR pair is a telnet/modem escape).
        escape_[static_cast<size_t>(c)] = esc ? 1 : ((c & 0x7f) == '\r' ? 2 : 0);
    }
}

uint8_t* ZmodemEncoder::escaped(uint8_t* p, const uint8_t* data, size_t count) {
    uint8_t last = last_;
    for (size_t i = 0; i < count; ++i) {
        uint8_t c = data[i];
        uint8_t e = escape_[c];
        if (e == 1 || (e == 2 && (last & 0x7f) == '@')) {
            *p++ = ZDLE;
            c ^= 0x40;
        }
        *p++ = c;
        last = c;
    }
    last_ = last;
    return p;
}

void ZmodemEncoder::hexHeader(std::vector<uint8_t>& out, uint8_t type, const ZHeader& h) {
    out.push_back(ZPAD);
    out.push_back(ZPAD);
    out.push_back(ZDLE);
    out.push_back(ZHEX);
    uint8_t raw[5] = {type, h[0], h[1], h[2], h[3]};
    for (uint8_t b : raw) putHex(out, b);
    uint16_t crc = crc16(raw, 5);
    putHex(out, static_cast<uint8_t>(crc >> 8));
    putHex(out, static_cast<uint8_t>(crc));
    out.push_back('\r');
    out.push_back('\n' | 0x80);
    // XON restarts a sender stopped by noise; not after the last frames.
    if (type != ZFIN && type != ZACK) out.push_back(XON);
    last_ = 0;
}

void ZmodemEncoder::binaryHeader(std::vector<uint8_t>& out, uint8_t type, const ZHeader& h,
                                 bool crc32) {
    out.push_back(ZPAD);
    out.push_back(ZDLE);
    out.push_back(crc32 ? ZBIN32 : ZBIN);
    uint8_t raw[9] = {type, h[0], h[1], h[2], h[3]};
    size_t n = 5;
    if (crc32) {
        uint32_t crc = crc32Update(0, raw, 5);
        for (int i = 0; i < 4; ++i) raw[n++] = static_cast<uint8_t>(crc >> (8 * i));
    } else {
        uint16_t crc = crc16(raw, 5);
        raw[n++] = static_cast<uint8_t>(crc >> 8);
        raw[n++] = static_cast<uint8_t>(crc);
    }
    last_ = 0;
    size_t at = out.size();
    out.resize(at + 2 * n);
    uint8_t* end = escaped(out.data() + at, raw, n);
    out.resize(static_cast<size_t>(end - out.data()));
}

void ZmodemEncoder::subpacket(std::vector<uint8_t>& out, const uint8_t* data, size_t count,
                              uint8_t end, bool crc32) {
    size_t at = out.size();
    out.resize(at + 2 * count + 16);
    uint8_t* p = escaped(out.data() + at, data, count);
    *p++ = ZDLE;
    *p++ = end;
    last_ = end;
    uint8_t tail[4];
    size_t n = 0;
    if (crc32) {
        uint32_t crc = crc32Update(crc32Update(0, data, count), &end, 1);
        for (int i = 0; i < 4; ++i) tail[n++] = static_cast<uint8_t>(crc >> (8 * i));
    } else {
        uint16_t crc = crc16Update(crc16Update(0, data, count), &end, 1);
        tail[n++] = static_cast<uint8_t>(crc >> 8);
        tail[n++] = static_cast<uint8_t>(crc);
    }
    p = escaped(p, tail, n);
    if (end == ZCRCW) {
        // A receiver that stops to write resumes on XON if anything held it.
        *p++ = XON;
        last_ = XON;
    }
    out.resize(static_cast<size_t>(p - out.data()));
}

// ------------------------------------------------------------------- in

int ZmodemReader::zdlRead(int32_t ms) {
    for (;;) {
        int c = s_.get(ms);
        if (c < 0) return c;
        if (c != ZDLE) {
            // Unescaped flow control characters are line noise.
            if ((c & 0x7f) == XON || (c & 0x7f) == XOFF) continue;
            return c;
        }
        // Escaped: ZDLE ZDLE ZDLE ZDLE ZDLE is the cancel sequence.
        int cans = 1;
        for (;;) {
            c = s_.get(ms);
            if (c < 0) return c;
            if (c == ZDLE) {
                if (++cans >= 5) return kXferCancelled;
                continue;
            }
            if (cans > 1) return kZBadCrc;
            if ((c & 0x7f) == XON || (c & 0x7f) == XOFF) continue;
            break;
        }
        switch (c) {
        case ZCRCE:
        case ZCRCG:
        case ZCRCQ:
        case ZCRCW: return kEndFlag | c;
        case ZRUB0: return 0x7f;
        case ZRUB1: return 0xff;
        default:
            if ((c & 0x60) == 0x40) return c ^ 0x40;
            return kZBadCrc;
        }
    }
}

int ZmodemReader::readHex(int32_t ms) {
    int v = 0;
    for (int i = 0; i < 2; ++i) {
        int c = s_.get(ms);
        if (c < 0) return c;
        c &= 0x7f;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return kZBadCrc;
        v = v << 4 | d;
    }
    return v;
}

int ZmodemReader::afterPad(ZHeader& h, int32_t ms) {
    // ZPAD [ZPAD...] ZDLE format
    int c;
    do {
        c = s_.get(ms);
        if (c < 0) return c;
    } while ((c & 0x7f) == ZPAD);
    if (c != ZDLE) return kZGarbage;
    c = s_.get(ms);
    if (c < 0) return c;
    uint8_t raw[9];
    if (c == ZHEX) {
        for (int i = 0; i < 7; ++i) {
            int v = readHex(ms);
            if (v < 0) return v;
            raw[i] = static_cast<uint8_t>(v);
        }
        if (crc16(raw, 5) != (raw[5] << 8 | raw[6])) return kZBadCrc;
        crc32_ = false;
        // CR LF end a hex header; a data subpacket may follow right after.
        for (int i = 0; i < 2; ++i) {
            int t = s_.get(std::min<int32_t>(ms, 500));
            if (t < 0) break;
            if ((t & 0x7f) != '\r' && (t & 0x7f) != '\n') {
                s_.unget();
                break;
            }
        }
    } else if (c == ZBIN || c == ZBIN32) {
        size_t n = c == ZBIN32 ? 9 : 7;
        for (size_t i = 0; i < n; ++i) {
            int v = zdlRead(ms);
            if (v < 0) return v;
            if (v & kEndFlag) return kZBadCrc;
            raw[i] = static_cast<uint8_t>(v);
        }
        if (c == ZBIN32) {
            uint32_t crc = crc32Update(0, raw, 5);
            uint32_t got = static_cast<uint32_t>(raw[5]) | static_cast<uint32_t>(raw[6]) << 8 |
                           static_cast<uint32_t>(raw[7]) << 16 |
                           static_cast<uint32_t>(raw[8]) << 24;
            if (crc != got) return kZBadCrc;
        } else if (crc16(raw, 5) != (raw[5] << 8 | raw[6])) {
            return kZBadCrc;
        }
        crc32_ = c == ZBIN32;
    } else if (c == ZDLE) {
        // Part of a cancel run: let the hunt count it.
        return kZGarbage;
    } else {
        return kZGarbage;
    }
    for (int i = 0; i < 4; ++i) h[static_cast<size_t>(i)] = raw[i + 1];
    return raw[0];
}

int ZmodemReader::huntStep(int c, int& cans, ZHeader& h, int32_t ms) {
    if (c == ZDLE) {
        if (++cans >= 5) return kXferCancelled;
        return kZNone;
    }
    cans = 0;
    if ((c & 0x7f) != ZPAD) return kZNone;
    int r = afterPad(h, ms);
    return r == kZGarbage ? kZNone : r;
}

int ZmodemReader::readHeader(ZHeader& h, int32_t ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int cans = 0;
    for (int garbage = 0; garbage <= kMaxGarbage; ++garbage) {
        int c = s_.get(remainingMs(end));
        if (c < 0) return c;
        if (int r = huntStep(c, cans, h, std::max<int32_t>(remainingMs(end), 1)); r != kZNone)
            return r;
    }
    return kZGarbage;
}

int ZmodemReader::pollHeader(ZHeader& h, int32_t ms) {
    int cans = 0;
    while (s_.available()) {
        int c = s_.get(0);
        if (c < 0) return c;
        if (int r = huntStep(c, cans, h, ms); r != kZNone) return r;
    }
    return kZNone;
}

int ZmodemReader::readData(uint8_t* buf, size_t capacity, size_t* count, bool crc32, int32_t ms) {
    size_t n = 0;
    *count = 0;
    for (;;) {
        int c = zdlRead(ms);
        if (c < 0) return c;
        if (c & kEndFlag) {
            uint8_t endc = static_cast<uint8_t>(c & 0xff);
            uint8_t tail[4];
            size_t tn = crc32 ? 4 : 2;
            for (size_t i = 0; i < tn; ++i) {
                int v = zdlRead(ms);
                if (v < 0) return v;
                if (v & kEndFlag) return kZBadCrc;
                tail[i] = static_cast<uint8_t>(v);
            }
            if (crc32) {
                uint32_t crc = crc32Update(crc32Update(0, buf, n), &endc, 1);
                uint32_t got =
                    static_cast<uint32_t>(tail[0]) | static_cast<uint32_t>(tail[1]) << 8 |
                    static_cast<uint32_t>(tail[2]) << 16 | static_cast<uint32_t>(tail[3]) << 24;
                if (crc != got) return kZBadCrc;
            } else {
                uint16_t crc = crc16Update(crc16Update(0, buf, n), &endc, 1);
                if (crc != (tail[0] << 8 | tail[1])) return kZBadCrc;
            }
            *count = n;
            return endc;
        }
        if (n >= capacity) return kZOverlong;
        buf[n++] = static_cast<uint8_t>(c);
    }
}

} // namespace mvx
