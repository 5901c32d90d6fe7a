// morvalix-demo-fractals OUTDIR: draws the fractal pictures of the service's
// demo content (resources/service-demo) as PNG files. They are ours, made
// by this program; it is kept so that anyone can make them again, larger or
// with other colours.

#include "document/fif/fif_codec.h"
#include "document/fif/image_file.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using mvx::fif::RgbImage;

RgbImage blank(int w, int h) {
    RgbImage img;
    img.width = w;
    img.height = h;
    // Three bytes a pixel, rows from the top without padding, all black. Widening w first keeps
    // the product out of int arithmetic.
    img.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    return img;
}

// Takes colours as 0 to 1 and clamps before rounding, so sums that overshoot, as in the fern,
// saturate instead of wrapping: 1.2 becomes 255. Points outside the picture are ignored.
void put(RgbImage& img, int x, int y, double r, double g, double b) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    auto clamp = [](double v) {
        return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v * 255.0))));
    };
    size_t i = (static_cast<size_t>(y) * img.width + x) * 3;
    img.rgb[i] = clamp(r);
    img.rgb[i + 1] = clamp(g);
    img.rgb[i + 2] = clamp(b);
}

// A smooth palette: t in [0, 1) through deep blue, gold and white.
void palette(double t, double& r, double& g, double& b) {
    // The three waves share a period of 1 and differ in phase, so t wraps without a seam. At t = 0
    // the colour is about (1, 0.90, 0.65), at t = 0.5 about (0, 0.10, 0.35).
    r = 0.5 + 0.5 * std::cos(6.2831853 * (t + 0.00));
    g = 0.5 + 0.5 * std::cos(6.2831853 * (t + 0.10));
    b = 0.5 + 0.5 * std::cos(6.2831853 * (t + 0.20));
}

// Escape time with the smooth count, four samples a pixel.
RgbImage escapeTime(int w, int h, double cx, double cy, double span, bool julia,
                    std::complex<double> k, double shift) {
    RgbImage img = blank(w, h);
    const int kMax = 400;
    // One scale serves both axes, so span is the width and the height follows: 320 by 240 with
    // span 3.2 gives 0.01 a pixel and a height of 2.4.
    double scale = span / w;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sr = 0, sg = 0, sb = 0;
            for (int s = 0; s < 4; ++s) {
                // The two bits of s pick the sample's column and row, at 0.25 or 0.75 of the
                // pixel.
                double px = cx + (x + 0.25 + 0.5 * (s & 1) - w / 2.0) * scale;
                double py = cy + (y + 0.25 + 0.5 * (s >> 1) - h / 2.0) * scale;
                // A Julia set starts z at the point and keeps c fixed at k; the Mandelbrot set
                // starts at 0 and takes c from the point, ignoring k.
                std::complex<double> z = julia ? std::complex<double>(px, py) : 0.0;
                std::complex<double> c = julia ? k : std::complex<double>(px, py);
                int n = 0;
                // std::norm is the squared magnitude, so the loop stops at |z| of 16 or more. That
                // keeps the inner logarithm below positive.
                while (n < kMax && std::norm(z) < 256.0) {
                    z = z * z + c;
                    ++n;
                }
                // The sample adds nothing, yet the sum is still divided by 4, so pixels on the
                // border fade towards black.
                if (n == kMax) continue; // inside: black
                double mu = n + 1 - std::log2(std::log(std::abs(z)));
                double r, g, b;
                palette(std::fmod(mu / 48.0 + shift, 1.0), r, g, b);
                sr += r;
                sg += g;
                sb += b;
            }
            put(img, x, y, sr / 4, sg / 4, sb / 4);
        }
    return img;
}

