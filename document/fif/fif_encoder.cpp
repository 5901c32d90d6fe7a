#include "document/fif/fif_codec.h"

#include "document/fif/colour_quantizer.h"
#include "document/fif/parallel.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace mvx::fif {

namespace {

struct Plane {
    PlaneGeometry g;
    std::vector<float> px; // padded, edges replicated
    float weight = 1.0f;   // what an error of one sample costs in RGB squared error
};

// The best map found for one block of one size.
struct BlockFit {
    float mean = 0;
    float flatErr = 0; // squared error of the block around its mean
    float mapErr = 0;  // squared error of the best map
    uint8_t scale = 0, iso = 0;
    int16_t di = 0, dj = 0;
};

// The fits of every block of one shape, row by row.
struct ShapeFits {
    int columns = 0;
    std::vector<BlockFit> fits;
};

// c[t] = sum over j of rt[8 j + t] * d[j]: one domain against the 8 turns
// of a range block. The search spends its time here; wider vector units
// are used where the processor has them.
using Float8 = float __attribute__((vector_size(32)));

__attribute__((target_clones("avx2", "default"))) void correlate8(const float* rt, const float* d,
                                                                  int n, float* c) {
    Float8 acc = {};
    for (int j = 0; j < n; ++j) {
        Float8 q;
        std::memcpy(&q, rt + static_cast<size_t>(j) * 8, sizeof q);
        acc += q * d[j];
    }
    std::memcpy(c, &acc, sizeof acc);
}

// Finds for every block of shape 2^lw x 2^lh the domain, isometry and
// contrast that fit it best. The domains are the image averaged down 2 x 2,
// cut into blocks at every block step; the search looks a radius of steps
// around the block. Each range block is turned through its isometries once,
// so that a domain is matched against all of them in one sweep.
ShapeFits searchShape(const Plane& plane, int lw, int lh, const CodingParams& params, int threads) {
    const PlaneGeometry& g = plane.g;
    const int pw = g.paddedWidth(), ph = g.paddedHeight();
    const int bw = 1 << lw, bh = 1 << lh, n = bw * bh;
    const int isos = lw == lh ? 8 : 4, radius = radiusFor(params, lw, lh);
    ShapeFits out;
    out.columns = pw / bw;
    const int rows = ph / bh;
    out.fits.resize(static_cast<size_t>(out.columns) * rows);

    const int hw = pw / 2;
    std::vector<float> half(static_cast<size_t>(hw) * (ph / 2));
    for (int y = 0; y < ph / 2; ++y)
        for (int x = 0; x < hw; ++x) {
            const float* p = &plane.px[static_cast<size_t>(2 * y) * pw + 2 * x];
            half[static_cast<size_t>(y) * hw + x] = 0.25f * (p[0] + p[1] + p[pw] + p[pw + 1]);
        }
    // Domains lie wholly inside the picture: the decoder fills the padding
    // beyond it with flat blocks, not with the edge the search would see.
    const int nx = g.width / bw - 1, ny = g.height / bh - 1;
    std::vector<float> dom, dvar;
    if (nx >= 1 && ny >= 1) {
        dom.resize(static_cast<size_t>(nx) * ny * n);
        dvar.resize(static_cast<size_t>(nx) * ny);
        for (int dj = 0; dj < ny; ++dj)
            for (int di = 0; di < nx; ++di) {
                float* d = &dom[(static_cast<size_t>(dj) * nx + di) * n];
                double sum = 0, ssq = 0;
                for (int v = 0; v < bh; ++v)
                    for (int u = 0; u < bw; ++u) {
                        const float x =
                            half[static_cast<size_t>(dj * bh / 2 + v) * hw + di * bw / 2 + u];
                        d[v * bw + u] = x;
                        sum += x;
                        ssq += static_cast<double>(x) * x;
                    }
                dvar[static_cast<size_t>(dj) * nx + di] = static_cast<float>(ssq - sum * sum / n);
            }
    }
    const float levelStep = static_cast<float>(params.maxScale32) / (32.0f * params.scaleLevels);
    parallelFor(rows, threads, [&](int by) {
        std::vector<float> rt(static_cast<size_t>(n) * 8); // rt[j * 8 + iso]
        std::vector<float> r(n);
        for (int bx = 0; bx < out.columns; ++bx) {
            BlockFit& fit = out.fits[static_cast<size_t>(by) * out.columns + bx];
            const int x0 = bx * bw, y0 = by * bh;
            if (x0 >= g.width || y0 >= g.height) continue;
            double sum = 0;
            for (int v = 0; v < bh; ++v)
                for (int u = 0; u < bw; ++u)
                    sum += r[v * bw + u] = plane.px[static_cast<size_t>(y0 + v) * pw + x0 + u];
            fit.mean = static_cast<float>(sum / n);
            double rr = 0;
            for (float& x : r) {
                x -= fit.mean;
                rr += static_cast<double>(x) * x;
            }
            fit.flatErr = fit.mapErr = static_cast<float>(rr);
            if (dom.empty() || rr < 1e-3) continue;
            // Scatter so that <rt[iso], d> = <r, iso(d)>.
            for (int iso = 0; iso < isos; ++iso) {
                const IsoSteps st = isoSteps(iso, bw, bh, bw);
                for (int v = 0; v < bh; ++v)
                    for (int u = 0; u < bw; ++u)
                        rt[static_cast<size_t>(st.start + u * st.du + v * st.dv) * 8 + iso] =
                            r[v * bw + u];
            }
            const int i0 = std::max(0, bx - radius), i1 = std::min(nx - 1, bx + radius - 1);
            const int j0 = std::max(0, by - radius), j1 = std::min(ny - 1, by + radius - 1);
            float best = static_cast<float>(rr);
            for (int dj = j0; dj <= j1; ++dj)
                for (int di = i0; di <= i1; ++di) {
                    const float var = dvar[static_cast<size_t>(dj) * nx + di];
                    if (var < 1e-2f) continue;
                    const float* d = &dom[(static_cast<size_t>(dj) * nx + di) * n];
                    float c[8];
                    correlate8(rt.data(), d, n, c);
                    for (int t = 0; t < isos; ++t) {
                        // The unquantized contrast gains c^2 / var; only a
                        // map that could beat the best so far is quantized.
                        if (c[t] * c[t] <= (static_cast<float>(rr) - best) * var) continue;
                        const float sOpt = c[t] / var;
                        int k = static_cast<int>(std::fabs(sOpt) / levelStep + 0.5f);
                        k = std::clamp(k, 1, params.scaleLevels);
                        const float s = sOpt < 0 ? -k * levelStep : k * levelStep;
                        const float err = static_cast<float>(rr) - 2 * s * c[t] + s * s * var;
                        if (err < best) {
                            best = err;
                            fit.scale = static_cast<uint8_t>(2 * k - (sOpt < 0 ? 0 : 1));
                            fit.iso = static_cast<uint8_t>(t);
                            fit.di = static_cast<int16_t>(di);
                            fit.dj = static_cast<int16_t>(dj);
                        }
                    }
                }
            fit.mapErr = std::max(best, 0.0f);
        }
    });
    return out;
}

struct PlaneSearch {
    const Plane* plane;
    CodingParams params;
    ShapeFits shapes[kMaxBlockLog2 + 1][kMaxBlockLog2 + 1]; // [lw][lh]
};

// Bits a choice is expected to cost, by the longer side and orientation.
struct Estimates {
    double split[kMaxBlockLog2 + 1][3], flat[kMaxBlockLog2 + 1][3], mapped[kMaxBlockLog2 + 1][3];
    explicit Estimates(const CodingParams& p) {
        for (int i = 0; i <= kMaxBlockLog2; ++i)
            for (int o = 0; o < 3; ++o) {
                split[i][o] = 1.0;
                flat[i][o] = 4.0;
                mapped[i][o] = 8.0 + 2.0 * offsetBitsFor(p.radius);
            }
    }
    void learn(const PlaneCosts& c) {
        for (int i = 0; i <= kMaxBlockLog2; ++i)
            for (int o = 0; o < 3; ++o) {
                if (c.splits[i][o] > 20) split[i][o] = c.splitBits[i][o] / c.splits[i][o];
                if (c.flats[i][o] > 20) flat[i][o] = c.flatBits[i][o] / c.flats[i][o];
                if (c.mapped[i][o] > 20) mapped[i][o] = c.mappedBits[i][o] / c.mapped[i][o];
            }
    }
};

// Chooses the partition and the leaves by rate and distortion: every node
// is a leaf or cut in the way that costs least, squared error (in RGB
// terms) plus lambda times the expected bits. A square is reached through
// both of its parent's cuts, so the choice of every node is kept.
struct Decider {
    const PlaneSearch& s;
    const Estimates& est;
    double lambda; // RGB squared error per bit
    int dcStep;
    PlaneCode& code;
    struct Choice {
        double cost = -1;
        uint8_t cut = kLeaf;
    };
    std::vector<Choice> memo[kMaxBlockLog2 + 1][kMaxBlockLog2 + 1];

