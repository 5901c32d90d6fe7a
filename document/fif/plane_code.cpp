#include "document/fif/plane_code.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace mvx::fif {

float CodingParams::scaleValue(int index) const {
    if (index <= 0) return 0.0f;
    const int k = (index + 1) / 2;
    const float mag =
        static_cast<float>(k * maxScale32) / (32.0f * static_cast<float>(scaleLevels));
    return (index & 1) ? mag : -mag;
}

int CodingParams::offsetBits() const {
    int bits = 0;
    while ((1 << bits) < 2 * radius) ++bits;
    return bits;
}

IsoSteps isoSteps(int iso, int size, int stride) {
    const int last = size - 1;
    const int a0 = (iso & 1) ? last : 0;
    const int b0 = (iso & 2) ? last : 0;
    const int da = (iso & 1) ? -1 : 1;
    const int db = (iso & 2) ? -stride : stride;
    IsoSteps s{b0 * stride + a0, 0, 0};
    if (iso & 4) {
        s.du = db;
        s.dv = da;
    } else {
        s.du = da;
        s.dv = db;
    }
    return s;
}

namespace {

// State shared by the writer and the reader while they walk the partition:
// the means already known (for the prediction of the next mean) and the
// block size at every minimum-size cell (for the split context).
struct Walk {
    const PlaneGeometry& g;
    const CodingParams& p;
    PlaneModels& m;
    int cells, cellsX, cellsY;
    std::vector<int16_t> mean; // dequantized mean per cell
    std::vector<uint8_t> size; // log2 per cell
    int lastScale = 0;

    Walk(const PlaneGeometry& geometry, const CodingParams& params, PlaneModels& models)
        : g(geometry), p(params), m(models), cells(1 << geometry.minLog2),
          cellsX(geometry.paddedWidth() >> geometry.minLog2),
          cellsY(geometry.paddedHeight() >> geometry.minLog2),
          mean(static_cast<size_t>(cellsX) * cellsY, 0),
          size(static_cast<size_t>(cellsX) * cellsY, 0) {}

    int predictedDc(int x, int y) const {
        const int cx = x >> g.minLog2, cy = y >> g.minLog2;
        int sum = 0, n = 0;
        if (cx > 0) sum += mean[static_cast<size_t>(cy) * cellsX + cx - 1], ++n;
        if (cy > 0) sum += mean[static_cast<size_t>(cy - 1) * cellsX + cx], ++n;
        const int value = n == 0 ? 128 : (n == 2 ? (sum + 1) / 2 : sum);
        return (value + p.dcStep / 2) / p.dcStep;
    }
    int splitContext(int x, int y, int log2) const {
        const int cx = x >> g.minLog2, cy = y >> g.minLog2;
        int c = 0;
        if (cx > 0 && size[static_cast<size_t>(cy) * cellsX + cx - 1] < log2) ++c;
        if (cy > 0 && size[static_cast<size_t>(cy - 1) * cellsX + cx] < log2) ++c;
        return c;
    }
    void record(int x, int y, int log2, int dcValue) {
        const int n = 1 << (log2 - g.minLog2);
        const int cx0 = x >> g.minLog2, cy0 = y >> g.minLog2;
        for (int cy = cy0; cy < cy0 + n; ++cy)
            for (int cx = cx0; cx < cx0 + n; ++cx) {
                mean[static_cast<size_t>(cy) * cellsX + cx] = static_cast<int16_t>(dcValue);
                size[static_cast<size_t>(cy) * cellsX + cx] = static_cast<uint8_t>(log2);
            }
    }
    int maxDc() const { return 255 / p.dcStep + 1; }
    bool outside(int x, int y) const { return x >= g.width || y >= g.height; }
    int domainsX(int log2) const { return (g.paddedWidth() >> log2) - 1; }
    int domainsY(int log2) const { return (g.paddedHeight() >> log2) - 1; }
};

struct Writer {
    Walk w;
    RangeEncoder& enc;
    const std::vector<Leaf>& leaves;
    PlaneCosts* costs;
    size_t next = 0;