// The fern of four affine maps, by the chaos game; points add light.
RgbImage fern(int w, int h) {
    RgbImage img = blank(w, h);
    std::vector<double> hits(static_cast<size_t>(w) * h, 0.0);
    double x = 0, y = 0;
    uint32_t seed = 12345;
    for (int i = 0; i < 3000000; ++i) {
        // Unsigned overflow wraps by definition, and with the fixed seed each run draws the same
        // fern. The next line uses the upper 24 bits, because the low bits of such a generator
        // repeat quickly.
        seed = seed * 1664525u + 1013904223u;
        double p = (seed >> 8) / 16777216.0;
        double nx, ny;
        // The thresholds are cumulative: the four maps are chosen with 1, 85, 7 and 7 percent. nx
        // and ny are needed because both formulas use the old x and y.
        if (p < 0.01) {
            nx = 0;
            ny = 0.16 * y;
        } else if (p < 0.86) {
            nx = 0.85 * x + 0.04 * y;
            ny = -0.04 * x + 0.85 * y + 1.6;
        } else if (p < 0.93) {
            nx = 0.2 * x - 0.26 * y;
            ny = 0.23 * x + 0.22 * y + 1.6;
        } else {
            nx = -0.15 * x + 0.28 * y;
            ny = 0.26 * x + 0.24 * y + 0.44;
        }
        x = nx;
        y = ny;
        // Maps x from -2.75 to 2.75 across the width and y from 0 to 10.2 upwards, so the stem
        // starts in the bottom row.
        int px = static_cast<int>((x + 2.75) / 5.5 * w);
        int py = static_cast<int>(h - 1 - y / 10.2 * h);
        if (px >= 0 && py >= 0 && px < w && py < h) hits[static_cast<size_t>(py) * w + px] += 1;
    }
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) {
            // The logarithm tames the wide spread of counts: no hits give 0, which leaves the
            // background, and 100 hits give about 0.92.
            double v = std::log1p(hits[static_cast<size_t>(py) * w + px]) / 5.0;
            double sky = 0.15 + 0.25 * py / h;
            put(img, px, py, 0.05 + 0.3 * v, sky * 0.4 + 0.9 * v, 0.1 + sky * 0.6);
        }
    return img;
}

// Sierpinski's triangle by Pascal's triangle modulo 2, tinted by depth.
RgbImage sierpinski(int w, int h) {
    RgbImage img = blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int u = y * 256 / h;
            // Shifting by half of u centres each row, so the triangle's tip lies in the middle of
            // the top edge.
            int v = static_cast<int>((x - w / 2.0) * 256.0 / h + u / 2.0);
            // The binomial coefficient of u over v is odd exactly when v and u - v share no bits.
            // For u = 3, v = 1 it is 3 and the cell is on; for u = 4, v = 2 it is 6 and the cell
            // is off.
            bool on = v >= 0 && v <= u && (v & (u - v)) == 0;
            double t = static_cast<double>(y) / h;
            if (on)
                put(img, x, y, 0.9 - 0.5 * t, 0.4 + 0.4 * t, 0.2 + 0.7 * t);
            else
                put(img, x, y, 0.08, 0.06 + 0.1 * t, 0.15 + 0.15 * t);
        }
    return img;
}

bool save(const std::string& dir, const std::string& name, const RgbImage& img) {
    std::string path = dir + "/" + name;
    std::string why = mvx::fif::saveImage(path, img);
    if (!why.empty()) {
        std::fprintf(stderr, "morvalix-demo-fractals: %s\n", why.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvalix-demo-fractals OUTDIR\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok = save(dir, "mandelbrot.png", escapeTime(320, 240, -0.7, 0.0, 3.2, false, 0.0, 0.55));
    // save stands before && so that it runs even after an earlier failure; the other order would
    // skip the remaining pictures.
    ok = save(dir, "seahorse.png", escapeTime(320, 240, -0.7435, 0.1314, 0.012, false, 0.0, 0.3)) &&
         ok;
    ok = save(dir, "julia.png", escapeTime(320, 240, 0.0, 0.0, 3.0, true, {-0.8, 0.156}, 0.15)) &&
         ok;
    ok = save(dir, "fern.png", fern(240, 300)) && ok;
    ok = save(dir, "sierpinski.png", sierpinski(320, 256)) && ok;
    ok = save(dir, "panorama.png", escapeTime(640, 160, -0.16, 1.035, 0.2, false, 0.0, 0.7)) && ok;
    return ok ? 0 : 1;
}
