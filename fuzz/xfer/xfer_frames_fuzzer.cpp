// The transfer engines' parsers of line bytes: the ZMODEM header hunt and
// subpacket reader over a line that carries exactly the input, and the
// YMODEM block-0 parser. Each also checks that what our own encoder or
// builder writes comes back unchanged.
//
// The first input byte picks the target:
//   0: the input as line bytes: headers, each followed by the subpackets
//      its type carries, until the line ends;
//   1: the input as the fields of a header and subpacket, encoded, read
//      back and compared;
//   2: the input as block 0;
//   3: the input as a recipe for a line: pieces of raw bytes, hex and
//      binary headers and subpackets as our encoder writes them, so that
//      the reader meets good frames mixed with damaged and overlong ones.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/xfer/transfers.h"
#include "comm/xfer/xfer_session.h"
#include "comm/xfer/ymodem_header.h"
#include "comm/xfer/zmodem.h"
#include "comm/xfer/zmodem_frames.h"

using namespace mvx;
using namespace mvx::zmodem;

namespace {

// The receiver's largest subpacket.
constexpr size_t kMaxSubpacket = 8192;

// A line that holds the given bytes and then ends; what is written to it is
// dropped.
class MemoryPort : public PORT {
public:
    MemoryPort(const uint8_t* data, size_t size) : data_(data, data + size) {}
    int readChar() override { return pos_ < data_.size() ? data_[pos_++] : kCommNoData; }
    int peekChar() override { return pos_ < data_.size() ? data_[pos_] : kCommNoData; }
    int close() override { return 0; }
    long txFree() override { return 1 << 20; }
    long txUsed() override { return 0; }
    long rxFree() override { return 0; }
    long rxUsed() override { return static_cast<long>(data_.size() - pos_); }
    int flushTxBuffer() override { return 0; }
    int writeBuffer(const uint8_t*, size_t count, size_t* written) override {
        if (written) *written = count;
        return 0;
    }
    long readBuffer(uint8_t* buf, size_t count) override {
        long n = peekBuffer(buf, count);
        pos_ += static_cast<size_t>(n);
        return n;
    }
    long peekBuffer(uint8_t* buf, size_t count) override {
        size_t n = std::min(count, data_.size() - pos_);
        if (n) std::memcpy(buf, data_.data() + pos_, n);
        return static_cast<long>(n);
    }
    int pollFd() const override { return -1; }
    int drain(int) override { return 0; }
    int carrier() override { return 1; }
    bool ended() override { return pos_ >= data_.size(); }

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
};

bool carriesData(int type) {
    return type == ZDATA || type == ZFILE || type == ZSINIT || type == ZCOMMAND;
}

// The line's bytes are read as a sender (polling for headers between its
// subpackets) or a receiver would; a subpacket lands in a buffer of exactly
// the capacity given, so that a write past it is seen.
void readLine(const uint8_t* data, size_t size, bool poll, size_t capacity) {
    MemoryPort port(data, size);
    XferSession s(&port, nullptr, nullptr, {0});
    ZmodemReader in(s);
    std::vector<uint8_t> buf(capacity);
    for (;;) {
        ZHeader h{};
        int t = poll ? in.pollHeader(h, 10) : in.readHeader(h, 10);
        if (s.failed() || t == kXferTimeout || t == kXferCancelled) return;
        if (poll && t == kZNone && !s.available()) return;
        if (t < 0 || !carriesData(t)) continue;
        for (;;) {
            size_t n = 0;
            int e = in.readData(buf.data(), buf.size(), &n, in.lastCrc32(), 10);
            if (e < 0) break;
            if (n > buf.size()) std::abort();
            if (e == ZCRCE || e == ZCRCW) break;
        }
    }
}

void readLine(const uint8_t* data, size_t size) {
    if (size == 0) return;
    // The low bits pick the reading, the rest a small or the largest buffer.
    size_t capacity = data[0] >> 1 ? data[0] >> 1 : kMaxSubpacket;
    readLine(data + 1, size - 1, data[0] & 1, capacity);
}

// Each piece: a kind byte, a length byte, then that many bytes of content.
void recipeLine(const uint8_t* data, size_t size) {
    ZmodemEncoder enc;
    std::vector<uint8_t> line;
    uint8_t ends[] = {ZCRCE, ZCRCG, ZCRCQ, ZCRCW};
    for (size_t i = 0; i + 2 <= size;) {
        uint8_t kind = data[i];
        size_t len = std::min<size_t>(data[i + 1], size - i - 2);
        const uint8_t* p = data + i + 2;
        i += 2 + len;
        ZHeader h{};
        std::memcpy(h.data(), p, std::min<size_t>(len, 4));
        uint8_t type = len > 4 ? p[4] % 20 : ZDATA;
        switch (kind % 6) {
        case 0: line.insert(line.end(), p, p + len); break;
        case 1: enc.hexHeader(line, type, h); break;
        case 2: enc.binaryHeader(line, type, h, false); break;
        case 3: enc.binaryHeader(line, type, h, true); break;
        case 4: enc.setEscapeControls(kind & 0x80); break;
        default: {
            // A subpacket of len bytes repeated (kind >> 3) + 1 times, which
            // reaches past the largest subpacket.
            std::vector<uint8_t> body;
            for (int r = 0; r <= kind >> 3; ++r) body.insert(body.end(), p, p + len);
            enc.subpacket(line, body.data(), body.size(), ends[(kind >> 1) & 3], kind & 1);
            break;
        }
        }
    }
    readLine(line.data(), line.size(), false, kMaxSubpacket);
}

void roundTrip(const uint8_t* data, size_t size) {
    if (size < 7) return;
    uint8_t type = data[0] % 20;
    ZHeader h{data[1], data[2], data[3], data[4]};
    bool crc32 = data[5] & 1, ctl = data[5] & 2, hexHead = data[5] & 4;
    uint8_t ends[] = {ZCRCE, ZCRCG, ZCRCQ, ZCRCW};
    uint8_t end = ends[(data[5] >> 3) & 3];
    const uint8_t* payload = data + 6;
    size_t count = std::min<size_t>(size - 6, kMaxSubpacket);

    ZmodemEncoder enc;
    enc.setEscapeControls(ctl);
    std::vector<uint8_t> line;
    if (hexHead)
        enc.hexHeader(line, type, h);
    else
        enc.binaryHeader(line, type, h, crc32);
    enc.subpacket(line, payload, count, end, crc32);

    MemoryPort port(line.data(), line.size());
    XferSession s(&port, nullptr, nullptr, {0});
    ZmodemReader in(s);
    ZHeader got{};
    if (in.readHeader(got, 10) != type || got != h) std::abort();
    if (!hexHead && in.lastCrc32() != crc32) std::abort();
    std::vector<uint8_t> back(kMaxSubpacket);
    size_t n = 0;
    if (in.readData(back.data(), back.size(), &n, crc32, 10) != end) std::abort();
    if (n != count || !std::equal(payload, payload + count, back.begin())) std::abort();
}

void blockZero(const uint8_t* data, size_t size) {
    auto h = parseYmodemHeader(data, size);
    if (!h) return;
    if (h->name.size() >= size) std::abort();
    if (h->name.empty()) return;
    // What we build from a parsed header parses to the same header, as long
    // as its text fits the largest block.
    auto block = buildYmodemHeader(*h);
    if (block.size() != 128 && block.size() != 1024) std::abort();
    auto again = parseYmodemHeader(block.data(), block.size());
    if (!again) std::abort();
    if (h->name.size() + 64 < 1024 && (again->name != h->name || again->length != h->length ||
                                       again->mtime != h->mtime || again->mode != h->mode))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 4) {
    case 0: readLine(data + 1, size - 1); break;
    case 1: roundTrip(data + 1, size - 1); break;
    case 2: blockZero(data + 1, size - 1); break;
    default: recipeLine(data + 1, size - 1); break;
    }
    return 0;
}
