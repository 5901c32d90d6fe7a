// Feeds the FIF decoder hostile files. Half the inputs are taken as whole
// files; the other half as the band streams behind a header made from their
// first bytes, with a table of band lengths and a checksum that match, so
// that the plane parser and the renderer see the damage rather than the
// checksum and table tests.
#include "document/fif/fif_codec.h"
#include "document/fif/fif_engine.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace mvx::fif;

namespace {

std::vector<uint8_t> wrap(const uint8_t* data, size_t size) {
    auto byte = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
    // Every version the decoder reads, the present one most often.
    const uint8_t version = (byte(1) & 6) == 6 ? kOldestVersion : kVersion;
    std::vector<uint8_t> f = {'F', 'I', 'F', 0x1A, version};
    const bool colour = (byte(1) & 1) != 0;
    f.push_back(static_cast<uint8_t>(colour ? 2 : 1));    // colour model
    const int w = 1 + byte(2) % 96, h = 1 + byte(3) % 96; // small: many runs per second
    f.insert(f.end(), {static_cast<uint8_t>(w), 0, static_cast<uint8_t>(h), 0, 0});
    const int lmax = 2 + byte(4) % 5, lmin = 2 + byte(5) % (lmax - 1);
    const int cmax = 2 + byte(6) % 5, cmin = 2 + byte(7) % (cmax - 1);
    // Band counts within the rows of top-level blocks, so that the bands
    // rather than the header check see the data.
    const auto rows = [](int v, int log2) { return (v + (1 << log2) - 1) >> log2; };
    const int lumaBands = 1 + byte(13) % rows(h, lmax);
    const int chromaBands = colour ? 1 + byte(14) % rows((h + 1) / 2, cmax) : 1;
    f.insert(f.end(),
             {static_cast<uint8_t>(lmax), static_cast<uint8_t>(lmin), static_cast<uint8_t>(cmax),
              static_cast<uint8_t>(cmin), static_cast<uint8_t>(1 + byte(8) % 64),
              static_cast<uint8_t>(1 + byte(9) % 64), static_cast<uint8_t>(1 + byte(10) % 7),
              static_cast<uint8_t>(1 + byte(11) % 32), static_cast<uint8_t>(1 + byte(12) % 32),
              static_cast<uint8_t>(lumaBands), static_cast<uint8_t>(chromaBands), 0, 0});
    // The rest of the input, shared out among the band streams, behind a
    // table of their lengths.
    const size_t skip = size < 19 ? size : 19;
    const size_t rest = size - skip;
    const size_t bands = static_cast<size_t>(lumaBands + (colour ? 2 * chromaBands : 0));
    std::vector<uint8_t> payload;
    for (size_t b = 0; b < bands; ++b)
        for (size_t n = rest * (b + 1) / bands - rest * b / bands;; n >>= 7) {
            payload.push_back(static_cast<uint8_t>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
            if (n <= 0x7F) break;
        }
    payload.insert(payload.end(), data + skip, data + size);
    const auto n = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(n >> (8 * i)));
    f.insert(f.end(), 4, 0); // the checksum, below
    if (version >= 3) {
        // Residual steps (never zero) and seam thresholds.
        f.insert(f.end(), {static_cast<uint8_t>(1 | byte(15)), byte(16),
                           static_cast<uint8_t>(1 | byte(17)), byte(18), byte(17), byte(15), 0, 0});
    }
    f.insert(f.end(), payload.begin(), payload.end());
    writeChecksum(f);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> file =
        (data[0] & 1) ? wrap(data, size) : std::vector<uint8_t>(data, data + size);
    DecodeLimits limits;
    limits.maxPixels = 256 * 256;
    limits.threads = 2; // the parallel reading, without a thread per core for every input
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
