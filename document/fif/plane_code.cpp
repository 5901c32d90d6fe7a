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

IsoSteps isoSteps(int iso, int size, int stride, int step) {
    const int last = size - 1;
    const int a0 = (iso & 1) ? last * step : 0;
    const int b0 = (iso & 2) ? last : 0;
    const int da = (iso & 1) ? -step : step;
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

// Scale factor 2^e applied to a plane coordinate.
int scaled(int v, int e) {
    return e >= 0 ? v << e : v >> -e;
}

struct Canvas {
    int width, height;
    std::vector<float>& px;
};

void fillFlat(const PlaneCode& code, const CodingParams& params, int e, Canvas& c, bool all) {
    for (const Leaf& leaf : code.leaves) {
        if (leaf.scale != 0 && !all) continue;
        const int bx = scaled(leaf.x, e), by = scaled(leaf.y, e), n = scaled(1 << leaf.log2, e);
        const auto v = static_cast<float>(leaf.dc * params.dcStep);
        for (int y = by; y < by + n; ++y)
            std::fill_n(&c.px[static_cast<size_t>(y) * c.width + bx], n, v);
    }
}

// A mapped block at one scale, with everything a pass needs worked out.
struct MapJob {
    size_t out, dom; // first output sample; first domain sample
    IsoSteps steps;
    int n;
    float s, mean;
};

// At the coarsest scale a block of one sample has a domain of one averaged
// sample, which is its own mean: such blocks are flat there.
std::vector<MapJob> coarseJobs(const PlaneCode& code, const CodingParams& params, int e, int w) {
    std::vector<MapJob> jobs;
    for (const Leaf& leaf : code.leaves) {
        const int n = scaled(1 << leaf.log2, e);
        if (leaf.scale == 0 || n < 2) continue;
        jobs.push_back({static_cast<size_t>(scaled(leaf.y, e)) * w + scaled(leaf.x, e),
                        static_cast<size_t>(leaf.dj) * n * w + static_cast<size_t>(leaf.di) * n,
                        isoSteps(leaf.iso, n, 2 * w, 2), n, params.scaleValue(leaf.scale),
                        static_cast<float>(leaf.dc * params.dcStep)});
    }
    return jobs;
}

// One pass of the maps at the coarsest scale, domains averaged 2 x 2
// straight from `prev`. Returns the largest change of a sample.
float coarsePass(const std::vector<MapJob>& jobs, const std::vector<float>& prev, Canvas& c) {
    const int w = c.width;
    float change = 0.0f;
    for (const MapJob& j : jobs) {
        const int n = j.n;
        const float* dom = &prev[j.dom];
        float sum = 0.0f;
        for (int v = 0; v < 2 * n; ++v)
            for (int u = 0; u < 2 * n; ++u) sum += dom[static_cast<size_t>(v) * w + u];
        const float offset = j.mean - j.s * sum / static_cast<float>(4 * n * n);
        for (int v = 0; v < n; ++v) {
            float* out = &c.px[j.out + static_cast<size_t>(v) * w];
            for (int u = 0; u < n; ++u) {
                const float* p = dom + j.steps.start + u * j.steps.du + v * j.steps.dv;
                const float d = 0.25f * (p[0] + p[1] + p[w] + p[w + 1]);
                const float value = std::clamp(j.s * d + offset, 0.0f, 255.0f);
                change = std::max(change, std::fabs(value - out[u]));
                out[u] = value;
            }
        }
    }
    return change;
}

// The maps applied once at scale e to `half`, the attractor at scale e - 1.
// The attractor at e averaged down 2 x 2 is the attractor at e - 1 (block
// averaging commutes with the maps), so this one pass gives the attractor
// at e: no iterations are needed above the coarsest scale.
void refinePass(const PlaneCode& code, const CodingParams& params, int e,
                const std::vector<float>& half, Canvas& c) {
    const int hw = c.width / 2;
    for (const Leaf& leaf : code.leaves) {
        if (leaf.scale == 0) continue;
        const int n = scaled(1 << leaf.log2, e);
        const int bx = scaled(leaf.x, e), by = scaled(leaf.y, e);
        const float* dom =
            &half[static_cast<size_t>(leaf.dj) * n / 2 * hw + static_cast<size_t>(leaf.di) * n / 2];
        float sum = 0.0f;
        for (int v = 0; v < n; ++v)
            for (int u = 0; u < n; ++u) sum += dom[static_cast<size_t>(v) * hw + u];
        const float s = params.scaleValue(leaf.scale);
        const float offset =
            static_cast<float>(leaf.dc * params.dcStep) - s * sum / static_cast<float>(n * n);
        const IsoSteps st = isoSteps(leaf.iso, n, hw, 1);
        for (int v = 0; v < n; ++v) {
            float* out = &c.px[static_cast<size_t>(by + v) * c.width + bx];
            const float* src = dom + st.start + v * st.dv;
            if (st.du == 1) {
                for (int u = 0; u < n; ++u) out[u] = std::clamp(s * src[u] + offset, 0.0f, 255.0f);
            } else {
                for (int u = 0; u < n; ++u)
                    out[u] = std::clamp(s * src[u * st.du] + offset, 0.0f, 255.0f);
            }
        }
    }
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

void coarseAttractor(const PlaneCode& code, const CodingParams& params, std::vector<float>& out) {
    const PlaneGeometry& g = code.geometry;
    // At this scale the smallest blocks are single samples and a pass is
    // cheapest. Starting from the block means, a few passes converge.
    const int coarse = -g.minLog2;
    const int w = scaled(g.paddedWidth(), coarse), h = scaled(g.paddedHeight(), coarse);
    out.assign(static_cast<size_t>(w) * h, 0.0f);
    Canvas c{w, h, out};
    fillFlat(code, params, coarse, c, true);
    const std::vector<MapJob> jobs = coarseJobs(code, params, coarse, w);
    std::vector<float> prev;
    for (int i = 0; i < 40 && !jobs.empty(); ++i) {
        prev = out;
        if (coarsePass(jobs, prev, c) < 0.05f) break;
    }
}

void renderPlane(const PlaneCode& code, const CodingParams& params,
                 const std::vector<float>& coarse, int exponent, std::vector<float>& pixels) {
    const PlaneGeometry& g = code.geometry;
    std::vector<float> cur = coarse, prev;
    int w = scaled(g.paddedWidth(), -g.minLog2), h = scaled(g.paddedHeight(), -g.minLog2);
    for (int e = -g.minLog2 + 1; e <= exponent; ++e) {
        prev.swap(cur);
        w = scaled(g.paddedWidth(), e);
        h = scaled(g.paddedHeight(), e);
        cur.resize(static_cast<size_t>(w) * h);
        Canvas c{w, h, cur};
        fillFlat(code, params, e, c, false);
        refinePass(code, params, e, prev, c);
    }
    Canvas c{w, h, cur};
    smoothSeams(code, params, exponent, c);
    pixels.swap(cur);
}

} // namespace mvx::fif
