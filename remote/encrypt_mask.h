#pragma once
// ENCRYPTMASK: the byte mask over the plain contents of every menu file
// (config.bbs, area.NNN, dirAAA.DDD). Byte k of a plain file, counted from
// 0 at the start of the file and across its records, is stored XORed with
// mask byte k mod 255. Both sides of the line use this one definition: the
// client to read the files, the service to write them.
//
// The value: 255 bytes, none of them zero, drawn once at random when the
// format was set down (listed in encrypt_mask.cpp) and fixed since. It
// sits in a 256-byte array as a zero-terminated text, which is how its
// length (ENCRYPTLEN) is measured; changing any byte makes every menu file
// of the other side unreadable, so it never changes.

#include <array>
#include <cstddef>
#include <cstdint>

namespace mvx {

inline constexpr std::size_t kEncryptMaskLength = 255;

extern const std::array<std::uint8_t, kEncryptMaskLength + 1> ENCRYPTMASK;

} // namespace mvx
