// The syntax of a plane's code and the residual layer's basis, below the
// file format: what is written is what is read, in every version's syntax.
#include "document/fif/plane_code.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

namespace mvx::fif {
namespace {

// A plane of 4 x 3 top-level squares of 16, each cut at random, its leaves
// flat or mapped at random, with residuals of random coefficients where the
// syntax has them.
PlaneCode randomCode(unsigned seed, const CodingParams& p) {
    std::mt19937 rng(seed);
    PlaneCode code;
    code.geometry = {64, 40, 4, 2}; // 64 x 40 samples, padded to 64 x 48
    const auto node = [&](auto& self, int x, int y, int lw, int lh) -> void {
        if (x >= code.geometry.width || y >= code.geometry.height) return;
        const bool divisible = lw != lh || lw > code.geometry.minLog2;
        if (divisible) {
            const int cut = rng() % 3 == 0 ? kLeaf
                                           : (lw == lh ? (rng() % 2 ? kCutVertical : kCutHorizontal)
                                                       : kCutSquares);
            code.cuts.push_back(static_cast<uint8_t>(cut));
            if (cut != kLeaf) {
                const int s = std::min(lw, lh);
                if (cut == kCutVertical) {
                    self(self, x, y, lw - 1, lh);
                    self(self, x + (1 << (lw - 1)), y, lw - 1, lh);
                } else if (cut == kCutHorizontal) {
                    self(self, x, y, lw, lh - 1);
                    self(self, x, y + (1 << (lh - 1)), lw, lh - 1);
                } else {
                    self(self, x, y, s, s);
                    self(self, lw > lh ? x + (1 << s) : x, lw > lh ? y : y + (1 << s), s, s);
                }
                return;
            }
        }
        Leaf leaf;
        leaf.x = static_cast<uint16_t>(x);
        leaf.y = static_cast<uint16_t>(y);
        leaf.lw = static_cast<uint8_t>(lw);
        leaf.lh = static_cast<uint8_t>(lh);
        leaf.dc = static_cast<int16_t>(rng() % (255 / p.dcStep + 2));
        const int columns = (64 >> lw) - 1, rows = (48 >> lh) - 1, r = radiusFor(p, lw, lh);
        if (rng() % 4 != 0) {
            leaf.scale = static_cast<uint8_t>(1 + rng() % (2 * p.scaleLevels));
            leaf.iso = static_cast<uint8_t>(rng() % (lw == lh ? 8 : 4));
            const int i = std::clamp(static_cast<int>(rng() % 9) - 4 + (x >> lw), 0, columns - 1);
            const int j = std::clamp(static_cast<int>(rng() % 9) - 4 + (y >> lh), 0, rows - 1);
            leaf.di = static_cast<int16_t>(std::clamp(i, (x >> lw) - r, (x >> lw) + r - 1));
            leaf.dj = static_cast<int16_t>(std::clamp(j, (y >> lh) - r, (y >> lh) + r - 1));
        }
        if (p.residuals && rng() % 2 == 0) {
            const ScanOrder& scan = scanOrder(lw, lh);
            leaf.firstCoefficient = static_cast<uint32_t>(code.coefficients.size());
            for (size_t k = 1; k < scan.u.size(); ++k) {
                if (rng() % (k < 6 ? 2 : 12) != 0) continue;
                // Now and then the largest magnitude.
                const int m = rng() % 50 == 0 ? kMaxLevel : 1 + static_cast<int>(rng() % 40);
                code.coefficients.push_back(
                    {scan.u[k], scan.v[k], static_cast<int16_t>(rng() % 2 ? m : -m)});
            }
            leaf.coefficients =
                static_cast<uint16_t>(code.coefficients.size() - leaf.firstCoefficient);
        }
        code.leaves.push_back(leaf);
    };
    for (int y = 0; y < 48; y += 16)
        for (int x = 0; x < 64; x += 16) node(node, x, y, 4, 4);
    return code;
}

// Every version's syntax reads back what was written, band by band: the
// leaves inside the picture with their maps and residuals, the padding as
// flat blocks.
TEST(PlaneCode, WhatIsWrittenIsRead) {
    for (const bool residuals : {false, true})
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::to_string(residuals) + " " + std::to_string(seed));
            CodingParams p;
            p.residuals = residuals;
            p.dcStep = 3 + static_cast<int>(seed);
            const PlaneCode code = randomCode(seed, p);
            const int bands = 1 + static_cast<int>(seed % 3);
            const auto streams = writePlane(code, p, bands);
            ASSERT_EQ(streams.size(), static_cast<size_t>(bands));
            std::vector<Leaf> all;
            std::vector<Coefficient> allCoefficients;
            for (int b = 0; b < bands; ++b) {
                std::vector<Leaf> leaves;
                std::vector<Coefficient> coefficients;
                ASSERT_TRUE(readBand(streams[static_cast<size_t>(b)], code.geometry, p, b, bands,
                                     1000, leaves, coefficients));
                for (Leaf& l : leaves)
                    l.firstCoefficient += static_cast<uint32_t>(allCoefficients.size());
                all.insert(all.end(), leaves.begin(), leaves.end());
                allCoefficients.insert(allCoefficients.end(), coefficients.begin(),
                                       coefficients.end());
            }
            size_t next = 0;
            for (const Leaf& got : all) {
                if (got.x >= code.geometry.width || got.y >= code.geometry.height) {
                    EXPECT_EQ(got.scale, 0);
                    EXPECT_EQ(got.coefficients, 0);
                    continue;
                }
                ASSERT_LT(next, code.leaves.size());
                const Leaf& want = code.leaves[next++];
                EXPECT_EQ(std::tie(got.x, got.y, got.lw, got.lh, got.dc, got.scale),
                          std::tie(want.x, want.y, want.lw, want.lh, want.dc, want.scale));
                if (want.scale != 0) {
                    EXPECT_EQ(std::tie(got.iso, got.di, got.dj),
                              std::tie(want.iso, want.di, want.dj));
                }
                ASSERT_EQ(got.coefficients, want.coefficients);
                for (int k = 0; k < got.coefficients; ++k) {
                    const Coefficient& a = allCoefficients[got.firstCoefficient + k];
                    const Coefficient& b = code.coefficients[want.firstCoefficient + k];
                    EXPECT_EQ(std::tie(a.u, a.v, a.level), std::tie(b.u, b.v, b.level));
                }
            }
            EXPECT_EQ(next, code.leaves.size());
            // Cut short, a band is refused rather than read past its end.
            std::vector<Leaf> leaves;
            std::vector<Coefficient> coefficients;
            const auto& first = streams[0];
            EXPECT_FALSE(readBand(std::span(first).first(first.size() / 3), code.geometry, p, 0,
                                  bands, 1000, leaves, coefficients));
        }
}

