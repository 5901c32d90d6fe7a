// Feeds the FIF decoder hostile files. Half the inputs are taken as whole
// files; the other half as the payload behind a header made from their
// first bytes, with a checksum that matches, so that the plane parser and
// the renderer see the damage rather than the checksum test.
#include "document/fif/fif_codec.h"
#include "document/fif/fif_engine.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace mvx::fif;

namespace {

std::vector<uint8_t> wrap(const uint8_t* data, size_t size) {
    std::vector<uint8_t> f = {'F', 'I', 'F', 0x1A, kVersion};
    auto byte = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
    f.push_back(static_cast<uint8_t>(1 + (byte(1) & 1))); // colour model
    const int w = 1 + byte(2) % 96, h = 1 + byte(3) % 96; // small: many runs per second
    f.insert(f.end(), {static_cast<uint8_t>(w), 0, static_cast<uint8_t>(h), 0, 0});
    const int lmax = 2 + byte(4) % 5, lmin = 2 + byte(5) % (lmax - 1);
    const int cmax = 2 + byte(6) % 5, cmin = 2 + byte(7) % (cmax - 1);
    f.insert(f.end(),
             {static_cast<uint8_t>(lmax), static_cast<uint8_t>(lmin), static_cast<uint8_t>(cmax),
              static_cast<uint8_t>(cmin), static_cast<uint8_t>(1 + byte(8) % 64),
              static_cast<uint8_t>(1 + byte(9) % 64), static_cast<uint8_t>(1 + byte(10) % 7),
              static_cast<uint8_t>(1 + byte(11) % 32), static_cast<uint8_t>(1 + byte(12) % 32), 0,
              0});
    const size_t skip = size < 13 ? size : 13;
    const auto n = static_cast<uint32_t>(size - skip);
    const uint32_t crc = crc32(0, data + skip, n);
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    f.insert(f.end(), data + skip, data + size);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> file =
        (data[0] & 1) ? wrap(data, size) : std::vector<uint8_t>(data, data + size);
    DecodeLimits limits;
    limits.maxPixels = 256 * 256;
    RgbImage out;
    FifHeader h;
    if (!readHeader(file, h).empty()) return 0;
    decodeFif(file, 0, 0, out, limits);
    decodeFif(file, halfOf(h.width), halfOf(h.height), out, limits);
    decodeFif(file, 1 + data[0] % 200, 1 + size % 150, out, limits);
    if (data[0] & 1) {
        // The small made-up pictures also go through the display engine,
        // with the trailing bytes a document's block carries.
        static FifEngine engine;
        static const int started = engine.INITFIFDECOMPRESS();
        file.resize(file.size() + 50, 0);
        const FIFRESOLUTION r{static_cast<uint16_t>(data[0] >> 7),       0, 0,
                              static_cast<uint16_t>((data[0] >> 6) & 1), 0, 0};
        Dib dib;
        if (started == 0 && engine.FIFBUFFERTOBUFFER(file, 0, dib, 0, &r, 2) == 0)
            dibToRgb(dib, out);
    }
    return 0;
}
