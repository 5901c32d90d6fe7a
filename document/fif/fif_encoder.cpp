#include "document/fif/fif_codec.h"

#include "document/fif/colour_quantizer.h"
#include "document/fif/parallel.h"
#include "document/fif/plane_render.h"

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

// The residual step over the square root of lambda, and the rounds of
// fitting the residuals to the decoder's maps (a third gains nothing
// measurable), tuned on the benchmark photographs.
constexpr double kResidualGain = 3.5;
constexpr int kClosedLoopRounds = 2;
// The seam thresholds tried, and where the header holds the chosen ones.
constexpr int kSeamThresholds[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 64};
constexpr size_t kSeamOffset = 36;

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

// The fits of every block of one shape, row by row, and the residual each
// leaves as a flat block and as a mapped one: its coefficients in scan
// order (the mean's place 0), and the largest magnitude among them.
struct ShapeFits {
    int columns = 0, samples = 0;
    std::vector<BlockFit> fits;
    std::vector<float> flatResidual, mappedResidual;
    std::vector<float> flatPeak, mappedPeak;
    const float* flatOf(size_t block) const { return &flatResidual[block * samples]; }
    const float* mappedOf(size_t block) const { return &mappedResidual[block * samples]; }
};

// The coefficients of a 2^lw x 2^lh block (row by row) in scan order, by
// the residual basis at own size; `rows` is scratch of the block's size.
void forwardTransform(const float* block, int lw, int lh, float* out, float* rows) {
    const int w = 1 << lw, h = 1 << lh;
    const float* bu = residualBasis(lw, 0);
    const float* bv = residualBasis(lh, 0);
    // rows[j * w + k]: row j against frequency k across.
    for (int j = 0; j < h; ++j)
        for (int k = 0; k < w; ++k) {
            float sum = 0;
            for (int i = 0; i < w; ++i) sum += block[j * w + i] * bu[k * w + i];
            rows[j * w + k] = sum;
        }
    const ScanOrder& scan = scanOrder(lw, lh);
    for (size_t p = 0; p < scan.u.size(); ++p) {
        const int ku = scan.u[p], kv = scan.v[p];
        float sum = 0;
        for (int j = 0; j < h; ++j) sum += rows[j * w + ku] * bv[kv * h + j];
        out[p] = sum;
    }
}

float peakOf(const float* c, int n) {
    float peak = 0;
    for (int p = 1; p < n; ++p) peak = std::max(peak, std::fabs(c[p]));
    return peak;
}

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
    out.samples = n;
    const int rows = ph / bh;
    const size_t blocks = static_cast<size_t>(out.columns) * rows;
    out.fits.resize(blocks);
    out.flatResidual.assign(blocks * n, 0.0f);
    out.mappedResidual.assign(blocks * n, 0.0f);
    out.flatPeak.assign(blocks, 0.0f);
    out.mappedPeak.assign(blocks, 0.0f);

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
        std::vector<float> r(n), left(n), scratch(n);
        for (int bx = 0; bx < out.columns; ++bx) {
            const size_t block = static_cast<size_t>(by) * out.columns + bx;
            BlockFit& fit = out.fits[block];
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
            if (rr < 1e-3) continue;
            float* flat = &out.flatResidual[block * n];
            forwardTransform(r.data(), lw, lh, flat, scratch.data());
            out.flatPeak[block] = peakOf(flat, n);
            if (dom.empty()) continue;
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
            if (fit.scale == 0) continue;
            // What the map leaves: the block less the contrast times its
            // turned domain (both about their means).
            const float* d = &dom[(static_cast<size_t>(fit.dj) * nx + fit.di) * n];
            float dmean = 0;
            for (int j = 0; j < n; ++j) dmean += d[j];
            dmean /= static_cast<float>(n);
            const float sv = params.scaleValue(fit.scale);
            const IsoSteps st = isoSteps(fit.iso, bw, bh, bw);
            for (int v = 0; v < bh; ++v)
                for (int u = 0; u < bw; ++u)
                    left[v * bw + u] =
                        r[v * bw + u] - sv * (d[st.start + u * st.du + v * st.dv] - dmean);
            float* mapped = &out.mappedResidual[block * n];
            forwardTransform(left.data(), lw, lh, mapped, scratch.data());
            out.mappedPeak[block] = peakOf(mapped, n);
        }
    });
    return out;
}