    Decider(const PlaneSearch& search, const Estimates& e, double l, int step, PlaneCode& c)
        : s(search), est(e), lambda(l), dcStep(step), code(c) {}

    const BlockFit& fit(int x, int y, int lw, int lh) const {
        const ShapeFits& f = s.shapes[lw][lh];
        return f.fits[static_cast<size_t>(y >> lh) * f.columns + (x >> lw)];
    }
    Choice& choice(int x, int y, int lw, int lh) {
        std::vector<Choice>& m = memo[lw][lh];
        const int columns = s.plane->g.paddedWidth() >> lw;
        if (m.empty()) m.resize(static_cast<size_t>(columns) * (s.plane->g.paddedHeight() >> lh));
        return m[static_cast<size_t>(y >> lh) * columns + (x >> lw)];
    }
    // Cost of the best leaf for this block; fills it when `out` is given.
    double leafCost(int x, int y, int lw, int lh, Leaf* out) const {
        const BlockFit& f = fit(x, y, lw, lh);
        const int l = std::max(lw, lh), o = orientationOf(lw, lh);
        const int dc = static_cast<int>(std::lround(f.mean / static_cast<float>(dcStep)));
        const double dq = f.mean - dc * dcStep;
        const double base = dq * dq * (1 << (lw + lh));
        const double w = s.plane->weight;
        const double flat = w * (base + f.flatErr) + lambda * est.flat[l][o];
        const double mapped = f.scale ? w * (base + f.mapErr) + lambda * est.mapped[l][o] : 1e300;
        if (out) {
            out->x = static_cast<uint16_t>(x);
            out->y = static_cast<uint16_t>(y);
            out->lw = static_cast<uint8_t>(lw);
            out->lh = static_cast<uint8_t>(lh);
            out->dc = static_cast<int16_t>(std::clamp(dc, 0, 255 / dcStep + 1));
            if (mapped < flat) {
                out->scale = f.scale;
                out->iso = f.iso;
                out->di = f.di;
                out->dj = f.dj;
            }
        }
        return std::min(flat, mapped);
    }
    static bool divisible(const PlaneGeometry& g, int lw, int lh) {
        return lw != lh || lw > g.minLog2;
    }
    struct Halves {
        int x1, y1, x2, y2, lw, lh;
    };
    static Halves halves(int x, int y, int lw, int lh, int cut) {
        if (cut == kCutVertical) return {x, y, x + (1 << (lw - 1)), y, lw - 1, lh};
        if (cut == kCutHorizontal) return {x, y, x, y + (1 << (lh - 1)), lw, lh - 1};
        const int q = std::min(lw, lh);
        return lw > lh ? Halves{x, y, x + (1 << q), y, q, q} : Halves{x, y, x, y + (1 << q), q, q};
    }
    double cost(int x, int y, int lw, int lh) {
        const PlaneGeometry& g = s.plane->g;
        if (x >= g.width || y >= g.height) return 0;
        Choice& c = choice(x, y, lw, lh);
        if (c.cost >= 0) return c.cost;
        const double leaf = leafCost(x, y, lw, lh, nullptr);
        if (!divisible(g, lw, lh)) {
            c = {leaf, kLeaf};
            return leaf;
        }
        const double flag = lambda * est.split[std::max(lw, lh)][orientationOf(lw, lh)];
        Choice best{leaf + flag, kLeaf};
        const auto tryCut = [&](int cut, double extraBits) {
            const Halves h = halves(x, y, lw, lh, cut);
            const double total = flag + lambda * extraBits + cost(h.x1, h.y1, h.lw, h.lh) +
                                 cost(h.x2, h.y2, h.lw, h.lh);
            if (total < best.cost) best = {total, static_cast<uint8_t>(cut)};
        };
        if (lw == lh) {
            tryCut(kCutVertical, 1.0); // the direction bit
            tryCut(kCutHorizontal, 1.0);
        } else {
            tryCut(kCutSquares, 0.0);
        }
        // The recursion may have grown the memo: look the slot up again.
        choice(x, y, lw, lh) = best;
        return best.cost;
    }
    void emit(int x, int y, int lw, int lh) {
        const PlaneGeometry& g = s.plane->g;
        if (x >= g.width || y >= g.height) return;
        const Choice c = choice(x, y, lw, lh);
        if (divisible(g, lw, lh)) {
            code.cuts.push_back(c.cut);
            if (c.cut != kLeaf) {
                const Halves h = halves(x, y, lw, lh, c.cut);
                emit(h.x1, h.y1, h.lw, h.lh);
                emit(h.x2, h.y2, h.lw, h.lh);
                return;
            }
        }
        code.leaves.emplace_back();
        leafCost(x, y, lw, lh, &code.leaves.back());
    }
};

PlaneCode decide(const PlaneSearch& s, const Estimates& est, double lambda, int dcStep) {
    PlaneCode code;
    code.geometry = s.plane->g;
    Decider d(s, est, lambda, dcStep, code);
    const PlaneGeometry& g = code.geometry;
    const int b = 1 << g.maxLog2, m = g.maxLog2;
    for (int y = 0; y < g.paddedHeight(); y += b)
        for (int x = 0; x < g.paddedWidth(); x += b) {
            d.cost(x, y, m, m);
            d.emit(x, y, m, m);
        }
    return code;
}

Plane makePlane(int width, int height, int maxLog2, int minLog2, auto&& sample) {
    Plane p;
    p.g.width = width;
    p.g.height = height;
    p.g.maxLog2 = maxLog2;
    p.g.minLog2 = minLog2;
    const int pw = p.g.paddedWidth(), ph = p.g.paddedHeight();
    p.px.resize(static_cast<size_t>(pw) * ph);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
            p.px[static_cast<size_t>(y) * pw + x] =
                sample(std::min(x, width - 1), std::min(y, height - 1));
    return p;
}

void putLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Luminance step of the block means for a rate; coarser means pay at low
// rates where the bits go to the partition instead.
int dcStepFor(double lambdaPlane) {
    return std::clamp(static_cast<int>(std::lround(std::sqrt(lambdaPlane) / 3.0)), 2, 12);
}

} // namespace