    void node(int x, int y, int log2) {
        if (w.outside(x, y)) {
            // Blocks wholly in the padding carry nothing: both sides fill
            // them with the predicted mean.
            w.record(x, y, log2, w.predictedDc(x, y) * w.p.dcStep);
            return;
        }
        const Leaf& leaf = leaves[next];
        if (log2 > w.g.minLog2) {
            const int split = leaf.log2 < log2;
            if (costs) {
                enc.costSink = &costs->splitBits[log2];
                ++costs->splits[log2];
            }
            enc.encode(w.m.split[log2][w.splitContext(x, y, log2)], split);
            if (split) {
                const int h = 1 << (log2 - 1);
                node(x, y, log2 - 1);
                node(x + h, y, log2 - 1);
                node(x, y + h, log2 - 1);
                node(x + h, y + h, log2 - 1);
                return;
            }
        }
        ++next;
        if (costs) {
            enc.costSink = leaf.scale ? &costs->mappedBits[log2] : &costs->flatBits[log2];
            ++(leaf.scale ? costs->mapped : costs->flats)[log2];
        }
        enc.encodeSigned(w.m.dc[log2], leaf.dc - w.predictedDc(x, y));
        w.record(x, y, log2, leaf.dc * w.p.dcStep);
        if (w.domainsX(log2) < 1 || w.domainsY(log2) < 1) return;
        enc.encodeTree(w.m.scale[log2][w.lastScale != 0], 4, leaf.scale);
        w.lastScale = leaf.scale;
        if (leaf.scale == 0) return;
        enc.encodeTree(w.m.iso, 3, leaf.iso);
        const int bits = w.p.offsetBits();
        enc.encodeTree(w.m.offset[log2][0], bits,
                       static_cast<uint32_t>(leaf.di - (x >> log2) + w.p.radius));
        enc.encodeTree(w.m.offset[log2][1], bits,
                       static_cast<uint32_t>(leaf.dj - (y >> log2) + w.p.radius));
    }
};

struct Reader {
    Walk w;
    RangeDecoder& dec;
    std::vector<Leaf>& leaves;
    size_t maxLeaves;
    bool ok = true;

    void node(int x, int y, int log2) {
        if (!ok) return;
        if (w.outside(x, y)) {
            const int dc = w.predictedDc(x, y);
            w.record(x, y, log2, dc * w.p.dcStep);
            push(x, y, log2, dc);
            return;
        }
        if (log2 > w.g.minLog2 && dec.decode(w.m.split[log2][w.splitContext(x, y, log2)])) {
            const int h = 1 << (log2 - 1);
            node(x, y, log2 - 1);
            node(x + h, y, log2 - 1);
            node(x, y + h, log2 - 1);
            node(x + h, y + h, log2 - 1);
            return;
        }
        const int dc = w.predictedDc(x, y) + dec.decodeSigned(w.m.dc[log2]);
        if (dc < 0 || dc > w.maxDc() || dec.overrun()) {
            ok = false;
            return;
        }
        w.record(x, y, log2, dc * w.p.dcStep);
        Leaf* pushed = push(x, y, log2, dc);
        if (pushed == nullptr || w.domainsX(log2) < 1 || w.domainsY(log2) < 1) return;
        const auto scale = static_cast<int>(dec.decodeTree(w.m.scale[log2][w.lastScale != 0], 4));
        w.lastScale = scale;
        if (scale > 2 * w.p.scaleLevels) {
            ok = false;
            return;
        }
        Leaf& leaf = *pushed;
        leaf.scale = static_cast<uint8_t>(scale);
        if (scale == 0) return;
        leaf.iso = static_cast<uint8_t>(dec.decodeTree(w.m.iso, 3));
        const int bits = w.p.offsetBits();
        const int di =
            static_cast<int>(dec.decodeTree(w.m.offset[log2][0], bits)) - w.p.radius + (x >> log2);
        const int dj =
            static_cast<int>(dec.decodeTree(w.m.offset[log2][1], bits)) - w.p.radius + (y >> log2);
        if (di < 0 || dj < 0 || di >= w.domainsX(log2) || dj >= w.domainsY(log2) ||
            di - (x >> log2) >= w.p.radius || dj - (y >> log2) >= w.p.radius) {
            ok = false;
            return;
        }
        leaf.di = static_cast<int16_t>(di);
        leaf.dj = static_cast<int16_t>(dj);
    }

    Leaf* push(int x, int y, int log2, int dc) {
        if (leaves.size() >= maxLeaves) {
            ok = false;
            return nullptr;
        }
        Leaf leaf;
        leaf.x = static_cast<uint16_t>(x);
        leaf.y = static_cast<uint16_t>(y);
        leaf.log2 = static_cast<uint8_t>(log2);
        leaf.dc = static_cast<int16_t>(dc);
        leaves.push_back(leaf);
        return &leaves.back();
    }
};

} // namespace