struct PlaneSearch {
    const Plane* plane;
    CodingParams params;
    ShapeFits shapes[kMaxBlockLog2 + 1][kMaxBlockLog2 + 1]; // [lw][lh]
};

// Bits a choice is expected to cost, by the longer side and orientation;
// the residual flag by the longer side, whether the block is mapped and the
// flag's value; a coefficient by area class, band and magnitude (0, 1, or
// 2 and more, with two bits for every doubling beyond).
struct Estimates {
    double split[kMaxBlockLog2 + 1][3], flat[kMaxBlockLog2 + 1][3], mapped[kMaxBlockLog2 + 1][3];
    double residual[kMaxBlockLog2 + 1][2][2];
    double level[kAreaClasses][kBands][3];
    explicit Estimates(const CodingParams& p) {
        for (int i = 0; i <= kMaxBlockLog2; ++i)
            for (int o = 0; o < 3; ++o) {
                split[i][o] = 1.0;
                flat[i][o] = 4.0;
                mapped[i][o] = 8.0 + 2.0 * offsetBitsFor(p.radius);
            }
        for (auto& byLong : residual)
            for (auto& byMapped : byLong) {
                byMapped[0] = 0.3;
                byMapped[1] = 3.0;
            }
        for (auto& byArea : level)
            for (auto& byBand : byArea) {
                byBand[0] = 0.3;
                byBand[1] = 4.0;
                byBand[2] = 7.0;
            }
    }
    void learn(const PlaneCosts& c) {
        for (int i = 0; i <= kMaxBlockLog2; ++i)
            for (int o = 0; o < 3; ++o) {
                if (c.splits[i][o] > 20) split[i][o] = c.splitBits[i][o] / c.splits[i][o];
                if (c.flats[i][o] > 20) flat[i][o] = c.flatBits[i][o] / c.flats[i][o];
                if (c.mapped[i][o] > 20) mapped[i][o] = c.mappedBits[i][o] / c.mapped[i][o];
            }
        for (int i = 0; i <= kMaxBlockLog2; ++i)
            for (int m = 0; m < 2; ++m)
                for (int f = 0; f < 2; ++f)
                    if (c.residuals[i][m][f] > 20)
                        residual[i][m][f] = c.residualBits[i][m][f] / c.residuals[i][m][f];
        for (int a = 0; a < kAreaClasses; ++a)
            for (int b = 0; b < kBands; ++b)
                for (int k = 0; k < 3; ++k)
                    if (c.levels[a][b][k] > 20)
                        level[a][b][k] = c.levelBits[a][b][k] / c.levels[a][b][k];
    }
};

// The residual of one block chosen by rate and distortion: for each
// coefficient the level that costs least (squared error plus lambda times
// its bits), then the last coded coefficient where the whole costs least,
// the coefficients after it being dropped; or no residual at all. Returns
// the cost of the block's residual (the error it leaves and lambda times its
// bits, flag included); fills `out` with its coefficients when given.
struct ResidualCoder {
    const Estimates& est;
    double lambda; // squared error of the plane per bit
    float step;

