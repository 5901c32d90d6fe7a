#pragma once
// Watches the received bytes for the start of a ZMODEM transfer: two ZPAD,
// ZDLE, the hex-header letter and the first hex digit of the frame type, as
// a sender's ZRQINIT header begins. The count survives between reads, so the
// sequence is found however the bytes are spread over them.

#include <array>
#include <cstdint>

namespace mvx {

inline constexpr std::array<uint8_t, 5> ZMODEMSTARTSEQUENCE = {0x2A, 0x2A, 0x18, 0x42, 0x30};
// The byte after the sequence in a ZRQINIT header (its type, 00, in hex).
inline constexpr uint8_t ZRQINITSECONDDIGIT = 0x30;

struct ZmodemStartDetector {
    uint16_t ZMODEMSTARTMATCH = 0; // bytes of the sequence matched so far, 0-4

    // Looks at one byte; true when it completes the sequence. The byte that
    // breaks a partial match is not taken as a new first byte.
    bool feed(uint8_t c) {
        if (ZMODEMSTARTMATCH == 0 && c != ZMODEMSTARTSEQUENCE[0]) return false;
        if (c == ZMODEMSTARTSEQUENCE[ZMODEMSTARTMATCH]) {
            if (++ZMODEMSTARTMATCH == ZMODEMSTARTSEQUENCE.size()) {
                ZMODEMSTARTMATCH = 0;
                return true;
            }
            return false;
        }
        ZMODEMSTARTMATCH = 0;
        return false;
    }
};

} // namespace mvx
