// Pictures for the codec tests: pieces of the benchmark photographs and a
// synthetic scene with edges, gradients and texture.
#pragma once

#include "document/fif/fif_codec.h"
#include "document/fif/image_file.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mvx::fif::testing {

inline RgbImage crop(const RgbImage& src, int x0, int y0, int w, int h) {
    RgbImage out;
    out.width = w;
    out.height = h;
    for (int y = y0; y < y0 + h; ++y)
        out.rgb.insert(out.rgb.end(),
                       src.rgb.begin() + (static_cast<ptrdiff_t>(y) * src.width + x0) * 3,
                       src.rgb.begin() + (static_cast<ptrdiff_t>(y) * src.width + x0 + w) * 3);
    return out;
}

// A piece of a photograph, w x h from its top-left area.
inline RgbImage photo(const char* name, int w, int h, int x0 = 100, int y0 = 60) {
    RgbImage full;
    const std::string path = std::string(MORVALIX_SOURCE_DIR "/bench/fif/images/") + name;
    const std::string e = loadImage(path, full);
    EXPECT_EQ(e, "");
    if (!e.empty()) return {};
    return crop(full, x0, y0, w, h);
}

inline RgbImage scene(int w, int h) {
    RgbImage im;
    im.width = w;
    im.height = h;
    im.rgb.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &im.rgb[(static_cast<size_t>(y) * w + x) * 3];
            const double d = std::hypot(x - w * 0.4, y - h * 0.5);
            const bool disc = d < std::min(w, h) * 0.3;
            p[0] = static_cast<uint8_t>(disc ? 220 : 40 + 150.0 * x / w);
            p[1] = static_cast<uint8_t>(disc ? 60 + 40 * std::sin(x * 0.3) : 80 + 100.0 * y / h);
            p[2] = static_cast<uint8_t>(disc ? 50 : 128 + 60 * std::sin((x + y) * 0.05));
        }
    return im;
}

inline std::vector<uint8_t> encoded(const RgbImage& im, int quality = 60) {
    EncodeOptions o;
    o.quality = quality;
    std::vector<uint8_t> out;
    EXPECT_EQ(encodeFif(im, o, out), "");
    return out;
}

} // namespace mvx::fif::testing
