#include "document/fif/plane_code.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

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

const ScanOrder& scanOrder(int lw, int lh) {
    // Built once for every shape: the orders are small and asked for per block.
    static const auto orders = [] {
        std::vector<ScanOrder> all((kMaxBlockLog2 + 1) * (kMaxBlockLog2 + 1));
        for (int a = kMinBlockLog2; a <= kMaxBlockLog2; ++a)
            for (int b = std::max(kMinBlockLog2, a - 1); b <= std::min(kMaxBlockLog2, a + 1); ++b) {
                const int w = 1 << a, h = 1 << b;
                std::vector<std::pair<int, int>> at; // (key, v * w + u)
                for (int v = 0; v < h; ++v)
                    for (int u = 0; u < w; ++u) at.emplace_back(u * h + v * w, v * w + u);
                std::sort(at.begin(), at.end());
                ScanOrder& o = all[static_cast<size_t>(a) * (kMaxBlockLog2 + 1) + b];
                for (const auto& [key, i] : at) {
                    o.u.push_back(static_cast<uint8_t>(i % w));
                    o.v.push_back(static_cast<uint8_t>(i / w));
                    o.band.push_back(static_cast<uint8_t>(bandOf(i % w, i / w)));
                }
            }
        return all;
    }();
    return orders[static_cast<size_t>(lw) * (kMaxBlockLog2 + 1) + lh];
}

namespace {

constexpr int kLowestExponent = -kMaxBlockLog2, kHighestExponent = 3;

struct BasisTable {
    std::once_flag made;
    std::vector<float> value;
    // Set once made: looked at first, as every block with a residual asks
    // for two tables and call_once costs a call each time.
    std::atomic<const float*> ready{nullptr};
};

BasisTable& basisTable(int log2n, int e) {
    static BasisTable tables[kMaxBlockLog2 + 1][kHighestExponent - kLowestExponent + 1];
    return tables[log2n][e - kLowestExponent];
}

} // namespace

const float* residualBasis(int log2n, int e) {
    BasisTable& t = basisTable(log2n, e);
    if (const float* made = t.ready.load(std::memory_order_acquire)) return made;
    // Made on first use: the tables of large blocks at high zoom are large
    // and most decodes never need them.
    std::call_once(t.made, [&] {
        const int n = 1 << log2n, samples = 1 << (log2n + e);
        const double h = std::ldexp(1.0, -e), pi = std::acos(-1.0);
        t.value.resize(static_cast<size_t>(n) * samples);
        for (int k = 0; k < n; ++k) {
            const double alpha = std::sqrt((k == 0 ? 1.0 : 2.0) / n), w = pi * k / n;
            // The mean of cos(w x) over a sample of width h, over its mean
            // over a pixel.
            const auto sinc = [](double a) { return a == 0 ? 1.0 : std::sin(a) / a; };
            const double gain = sinc(w * h / 2) / sinc(w / 2);
            for (int i = 0; i < samples; ++i)
                t.value[static_cast<size_t>(k) * samples + i] =
                    static_cast<float>(alpha * gain * std::cos(w * (i + 0.5) * h));
        }
        t.ready.store(t.value.data(), std::memory_order_release);
    });
    return t.value.data();
}

