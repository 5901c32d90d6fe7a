#pragma once
// Texts written by DOS programs use the OEM character set (code page 437);
// documents are drawn in the ANSI set (Latin-1). OemToAnsi maps each OEM
// byte to the ANSI byte that stands for it, or looks most like it where the
// ANSI set has no such character (box drawing, Greek, mathematics).

#include <cstdint>
#include <span>

namespace mvx::doc {

// The ANSI byte of OEM byte b.
uint8_t oemToAnsiByte(uint8_t b);

// Converts text in place.
void OemToAnsi(std::span<char> text);

} // namespace mvx::doc
