// The rendering of a plane's attractor at a power-of-two scale.
#pragma once

#include "document/fif/plane_code.h"
#include "document/fif/sample_pool.h"

#include <memory>

namespace mvx::fif {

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

// The same rendering in two pieces that two threads may take at once:
// part(0) renders the top piece, the blocks above a row near the middle of
// the plane's blocks, and part(1) the bottom piece, the rest. The bottom
// piece waits for the top one where their seams meet (and above own size
// for the level below the last, which part(0) renders); the top piece never
// waits, so one thread may also run part(0) and then part(1). `pixels` is
// resized here and holds the plane once both pieces are done.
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

} // namespace mvx::fif
