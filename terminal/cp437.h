#pragma once
// The DOS code page 437 character set the terminal shows: what each byte
// 0-255 stands for in Unicode, for output to today's text terminals.

#include <array>
#include <cstdint>
#include <string>

namespace mvx {

// Unicode code point of each CP437 byte. Byte 0 is shown as a blank, so it
// maps to a space; the other control bytes map to their graphic symbols.
extern const std::array<char32_t, 256> kCp437ToUnicode;

// Appends the UTF-8 form of the CP437 byte b to out.
void appendCp437AsUtf8(std::string& out, uint8_t b);

} // namespace mvx
