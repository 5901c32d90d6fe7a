#pragma once
// The DOS code page 437 character set the terminal shows: what each byte
// 0-255 stands for in Unicode, for output to today's text terminals.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mvx {

// Unicode code point of each CP437 byte. Byte 0 is shown as a blank, so it
// maps to a space; the other control bytes map to their graphic symbols.
extern const std::array<char32_t, 256> kCp437ToUnicode;

// The CP437 byte that shows the character u, or -1. ASCII is itself (the
// control characters stay control characters, not the symbols that bytes
// 1-31 show); other characters are looked up among bytes 128-255.
int cp437ByteOf(char32_t u);

// A stream of code page 437 bytes (text with its control characters, as an
// ANSI file holds it) in UTF-8: bytes below 128 stay themselves, the others
// become their characters.
std::string cp437TextAsUtf8(std::string_view bytes);

// Appends the UTF-8 form of the CP437 byte b to out.
void appendCp437AsUtf8(std::string& out, uint8_t b);

} // namespace mvx
