#include "comm/xfer/crc.h"

#include <array>

#include <zlib.h>

namespace mvx {

namespace {

constexpr std::array<uint16_t, 256> makeCrc16Table() {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b)
            c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
        t[static_cast<size_t>(i)] = c;
    }
    return t;
}

constexpr auto kCrc16Table = makeCrc16Table();

} // namespace

uint16_t crc16Update(uint16_t crc, const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ data[i]) & 0xff]);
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
