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
    // Since version 3: blocks may carry a residual, whose coefficients are
    // multiples of this step; the isometries and domain offsets are
    // modelled. Version 2 codes neither.
    bool residuals = true;
    float residualStep = 8.0f;
    // Steps between neighbouring blocks below this are smoothed (version 2:
    // 2 dcStep + 10; since version 3 the file says).
    float seamThreshold = 18.0f;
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
// their shape (no transposition). A block may add a residual: the
// coefficients `firstCoefficient` .. + `coefficients` of its plane's list.
struct Leaf {
    uint16_t x = 0, y = 0;
    uint8_t lw = 0, lh = 0; // log2 of width and height
    uint8_t scale = 0;
    uint8_t iso = 0;
    int16_t dc = 0; // quantized mean
    int16_t di = 0, dj = 0;
    uint16_t coefficients = 0;
    uint32_t firstCoefficient = 0;
};

// A non-zero coefficient of a block's residual: frequency u across and v
// down (not both 0: the mean is the block's own), in residual steps.
struct Coefficient {
    uint8_t u = 0, v = 0;
    int16_t level = 0;
};
inline constexpr int kMaxLevel = 32767;

// How a node of the partition is divided.
enum Cut : uint8_t { kLeaf = 0, kCutVertical = 1, kCutHorizontal = 2, kCutSquares = 3 };

struct PlaneCode {
    PlaneGeometry geometry;
    std::vector<Leaf> leaves;              // in coding order
    std::vector<Coefficient> coefficients; // of every block's residual, in leaf order
    // The cut of every node that codes one, in coding order (written by the
    // encoder; the reader need not fill it).
    std::vector<uint8_t> cuts;
};

// Context models of the plane syntax; one set per plane. Indices: the log2
// of the longer side, the orientation.
// Residual coefficients are modelled by the block's area (lw + lh) and the
// frequency band u + v (capped), and by how many of the coefficients left
// of and above this one are non-zero.
inline constexpr int kAreaClasses = 2 * kMaxBlockLog2 + 1;
inline constexpr int kBands = 10;
inline int bandOf(int u, int v) {
    return u + v < kBands ? u + v : kBands - 1;
}

struct PlaneModels {
    BitModel split[kMaxBlockLog2 + 1][3][3];
    BitModel direction[kMaxBlockLog2 + 1];
    BitModel dc[kMaxBlockLog2 + 1][kSignedModels];
    BitModel scale[kMaxBlockLog2 + 1][3][2][16];
    // Since version 3.
    BitModel isometry[2][8];                    // [rectangle], a tree of 3 (2) bits
    BitModel offset[2][2][1 << 6];              // [rectangle][row], a tree of up to 6 bits
    BitModel residual[kMaxBlockLog2 + 1][2][3]; // [longer side][mapped][neighbours with one]
    BitModel significant[kAreaClasses][kBands][3];
    BitModel last[kAreaClasses][kBands];
    BitModel aboveOne[kBands][3];
    BitModel magnitude[kSignedModels];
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
    // The residual flag by its value, and the coefficients by area class,
    // band and magnitude (0, 1, 2 or more; a non-zero one with its sign and
    // its last flag).
    double residualBits[kMaxBlockLog2 + 1][2][2]{};
    int residuals[kMaxBlockLog2 + 1][2][2]{};
    double levelBits[kAreaClasses][kBands][3]{};
    int levels[kAreaClasses][kBands][3]{};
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
// in coding order and their residuals' coefficients (each leaf's first
// coefficient counted in `coefficients`). False when the stream is damaged:
// a field out of its bounds, more than maxLeaves leaves, or the input
// exhausted.
bool readBand(std::span<const uint8_t> data, const PlaneGeometry& g, const CodingParams& params,
              int band, int bands, size_t maxLeaves, std::vector<Leaf>& leaves,
              std::vector<Coefficient>& coefficients);

// The order in which the coefficients of a 2^lw x 2^lh residual are coded:
// by rising frequency (u / W + v / H), the mean's place first.
struct ScanOrder {
    std::vector<uint8_t> u, v, band;
};
const ScanOrder& scanOrder(int lw, int lh);

// The residual of a block is a sum of cosines over it: for a side of n
// samples at own size, frequency k is alpha_k cos(pi k x / n) (alpha_0 =
// sqrt(1/n), else sqrt(2/n); x from 0 to n across the block), scaled by
// one over its own mean over a pixel, so that at own size a sample's value
// is the orthonormal DCT-II basis and at any scale a sample is the mean of
// the finer samples it covers. Table of 2^log2n frequencies by 2^(log2n +
// e) samples at scale 2^e (e >= -log2n, e <= 3): [k * samples + i].
const float* residualBasis(int log2n, int e);

// Adds block `leaf`'s residual at scale 2^e (2^(lw + e) x 2^(lh + e)
// samples, row by row) to `out`.
void addResidual(const Leaf& leaf, const Coefficient* coefficients, float step, int e, float* out);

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
