// UNPACK of arbitrary bytes must stay inside the coder's arrays and produce
// at most the header's length; packing the same bytes must unpack to them.

#include "remote/lzhuf.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);
    std::vector<std::uint8_t> out;
    if (mvx::unpackBytes(in, out) == 0) {
        std::uint32_t length = data[0] | (data[1] << 8) | (data[2] << 16) |
                               (static_cast<std::uint32_t>(data[3]) << 24);
        if (out.size() != length) std::abort();
    }
    std::vector<std::uint8_t> packed, back;
    if (size == 0) return 0;
    if (mvx::packBytes(in, packed) != 0) std::abort();
    if (mvx::unpackBytes(packed, back) != 0) std::abort();
    if (back.size() != size || std::memcmp(back.data(), data, size) != 0) std::abort();
    return 0;
}
