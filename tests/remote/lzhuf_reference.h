#pragma once
// A deliberately plain second coder of the LZHUF format, written from the
// format's rules alone: global state, linear scans, one byte at a time
// through stdio. The tests check the program's coder against it on many
// inputs and the benchmark measures against it. Not for production use.

#include <cstdint>
#include <cstdio>
#include <vector>

namespace mvx::reference {

// 0 on success, 1 on failure (no header, zero length), as the format's
// classic programs report.
int encode(std::FILE* in, std::FILE* out);
int decode(std::FILE* in, std::FILE* out);

// The same through memory streams; false when the run failed.
bool encodeBytes(const std::vector<std::uint8_t>& plain, std::vector<std::uint8_t>& packed);
bool decodeBytes(const std::vector<std::uint8_t>& packed, std::vector<std::uint8_t>& plain);

} // namespace mvx::reference
