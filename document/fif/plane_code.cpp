#include "document/fif/plane_code.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace mvx::fif {

float CodingParams::scaleValue(int index) const {
    if (index <= 0) return 0.0f;
    const int k = (index + 1) / 2;
    const float mag =
        static_cast<float>(k * maxScale32) / (32.0f * static_cast<float>(scaleLevels));
    return (index & 1) ? mag : -mag;
}

IsoSteps isoSteps(int iso, int width, int height, int stride, int step) {
    // Worked out without jumps: the isometry of a block is close to random,
    // and the decoder asks for one per block.
    const int flipA = iso & 1, flipB = (iso >> 1) & 1, swap = (iso >> 2) & 1;
    const int da = step - 2 * step * flipA, db = stride - 2 * stride * flipB;
    return {flipB * (height - 1) * stride + flipA * (width - 1) * step, swap ? db : da,
            swap ? da : db};
}

int offsetBitsFor(int radius) {
    int bits = 0;
    while ((1 << bits) < 2 * radius) ++bits;
    return bits;
}

namespace {

// Sets the n bytes (a power of two) of a block's run of cells to v in whole
// stores of up to eight bytes. std::fill_n becomes a call of memset, which
// costs more than the few bytes a block has: tens of thousands of calls a
// picture.
void fillCells(uint8_t* p, int n, uint8_t v) {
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

// State shared by the writer and the reader while they walk the partition:
// the means already known (for the prediction of the next mean) and the
// block area at every minimum-size cell (for the split context).
// One band at a time: its cells only, so that nothing above the band is
// seen and the bands of a plane can be read independently.
struct Walk {
    const PlaneGeometry& g;
    const CodingParams& p;
    PlaneModels m;
    int y0; // first sample row of the band
    int cellsX, cellsY;
    std::vector<int16_t> mean; // dequantized mean per cell
    std::vector<uint8_t> area; // lw + lh per cell
    int lastScale = 0;
    // Worked out once: a block costs a few dozen cycles, a division as many.
    int paddedWidth, paddedHeight, maxDcValue;
    uint32_t dcReciprocal; // 2^20 / dcStep, rounded up

    Walk(const PlaneGeometry& geometry, const CodingParams& params, int firstRow, int endRow)
        : g(geometry), p(params), y0(firstRow), cellsX(geometry.paddedWidth() >> geometry.minLog2),
          cellsY((endRow - firstRow) >> geometry.minLog2),
          mean(static_cast<size_t>(cellsX) * cellsY, 0),
          area(static_cast<size_t>(cellsX) * cellsY, 0), paddedWidth(geometry.paddedWidth()),
          paddedHeight(geometry.paddedHeight()), maxDcValue(255 / params.dcStep + 1),
          dcReciprocal(((1u << 20) + static_cast<uint32_t>(params.dcStep) - 1) /
                       static_cast<uint32_t>(params.dcStep)) {}

    int predictedDc(int x, int y) const {
        const int cx = x >> g.minLog2, cy = (y - y0) >> g.minLog2;
        int sum = 0, n = 0;
        if (cx > 0) sum += mean[static_cast<size_t>(cy) * cellsX + cx - 1], ++n;
        if (cy > 0) sum += mean[static_cast<size_t>(cy - 1) * cellsX + cx], ++n;
        const int value = n == 0 ? 128 : (n == 2 ? (sum + 1) / 2 : sum);
        // (value + dcStep / 2) / dcStep: exact, as value stays below 2^10.
        return static_cast<int>((static_cast<uint32_t>(value + p.dcStep / 2) * dcReciprocal) >> 20);
    }
    int splitContext(int x, int y, int lw, int lh) const {
        const int cx = x >> g.minLog2, cy = (y - y0) >> g.minLog2;
        int c = 0;
        if (cx > 0 && area[static_cast<size_t>(cy) * cellsX + cx - 1] < lw + lh) ++c;
        if (cy > 0 && area[static_cast<size_t>(cy - 1) * cellsX + cx] < lw + lh) ++c;
        return c;
    }
    void record(int x, int y, int lw, int lh, int dcValue) {
        const int nx = 1 << (lw - g.minLog2), ny = 1 << (lh - g.minLog2);
        const int cx0 = x >> g.minLog2, cy0 = (y - y0) >> g.minLog2;
        for (int cy = cy0; cy < cy0 + ny; ++cy) {
            const size_t row = static_cast<size_t>(cy) * cellsX + cx0;
            std::fill_n(&mean[row], nx, static_cast<int16_t>(dcValue));
            fillCells(&area[row], nx, static_cast<uint8_t>(lw + lh));
        }
    }
    int maxDc() const { return maxDcValue; }
    bool outside(int x, int y) const { return x >= g.width || y >= g.height; }
    int domainsX(int lw) const { return (paddedWidth >> lw) - 1; }
    int domainsY(int lh) const { return (paddedHeight >> lh) - 1; }
    // Whether a node codes its cut, and the cut it may have.
    bool divisible(int lw, int lh) const { return lw != lh || lw > g.minLog2; }
};

// The two halves of a node cut as `cut`.
struct Halves {
    int x1, y1, x2, y2, lw, lh;
};
Halves halvesOf(int x, int y, int lw, int lh, int cut) {
    if (cut == kCutVertical) return {x, y, x + (1 << (lw - 1)), y, lw - 1, lh};
    if (cut == kCutHorizontal) return {x, y, x, y + (1 << (lh - 1)), lw, lh - 1};
    // A rectangle into two squares of its shorter side.
    const int s = std::min(lw, lh);
    return lw > lh ? Halves{x, y, x + (1 << s), y, s, s} : Halves{x, y, x, y + (1 << s), s, s};
}

int longSide(int lw, int lh) {
    return std::max(lw, lh);
}

struct Writer {
    Walk& w;
    RangeEncoder& enc;
    const PlaneCode& code;
    PlaneCosts* costs;
    size_t nextLeaf = 0, nextCut = 0;

    enum Kind { kSplit, kFlat, kMapped };
    // Books what the next bits cost under the kind of choice they code.
    void sink(Kind kind, int lw, int lh) {
        if (!costs) return;
        const int l = longSide(lw, lh), o = orientationOf(lw, lh);
        double(&bits)[kMaxBlockLog2 + 1][3] =
            kind == kSplit ? costs->splitBits
                           : (kind == kFlat ? costs->flatBits : costs->mappedBits);
        int(&count)[kMaxBlockLog2 + 1][3] =
            kind == kSplit ? costs->splits : (kind == kFlat ? costs->flats : costs->mapped);
        enc.costSink = &bits[l][o];
        ++count[l][o];
    }

    void node(int x, int y, int lw, int lh) {
        if (w.outside(x, y)) {
            // Blocks wholly in the padding carry nothing: both sides fill
            // them with the predicted mean.
            w.record(x, y, lw, lh, w.predictedDc(x, y) * w.p.dcStep);
            return;
        }
        const int o = orientationOf(lw, lh), l = longSide(lw, lh);
        if (w.divisible(lw, lh)) {
            const int cut = code.cuts[nextCut++];
            sink(kSplit, lw, lh);
            enc.encode(w.m.split[l][o][w.splitContext(x, y, lw, lh)], cut != kLeaf);
            if (cut != kLeaf) {
                if (o == kSquare) enc.encode(w.m.direction[l], cut == kCutHorizontal);
                const Halves hv = halvesOf(x, y, lw, lh, cut);
                node(hv.x1, hv.y1, hv.lw, hv.lh);
                node(hv.x2, hv.y2, hv.lw, hv.lh);
                return;
            }
        }
        const Leaf& leaf = code.leaves[nextLeaf++];
        sink(leaf.scale ? kMapped : kFlat, lw, lh);
        enc.encodeSigned(w.m.dc[l], leaf.dc - w.predictedDc(x, y));
        w.record(x, y, lw, lh, leaf.dc * w.p.dcStep);
        if (w.domainsX(lw) < 1 || w.domainsY(lh) < 1) return;
        enc.encodeTree(w.m.scale[l][o][w.lastScale != 0], 4, leaf.scale);
        w.lastScale = leaf.scale;
        if (leaf.scale == 0) return;
        // The isometry and the domain offsets, all close to uniform, as one
        // field: isometry bits, then the column and the row offset.
        const int radius = radiusFor(w.p, lw, lh), bits = offsetBitsFor(radius);
        const uint32_t ox = static_cast<uint32_t>(leaf.di - (x >> lw) + radius);
        const uint32_t oy = static_cast<uint32_t>(leaf.dj - (y >> lh) + radius);
        enc.encodeDirect((((uint32_t{leaf.iso} << bits) | ox) << bits) | oy,
                         (o == kSquare ? 3 : 2) + 2 * bits);
    }
};

struct Reader {
    Walk& w;
    RangeDecoder& dec;
    std::vector<Leaf>& leaves;
    size_t maxLeaves;
    bool ok = true;

    void node(int x, int y, int lw, int lh) {
        if (!ok) return;
        if (w.outside(x, y)) {
            const int dc = w.predictedDc(x, y);
            w.record(x, y, lw, lh, dc * w.p.dcStep);
            push(x, y, lw, lh, dc);
            return;
        }
        const int o = orientationOf(lw, lh), l = longSide(lw, lh);
        if (w.divisible(lw, lh) && dec.decode(w.m.split[l][o][w.splitContext(x, y, lw, lh)])) {
            int cut = kCutSquares;
            if (o == kSquare) cut = dec.decode(w.m.direction[l]) ? kCutHorizontal : kCutVertical;
            const Halves hv = halvesOf(x, y, lw, lh, cut);
            node(hv.x1, hv.y1, hv.lw, hv.lh);
            node(hv.x2, hv.y2, hv.lw, hv.lh);
            return;
        }
        const int dc = w.predictedDc(x, y) + dec.decodeSigned(w.m.dc[l]);
        if (dc < 0 || dc > w.maxDc() || dec.overrun()) {
            ok = false;
            return;
        }
        w.record(x, y, lw, lh, dc * w.p.dcStep);
        Leaf* pushed = push(x, y, lw, lh, dc);
        if (pushed == nullptr || w.domainsX(lw) < 1 || w.domainsY(lh) < 1) return;
        const auto scale = static_cast<int>(dec.decodeTree(w.m.scale[l][o][w.lastScale != 0], 4));
        w.lastScale = scale;
        if (scale > 2 * w.p.scaleLevels) {
            ok = false;
            return;
        }
        Leaf& leaf = *pushed;
        leaf.scale = static_cast<uint8_t>(scale);
        if (scale == 0) return;
        const int radius = radiusFor(w.p, lw, lh), bits = offsetBitsFor(radius);
        const uint32_t field = dec.decodeDirect((o == kSquare ? 3 : 2) + 2 * bits);
        const uint32_t mask = (1u << bits) - 1;
        leaf.iso = static_cast<uint8_t>(field >> (2 * bits));
        const int di = static_cast<int>((field >> bits) & mask) - radius + (x >> lw);
        const int dj = static_cast<int>(field & mask) - radius + (y >> lh);
        if (di < 0 || dj < 0 || di >= w.domainsX(lw) || dj >= w.domainsY(lh) ||
            di - (x >> lw) >= radius || dj - (y >> lh) >= radius) {
            ok = false;
            return;
        }
        leaf.di = static_cast<int16_t>(di);
        leaf.dj = static_cast<int16_t>(dj);
    }

    Leaf* push(int x, int y, int lw, int lh, int dc) {
        if (leaves.size() >= maxLeaves) {
            ok = false;
            return nullptr;
        }
        Leaf leaf;
        leaf.x = static_cast<uint16_t>(x);
        leaf.y = static_cast<uint16_t>(y);
        leaf.lw = static_cast<uint8_t>(lw);
        leaf.lh = static_cast<uint8_t>(lh);
        leaf.dc = static_cast<int16_t>(dc);
        leaves.push_back(leaf);
        return &leaves.back();
    }
};

} // namespace

std::vector<std::vector<uint8_t>> writePlane(const PlaneCode& code, const CodingParams& params,
                                             int bands, PlaneCosts* costs) {
    const PlaneGeometry& g = code.geometry;
    const int b = 1 << g.maxLog2, m = g.maxLog2, rows = g.paddedHeight() >> m;
    std::vector<std::vector<uint8_t>> out;
    size_t nextLeaf = 0, nextCut = 0;
    for (int band = 0; band < bands; ++band) {
        const int y0 = bandFirstRow(band, bands, rows) << m;
        const int y1 = bandFirstRow(band + 1, bands, rows) << m;
        RangeEncoder enc;
        Walk walk(g, params, y0, y1);
        Writer wr{walk, enc, code, costs, nextLeaf, nextCut};
        for (int y = y0; y < y1; y += b)
            for (int x = 0; x < g.paddedWidth(); x += b) wr.node(x, y, m, m);
        enc.costSink = nullptr;
        nextLeaf = wr.nextLeaf;
        nextCut = wr.nextCut;
        out.push_back(enc.finish());
    }
    return out;
}

bool readBand(std::span<const uint8_t> data, const PlaneGeometry& g, const CodingParams& params,
              int band, int bands, size_t maxLeaves, std::vector<Leaf>& leaves) {
    const int b = 1 << g.maxLog2, m = g.maxLog2, rows = g.paddedHeight() >> m;
    const int y0 = bandFirstRow(band, bands, rows) << m;
    const int y1 = bandFirstRow(band + 1, bands, rows) << m;
    RangeDecoder dec(data);
    Walk walk(g, params, y0, y1);
    leaves.clear();
    // A leaf takes about 20 coded bits; growth beyond one per 16 is rare.
    leaves.reserve(std::min(maxLeaves, data.size() / 2 + 16));
    Reader rd{walk, dec, leaves, maxLeaves};
    for (int y = y0; y < y1 && rd.ok; y += b)
        for (int x = 0; x < g.paddedWidth() && rd.ok; x += b) rd.node(x, y, m, m);
    return rd.ok && !dec.overrun();
}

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
        if (leaf.scale == 0 || nx * ny < 2) continue;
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
float coarsePass(const CoarseMaps& m, int w, std::vector<float>& domain, Samples& px) {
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
            const float value = std::clamp(s * d[i - first] + offset, 0.0f, 255.0f);
            float& o = img[m.out[i]];
            change = std::max(change, std::fabs(value - o));
            o = value;
        }
        k = last;
    }
    return change;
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
void refinePass(std::span<const Leaf> leaves, const CodingParams& params, int e,
                const Samples& half, Canvas& c) {
    const int hw = c.width / 2;
    const Contrasts contrasts(params);
    for (const Leaf& leaf : leaves) {
        const int nx = scaled(1 << leaf.lw, e), ny = scaled(1 << leaf.lh, e);
        float* out = &c.px[static_cast<size_t>(scaled(leaf.y, e)) * c.width + scaled(leaf.x, e)];
        const auto mean = static_cast<float>(leaf.dc * params.dcStep);
        if (leaf.scale == 0) {
            for (int v = 0; v < ny; ++v, out += c.width) std::fill_n(out, nx, mean);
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
        if (st.du == 1 && nx >= 4) {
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
          heightAt_(widthAt_.size()), threshold_(2.0f * static_cast<float>(params.dcStep) + 10.0f) {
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
        refinePass(code.leaves, params, e, *src, c);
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
    // The parts meet at `splitRow` (a row of the largest blocks, in samples
    // at own size): leaves before `splitLeaf` lie above it.
    int splitRow;
    size_t splitLeaf;
    Seams seams;
    // Above own size, the level below the last, which part 0 renders.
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

    // Part k's leaves.
    std::span<const Leaf> leaves(int k) const {
        const std::span<const Leaf> all(code.leaves);
        return k == 0 ? all.first(splitLeaf) : all.subspan(splitLeaf);
    }

    // Part k's samples before smoothing: its blocks mapped from the level
    // below, or at half size the attractor copied.
    void render(int k) {
        if (e < 0) {
            const size_t split = static_cast<size_t>(scaled(splitRow, e)) * canvas.width;
            const auto from = base.begin() + static_cast<ptrdiff_t>(k == 0 ? 0 : split);
            const auto to = k == 0 ? base.begin() + static_cast<ptrdiff_t>(split) : base.end();
            std::copy(from, to, canvas.px.begin() + (from - base.begin()));
            return;
        }
        refinePass(leaves(k), params, e, e == 0 ? base : below, canvas);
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
        // However part 0 ends (a level may fail to allocate), part 1 is not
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
    // The seams on the split reach into part 0's rows, whose vertical seams
    // come first; no other filter of either part touches what they touch.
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

namespace {

struct Pool {
    // Kept buffers and the bytes they hold. A decode takes at most a few
    // at once; beyond the bound buffers are freed as if there were no pool.
    static constexpr size_t kMaxBuffers = 8;
    static constexpr size_t kMaxBytes = size_t{48} << 20;
    std::mutex lock;
    std::vector<Samples> kept;
    size_t bytes = 0;
    // Room for every buffer kept, so that handing one back never allocates.
    Pool() { kept.reserve(kMaxBuffers); }
};

Pool& pool() {
    // Never destroyed: a decode on a worker may outlive static destructors.
    static Pool* p = new Pool;
    return *p;
}

} // namespace

void SamplePool::renew(Samples& buffer, size_t n) {
    give(std::move(buffer));
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> hold(p.lock);
        // The smallest kept buffer that holds n samples.
        auto best = p.kept.end();
        for (auto it = p.kept.begin(); it != p.kept.end(); ++it)
            if (it->capacity() >= n && (best == p.kept.end() || it->capacity() < best->capacity()))
                best = it;
        if (best != p.kept.end()) {
            p.bytes -= best->capacity() * sizeof(float);
            buffer = std::move(*best);
            p.kept.erase(best);
        }
    }
    buffer.resize(n);
}

void SamplePool::give(Samples&& buffer) noexcept {
    Samples gone = std::move(buffer); // freed on return unless kept
    const size_t size = gone.capacity() * sizeof(float);
    if (size == 0) return;
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.kept.size() >= Pool::kMaxBuffers || p.bytes + size > Pool::kMaxBytes) return;
    p.bytes += size;
    p.kept.push_back(std::move(gone));
}

} // namespace mvx::fif
