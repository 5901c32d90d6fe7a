#pragma once
// The data field encoding: control prefixing (QCTL), 8-bit prefixing
// (QBIN) and repeat counts (REPT). A unit on the wire is
//
//   [REPT count] [QBIN] [QCTL] char
//
// and a packet never splits a unit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mvx::kermit {

struct Prefixing {
    uint8_t qctl = '#';
    uint8_t qbin = 0; // 0: no 8-bit prefixing
    uint8_t rept = 0; // 0: no repeat counts
    // Control characters (0-31, 127, and with the high bit set) that are
    // sent prefixed; the others go as they are. The decoder accepts both.
    std::array<bool, 256> prefixed{};

    // Every control character prefixed: what the manual requires and what
    // any link carries.
    void prefixAllControls();
    // Only what a transparent 8-bit link still needs: the packet MARK, the
    // peer's end-of-line, NUL, the interrupt character ^C (a remote Kermit
    // counts them to leave packet mode), XON/XOFF (eaten by flow control on
    // the way), DEL and 255 (which telnet and terminal drivers meddle with),
    // and the same with the high bit set, since a hop that strips it turns
    // them into the originals.
    void prefixLinkControls(uint8_t eol);
};

bool isControl(uint8_t c);

// Encodes from src[pos] on into out until the data field reaches capacity
// or src ends; returns the new position.
size_t encodeData(const Prefixing& p, std::string_view src, size_t pos, size_t capacity,
                  std::string& out);

// Encodes a whole short field (file name, attribute values are not encoded).
std::string encodeField(const Prefixing& p, std::string_view src);

// Decodes a data field and appends the bytes to out. Returns false for a
// field that ends inside a unit.
bool decodeData(const Prefixing& p, std::string_view field, std::string& out);

} // namespace mvx::kermit
