#include "document/fif/plane_code.h"

#include <algorithm>
#include <cstring>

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

} // namespace mvx::fif