namespace {

std::string encodeUnguarded(const RgbImage& image, const EncodeOptions& options,
                            std::vector<uint8_t>& out) {
    const int w = image.width, h = image.height;
    if (w < 1 || h < 1 || w > kMaxDimension || h > kMaxDimension)
        return "image size " + std::to_string(w) + " x " + std::to_string(h) + " is outside 1 .. " +
               std::to_string(kMaxDimension);
    if (image.rgb.size() != static_cast<size_t>(w) * h * 3) return "image data has the wrong size";
    const int threads = options.threads > 0 ? options.threads : availableThreads();

    bool grey = true;
    for (size_t i = 0; i < image.rgb.size() && grey; i += 3)
        grey = image.rgb[i] == image.rgb[i + 1] && image.rgb[i] == image.rgb[i + 2];

    FifHeader hd;
    hd.width = w;
    hd.height = h;
    hd.model = grey ? ColourModel::Grey : ColourModel::YCbCr420;
    const auto px = [&](int x, int y, int c) {
        return static_cast<float>(image.rgb[(static_cast<size_t>(y) * w + x) * 3 + c]);
    };
    std::vector<Plane> planes;
    planes.push_back(makePlane(w, h, hd.lumaMaxLog2, hd.lumaMinLog2, [&](int x, int y) {
        return 0.299f * px(x, y, 0) + 0.587f * px(x, y, 1) + 0.114f * px(x, y, 2);
    }));
    planes[0].weight = 3.0f;
    if (!grey) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Each chrominance sample stands for a 2 x 2 square of pixels.
        auto chroma = [&](float kr, float kg, float kb) {
            return makePlane(
                cw, ch, hd.chromaMaxLog2, hd.chromaMinLog2, [&, kr, kg, kb](int x, int y) {
                    float sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            const int sx = std::min(2 * x + dx, w - 1),
                                      sy = std::min(2 * y + dy, h - 1);
                            sum += kr * px(sx, sy, 0) + kg * px(sx, sy, 1) + kb * px(sx, sy, 2);
                        }
                    return 128.0f + sum / 4.0f;
                });
        };
        planes.push_back(chroma(-0.168736f, -0.331264f, 0.5f));
        planes.push_back(chroma(0.5f, -0.418688f, -0.081312f));
        planes[1].weight = 4.0f * (1.772f * 1.772f + 0.344136f * 0.344136f);
        planes[2].weight = 4.0f * (1.402f * 1.402f + 0.714136f * 0.714136f);
    }

    std::vector<PlaneSearch> searches;
    for (const Plane& p : planes) {
        PlaneSearch s;
        s.plane = &p;
        s.params = &p == &planes[0] ? hd.luma : hd.chroma;
        for (int l = p.g.minLog2; l <= p.g.maxLog2; ++l) {
            s.shapes[l][l] = searchShape(p, l, l, s.params, threads);
            if (l > p.g.minLog2) {
                s.shapes[l][l - 1] = searchShape(p, l, l - 1, s.params, threads);
                s.shapes[l - 1][l] = searchShape(p, l - 1, l, s.params, threads);
            }
        }
        searches.push_back(std::move(s));
    }

    if (options.storePalette) {
        // The colours the picture itself needs, chosen from the original
        // rather than from a decoding of it.
        std::vector<uint8_t> indices;
        if (!quantizeColours(image, 256, {}, hd.palette, indices))
            return "colour quantization failed";
    }

    std::vector<Estimates> est;
    for (const PlaneSearch& s : searches) est.emplace_back(s.params);

    // One band per 128 rows of a plane: enough bands for the decoder to read
    // a photograph on several cores, few enough that starting each band's
    // models afresh costs little.
    const auto bandsFor = [](const Plane& p) {
        const int rows = p.g.paddedHeight() >> p.g.maxLog2;
        return std::clamp((p.g.height + 127) / 128, 1, std::min(kMaxBands, rows));
    };
    hd.lumaBands = bandsFor(planes[0]);
    hd.chromaBands = grey ? 1 : bandsFor(planes[1]);

    auto build = [&](double lambda, std::vector<uint8_t>& file) {
        std::vector<std::vector<uint8_t>> streams;
        for (size_t i = 0; i < searches.size(); ++i) {
            const int step = dcStepFor(lambda / planes[std::min<size_t>(i, 1)].weight);
            (i == 0 ? hd.luma : hd.chroma).dcStep = step;
            CodingParams params = searches[i].params;
            params.dcStep = step;
            const int bands = i == 0 ? hd.lumaBands : hd.chromaBands;
            PlaneCode code = decide(searches[i], est[i], lambda, step);
            PlaneCosts costs;
            writePlane(code, params, bands, &costs);
            est[i].learn(costs);
            // Decide again with what the bits really cost here.
            code = decide(searches[i], est[i], lambda, step);
            for (auto& band : writePlane(code, params, bands)) streams.push_back(std::move(band));
        }
        std::vector<uint8_t> payload;
        for (const auto& band : streams)
            for (size_t n = band.size();; n >>= 7) {
                payload.push_back(static_cast<uint8_t>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
                if (n <= 0x7F) break;
            }
        for (const auto& band : streams) payload.insert(payload.end(), band.begin(), band.end());
        file.clear();
        file.insert(file.end(), {'F', 'I', 'F', 0x1A, kVersion, static_cast<uint8_t>(hd.model)});
        putLe(file, static_cast<uint32_t>(w), 2);
        putLe(file, static_cast<uint32_t>(h), 2);
        file.push_back(hd.palette.empty() ? 0 : 1);
        for (int v : {hd.lumaMaxLog2, hd.lumaMinLog2, hd.chromaMaxLog2, hd.chromaMinLog2,
                      hd.luma.dcStep, hd.chroma.dcStep, hd.luma.scaleLevels, hd.luma.maxScale32,
                      hd.luma.radius, hd.lumaBands, hd.chromaBands})
            file.push_back(static_cast<uint8_t>(v));
        putLe(file, static_cast<uint32_t>(hd.palette.size()), 2);
        putLe(file, static_cast<uint32_t>(payload.size()), 4);
        putLe(file,
              static_cast<uint32_t>(crc32(0, payload.data(), static_cast<uInt>(payload.size()))),
              4);
        for (const auto& c : hd.palette) file.insert(file.end(), c.begin(), c.end());
        file.insert(file.end(), payload.begin(), payload.end());
    };

    const auto lambdaFor = [](int q) { return std::pow(2.0, (100 - std::clamp(q, 1, 100)) / 7.0); };
    if (options.targetBytes == 0) {
        build(lambdaFor(options.quality), out);
        return {};
    }
    // The largest file within the target: the rate falls as lambda grows.
    double lo = 0.05, hi = 1e7;
    std::vector<uint8_t> best, trial;
    for (int i = 0; i < 24; ++i) {
        const double mid = std::sqrt(lo * hi);
        build(mid, trial);
        if (trial.size() <= options.targetBytes) {
            best = trial;
            hi = mid;
        } else {
            lo = mid;
        }
        if (hi / lo < 1.02) break;
    }
    if (best.empty()) {
        build(hi, best);
        if (best.size() > options.targetBytes)
            return "the image cannot be coded in " + std::to_string(options.targetBytes) +
                   " bytes (the smallest file is " + std::to_string(best.size()) + " bytes)";
    }
    out = std::move(best);
    return {};
}

} // namespace

std::string encodeFif(const RgbImage& image, const EncodeOptions& options,
                      std::vector<uint8_t>& out) {
    try {
        return encodeUnguarded(image, options, out);
    } catch (const std::bad_alloc&) {
        return "not enough memory to encode the image";
    }
}

} // namespace mvx::fif
