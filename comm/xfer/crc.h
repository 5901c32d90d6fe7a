#pragma once
// Block checks of the XMODEM family and ZMODEM: the arithmetic checksum,
// CRC-16/XMODEM (polynomial 0x1021, initial 0, sent high byte first) and
// the CRC-32 of ZMODEM (zlib's, sent low byte first).

#include <cstddef>
#include <cstdint>

namespace mvx {

uint16_t crc16Update(uint16_t crc, const uint8_t* data, size_t count);
inline uint16_t crc16(const uint8_t* data, size_t count) {
    return crc16Update(0, data, count);
}

// Running CRC-32 as zlib keeps it: start with 0, feed data, the result is
// the finished value (already inverted).
uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t count);

uint8_t checksum8(const uint8_t* data, size_t count);

} // namespace mvx
