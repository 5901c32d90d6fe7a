#pragma once
// Protocol constants of XMODEM, XMODEM-1K, YMODEM and YMODEM-G, as the
// XMODEM/YMODEM protocol reference names them.

#include <cstdint>

namespace mvx::xmodem {

inline constexpr uint8_t SOH = 0x01; // 128-byte block follows
inline constexpr uint8_t STX = 0x02; // 1024-byte block follows
inline constexpr uint8_t EOT = 0x04;
inline constexpr uint8_t ACK = 0x06;
inline constexpr uint8_t NAK = 0x15;
inline constexpr uint8_t CAN = 0x18;
inline constexpr uint8_t CPMEOF = 0x1A;  // pads the last block
inline constexpr uint8_t CRCSTART = 'C'; // receiver asks for CRC-16 blocks
inline constexpr uint8_t GSTART = 'G';   // receiver asks for YMODEM-G streaming

inline constexpr int kShortBlock = 128;
inline constexpr int kLongBlock = 1024;

} // namespace mvx::xmodem
