#include "document/fif/colour_quantizer.h"

#include <libimagequant.h>

#include <cstring>
#include <memory>
#include <new>

namespace mvx::fif {

namespace {

struct LiqAttr {
    void operator()(liq_attr* a) const { liq_attr_destroy(a); }
    void operator()(liq_image* i) const { liq_image_destroy(i); }
    void operator()(liq_result* r) const { liq_result_destroy(r); }
};

bool quantizeUnguarded(const RgbImage& image, int colours, const std::vector<Rgb>& fixed,
                       std::vector<Rgb>& palette, std::vector<uint8_t>& indices) {
    std::vector<uint8_t> rgba(static_cast<size_t>(image.width) * image.height * 4);
    for (size_t i = 0, n = rgba.size() / 4; i < n; ++i) {
        std::memcpy(&rgba[4 * i], &image.rgb[3 * i], 3);
        rgba[4 * i + 3] = 255;
    }
    std::unique_ptr<liq_attr, LiqAttr> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), colours) != LIQ_OK) return false;
    liq_set_speed(attr.get(), 8);
    std::unique_ptr<liq_image, LiqAttr> img(
        liq_image_create_rgba(attr.get(), rgba.data(), image.width, image.height, 0));
    if (!img) return false;
    for (const auto& c : fixed)
        liq_image_add_fixed_color(img.get(), liq_color{c[0], c[1], c[2], 255});
    liq_result* raw = nullptr;
    if (liq_image_quantize(img.get(), attr.get(), &raw) != LIQ_OK || raw == nullptr) return false;
    std::unique_ptr<liq_result, LiqAttr> res(raw);
    liq_set_dithering_level(res.get(), 1.0f);
    indices.resize(static_cast<size_t>(image.width) * image.height);
    if (liq_write_remapped_image(res.get(), img.get(), indices.data(), indices.size()) != LIQ_OK)
        return false;
    const liq_palette* pal = liq_get_palette(res.get());
    palette.clear();
    for (unsigned i = 0; i < pal->count; ++i)
        palette.push_back({pal->entries[i].r, pal->entries[i].g, pal->entries[i].b});
    return true;
}

} // namespace

bool quantizeColours(const RgbImage& image, int colours, const std::vector<Rgb>& fixed,
                     std::vector<Rgb>& palette, std::vector<uint8_t>& indices) {
    try {
        return quantizeUnguarded(image, colours, fixed, palette, indices);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace mvx::fif
