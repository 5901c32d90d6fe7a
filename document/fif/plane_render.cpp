#include "document/fif/plane_render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace mvx::fif {

namespace {

// Scale factor 2^e applied to a plane coordinate.
int scaled(int v, int e) {
    return e >= 0 ? v << e : v >> -e;
}

struct Canvas {
    int width, height;
    Samples& px;
};

// The contrast of every index a block may carry, worked out once per pass.
struct Contrasts {
    float value[16];
    explicit Contrasts(const CodingParams& p) {
        for (int i = 0; i < 16; ++i) value[i] = p.scaleValue(i);
    }
};

// The mapped blocks at the coarsest scale, flattened so that a pass is one
// run over their samples: for every output sample, in block order, where it
// lies and the top-left sample of the 2 x 2 square of the image that its
// domain sample averages (in the order of the block's isometry); for every
// block, where its samples end and its map. At this scale the blocks are
// a few samples each, and a loop per block and row would cost more than
// the arithmetic.
struct CoarseMaps {
    std::vector<uint32_t> out, square;
    // The residual of every output sample, when some block has one.
    std::vector<float> add;
    std::vector<uint32_t> end;
    // The contrast, the mean and one over the sample count (a power of two,
    // so that multiplying by it is dividing exactly) of every block.
    std::vector<float> scale, mean, inverseCount;
};

// Fills every block of the image at the coarsest scale (2^-minLog2, `w`
// samples wide) with its mean, the start of the iteration, and lists the
// mapped ones. A block of one sample there has a domain of one averaged
// sample, which is its own mean: such blocks are flat.
CoarseMaps coarseMaps(const PlaneCode& code, const CodingParams& params, int w, Samples& px) {
    const int m = code.geometry.minLog2;
    size_t samples = 0, blocks = 0;
    for (const Leaf& leaf : code.leaves)
        if (leaf.scale != 0 && leaf.lw + leaf.lh > 2 * m) {
            samples += size_t{1} << (leaf.lw + leaf.lh - 2 * m);
            ++blocks;
        }
    CoarseMaps maps;
    maps.out.resize(samples);
    maps.square.resize(samples);
    if (!code.coefficients.empty()) maps.add.assign(samples, 0.0f);
    std::vector<float> residual;
    maps.end.resize(blocks);
    maps.scale.resize(blocks);
    maps.mean.resize(blocks);
    maps.inverseCount.resize(blocks);
    const Contrasts contrasts(params);
    size_t k = 0, b = 0;
    for (const Leaf& leaf : code.leaves) {
        const int nx = 1 << (leaf.lw - m), ny = 1 << (leaf.lh - m);
        const size_t out = static_cast<size_t>(leaf.y >> m) * w + (leaf.x >> m);
        const auto mean = static_cast<float>(leaf.dc * params.dcStep);
        for (int v = 0; v < ny; ++v) std::fill_n(&px[out + static_cast<size_t>(v) * w], nx, mean);
        // A block of one sample here has no residual: every cosine's mean
        // over the block is zero.
        const bool residue = leaf.coefficients != 0 && nx * ny >= 2;
        if (residue) {
            residual.assign(static_cast<size_t>(nx) * ny, 0.0f);
            addResidual(leaf, &code.coefficients[leaf.firstCoefficient], params.residualStep, -m,
                        residual.data());
        }
        if (leaf.scale == 0 && residue) {
            // A flat block with a residual is fixed: filled once.
            for (int v = 0; v < ny; ++v)
                for (int u = 0; u < nx; ++u)
                    px[out + static_cast<size_t>(v) * w + u] =
                        std::clamp(mean + residual[static_cast<size_t>(v) * nx + u], 0.0f, 255.0f);
        }
        if (leaf.scale == 0 || nx * ny < 2) continue;
        if (residue)
            std::copy(residual.begin(), residual.end(),
                      maps.add.begin() + static_cast<ptrdiff_t>(k));
        const auto dom = static_cast<ptrdiff_t>(static_cast<size_t>(leaf.dj) * ny * w +
                                                static_cast<size_t>(leaf.di) * nx);
        const IsoSteps st = isoSteps(leaf.iso, nx, ny, 2 * w, 2);
        for (int v = 0; v < ny; ++v)
            for (int u = 0; u < nx; ++u, ++k) {
                maps.out[k] = static_cast<uint32_t>(out + static_cast<size_t>(v) * w + u);
                maps.square[k] = static_cast<uint32_t>(dom + st.start + u * st.du + v * st.dv);
            }
        maps.end[b] = static_cast<uint32_t>(k);
        maps.scale[b] = contrasts.value[leaf.scale];
        maps.mean[b] = mean;
        maps.inverseCount[b] = 1.0f / static_cast<float>(nx * ny);
        ++b;
    }
    return maps;
}

// One pass of the maps at the coarsest scale, block after block in place
// (Gauss-Seidel): a block reads its domain as the blocks before it in this
// pass left the image, which converges in fewer passes than reading the
// image as the pass found it. A block's domain is read whole before the
// block is written (`domain`, scratch), as it may overlap the block.
// Returns the largest change of a sample.
template <bool kResiduals>
float coarsePassOf(const CoarseMaps& m, int w, std::vector<float>& domain, Samples& px) {
    float change = 0.0f;
    size_t k = 0;
    float* d = domain.data();
    float* img = px.data();
    for (size_t b = 0; b < m.end.size(); ++b) {
        const size_t first = k, last = m.end[b];
        float sum = 0.0f;
        for (size_t i = first; i < last; ++i) {
            const float* q = img + m.square[i];
            const float v = 0.25f * (q[0] + q[1] + q[w] + q[w + 1]);
            d[i - first] = v;
            sum += v;
        }
        const float s = m.scale[b];
        const float offset = m.mean[b] - (s * sum) * m.inverseCount[b];
        for (size_t i = first; i < last; ++i) {
            float value = s * d[i - first] + offset;
            if constexpr (kResiduals) value += m.add[i];
            value = std::clamp(value, 0.0f, 255.0f);
            float& o = img[m.out[i]];
            change = std::max(change, std::fabs(value - o));
            o = value;
        }
        k = last;
    }
    return change;
}

// The pass without residuals where no block has one, as in most decodes of
// older files: the additions would cost a tenth of the pass.
float coarsePass(const CoarseMaps& m, int w, std::vector<float>& domain, Samples& px) {
    return m.add.empty() ? coarsePassOf<false>(m, w, domain, px)
                         : coarsePassOf<true>(m, w, domain, px);
}

// The sum of an nx x ny block of samples. Rows of four or more (always a
// multiple of four) are summed in four running sums, which the compiler
// keeps in one vector: a single sum makes every addition wait for the one
// before it.
float blockSum(const float* p, int nx, int ny, size_t stride) {
    float sum = 0.0f;
    if (nx < 4) {
        for (int v = 0; v < ny; ++v, p += stride)
            for (int u = 0; u < nx; ++u) sum += p[u];
        return sum;
    }
    float lanes[4] = {};
    for (int v = 0; v < ny; ++v, p += stride)
        for (int u = 0; u < nx; u += 4)
            for (int k = 0; k < 4; ++k) lanes[k] += p[u + k];
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// The maps applied once at scale e to `half`, the attractor at scale e - 1,
// flat blocks filled with their means. The attractor at e averaged down
// 2 x 2 is the attractor at e - 1 (block averaging commutes with the maps),
// so this one pass gives the attractor at e: no iterations are needed above
// the coarsest scale. Most blocks are a few samples wide here, so the work
// around each block (its steps, its contrast) counts as much as its samples.
void refinePass(std::span<const Leaf> leaves, const Coefficient* coefficients,
                const CodingParams& params, int e, const Samples& half, Canvas& c) {
    const int hw = c.width / 2;
    const Contrasts contrasts(params);
    std::vector<float> residual;
    for (const Leaf& leaf : leaves) {
        const int nx = scaled(1 << leaf.lw, e), ny = scaled(1 << leaf.lh, e);
        float* out = &c.px[static_cast<size_t>(scaled(leaf.y, e)) * c.width + scaled(leaf.x, e)];
        const auto mean = static_cast<float>(leaf.dc * params.dcStep);
        if (leaf.coefficients != 0) {
            residual.assign(static_cast<size_t>(nx) * ny, 0.0f);
            addResidual(leaf, coefficients + leaf.firstCoefficient, params.residualStep, e,
                        residual.data());
        }
        const float* r = residual.data();
        if (leaf.scale == 0) {
            if (leaf.coefficients == 0) {
                for (int v = 0; v < ny; ++v, out += c.width) std::fill_n(out, nx, mean);
            } else {
                for (int v = 0; v < ny; ++v, out += c.width, r += nx)
                    for (int u = 0; u < nx; ++u) out[u] = std::clamp(mean + r[u], 0.0f, 255.0f);
            }
            continue;
        }
        const float* dom = &half[static_cast<size_t>(leaf.dj) * ny / 2 * hw +
                                 static_cast<size_t>(leaf.di) * nx / 2];
        const float sum = blockSum(dom, nx, ny, static_cast<size_t>(hw));
        const float s = contrasts.value[leaf.scale];
        // Dividing by the block's area, a power of two, is exact as a product.
        const float offset = mean - (s * sum) * (1.0f / static_cast<float>(nx * ny));
        const IsoSteps st = isoSteps(leaf.iso, nx, ny, hw, 1);
        const float* src = dom + st.start;
        if (leaf.coefficients != 0) {
            for (int v = 0; v < ny; ++v, out += c.width, src += st.dv, r += nx)
                for (int u = 0; u < nx; ++u)
                    out[u] = std::clamp(s * src[u * st.du] + offset + r[u], 0.0f, 255.0f);
        } else if (st.du == 1 && nx >= 4) {
            for (int v = 0; v < ny; ++v, out += c.width, src += st.dv)
                for (int u = 0; u < nx; ++u) out[u] = std::clamp(s * src[u] + offset, 0.0f, 255.0f);
        } else {
            for (int v = 0; v < ny; ++v, out += c.width, src += st.dv)
                for (int u = 0; u < nx; ++u)
                    out[u] = std::clamp(s * src[u * st.du] + offset, 0.0f, 255.0f);
        }
    }
}

// Smooths the steps that the block partition leaves where neighbouring
// blocks meet, sparing steps large enough to be edges of the picture. The
// seams are found from the blocks' left and top edges. Filters of one
// direction never overlap (each reaches at most half a block into it), so
// only the order of the directions matters: a horizontal seam is smoothed
// after the vertical seams of the rows it reaches. Each step takes a run of
// leaves: first mark them (their sizes at every cell), then their vertical
// seams, then their horizontal ones.
class Seams {
public:
    Seams(const PlaneCode& code, const CodingParams& params, int e, Canvas& c)
        : m_(code.geometry.minLog2), e_(e), cell_(scaled(1 << m_, e)), cellsX_(c.width / cell_),
          c_(c), widthAt_(static_cast<size_t>(cellsX_) * (c.height / cell_)),
          heightAt_(widthAt_.size()), threshold_(params.seamThreshold) {
        // Tap j of a filter of `taps` moves (taps - j) / (2 taps + 2) of the step.
        for (int taps = 1; taps <= 3; ++taps)
            for (int j = 0; j < taps; ++j)
                weights_[taps][j] = static_cast<float>(taps - j) / static_cast<float>(2 * taps + 2);
    }

    // Width and height (at this scale, capped) of each leaf's block at
    // every cell it covers.
    void mark(std::span<const Leaf> leaves) {
        for (const Leaf& leaf : leaves) {
            const int nx = 1 << (leaf.lw - m_), ny = 1 << (leaf.lh - m_);
            const auto bw = static_cast<uint8_t>(std::min(scaled(1 << leaf.lw, e_), 255));
            const auto bh = static_cast<uint8_t>(std::min(scaled(1 << leaf.lh, e_), 255));
            size_t k = static_cast<size_t>(leaf.y >> m_) * cellsX_ + (leaf.x >> m_);
            for (int cy = 0; cy < ny; ++cy, k += static_cast<size_t>(cellsX_)) {
                fillCells(&widthAt_[k], nx, bw);
                fillCells(&heightAt_[k], nx, bh);
            }
        }
    }

    // The seams at the left of the leaves (and of their left neighbours,
    // marked before).
    void vertical(std::span<const Leaf> leaves) {
        for (const Leaf& leaf : leaves) {
            const int cx = leaf.x >> m_;
            if (cx == 0) continue;
            const int cy0 = leaf.y >> m_, ny = 1 << (leaf.lh - m_);
            const int own = std::min(scaled(1 << leaf.lw, e_), 255);
            for (int cy = cy0; cy < cy0 + ny; ++cy) {
                const int taps = tapsFor(own, widthAt_[static_cast<size_t>(cy) * cellsX_ + cx - 1]);
                if (taps < 1) continue;
                float* p = &c_.px[static_cast<size_t>(cy * cell_) * c_.width + cx * cell_];
                for (int y = 0; y < cell_; ++y, p += c_.width) filter(p, 1, taps);
            }
        }
    }

    // The seams at the top of the leaves whose top row is `row` (atRow) or
    // is not (all leaves for row -1), once the rows above them have their
    // vertical seams smoothed.
    void horizontal(std::span<const Leaf> leaves, int row = -1, bool atRow = false) {
        const auto width = static_cast<ptrdiff_t>(c_.width);
        for (const Leaf& leaf : leaves) {
            const int cy = leaf.y >> m_;
            if (cy == 0 || (leaf.y == row) != atRow) continue;
            const int cx0 = leaf.x >> m_, nx = 1 << (leaf.lw - m_);
            const int own = std::min(scaled(1 << leaf.lh, e_), 255);
            for (int cx = cx0; cx < cx0 + nx; ++cx) {
                const int taps =
                    tapsFor(own, heightAt_[static_cast<size_t>(cy - 1) * cellsX_ + cx]);
                if (taps < 1) continue;
                float* p = &c_.px[static_cast<size_t>(cy * cell_) * c_.width + cx * cell_];
                for (int x = 0; x < cell_; ++x) filter(p + x, width, taps);
            }
        }
    }

private:
    static int tapsFor(int a, int b) { return std::min({a / 2, b / 2, 3}); }

    // p points at the first sample after the seam; p[-stride] is before it.
    // Whether a step is smoothed depends on the picture, so it is decided by
    // a mask rather than a jump, which would be mispredicted half the time.
    void filter(float* p, ptrdiff_t stride, int taps) const {
        const float step = p[0] - p[-stride];
        const float delta = std::fabs(step) < threshold_ ? step : 0.0f;
        for (int j = 0; j < taps; ++j) {
            const float w = delta * weights_[taps][j];
            p[-(j + 1) * stride] += w;
            p[j * stride] -= w;
        }
    }

    int m_, e_, cell_, cellsX_;
    Canvas& c_;
    std::vector<uint8_t> widthAt_, heightAt_;
    float threshold_;
    float weights_[4][3] = {};
};

} // namespace

namespace {

// From `from`, the attractor at scale 2^(e0 - 1), applies the maps once at
// each scale 2^e0 .. 2^to, leaving the attractor at 2^to in `out` (which may
// be `from`, and must be when there is no scale to apply). Buffers come
// from and go back to the pool.
void refineUp(const PlaneCode& code, const CodingParams& params, int e0, int to,
              const Samples& from, Samples& out) {
    const PlaneGeometry& g = code.geometry;
    Samples levels[2];
    const Samples* src = &from;
    for (int e = e0, k = 0; e <= to; ++e, k ^= 1) {
        const int w = scaled(g.paddedWidth(), e), h = scaled(g.paddedHeight(), e);
        // The level before last is no longer read.
        SamplePool::renew(levels[k], static_cast<size_t>(w) * h);
        Canvas c{w, h, levels[k]};
        refinePass(code.leaves, code.coefficients.data(), params, e, *src, c);
        src = &levels[k];
    }
    if (src == &from) return;
    // The last level becomes `out`; what `out` held and the other level go
    // back to the pool.
    out.swap(src == &levels[0] ? levels[0] : levels[1]);
    for (Samples& level : levels) SamplePool::give(std::move(level));
}

} // namespace

void baseAttractor(const PlaneCode& code, const CodingParams& params, Samples& out) {
    const PlaneGeometry& g = code.geometry;
    // At the coarsest scale the smallest blocks are single samples and a
    // pass is cheapest. Starting from the block means, a few passes converge;
    // the iteration stops once no sample moves by a quarter of a grey level
    // (on the test photographs a stricter bound changes the PSNR by less
    // than 0.001 dB and costs one or two more passes).
    const int coarse = -g.minLog2;
    const int w = scaled(g.paddedWidth(), coarse), h = scaled(g.paddedHeight(), coarse);
    SamplePool::renew(out, static_cast<size_t>(w) * h);
    const CoarseMaps maps = coarseMaps(code, params, w, out);
    // The largest block at this scale.
    std::vector<float> domain(static_cast<size_t>(1) << (2 * (g.maxLog2 - g.minLog2)));
    for (int i = 0; i < 40 && !maps.end.empty(); ++i)
        if (coarsePass(maps, w, domain, out) < 0.25f) break;
    refineUp(code, params, coarse + 1, kBaseExponent, out, out);
}

struct PlaneRender::State {
    const PlaneCode& code;
    const CodingParams& params;
    const Samples& base;
    int e;
    Canvas canvas;
    // The pieces meet at `splitRow` (a row of the largest blocks, in samples
    // at own size): leaves before `splitLeaf` lie above it.
    int splitRow;
    size_t splitLeaf;
    Seams seams;
    // Above own size, the level below the last, which part(0) renders.
    Samples below;
    std::atomic<bool> belowReady, topSmoothed{false};

