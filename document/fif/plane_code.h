// The partitioned iterated function system of one image plane: its
// partition into range blocks, the map of each block, the bit stream of
// both, and the rendering of the attractor at a power-of-two scale.
#pragma once

#include "document/fif/range_coder.h"

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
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

// Allocates like std::allocator but leaves the elements of a growing
// vector uninitialized: the decoder writes every sample of a plane before it
// reads one, and zeroing megabytes first only to overwrite them costs.
template <typename T> struct UninitializedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UninitializedAllocator<U>; };
    UninitializedAllocator() = default;
    template <typename U> UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The samples of a plane at some scale, row by row.
using Samples = std::vector<float, UninitializedAllocator<float>>;

// Buffers of samples kept for reuse between decodes. Freed and allocated
// again for every picture, buffers of a megabyte or so often go back to the
// system in between and fault in afresh, a few hundred pages a decode;
// kept here (a few of them, up to a bound in all) they are reused. Safe
// from any thread.
struct SamplePool {
    // Makes `buffer` one of n samples, their values undefined. The buffer
    // it held goes back first, so it may be the one that comes back.
    static void renew(Samples& buffer, size_t n);
    // Hands a buffer back; one beyond the bound is freed.
    static void give(Samples&& buffer) noexcept;
};

// Scale 2^kBaseExponent is the smallest a plane is rendered at (half size).
inline constexpr int kBaseExponent = -1;

// The attractor of the plane's maps at half size, before smoothing: found
// by iteration at the coarsest scale, 2^-minLog2 (where the smallest blocks
// are single samples), then one pass per doubling.
void baseAttractor(const PlaneCode& code, const CodingParams& params, Samples& out);

// Renders the attractor at scale 2^exponent (kBaseExponent .. 3) from the
// base one into a plane of paddedWidth * 2^exponent x paddedHeight *
// 2^exponent samples, seams smoothed. `pixels` is resized.
void renderPlane(const PlaneCode& code, const CodingParams& params, const Samples& base,
                 int exponent, Samples& pixels);

// The same rendering in two parts that two threads may take at once: part 0
// the blocks above a row near the middle of the plane's blocks, part 1 the
// rest. Part 1 waits for part 0 where their seams meet (and above own size
// for the level below the last, which part 0 renders); part 0 never waits,
// so one thread may also run part 0 and then part 1. `pixels` is resized
// here and holds the plane once both parts are done.
class PlaneRender {
public:
    PlaneRender(const PlaneCode& code, const CodingParams& params, const Samples& base,
                int exponent, Samples& pixels);
    ~PlaneRender();
    PlaneRender(const PlaneRender&) = delete;
    PlaneRender& operator=(const PlaneRender&) = delete;
    void part(int k);

private:
    struct State;
    std::unique_ptr<State> state_;
};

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

} // namespace mvx::fif