    double cost(const float* c, int lw, int lh, bool mapped, double energy, float peak,
                std::vector<Coefficient>* out) const {
        const int l = std::max(lw, lh), area = lw + lh, n = 1 << area;
        if (out) out->clear();
        const double none = energy + lambda * est.residual[l][mapped][0];
        // A coefficient below half a step is never coded; one whose
        // squared error saved cannot pay for its bits neither.
        const double flagged = lambda * est.residual[l][mapped][1];
        if (peak < 0.5f * step || static_cast<double>(peak) * peak < flagged) return none;
        const ScanOrder& scan = scanOrder(lw, lh);
        // What a zero, a one and the base of a larger level cost in each
        // band, lambda included.
        double zero[kBands], one[kBands], more[kBands];
        for (int b = 0; b < kBands; ++b) {
            zero[b] = lambda * est.level[area][b][0];
            one[b] = lambda * est.level[area][b][1];
            more[b] = lambda * est.level[area][b][2];
        }
        const double half = 0.5 * step;
        int16_t levels[1 << (2 * kMaxBlockLog2)];
        // sum: coefficients 1 .. p at their chosen levels, the rate of zeros
        // included; rest: the energy after p, where nothing is coded.
        double sum = 0, rest = energy, best = none;
        int last = 0;
        for (int p = 1; p < n; ++p) {
            const double v = std::fabs(c[p]);
            const int band = scan.band[static_cast<size_t>(p)];
            rest -= v * v;
            const double zeroCost = v * v + zero[band];
            if (v < half) {
                // Nearer zero than one step: zero costs less error and fewer bits.
                sum += zeroCost;
                levels[p] = 0;
                continue;
            }
            const int floor = static_cast<int>(v / step);
            double choice = zeroCost;
            int chosen = 0;
            for (int k = std::max(1, floor); k <= std::min(floor + 1, kMaxLevel); ++k) {
                const double e = v - k * step;
                const double bits =
                    k == 1 ? one[band]
                           : more[band] +
                                 lambda * 2.0 * (31 - __builtin_clz(static_cast<unsigned>(k - 1)));
                if (e * e + bits < choice) {
                    choice = e * e + bits;
                    chosen = k;
                }
            }
            sum += choice;
            levels[p] = static_cast<int16_t>(c[p] < 0 ? -chosen : chosen);
            if (chosen != 0 && flagged + sum + std::max(rest, 0.0) < best) {
                best = flagged + sum + std::max(rest, 0.0);
                last = p;
            }
        }
        if (out)
            for (int p = 1; p <= last; ++p)
                if (levels[p] != 0) {
                    Coefficient k;
                    k.u = scan.u[static_cast<size_t>(p)];
                    k.v = scan.v[static_cast<size_t>(p)];
                    k.level = levels[p];
                    out->push_back(k);
                }
        return best;
    }
};

struct Decider {
    const PlaneSearch& s;
    const Estimates& est;
    double lambda; // RGB squared error per bit
    int dcStep;
    ResidualCoder residual;
    PlaneCode& code;
    struct Choice {
        double cost = -1;
        uint8_t cut = kLeaf;
    };
    std::vector<Choice> memo[kMaxBlockLog2 + 1][kMaxBlockLog2 + 1];
    std::vector<Coefficient> chosen;

    Decider(const PlaneSearch& search, const Estimates& e, double l, int step, float residualStep,
            PlaneCode& c)
        : s(search), est(e), lambda(l),
          dcStep(step), residual{e, l / search.plane->weight, residualStep}, code(c) {
        // Every slot made at once, so that rows of blocks may be decided at
        // the same time.
        const PlaneGeometry& g = search.plane->g;
        for (int lw = g.minLog2; lw <= g.maxLog2; ++lw)
            for (int lh = std::max(g.minLog2, lw - 1); lh <= std::min(g.maxLog2, lw + 1); ++lh)
                memo[lw][lh].resize(static_cast<size_t>(g.paddedWidth() >> lw) *
                                    (g.paddedHeight() >> lh));
    }