// The residual's samples at own size are the inverse of the orthonormal
// transform, and at every scale a sample is the mean of the four it covers
// at the scale above: the property that lets the attractor be found at one
// scale and rendered at any.
TEST(PlaneCode, ResidualsAverageAcrossScales) {
    std::mt19937 rng(7);
    for (const auto& [lw, lh] : {std::pair{2, 2}, {3, 2}, {4, 5}, {5, 5}}) {
        SCOPED_TRACE(std::to_string(lw) + "x" + std::to_string(lh));
        const int w = 1 << lw, h = 1 << lh;
        Leaf leaf;
        leaf.lw = static_cast<uint8_t>(lw);
        leaf.lh = static_cast<uint8_t>(lh);
        std::vector<Coefficient> c;
        for (int k = 0; k < 12; ++k)
            c.push_back({static_cast<uint8_t>(rng() % w), static_cast<uint8_t>(1 + rng() % (h - 1)),
                         static_cast<int16_t>(static_cast<int>(rng() % 41) - 20)});
        leaf.coefficients = static_cast<uint16_t>(c.size());
        std::vector<std::vector<float>> at(6); // scales 2^-2 .. 2^3
        for (int e = -2; e <= 3; ++e) {
            at[static_cast<size_t>(e + 2)].assign(static_cast<size_t>(w * h) << 2 * (e + 2) >> 4,
                                                  0);
            addResidual(leaf, c.data(), 0.5f, e, at[static_cast<size_t>(e + 2)].data());
        }
        for (int e = -2; e < 3; ++e) {
            const std::vector<float>& lo = at[static_cast<size_t>(e + 2)];
            const std::vector<float>& hi = at[static_cast<size_t>(e + 3)];
            const int lw2 = std::max(1, w >> -std::min(e, 0) << std::max(e, 0));
            for (size_t i = 0; i < lo.size(); ++i) {
                const size_t x = i % lw2, y = i / lw2, hw = 2 * lw2;
                const float mean =
                    (hi[2 * y * hw + 2 * x] + hi[2 * y * hw + 2 * x + 1] +
                     hi[(2 * y + 1) * hw + 2 * x] + hi[(2 * y + 1) * hw + 2 * x + 1]) /
                    4;
                EXPECT_NEAR(lo[i], mean, 1e-3) << "scale " << e << " sample " << i;
            }
        }
        // At own size: the basis of each frequency has unit energy, so the
        // energy of the samples is that of the levels times the step.
        std::vector<Coefficient> one = {{1, 1, 2}};
        leaf.coefficients = 1;
        std::vector<float> own(static_cast<size_t>(w * h), 0);
        addResidual(leaf, one.data(), 0.5f, 0, own.data());
        double energy = 0;
        for (float v : own) energy += double{v} * v;
        EXPECT_NEAR(energy, 1.0, 1e-4);
    }
}

} // namespace
} // namespace mvx::fif
