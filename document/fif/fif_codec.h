// The FIF image file: header, encoder and decoder (see FORMAT.md).
#pragma once

#include "document/fif/plane_render.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mvx::fif {

inline constexpr int kMaxDimension = 8192;
// The version this encoder writes, and the oldest the decoder reads.
inline constexpr uint8_t kVersion = 3;
inline constexpr uint8_t kOldestVersion = 2;
// The fixed part of the header (before the palette), by version.
inline constexpr size_t headerSizeOf(int version) {
    return version >= 3 ? 40 : 32;
}
inline constexpr int kMaxBands = 16; // bands of a plane

// Interleaved 8-bit RGB, top row first.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

enum class ColourModel : uint8_t { Grey = 1, YCbCr420 = 2 };

struct FifHeader {
    int version = kVersion;
    int width = 0, height = 0;
    ColourModel model = ColourModel::YCbCr420;
    int lumaMaxLog2 = 5, lumaMinLog2 = 2;
    int chromaMaxLog2 = 4, chromaMinLog2 = 2;
    CodingParams luma, chroma;                   // the scale and radius fields are shared
    int lumaBands = 1, chromaBands = 1;          // independent streams of a plane
    std::vector<std::array<uint8_t, 3>> palette; // optional stored palette
    uint32_t payloadLength = 0;
    uint32_t payloadCrc = 0;
    size_t payloadOffset = 0;
};

// Parses and checks the header of the file in `data` (trailing bytes after
// the payload are allowed). Empty string on success, else what is wrong.
std::string readHeader(std::span<const uint8_t> data, FifHeader& header);

// The checksum a file's header must hold: CRC-32 (ISO 3309, as zlib's) of
// the payload, since version 3 of the header's bytes 32 .. 39 and then the
// payload.
uint32_t checksumOf(std::span<const uint8_t> data, const FifHeader& header);
// Puts that checksum into the header of a file whose header is otherwise
// sound (the encoder's last step; tests and fuzzers mending files); leaves
// any other file as it is.
void writeChecksum(std::vector<uint8_t>& file);

struct EncodeOptions {
    int quality = 50;          // 1 .. 100, ignored when targetBytes is set
    size_t targetBytes = 0;    // largest file wanted; 0 = use quality
    int threads = 0;           // 0 = all cores
    bool storePalette = false; // store the 256 colours chosen for palette displays
};

// Empty string on success, else why the image cannot be encoded.
std::string encodeFif(const RgbImage& image, const EncodeOptions& options,
                      std::vector<uint8_t>& out);

struct DecodeLimits {
    int64_t maxPixels = int64_t{kMaxDimension} * kMaxDimension;
    int threads = 0; // most threads decoding; 0 = the decoder's choice (at most 2)
};

// A FIF file parsed: the code of every plane and its attractor at half
// size, from which the picture is rendered at any size.
struct FifCode {
    FifHeader header;
    std::vector<PlaneCode> planes;
    std::vector<Samples> base;
};

// Checks and parses a file. Empty string on success, else what is wrong.
std::string parseFif(std::span<const uint8_t> data, FifCode& code, const DecodeLimits& limits = {});

// Renders a parsed file at width x height (any size from 1 x 1 to the
// limit; the image's own size when both are 0). Empty string on success.
std::string renderFif(const FifCode& code, int width, int height, RgbImage& out,
                      const DecodeLimits& limits = {});

// parseFif and renderFif in one.
std::string decodeFif(std::span<const uint8_t> data, int width, int height, RgbImage& out,
                      const DecodeLimits& limits = {});

// Size of the image decoded at half width and height, as truncated halves.
inline int halfOf(int v) {
    return v / 2 > 0 ? v / 2 : 1;
}

// Measures of a decoded picture against its original, over R, G and B
// alike: the peak signal-to-noise ratio in dB, and the mean structural
// similarity (Gaussian windows of 11 samples, deviation 1.5, averaged over
// the three channels); 0 when the sizes differ.
double psnr(const RgbImage& a, const RgbImage& b);
double ssim(const RgbImage& a, const RgbImage& b);

} // namespace mvx::fif
