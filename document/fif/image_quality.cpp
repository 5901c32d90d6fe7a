#include "document/fif/fif_codec.h"

#include <cmath>

namespace mvx::fif {

double psnr(const RgbImage& a, const RgbImage& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return 0;
    double se = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
        se += d * d;
    }
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.rgb.size()) / se);
}

namespace {

// The Gaussian window of the structural similarity, 11 taps of deviation
// 1.5, normalized.
struct Window {
    static constexpr int kRadius = 5;
    double tap[2 * kRadius + 1];
    Window() {
        double sum = 0;
        for (int i = -kRadius; i <= kRadius; ++i)
            sum += tap[i + kRadius] = std::exp(-(i * i) / (2.0 * 1.5 * 1.5));
        for (double& t : tap) t /= sum;
    }
};

// The mean structural similarity of channel c of two images over every
// window that lies wholly inside them.
double channelSsim(const RgbImage& a, const RgbImage& b, int c) {
    static const Window window;
    constexpr int r = Window::kRadius;
    const int w = a.width, h = a.height, ow = w - 2 * r, oh = h - 2 * r;
    // Per sample the two values, their squares and their product; filtered
    // along rows, then along columns.
    std::vector<double> rows[5];
    for (auto& v : rows) v.assign(static_cast<size_t>(ow) * h, 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < ow; ++x) {
            double s[5] = {};
            for (int k = 0; k <= 2 * r; ++k) {
                const size_t i = (static_cast<size_t>(y) * w + x + k) * 3 + c;
                const double p = a.rgb[i], q = b.rgb[i], t = window.tap[k];
                s[0] += t * p;
                s[1] += t * q;
                s[2] += t * p * p;
                s[3] += t * q * q;
                s[4] += t * p * q;
            }
            for (int j = 0; j < 5; ++j) rows[j][static_cast<size_t>(y) * ow + x] = s[j];
        }
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            double s[5] = {};
            for (int k = 0; k <= 2 * r; ++k)
                for (int j = 0; j < 5; ++j)
                    s[j] += window.tap[k] * rows[j][static_cast<size_t>(y + k) * ow + x];
            const double va = s[2] - s[0] * s[0], vb = s[3] - s[1] * s[1], cov = s[4] - s[0] * s[1];
            total += (2 * s[0] * s[1] + c1) * (2 * cov + c2) /
                     ((s[0] * s[0] + s[1] * s[1] + c1) * (va + vb + c2));
        }
    return total / (static_cast<double>(ow) * oh);
}

} // namespace

double ssim(const RgbImage& a, const RgbImage& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() ||
        a.width <= 2 * Window::kRadius || a.height <= 2 * Window::kRadius)
        return 0;
    return (channelSsim(a, b, 0) + channelSsim(a, b, 1) + channelSsim(a, b, 2)) / 3.0;
}

} // namespace mvx::fif