void writePlane(RangeEncoder& enc, const PlaneCode& code, const CodingParams& params,
                PlaneCosts* costs) {
    PlaneModels models;
    Writer wr{Walk(code.geometry, params, models), enc, code.leaves, costs};
    const int b = 1 << code.geometry.maxLog2;
    for (int y = 0; y < code.geometry.paddedHeight(); y += b)
        for (int x = 0; x < code.geometry.paddedWidth(); x += b)
            wr.node(x, y, code.geometry.maxLog2);
    enc.costSink = nullptr;
}

bool readPlane(RangeDecoder& dec, PlaneCode& code, const CodingParams& params, size_t maxLeaves) {
    PlaneModels models;
    code.leaves.clear();
    Reader rd{Walk(code.geometry, params, models), dec, code.leaves, maxLeaves};
    const int b = 1 << code.geometry.maxLog2;
    for (int y = 0; y < code.geometry.paddedHeight() && rd.ok; y += b)
        for (int x = 0; x < code.geometry.paddedWidth() && rd.ok; x += b)
            rd.node(x, y, code.geometry.maxLog2);
    return rd.ok && !dec.overrun();
}

namespace {

struct Canvas {
    int width, height;
    std::vector<float>& px;
    std::vector<float> half; // the image averaged down 2 x 2
};

// Scale factor 2^e applied to a plane coordinate.
int scaled(int v, int e) {
    return e >= 0 ? v << e : v >> -e;
}

void fillFlat(const PlaneCode& code, const CodingParams& params, int e, Canvas& c) {
    for (const Leaf& leaf : code.leaves) {
        if (leaf.scale != 0) continue;
        const int bx = scaled(leaf.x, e), by = scaled(leaf.y, e), n = scaled(1 << leaf.log2, e);
        const auto v = static_cast<float>(leaf.dc * params.dcStep);
        for (int y = by; y < by + n; ++y)
            std::fill_n(&c.px[static_cast<size_t>(y) * c.width + bx], n, v);
    }
}

// One pass of the contractive map; returns the largest change of a sample.
float iterate(const PlaneCode& code, const CodingParams& params, int e, Canvas& c) {
    const int hw = c.width / 2, hh = c.height / 2;
    c.half.resize(static_cast<size_t>(hw) * hh);
    for (int y = 0; y < hh; ++y) {
        const float* r0 = &c.px[static_cast<size_t>(2 * y) * c.width];
        const float* r1 = r0 + c.width;
        float* out = &c.half[static_cast<size_t>(y) * hw];
        for (int x = 0; x < hw; ++x)
            out[x] = 0.25f * (r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]);
    }
    float change = 0.0f;
    for (const Leaf& leaf : code.leaves) {
        if (leaf.scale == 0) continue;
        const int n = scaled(1 << leaf.log2, e);
        const int bx = scaled(leaf.x, e), by = scaled(leaf.y, e);
        const float* dom = &c.half[static_cast<size_t>(leaf.dj) * n / 2 * hw + leaf.di * n / 2];
        float sum = 0.0f;
        for (int v = 0; v < n; ++v)
            for (int u = 0; u < n; ++u) sum += dom[static_cast<size_t>(v) * hw + u];
        const float s = params.scaleValue(leaf.scale);
        const float offset =
            static_cast<float>(leaf.dc * params.dcStep) - s * sum / static_cast<float>(n * n);
        const IsoSteps st = isoSteps(leaf.iso, n, hw);
        for (int v = 0; v < n; ++v) {
            float* out = &c.px[static_cast<size_t>(by + v) * c.width + bx];
            const float* src = dom + st.start + v * st.dv;
            for (int u = 0; u < n; ++u) {
                const float value = std::clamp(s * src[u * st.du] + offset, 0.0f, 255.0f);
                change = std::max(change, std::fabs(value - out[u]));
                out[u] = value;
            }
        }
    }
    return change;
}

