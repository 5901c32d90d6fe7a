#pragma once
// Protocol constants of ZMODEM, as the ZMODEM protocol description names
// them.

#include <cstdint>

namespace mvx::zmodem {

inline constexpr uint8_t ZPAD = '*';
inline constexpr uint8_t ZDLE = 0x18; // also CAN
inline constexpr uint8_t ZDLEE = ZDLE ^ 0x40;
inline constexpr uint8_t ZBIN = 'A';   // binary header, CRC-16
inline constexpr uint8_t ZHEX = 'B';   // hex header, CRC-16
inline constexpr uint8_t ZBIN32 = 'C'; // binary header, CRC-32

inline constexpr uint8_t XON = 0x11;
inline constexpr uint8_t XOFF = 0x13;
inline constexpr uint8_t DLE = 0x10;

// Frame types.
inline constexpr uint8_t ZRQINIT = 0;
inline constexpr uint8_t ZRINIT = 1;
inline constexpr uint8_t ZSINIT = 2;
inline constexpr uint8_t ZACK = 3;
inline constexpr uint8_t ZFILE = 4;
inline constexpr uint8_t ZSKIP = 5;
inline constexpr uint8_t ZNAK = 6;
inline constexpr uint8_t ZABORT = 7;
inline constexpr uint8_t ZFIN = 8;
inline constexpr uint8_t ZRPOS = 9;
inline constexpr uint8_t ZDATA = 10;
inline constexpr uint8_t ZEOF = 11;
inline constexpr uint8_t ZFERR = 12;
inline constexpr uint8_t ZCRC = 13;
inline constexpr uint8_t ZCHALLENGE = 14;
inline constexpr uint8_t ZCOMPL = 15;
inline constexpr uint8_t ZCAN = 16;
inline constexpr uint8_t ZFREECNT = 17;
inline constexpr uint8_t ZCOMMAND = 18;
inline constexpr uint8_t ZSTDERR = 19;

// Data subpacket ends (the byte after ZDLE).
inline constexpr uint8_t ZCRCE = 'h'; // end of frame, no answer expected
inline constexpr uint8_t ZCRCG = 'i'; // frame goes on, no answer expected
inline constexpr uint8_t ZCRCQ = 'j'; // frame goes on, ZACK expected
inline constexpr uint8_t ZCRCW = 'k'; // end of frame, ZACK expected
inline constexpr uint8_t ZRUB0 = 'l'; // escaped 0x7f
inline constexpr uint8_t ZRUB1 = 'm'; // escaped 0xff

// Byte positions of the four header bytes.
inline constexpr int ZF0 = 3;
inline constexpr int ZF1 = 2;
inline constexpr int ZF2 = 1;
inline constexpr int ZF3 = 0;
inline constexpr int ZP0 = 0;
inline constexpr int ZP1 = 1;
inline constexpr int ZP2 = 2;
inline constexpr int ZP3 = 3;

// ZRINIT capability flags (ZF0).
inline constexpr uint8_t CANFDX = 0x01;
inline constexpr uint8_t CANOVIO = 0x02;
inline constexpr uint8_t CANBRK = 0x04;
inline constexpr uint8_t CANCRY = 0x08;
inline constexpr uint8_t CANLZW = 0x10;
inline constexpr uint8_t CANFC32 = 0x20;
inline constexpr uint8_t ESCCTL = 0x40;
inline constexpr uint8_t ESC8 = 0x80;

// ZSINIT flags (ZF0).
inline constexpr uint8_t TESCCTL = 0x40;
inline constexpr uint8_t TESC8 = 0x80;

// ZFILE conversion options (ZF0).
inline constexpr uint8_t ZCBIN = 1;
inline constexpr uint8_t ZCNL = 2;
inline constexpr uint8_t ZCRESUM = 3;

// Attention string limit of ZSINIT.
inline constexpr int ZATTNLEN = 32;

} // namespace mvx::zmodem
