// The partitioned iterated function system of one image plane: its
// partition into range blocks, the map of each block, and the bit stream of
// both.
#pragma once

#include "document/fif/range_coder.h"

#include <cstdint>
#include <cstring>
#include <span>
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
    int radius = 16;     // domain offsets -radius .. radius - 1 block steps
    float scaleValue(int index) const;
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

// Block shapes: 2^lw x 2^lh with |lw - lh| <= 1. A square may be cut into
// two halves side by side or one above the other; such a half (twice as
// long as it is high, or the reverse) may be cut into two squares.
enum Orientation : int { kSquare = 0, kWide = 1, kTall = 2 };
inline int orientationOf(int lw, int lh) {
    return lw == lh ? kSquare : (lw > lh ? kWide : kTall);
}

// One range block. `scale` 0 is a flat block (its mean only); otherwise the
// block is scale * (isometry of the domain block - its mean) + mean, the
// domain block being the 2W x 2H rectangle at (di * W, dj * H) averaged
// down. Squares take any of the 8 isometries, other shapes the 4 that keep
// their shape (no transposition).
struct Leaf {
    uint16_t x = 0, y = 0;
    uint8_t lw = 0, lh = 0; // log2 of width and height
    uint8_t scale = 0;
    uint8_t iso = 0;
    int16_t dc = 0; // quantized mean
    int16_t di = 0, dj = 0;
};

// How a node of the partition is divided.
enum Cut : uint8_t { kLeaf = 0, kCutVertical = 1, kCutHorizontal = 2, kCutSquares = 3 };

struct PlaneCode {
    PlaneGeometry geometry;
    std::vector<Leaf> leaves; // in coding order
    // The cut of every node that codes one, in coding order (written by the
    // encoder; the reader need not fill it).
    std::vector<uint8_t> cuts;
};

// Context models of the plane syntax; one set per plane. Indices: the log2
// of the longer side, the orientation.
struct PlaneModels {
    BitModel split[kMaxBlockLog2 + 1][3][3];
    BitModel direction[kMaxBlockLog2 + 1];
    BitModel dc[kMaxBlockLog2 + 1][kSignedModels];
    BitModel scale[kMaxBlockLog2 + 1][3][2][16];
};

// What the coded bits of a plane cost, by block shape: the encoder's
// estimates for its next choices.
struct PlaneCosts {
    double splitBits[kMaxBlockLog2 + 1][3]{};
    double flatBits[kMaxBlockLog2 + 1][3]{};
    double mappedBits[kMaxBlockLog2 + 1][3]{};
    int splits[kMaxBlockLog2 + 1][3]{};
    int flats[kMaxBlockLog2 + 1][3]{};
    int mapped[kMaxBlockLog2 + 1][3]{};
};

// A plane is coded in bands of whole rows of top-level blocks, each its own
// stream with fresh models, predicting nothing from above its first row: the
// bands can be read at the same time. Band `band` of `bands` starts at this
// top-level row of the plane's `rows`.
inline int bandFirstRow(int band, int bands, int rows) {
    return band * rows / bands;
}

// Writes the plane's partition and maps from its leaves and cuts, one
// stream per band.
std::vector<std::vector<uint8_t>> writePlane(const PlaneCode& code, const CodingParams& params,
                                             int bands, PlaneCosts* costs = nullptr);

// Reads band `band` of `bands` of a plane of the given geometry, its leaves
// in coding order. False when the stream is damaged: a field out of its
// bounds, more than maxLeaves leaves, or the input exhausted.
bool readBand(std::span<const uint8_t> data, const PlaneGeometry& g, const CodingParams& params,
              int band, int bands, size_t maxLeaves, std::vector<Leaf>& leaves);

// Sample origin and direction steps of isometry `iso` applied to a W x H
// block stored with row stride `stride` and sample step `step`: output
// (u, v) reads block[start + u * du + v * dv]. Isometries 4..7 transpose
// and are for squares only.
struct IsoSteps {
    int start, du, dv;
};
IsoSteps isoSteps(int iso, int width, int height, int stride, int step = 1);

// Bits of a domain offset within -radius .. radius - 1.
int offsetBitsFor(int radius);

// Domain search radius for a shape: rectangles search half as far.
inline int radiusFor(const CodingParams& p, int lw, int lh) {
    return lw == lh ? p.radius : (p.radius + 1) / 2;
}

// Sets the n bytes (a power of two) of a block's run of cells to v in whole
// stores of up to eight bytes. std::fill_n becomes a call of memset, which
// costs more than the few bytes a block has: tens of thousands of calls a
// picture. The partition's walk and the seam smoother keep such runs.
inline void fillCells(uint8_t* p, int n, uint8_t v) {
    if (n >= 8) {
        const uint64_t word = 0x0101010101010101u * v;
        for (int i = 0; i < n; i += 8) std::memcpy(p + i, &word, 8);
    } else if (n == 4) {
        const uint32_t word = 0x01010101u * v;
        std::memcpy(p, &word, 4);
    } else {
        p[0] = v;
        p[n - 1] = v;
    }
}

} // namespace mvx::fif