void addResidual(const Leaf& leaf, const Coefficient* coefficients, float step, int e, float* out) {
    const int nx = 1 << (leaf.lw + e), ny = 1 << (leaf.lh + e);
    const float* bu = residualBasis(leaf.lw, e);
    const float* bv = residualBasis(leaf.lh, e);
    const Coefficient* const end = coefficients + leaf.coefficients;
    uint64_t rowsUsed = 0;
    int used = 0;
    for (const Coefficient* c = coefficients; c != end; ++c) {
        const uint64_t bit = uint64_t{1} << c->v;
        used += (rowsUsed & bit) == 0;
        rowsUsed |= bit;
    }
    if (used == leaf.coefficients) {
        // A coefficient a row of frequencies: each cosine added over the block.
        for (const Coefficient* c = coefficients; c != end; ++c) {
            const float a = static_cast<float>(c->level) * step;
            const float* cu = bu + static_cast<size_t>(c->u) * nx;
            const float* cv = bv + static_cast<size_t>(c->v) * ny;
            float* row = out;
            for (int j = 0; j < ny; ++j, row += nx) {
                const float f = a * cv[j];
                for (int i = 0; i < nx; ++i) row[i] += f * cu[i];
            }
        }
        return;
    }
    // Otherwise first across, a row of samples for each vertical frequency
    // used, then down: no block costs more than its rows of frequencies per
    // sample, whatever a file holds.
    thread_local std::vector<float> across;
    across.resize(static_cast<size_t>(1 << leaf.lh) * nx);
    uint64_t started = 0;
    for (const Coefficient* c = coefficients; c != end; ++c) {
        const float a = static_cast<float>(c->level) * step;
        const float* cu = bu + static_cast<size_t>(c->u) * nx;
        float* t = &across[static_cast<size_t>(c->v) * nx];
        const uint64_t bit = uint64_t{1} << c->v;
        if ((started & bit) == 0) {
            for (int i = 0; i < nx; ++i) t[i] = a * cu[i];
            started |= bit;
        } else {
            for (int i = 0; i < nx; ++i) t[i] += a * cu[i];
        }
    }
    for (uint64_t rows = rowsUsed; rows != 0; rows &= rows - 1) {
        const int v = __builtin_ctzll(rows);
        const float* t = &across[static_cast<size_t>(v) * nx];
        const float* cv = bv + static_cast<size_t>(v) * ny;
        float* row = out;
        for (int j = 0; j < ny; ++j, row += nx) {
            const float f = cv[j];
            for (int i = 0; i < nx; ++i) row[i] += f * t[i];
        }
    }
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
    std::vector<int16_t> mean;     // dequantized mean per cell
    std::vector<uint8_t> area;     // lw + lh per cell
    std::vector<uint8_t> residual; // 1 where the block carries a residual
    int lastScale = 0;
    // The non-zero coefficients of the residual being coded: where
    // nonZero[v * 64 + u] equals `stamp`, so that nothing is cleared
    // between blocks.
    std::vector<uint32_t> nonZero;
    uint32_t stamp = 0;
    // Worked out once: a block costs a few dozen cycles, a division as many.
    int paddedWidth, paddedHeight, maxDcValue;
    uint32_t dcReciprocal; // 2^20 / dcStep, rounded up

    Walk(const PlaneGeometry& geometry, const CodingParams& params, int firstRow, int endRow)
        : g(geometry), p(params), y0(firstRow), cellsX(geometry.paddedWidth() >> geometry.minLog2),
          cellsY((endRow - firstRow) >> geometry.minLog2),
          mean(static_cast<size_t>(cellsX) * cellsY, 0),
          area(static_cast<size_t>(cellsX) * cellsY, 0),
          residual(params.residuals ? static_cast<size_t>(cellsX) * cellsY : 0, 0),
          nonZero(params.residuals ? 64 * 64 : 0, 0), paddedWidth(geometry.paddedWidth()),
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
    // How many of the blocks left of and above (x, y) carry a residual.
    int residualContext(int x, int y) const {
        const int cx = x >> g.minLog2, cy = (y - y0) >> g.minLog2;
        return (cx > 0 ? residual[static_cast<size_t>(cy) * cellsX + cx - 1] : 0) +
               (cy > 0 ? residual[static_cast<size_t>(cy - 1) * cellsX + cx] : 0);
    }
    void recordResidual(int x, int y, int lw, int lh) {
        const int nx = 1 << (lw - g.minLog2), ny = 1 << (lh - g.minLog2);
        const int cx0 = x >> g.minLog2, cy0 = (y - y0) >> g.minLog2;
        for (int cy = cy0; cy < cy0 + ny; ++cy)
            fillCells(&residual[static_cast<size_t>(cy) * cellsX + cx0], nx, 1);
    }
    // Context of the coefficient at (u, v): its non-zero neighbours at
    // (u - 1, v) and (u, v - 1), which come before it in the scan.
    int coefficientContext(int u, int v) const {
        return (u > 0 && nonZero[static_cast<size_t>(v) * 64 + u - 1] == stamp) +
               (v > 0 && nonZero[static_cast<size_t>(v - 1) * 64 + u] == stamp);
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
        if (w.domainsX(lw) >= 1 && w.domainsY(lh) >= 1) map(leaf, x, y, lw, lh);
        if (w.p.residuals) residual(leaf, x, y, lw, lh);
    }

    void map(const Leaf& leaf, int x, int y, int lw, int lh) {
        const int o = orientationOf(lw, lh), l = longSide(lw, lh);
        enc.encodeTree(w.m.scale[l][o][w.lastScale != 0], 4, leaf.scale);
        w.lastScale = leaf.scale;
        if (leaf.scale == 0) return;
        const int radius = radiusFor(w.p, lw, lh), bits = offsetBitsFor(radius);
        const uint32_t ox = static_cast<uint32_t>(leaf.di - (x >> lw) + radius);
        const uint32_t oy = static_cast<uint32_t>(leaf.dj - (y >> lh) + radius);
        const int rect = o != kSquare;
        if (w.p.residuals) {
            enc.encodeTree(w.m.isometry[rect], rect ? 2 : 3, leaf.iso);
            enc.encodeTree(w.m.offset[rect][0], bits, ox);
            enc.encodeTree(w.m.offset[rect][1], bits, oy);
            return;
        }
        // The isometry and the domain offsets, all close to uniform, as one
        // field: isometry bits, then the column and the row offset.
        enc.encodeDirect((((uint32_t{leaf.iso} << bits) | ox) << bits) | oy,
                         (rect ? 2 : 3) + 2 * bits);
    }

    void bookResidual(int l, bool mapped, bool coded) {
        if (!costs) return;
        enc.costSink = &costs->residualBits[l][mapped][coded];
        ++costs->residuals[l][mapped][coded];
    }
    void bookLevel(int area, int band, int magnitude) {
        if (!costs) return;
        const int k = std::min(magnitude, 2);
        enc.costSink = &costs->levelBits[area][band][k];
        ++costs->levels[area][band][k];
    }

    // The residual flag, then the coefficients in scan order: for each a
    // significance flag; for a non-zero one whether its magnitude is above
    // one (and then the rest of it), its sign and whether it is the last.
    void residual(const Leaf& leaf, int x, int y, int lw, int lh) {
        const int l = longSide(lw, lh);
        const bool coded = leaf.coefficients != 0;
        bookResidual(l, leaf.scale != 0, coded);
        enc.encode(w.m.residual[l][leaf.scale != 0][w.residualContext(x, y)], coded);
        if (!coded) return;
        w.recordResidual(x, y, lw, lh);
        ++w.stamp;
        const ScanOrder& scan = scanOrder(lw, lh);
        const Coefficient* c = &code.coefficients[leaf.firstCoefficient];
        const Coefficient* const end = c + leaf.coefficients;
        const int area = lw + lh;
        for (size_t p = 1; p < scan.u.size() && c != end; ++p) {
            const int u = scan.u[p], v = scan.v[p], band = bandOf(u, v);
            const int ctx = w.coefficientContext(u, v);
            const bool here = c->u == u && c->v == v;
            const int magnitude = here ? std::abs(c->level) : 0;
            bookLevel(area, band, magnitude);
            enc.encode(w.m.significant[area][band][ctx], here);
            if (!here) continue;
            w.nonZero[static_cast<size_t>(v) * 64 + u] = w.stamp;
            enc.encode(w.m.aboveOne[band][ctx], magnitude > 1);
            if (magnitude > 1) enc.encodeSigned(w.m.magnitude, magnitude - 1);
            enc.encodeDirect(c->level < 0, 1);
            ++c;
            enc.encode(w.m.last[area][band], c == end);
        }
    }
};