// Smooths the steps that the block partition leaves where neighbouring
// blocks meet, sparing steps large enough to be edges of the picture.
void smoothSeams(const PlaneCode& code, const CodingParams& params, int e, Canvas& c) {
    const PlaneGeometry& g = code.geometry;
    const int cell = scaled(1 << g.minLog2, e);
    const int cellsX = c.width / cell, cellsY = c.height / cell;
    std::vector<uint8_t> sizeAt(static_cast<size_t>(cellsX) * cellsY);
    std::vector<uint32_t> idAt(sizeAt.size());
    for (size_t i = 0; i < code.leaves.size(); ++i) {
        const Leaf& leaf = code.leaves[i];
        const int n = 1 << (leaf.log2 - g.minLog2);
        const int cx0 = leaf.x >> g.minLog2, cy0 = leaf.y >> g.minLog2;
        for (int cy = cy0; cy < cy0 + n; ++cy)
            for (int cx = cx0; cx < cx0 + n; ++cx) {
                sizeAt[static_cast<size_t>(cy) * cellsX + cx] = static_cast<uint8_t>(
                    scaled(1 << leaf.log2, e) > 255 ? 255 : scaled(1 << leaf.log2, e));
                idAt[static_cast<size_t>(cy) * cellsX + cx] = static_cast<uint32_t>(i);
            }
    }
    const float threshold = 2.0f * static_cast<float>(params.dcStep) + 10.0f;
    auto filter = [&](float* p, int stride, int taps) {
        // p points at the first sample after the seam; p[-stride] is before it.
        const float delta = p[0] - p[-stride];
        if (std::fabs(delta) >= threshold) return;
        for (int j = 0; j < taps; ++j) {
            const float w = delta * static_cast<float>(taps - j) / static_cast<float>(2 * taps + 2);
            p[-(j + 1) * stride] += w;
            p[j * stride] -= w;
        }
    };
    auto tapsFor = [](int a, int b) { return std::min({a / 2, b / 2, 3}); };
    for (int cy = 0; cy < cellsY; ++cy)
        for (int cx = 1; cx < cellsX; ++cx) {
            const size_t i = static_cast<size_t>(cy) * cellsX + cx;
            if (idAt[i] == idAt[i - 1]) continue;
            const int taps = tapsFor(sizeAt[i], sizeAt[i - 1]);
            if (taps < 1) continue;
            for (int y = cy * cell; y < (cy + 1) * cell; ++y)
                filter(&c.px[static_cast<size_t>(y) * c.width + cx * cell], 1, taps);
        }
    for (int cy = 1; cy < cellsY; ++cy)
        for (int cx = 0; cx < cellsX; ++cx) {
            const size_t i = static_cast<size_t>(cy) * cellsX + cx;
            if (idAt[i] == idAt[i - cellsX]) continue;
            const int taps = tapsFor(sizeAt[i], sizeAt[i - cellsX]);
            if (taps < 1) continue;
            for (int x = cx * cell; x < (cx + 1) * cell; ++x)
                filter(&c.px[static_cast<size_t>(cy * cell) * c.width + x], c.width, taps);
        }
}

} // namespace

void renderPlane(const PlaneCode& code, const CodingParams& params, int exponent,
                 std::vector<float>& pixels) {
    const PlaneGeometry& g = code.geometry;
    // The attractor is found at the smallest scale first, where a pass is
    // cheapest; each doubling then starts from the converged image below it
    // and needs only a few passes.
    const int first = std::min(exponent, std::max(-1, 1 - g.minLog2));
    std::vector<float> below;
    for (int e = first; e <= exponent; ++e) {
        const int w = scaled(g.paddedWidth(), e), h = scaled(g.paddedHeight(), e);
        std::vector<float>& px = e == exponent ? pixels : below;
        if (e == first) {
            px.assign(static_cast<size_t>(w) * h, 0.0f);
            // Start from the block means: mapped blocks take their mean too.
            for (const Leaf& leaf : code.leaves) {
                const int bx = scaled(leaf.x, e), by = scaled(leaf.y, e),
                          n = scaled(1 << leaf.log2, e);
                const auto v = static_cast<float>(leaf.dc * params.dcStep);
                for (int y = by; y < by + n; ++y)
                    std::fill_n(&px[static_cast<size_t>(y) * w + bx], n, v);
            }
        } else {
            std::vector<float> up(static_cast<size_t>(w) * h);
            const std::vector<float>& src = below;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    up[static_cast<size_t>(y) * w + x] =
                        src[static_cast<size_t>(y / 2) * (w / 2) + x / 2];
            px.swap(up);
        }
        Canvas c{w, h, px, {}};
        fillFlat(code, params, e, c);
        const int passes = e == first ? 24 : 6;
        const float settled = e == first ? 0.2f : 0.5f;
        for (int i = 0; i < passes; ++i)
            if (iterate(code, params, e, c) < settled) break;
        if (e == exponent) smoothSeams(code, params, e, c);
    }
}

} // namespace mvx::fif
