// The partitioned iterated function system of one image plane: its
// partition into range blocks, the map of each block, the bit stream of
// both, and the rendering of the attractor at a power-of-two scale.
#pragma once

#include "document/fif/range_coder.h"

#include <cstdint>
#include <vector>

namespace mvx::fif {

inline constexpr int kMinBlockLog2 = 2;   // 4 x 4 range blocks
inline constexpr int kMaxBlockLog2 = 6;   // 64 x 64 range blocks
inline constexpr int kMaxScaleLevels = 7; // contrast magnitudes besides zero
inline constexpr int kMaxRadius = 32;     // domain search radius in block steps

// What the header says about the coding of every plane.
struct CodingParams {
    int dcStep = 4;      // quantizer step of block means, 1..64
    int scaleLevels = 6; // contrast magnitudes k * maxScale / scaleLevels, k = 1..levels
    int maxScale32 = 32; // largest contrast magnitude in 1/32 units, 1..32
    int radius = 8;      // domain offsets -radius .. radius - 1 block steps
    float scaleValue(int index) const;
    int offsetBits() const;
};

struct PlaneGeometry {
    int width = 0, height = 0; // valid samples
    int maxLog2 = 5, minLog2 = 2;
    int paddedWidth() const { return roundUp(width); }
    int paddedHeight() const { return roundUp(height); }
    int roundUp(int v) const {
        const int b = 1 << maxLog2;
        return (v + b - 1) / b * b;
    }
};

// One range block. `scale` 0 is a flat block (its mean only); otherwise the
// block is scale * (isometry of the domain block - its mean) + mean, the
// domain block being the 2B x 2B square at (di * B, dj * B) averaged down.
struct Leaf {
    uint16_t x = 0, y = 0;
    uint8_t log2 = 0;
    uint8_t scale = 0;
    uint8_t iso = 0;
    int16_t dc = 0; // quantized mean
    int16_t di = 0, dj = 0;
};

struct PlaneCode {
    PlaneGeometry geometry;
    std::vector<Leaf> leaves; // in coding order
};

// Context models of the plane syntax; one set per plane.
struct PlaneModels {
    BitModel split[kMaxBlockLog2 + 1][3];
    BitModel dc[kMaxBlockLog2 + 1][kSignedModels];
    BitModel scale[kMaxBlockLog2 + 1][2][16];
    BitModel iso[8];
    BitModel offset[kMaxBlockLog2 + 1][2][64];
};

// What the coded bits of a plane cost, by block size: the encoder's
// estimates for its next choices.
struct PlaneCosts {
    double splitBits[kMaxBlockLog2 + 1]{};
    double flatBits[kMaxBlockLog2 + 1]{};
    double mappedBits[kMaxBlockLog2 + 1]{};
    int splits[kMaxBlockLog2 + 1]{};
    int flats[kMaxBlockLog2 + 1]{};
    int mapped[kMaxBlockLog2 + 1]{};
};

// Writes the plane's partition and maps. The leaves must come from a
// partition in coding order (as built by the encoder).
void writePlane(RangeEncoder& enc, const PlaneCode& code, const CodingParams& params,
                PlaneCosts* costs = nullptr);

// Reads a plane of the given geometry. False when the stream is damaged:
// a field out of its bounds or the input exhausted.
bool readPlane(RangeDecoder& dec, PlaneCode& code, const CodingParams& params, size_t maxLeaves);

// The attractor of the plane's maps at the coarsest scale, 2^-minLog2,
// where the smallest blocks are single samples: found by iteration.
void coarseAttractor(const PlaneCode& code, const CodingParams& params, std::vector<float>& out);

// Renders the attractor at scale 2^exponent (above the coarsest, up to 3)
// from the coarse one into a plane of paddedWidth * 2^exponent x
// paddedHeight * 2^exponent samples, seams smoothed. `pixels` is resized.
void renderPlane(const PlaneCode& code, const CodingParams& params,
                 const std::vector<float>& coarse, int exponent, std::vector<float>& pixels);

// Sample origin and direction steps of isometry `iso` applied to a B x B
// block stored with row stride `stride` and sample step `step`: output
// (u, v) reads block[start + u * du + v * dv].
struct IsoSteps {
    int start, du, dv;
};
IsoSteps isoSteps(int iso, int size, int stride, int step = 1);

} // namespace mvx::fif