struct Reader {
    Walk& w;
    RangeDecoder& dec;
    std::vector<Leaf>& leaves;
    std::vector<Coefficient>& coefficients;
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
        if (pushed == nullptr) return;
        if (w.domainsX(lw) >= 1 && w.domainsY(lh) >= 1 && !map(*pushed, x, y, lw, lh)) {
            ok = false;
            return;
        }
        if (w.p.residuals && !residual(*pushed, x, y, lw, lh)) ok = false;
    }

    bool map(Leaf& leaf, int x, int y, int lw, int lh) {
        const int o = orientationOf(lw, lh), l = longSide(lw, lh);
        const auto scale = static_cast<int>(dec.decodeTree(w.m.scale[l][o][w.lastScale != 0], 4));
        w.lastScale = scale;
        if (scale > 2 * w.p.scaleLevels) return false;
        leaf.scale = static_cast<uint8_t>(scale);
        if (scale == 0) return true;
        const int radius = radiusFor(w.p, lw, lh), bits = offsetBitsFor(radius);
        const int rect = o != kSquare;
        int ox = 0, oy = 0;
        if (w.p.residuals) {
            leaf.iso = static_cast<uint8_t>(dec.decodeTree(w.m.isometry[rect], rect ? 2 : 3));
            ox = static_cast<int>(dec.decodeTree(w.m.offset[rect][0], bits));
            oy = static_cast<int>(dec.decodeTree(w.m.offset[rect][1], bits));
        } else {
            const uint32_t field = dec.decodeDirect((rect ? 2 : 3) + 2 * bits);
            const uint32_t mask = (1u << bits) - 1;
            leaf.iso = static_cast<uint8_t>(field >> (2 * bits));
            ox = static_cast<int>((field >> bits) & mask);
            oy = static_cast<int>(field & mask);
        }
        const int di = ox - radius + (x >> lw), dj = oy - radius + (y >> lh);
        if (di < 0 || dj < 0 || di >= w.domainsX(lw) || dj >= w.domainsY(lh) || ox >= 2 * radius ||
            oy >= 2 * radius)
            return false;
        leaf.di = static_cast<int16_t>(di);
        leaf.dj = static_cast<int16_t>(dj);
        return true;
    }

    bool residual(Leaf& leaf, int x, int y, int lw, int lh) {
        const int l = longSide(lw, lh);
        if (!dec.decode(w.m.residual[l][leaf.scale != 0][w.residualContext(x, y)])) return true;
        w.recordResidual(x, y, lw, lh);
        ++w.stamp;
        const ScanOrder& scan = scanOrder(lw, lh);
        const size_t n = scan.u.size(), first = coefficients.size();
        const int area = lw + lh;
        for (size_t p = 1; p < n; ++p) {
            const int u = scan.u[p], v = scan.v[p], band = bandOf(u, v);
            const int ctx = w.coefficientContext(u, v);
            if (!dec.decode(w.m.significant[area][band][ctx])) continue;
            w.nonZero[static_cast<size_t>(v) * 64 + u] = w.stamp;
            int magnitude = 1;
            if (dec.decode(w.m.aboveOne[band][ctx])) {
                const int rest = dec.decodeSigned(w.m.magnitude);
                if (rest < 1 || rest >= kMaxLevel) return false;
                magnitude = rest + 1;
            }
            const bool negative = dec.decodeDirect(1) != 0;
            Coefficient c;
            c.u = static_cast<uint8_t>(u);
            c.v = static_cast<uint8_t>(v);
            c.level = static_cast<int16_t>(negative ? -magnitude : magnitude);
            coefficients.push_back(c);
            if (dec.decode(w.m.last[area][band])) break;
            if (dec.overrun()) return false;
        }
        leaf.firstCoefficient = static_cast<uint32_t>(first);
        leaf.coefficients = static_cast<uint16_t>(coefficients.size() - first);
        return !dec.overrun();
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
              int band, int bands, size_t maxLeaves, std::vector<Leaf>& leaves,
              std::vector<Coefficient>& coefficients) {
    const int b = 1 << g.maxLog2, m = g.maxLog2, rows = g.paddedHeight() >> m;
    const int y0 = bandFirstRow(band, bands, rows) << m;
    const int y1 = bandFirstRow(band + 1, bands, rows) << m;
    RangeDecoder dec(data);
    Walk walk(g, params, y0, y1);
    leaves.clear();
    coefficients.clear();
    // A leaf takes about 20 coded bits; growth beyond one per 16 is rare.
    leaves.reserve(std::min(maxLeaves, data.size() / 2 + 16));
    Reader rd{walk, dec, leaves, coefficients, maxLeaves};
    for (int y = y0; y < y1 && rd.ok; y += b)
        for (int x = 0; x < g.paddedWidth() && rd.ok; x += b) rd.node(x, y, m, m);
    return rd.ok && !dec.overrun();
}

} // namespace mvx::fif