    State(const PlaneCode& c, const CodingParams& p, const Samples& b, int exponent,
          Samples& pixels)
        : code(c), params(p), base(b),
          e(exponent), canvas{scaled(c.geometry.paddedWidth(), exponent),
                              scaled(c.geometry.paddedHeight(), exponent), pixels},
          splitRow(splitRowOf(c)),
          splitLeaf(static_cast<size_t>(
              std::partition_point(c.leaves.begin(), c.leaves.end(),
                                   [row = splitRow](const Leaf& l) { return l.y < row; }) -
              c.leaves.begin())),
          seams(c, p, exponent, canvas), belowReady(exponent <= 0) {}

    // The row of largest blocks that holds the middle leaf: the leaves come
    // in rows of largest blocks from the top, so this about halves the work.
    static int splitRowOf(const PlaneCode& c) {
        if (c.leaves.empty()) return 0;
        const int m = c.geometry.maxLog2;
        return (c.leaves[c.leaves.size() / 2].y >> m) << m;
    }

    // The leaves of part(k).
    std::span<const Leaf> leaves(int k) const {
        const std::span<const Leaf> all(code.leaves);
        return k == 0 ? all.first(splitLeaf) : all.subspan(splitLeaf);
    }

    // The samples of part(k) before smoothing: its blocks mapped from the
    // level below, or at half size the attractor copied.
    void render(int k) {
        if (e < 0) {
            const size_t split = static_cast<size_t>(scaled(splitRow, e)) * canvas.width;
            const auto from = base.begin() + static_cast<ptrdiff_t>(k == 0 ? 0 : split);
            const auto to = k == 0 ? base.begin() + static_cast<ptrdiff_t>(split) : base.end();
            std::copy(from, to, canvas.px.begin() + (from - base.begin()));
            return;
        }
        refinePass(leaves(k), code.coefficients.data(), params, e, e == 0 ? base : below, canvas);
    }
};

PlaneRender::PlaneRender(const PlaneCode& code, const CodingParams& params, const Samples& base,
                         int exponent, Samples& pixels) {
    const PlaneGeometry& g = code.geometry;
    SamplePool::renew(pixels, static_cast<size_t>(scaled(g.paddedWidth(), exponent)) *
                                  scaled(g.paddedHeight(), exponent));
    state_ = std::make_unique<State>(code, params, base, exponent, pixels);
}

PlaneRender::~PlaneRender() {
    SamplePool::give(std::move(state_->below));
}

void PlaneRender::part(int k) {
    State& s = *state_;
    const std::span<const Leaf> leaves = s.leaves(k);
    const auto wait = [](const std::atomic<bool>& flag) {
        while (!flag.load(std::memory_order_acquire)) std::this_thread::yield();
    };
    if (k == 0) {
        // However part(0) ends (a level may fail to allocate), part(1) is not
        // left waiting.
        struct Release {
            State& s;
            ~Release() {
                s.belowReady.store(true, std::memory_order_release);
                s.topSmoothed.store(true, std::memory_order_release);
            }
        } release{s};
        if (s.e > 0) {
            refineUp(s.code, s.params, kBaseExponent + 1, s.e - 1, s.base, s.below);
            s.belowReady.store(true, std::memory_order_release);
        }
        s.render(0);
        s.seams.mark(leaves);
        s.seams.vertical(leaves);
        s.topSmoothed.store(true, std::memory_order_release);
        s.seams.horizontal(leaves);
        return;
    }
    wait(s.belowReady);
    s.render(1);
    s.seams.mark(leaves);
    s.seams.vertical(leaves);
    // The seams on the split reach into the top piece's rows, whose vertical
    // seams come first; no other filter of either piece touches what they
    // touch.
    s.seams.horizontal(leaves, s.splitRow, false);
    wait(s.topSmoothed);
    s.seams.horizontal(leaves, s.splitRow, true);
}

void renderPlane(const PlaneCode& code, const CodingParams& params, const Samples& base,
                 int exponent, Samples& pixels) {
    PlaneRender render(code, params, base, exponent, pixels);
    render.part(0);
    render.part(1);
}

} // namespace mvx::fif