    size_t blockOf(int x, int y, int lw, int lh) const {
        return static_cast<size_t>(y >> lh) * s.shapes[lw][lh].columns + (x >> lw);
    }
    Choice& choice(int x, int y, int lw, int lh) {
        const int columns = s.plane->g.paddedWidth() >> lw;
        return memo[lw][lh][static_cast<size_t>(y >> lh) * columns + (x >> lw)];
    }
    // Cost of the best leaf for this block; fills it (and its residual's
    // coefficients, at the end of the plane's list) when `out` is given.
    double leafCost(int x, int y, int lw, int lh, Leaf* out) {
        const ShapeFits& shape = s.shapes[lw][lh];
        const size_t b = blockOf(x, y, lw, lh);
        const BlockFit& f = shape.fits[b];
        const int l = std::max(lw, lh), o = orientationOf(lw, lh);
        const int dc = static_cast<int>(std::lround(f.mean / static_cast<float>(dcStep)));
        const double dq = f.mean - dc * dcStep;
        const double base = dq * dq * (1 << (lw + lh));
        const double w = s.plane->weight;
        const bool residuals = s.params.residuals;
        const auto left = [&](bool mapped, std::vector<Coefficient>* kept) {
            if (!residuals) return static_cast<double>(mapped ? f.mapErr : f.flatErr);
            return mapped ? residual.cost(shape.mappedOf(b), lw, lh, true, f.mapErr,
                                          shape.mappedPeak[b], kept)
                          : residual.cost(shape.flatOf(b), lw, lh, false, f.flatErr,
                                          shape.flatPeak[b], kept);
        };
        const double flat = w * (base + left(false, nullptr)) + lambda * est.flat[l][o];
        const double mapped =
            f.scale ? w * (base + left(true, nullptr)) + lambda * est.mapped[l][o] : 1e300;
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
            if (residuals) {
                left(mapped < flat, &chosen);
                out->firstCoefficient = static_cast<uint32_t>(code.coefficients.size());
                out->coefficients = static_cast<uint16_t>(chosen.size());
                code.coefficients.insert(code.coefficients.end(), chosen.begin(), chosen.end());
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
        c = best;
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

PlaneCode decide(const PlaneSearch& s, const Estimates& est, double lambda, int dcStep,
                 float residualStep, int threads) {
    PlaneCode code;
    code.geometry = s.plane->g;
    Decider d(s, est, lambda, dcStep, residualStep, code);
    const PlaneGeometry& g = code.geometry;
    const int b = 1 << g.maxLog2, m = g.maxLog2;
    // The top-level blocks are decided independently, a row of them a task;
    // the leaves are then listed in coding order.
    parallelFor(g.paddedHeight() / b, threads, [&](int row) {
        for (int x = 0; x < g.paddedWidth(); x += b) d.cost(x, row * b, m, m);
    });
    for (int y = 0; y < g.paddedHeight(); y += b)
        for (int x = 0; x < g.paddedWidth(); x += b) d.emit(x, y, m, m);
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

// Residual step for a rate: the squared error a bit buys grows with the
// square of the step (about 0.14 step^2 per bit for a uniform quantizer
// at these rates). In 1/16 as the header holds it.
float residualStepFor(double lambdaPlane) {
    const double step = std::clamp(kResidualGain * std::sqrt(lambdaPlane), 1.0 / 16, 4095.0);
    return static_cast<float>(std::max(1L, std::lround(step * 16))) / 16.0f;
}

uint32_t le16(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | uint32_t{d[at + 1]} << 8;
}

// The decoder finds its maps' domains in the attractor, not in the
// original the search matched them against: a mapped block's residual is
// fitted again to what its map makes of the attractor of the present code
// (and the block falls back to flat where that costs less).
void refitResiduals(const PlaneSearch& s, const CodingParams& params, const Estimates& est,
                    double lambda, PlaneCode& code) {
    const Plane& plane = *s.plane;
    const PlaneGeometry& g = plane.g;
    const int pw = g.paddedWidth(), hw = pw / 2;
    Samples base;
    baseAttractor(code, params, base);
    const ResidualCoder coder{est, lambda / plane.weight, params.residualStep};
    std::vector<Coefficient> all, kept;
    all.reserve(code.coefficients.size());
    std::vector<float> block, coefficients, scratch;
    for (Leaf& leaf : code.leaves) {
        const Coefficient* old = code.coefficients.data() + leaf.firstCoefficient;
        kept.assign(old, old + leaf.coefficients);
        if (leaf.scale != 0) {
            const int lw = leaf.lw, lh = leaf.lh, bw = 1 << lw, bh = 1 << lh, n = bw * bh;
            block.resize(static_cast<size_t>(n));
            coefficients.resize(static_cast<size_t>(n));
            scratch.resize(static_cast<size_t>(n));
            const float* dom = &base[static_cast<size_t>(leaf.dj) * bh / 2 * hw +
                                     static_cast<size_t>(leaf.di) * bw / 2];
            float sum = 0;
            for (int v = 0; v < bh; ++v)
                for (int u = 0; u < bw; ++u) sum += dom[static_cast<size_t>(v) * hw + u];
            const float sv = params.scaleValue(leaf.scale);
            const float offset = static_cast<float>(leaf.dc * params.dcStep) - sv * sum / n;
            const IsoSteps st = isoSteps(leaf.iso, bw, bh, hw, 1);
            for (int v = 0; v < bh; ++v)
                for (int u = 0; u < bw; ++u)
                    block[static_cast<size_t>(v * bw + u)] =
                        plane.px[static_cast<size_t>(leaf.y + v) * pw + leaf.x + u] -
                        (sv * dom[st.start + u * st.du + v * st.dv] + offset);
            forwardTransform(block.data(), lw, lh, coefficients.data(), scratch.data());
            double energy = 0;
            for (int p = 1; p < n; ++p)
                energy += double{coefficients[static_cast<size_t>(p)]} *
                          coefficients[static_cast<size_t>(p)];
            const int l = std::max(lw, lh), o = orientationOf(lw, lh);
            const double mapped =
                plane.weight * coder.cost(coefficients.data(), lw, lh, true, energy,
                                          peakOf(coefficients.data(), n), &kept) +
                lambda * est.mapped[l][o];
            const ShapeFits& shape = s.shapes[lw][lh];
            const size_t b = static_cast<size_t>(leaf.y >> lh) * shape.columns + (leaf.x >> lw);
            const auto flatCost = [&](std::vector<Coefficient>* out) {
                return coder.cost(shape.flatOf(b), lw, lh, false, shape.fits[b].flatErr,
                                  shape.flatPeak[b], out);
            };
            if (plane.weight * flatCost(nullptr) + lambda * est.flat[l][o] < mapped) {
                leaf.scale = 0;
                flatCost(&kept);
            }
        }
        leaf.firstCoefficient = static_cast<uint32_t>(all.size());
        leaf.coefficients = static_cast<uint16_t>(kept.size());
        all.insert(all.end(), kept.begin(), kept.end());
    }
    code.coefficients = std::move(all);
    SamplePool::give(std::move(base));
}

// The squared error (in RGB terms) of a plane rendered at own size.
double planeError(const Plane& plane, const PlaneCode& code, const CodingParams& params,
                  const Samples& base) {
    Samples px;
    renderPlane(code, params, base, 0, px);
    const PlaneGeometry& g = plane.g;
    const int pw = g.paddedWidth();
    double error = 0;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const double d =
                px[static_cast<size_t>(y) * pw + x] - plane.px[static_cast<size_t>(y) * pw + x];
            error += d * d;
        }
    SamplePool::give(std::move(px));
    return error * plane.weight;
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

    // A build: every plane decided and coded at one lambda. `codes` keeps
    // the planes' code for the choice of the seam thresholds.
    std::vector<PlaneCode> codes(searches.size());
    bool learned = false;
    auto build = [&](double lambda, std::vector<uint8_t>& file) {
        std::vector<std::vector<uint8_t>> streams;
        for (size_t i = 0; i < searches.size(); ++i) {
            const double lambdaPlane = lambda / planes[std::min<size_t>(i, 1)].weight;
            const int step = dcStepFor(lambdaPlane);
            CodingParams& params = i == 0 ? hd.luma : hd.chroma;
            params.dcStep = step;
            params.residualStep = residualStepFor(lambdaPlane);
            const int bands = i == 0 ? hd.lumaBands : hd.chromaBands;
            // Decided with what the bits cost in the build before (the
            // first build decides twice, learning from its first try), then
            // the residuals fitted to what the decoder's maps make.
            PlaneCode code;
            for (int pass = learned ? 1 : 0; pass < 2; ++pass) {
                code = decide(searches[i], est[i], lambda, step, params.residualStep, threads);
                if (pass == 0) {
                    PlaneCosts costs;
                    writePlane(code, params, bands, &costs);
                    est[i].learn(costs);
                }
            }
            if (params.residuals)
                for (int round = 0; round < kClosedLoopRounds; ++round)
                    refitResiduals(searches[i], params, est[i], lambda, code);
            PlaneCosts costs;
            for (auto& band : writePlane(code, params, bands, &costs))
                streams.push_back(std::move(band));
            if (learned) est[i].learn(costs);
            codes[i] = std::move(code);
        }
        learned = true;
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
        putLe(file, 0, 4); // the checksum, once the header is complete
        putLe(file, static_cast<uint32_t>(std::lround(hd.luma.residualStep * 16)), 2);
        putLe(file, static_cast<uint32_t>(std::lround(hd.chroma.residualStep * 16)), 2);
        // The seam thresholds, chosen once the file is (kSeamOffset).
        file.insert(file.end(), {0, 0, 0, 0});
        for (const auto& c : hd.palette) file.insert(file.end(), c.begin(), c.end());
        file.insert(file.end(), payload.begin(), payload.end());
        writeChecksum(file);
    };
    // The seam thresholds of the picture built last, which the header's
    // checksum does not cover: those that leave the least error.
    const auto chooseSeams = [&](std::vector<uint8_t>& file) {
        for (int kind = 0; kind < (grey ? 1 : 2); ++kind) {
            CodingParams params = kind == 0 ? hd.luma : hd.chroma;
            int bestThreshold = 0;
            double bestError = -1;
            std::vector<Samples> bases;
            for (size_t i = kind == 0 ? 0 : 1; i < (kind == 0 ? 1 : planes.size()); ++i) {
                bases.emplace_back();
                baseAttractor(codes[i], params, bases.back());
            }
            for (int t : kSeamThresholds) {
                params.seamThreshold = static_cast<float>(t);
                double error = 0;
                for (size_t k = 0; k < bases.size(); ++k)
                    error += planeError(planes[kind == 0 ? 0 : 1 + k], codes[kind == 0 ? 0 : 1 + k],
                                        params, bases[k]);
                if (bestError < 0 || error < bestError) {
                    bestError = error;
                    bestThreshold = t;
                }
            }
            for (Samples& b : bases) SamplePool::give(std::move(b));
            file[kSeamOffset + static_cast<size_t>(kind)] = static_cast<uint8_t>(bestThreshold);
        }
        writeChecksum(file);
    };

    const auto lambdaFor = [](int q) { return std::pow(2.0, (100 - std::clamp(q, 1, 100)) / 7.0); };
    if (options.targetBytes == 0) {
        build(lambdaFor(options.quality), out);
        chooseSeams(out);
        return {};
    }
    // The largest file within the target: the rate falls as lambda grows,
    // about as a power of it. Each try aims a little below the target by
    // that law, fitted to the nearest tries on either side; the search
    // stops once a file comes within a percent of the target or the two
    // sides meet.
    constexpr double kLowest = 0.05, kHighest = 1e7;
    const double target = static_cast<double>(options.targetBytes);
    double lo = 0, hi = 0, loSize = 0, hiSize = 0; // too large / within, and their sizes
    double lambda = lambdaFor(50);
    std::vector<uint8_t> best, trial;
    std::vector<PlaneCode> bestCodes;
    for (int i = 0; i < 24; ++i) {
        build(lambda, trial);
        const auto size = static_cast<double>(trial.size());
        if (size <= target) {
            hi = lambda;
            hiSize = size;
            best = trial;
            bestCodes = codes;
            if (size >= 0.99 * target) break;
        } else {
            lo = lambda;
            loSize = size;
        }
        if ((lo > 0 && hi > 0 && hi / lo < 1.02) || (hi == 0 && lambda >= kHighest) ||
            (lo == 0 && lambda <= kLowest))
            break;
        const double aim = std::log(0.995 * target);
        double next;
        if (lo > 0 && hi > 0) {
            // Between the two sides, never too near either.
            const double t = (aim - std::log(loSize)) / (std::log(hiSize) - std::log(loSize));
            next = std::exp(std::log(lo) + std::clamp(t, 0.1, 0.9) * (std::log(hi) - std::log(lo)));
        } else {
            // Beyond the one side known: the rate falls about as lambda^-0.6.
            next = lambda * std::clamp(std::pow(size / std::exp(aim), 1 / 0.6), 1.0 / 64, 64.0);
        }
        lambda = std::clamp(next, kLowest, kHighest);
    }
    if (best.empty()) {
        build(kHighest, best);
        bestCodes = codes;
        if (best.size() > options.targetBytes)
            return "the image cannot be coded in " + std::to_string(options.targetBytes) +
                   " bytes (the smallest file is " + std::to_string(best.size()) + " bytes)";
    }
    codes = std::move(bestCodes);
    // The steps of the chosen build are those its header holds.
    hd.luma.residualStep = static_cast<float>(le16(best, 32)) / 16.0f;
    hd.chroma.residualStep = static_cast<float>(le16(best, 34)) / 16.0f;
    hd.luma.dcStep = best[15];
    hd.chroma.dcStep = best[16];
    chooseSeams(best);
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
