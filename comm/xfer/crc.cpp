#include "comm/xfer/crc.h"

#include <array>

#include <zlib.h>

namespace mvx {

namespace {

// kCrc16Tables[k][b]: the CRC of byte b followed by k zero bytes, so that
// eight bytes are folded in with eight independent lookups.
constexpr std::array<std::array<uint16_t, 256>, 8> makeCrc16Tables() {
    std::array<std::array<uint16_t, 256>, 8> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b)
            c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
        t[0][static_cast<size_t>(i)] = c;
    }
    for (size_t k = 1; k < 8; ++k)
        for (size_t i = 0; i < 256; ++i) {
            uint16_t p = t[k - 1][i];
            t[k][i] = static_cast<uint16_t>((p << 8) ^ t[0][p >> 8]);
        }
    return t;
}

constexpr auto kCrc16Tables = makeCrc16Tables();

} // namespace

uint16_t crc16Update(uint16_t crc, const uint8_t* data, size_t count) {
    const auto& t = kCrc16Tables;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t* d = data + i;
        crc =
            static_cast<uint16_t>(t[7][(crc >> 8) ^ d[0]] ^ t[6][(crc & 0xff) ^ d[1]] ^ t[5][d[2]] ^
                                  t[4][d[3]] ^ t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
    }
    for (; i < count; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ data[i]) & 0xff]);
    return crc;
}

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t count) {
    // zlib takes at most a uInt per call.
    while (count > 0) {
        uInt n = count > 0x40000000u ? 0x40000000u : static_cast<uInt>(count);
        crc = static_cast<uint32_t>(::crc32(crc, data, n));
        data += n;
        count -= n;
    }
    return crc;
}

uint8_t checksum8(const uint8_t* data, size_t count) {
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i) sum += data[i];
    return static_cast<uint8_t>(sum);
}

} // namespace mvx
