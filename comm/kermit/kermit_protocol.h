#pragma once
// Protocol constants of Kermit, named as the Kermit protocol manual names
// them, and the three character transformations every field goes through.

#include <cstdint>

namespace mvx::kermit {

// Printable encodings of small numbers and control characters.
inline constexpr uint8_t tochar(int x) {
    return static_cast<uint8_t>(x + 32);
}
inline constexpr int unchar(uint8_t c) {
    return static_cast<int>(c) - 32;
}
inline constexpr uint8_t ctl(uint8_t c) {
    return static_cast<uint8_t>(c ^ 64);
}

inline constexpr uint8_t MARK = 0x01; // SOH: every packet starts with it
inline constexpr uint8_t CR = 0x0D;

// Packet types.
inline constexpr uint8_t kSendInit = 'S';
inline constexpr uint8_t kInitInfo = 'I';
inline constexpr uint8_t kFileHeader = 'F';
inline constexpr uint8_t kAttributes = 'A';
inline constexpr uint8_t kData = 'D';
inline constexpr uint8_t kEof = 'Z';
inline constexpr uint8_t kBreak = 'B';
inline constexpr uint8_t kError = 'E';
inline constexpr uint8_t kAck = 'Y';
inline constexpr uint8_t kNak = 'N';

// Send-Init defaults the manual gives for fields a peer leaves out.
inline constexpr int MAXL = 80; // longest normal packet when not stated
inline constexpr int TIME = 5;  // seconds
inline constexpr int NPAD = 0;
inline constexpr uint8_t PADC = 0;
inline constexpr uint8_t EOL = CR;
inline constexpr uint8_t QCTL = '#';
inline constexpr uint8_t QBIN = '&'; // the 8-bit prefix we ask for when the line needs one
inline constexpr uint8_t CHKT = '1';
inline constexpr uint8_t REPT = '~';
inline constexpr int WINDO = 1;
inline constexpr int kDefaultLongPacket = 500; // CAPAS says "long" but MAXLX1/2 are missing

// Normal packets: LEN (the count after it) at most 94. Long packets: the
// extended length is MAXLX1 * 95 + MAXLX2, at most 95 * 95 - 1.
inline constexpr int kMaxNormalLen = 94;
inline constexpr int kMaxLongLen = 95 * 95 - 1; // 9024
inline constexpr int kMaxWindow = 31;

// CAPAS bits (of the first capability byte, before tochar()). The low bit
// says another capability byte follows.
inline constexpr int CAPAS_MORE = 0x01;
inline constexpr int CAPAS_LONGPACKETS = 0x02;
inline constexpr int CAPAS_WINDOWS = 0x04;
inline constexpr int CAPAS_ATTRIBUTES = 0x08;

// WHATAMI bits (before tochar()), in the Send-Init field that follows the
// checkpointing fields (CHKPNT, CHKINT) after MAXLX2.
inline constexpr int WHATAMI_VALID = 0x20;     // the field says something
inline constexpr int WHATAMI_STREAMING = 0x08; // I can stream

// Characters usable as QBIN / REPT prefixes.
inline constexpr bool isPrefixChar(int c) {
    return (c >= 33 && c <= 62) || (c >= 96 && c <= 126);
}

} // namespace mvx::kermit
