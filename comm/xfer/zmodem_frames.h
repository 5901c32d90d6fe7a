#pragma once
// ZMODEM framing: headers (hex, binary CRC-16, binary CRC-32) and data
// subpackets, with ZDLE escaping on the way out and its undoing, the
// five-CAN abort and the skipping of noise on the way in.

#include <array>
#include <cstdint>
#include <vector>

#include "comm/xfer/xfer_session.h"

namespace mvx {

using ZHeader = std::array<uint8_t, 4>;

ZHeader zPosHeader(int64_t pos);
int64_t zHeaderPos(const ZHeader& h);

class ZmodemEncoder {
public:
    ZmodemEncoder();
    // All control characters escaped too (ESCCTL / TESCCTL).
    void setEscapeControls(bool on);
    void hexHeader(std::vector<uint8_t>& out, uint8_t type, const ZHeader& h);
    void binaryHeader(std::vector<uint8_t>& out, uint8_t type, const ZHeader& h, bool crc32);
    void subpacket(std::vector<uint8_t>& out, const uint8_t* data, size_t count, uint8_t end,
                   bool crc32);

private:
    uint8_t* escaped(uint8_t* p, const uint8_t* data, size_t count);
    std::array<uint8_t, 256> escape_{};
    uint8_t last_ = 0;
};

// Results of the reader beyond the frame types and subpacket ends.
enum : int {
    kZBadCrc = -100,   // a frame arrived damaged
    kZGarbage = -101,  // too much noise without a header
    kZOverlong = -102, // a subpacket longer than its buffer
    kZNone = -103      // pollHeader: no header is arriving
};

class ZmodemReader {
public:
    explicit ZmodemReader(XferSession& s) : s_(s) {}

    // Hunts for the next header within ms: its type (>= 0), kZBadCrc,
    // kZGarbage, kXferTimeout, kXferCancelled (five CANs) or a fatal code.
    int readHeader(ZHeader& h, int32_t ms);
    // A header only if one is already arriving (what waits now starts
    // with ZPAD); noise that waits is dropped. kZNone when none.
    int pollHeader(ZHeader& h, int32_t ms);
    // Whether the last header came with CRC-32.
    bool lastCrc32() const { return crc32_; }
    // One data subpacket: its end (ZCRCE, ZCRCG, ZCRCQ, ZCRCW) with the
    // data in buf and *count, or a negative code.
    int readData(uint8_t* buf, size_t capacity, size_t* count, bool crc32, int32_t ms);

private:
    // One byte of a header hunt: kZNone to go on, else the result.
    int huntStep(int c, int& cans, ZHeader& h, int32_t ms);
    int afterPad(ZHeader& h, int32_t ms);
    int readHex(int32_t ms);
    int zdlRead(int32_t ms);
    XferSession& s_;
    bool crc32_ = false;
};

} // namespace mvx
