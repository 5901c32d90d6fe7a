#include "document/fif/image_file.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

namespace mvx::fif {

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool endsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

void pngSilentError(png_structp png, png_const_charp) {
    std::longjmp(png_jmpbuf(png), 1);
}
void pngSilentWarning(png_structp, png_const_charp) {}

// The colour a viewer shows behind the picture's transparent pixels: its
// background chunk (bKGD) when it has one, else white. Read from the
// header alone; the file is rewound for the picture itself. A damaged
// header is left for that read to report.
std::array<uint8_t, 3> pngBackground(FILE* f) {
    std::array<uint8_t, 3> background{255, 255, 255};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngSilentError, pngSilentWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng fails by longjmp: nothing with a destructor lives below.
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_color_16p b = nullptr;
        if (png_get_bKGD(png, info, &b) && b) {
            const int type = png_get_color_type(png, info);
            const int depth = png_get_bit_depth(png, info);
            // Samples of the file's depth, as 8 bits.
            auto level = [depth](unsigned v) {
                return static_cast<uint8_t>(depth == 16  ? v >> 8
                                            : depth == 8 ? v
                                                         : v * 255 / ((1u << depth) - 1));
            };
            png_colorp palette = nullptr;
            int colours = 0;
            if (type == PNG_COLOR_TYPE_PALETTE) {
                if (png_get_PLTE(png, info, &palette, &colours) && b->index < colours)
                    background = {palette[b->index].red, palette[b->index].green,
                                  palette[b->index].blue};
            } else if (type & PNG_COLOR_MASK_COLOR) {
                background = {level(b->red), level(b->green), level(b->blue)};
            } else {
                background.fill(level(b->gray));
            }
        }
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::rewind(f);
    return background;
}

std::string loadPng(FILE* f, const std::string& path, RgbImage& image) {
    const std::array<uint8_t, 3> background = pngBackground(f);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&png, f)) return path + ": " + png.message;
    // With its alpha, so that transparency is laid over the background the
    // way viewers show it (in the stored sRGB values, not in linear light).
    png.format = PNG_FORMAT_RGBA;
    if (png.width < 1 || png.height < 1 || png.width > kMaxDimension ||
        png.height > kMaxDimension) {
        png_image_free(&png);
        return path + ": image size outside 1 .. " + std::to_string(kMaxDimension);
    }
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
        const std::string msg = png.message;
        png_image_free(&png);
        return path + ": " + msg;
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(rgba.size() / 4 * 3);
    for (size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) {
        const unsigned a = rgba[i + 3];
        for (int c = 0; c < 3; ++c)
            image.rgb[o + c] =
                static_cast<uint8_t>((rgba[i + c] * a + background[c] * (255 - a) + 127) / 255);
    }
    return {};
}

int readNumber(FILE* f) {
    int c = std::fgetc(f);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = std::fgetc(f);
        if (c != '#') break;
        while (c != '\n' && c != EOF) c = std::fgetc(f);
    }
    long v = 0;
    if (c < '0' || c > '9') return -1;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        if (v > 1 << 20) return -1;
        c = std::fgetc(f);
    }
    return static_cast<int>(v); // the single white space after the number is consumed
}

std::string loadPnm(FILE* f, const std::string& path, RgbImage& image) {
    const int m0 = std::fgetc(f), m1 = std::fgetc(f);
    if (m0 != 'P' || (m1 != '5' && m1 != '6')) return path + ": not a PNG or binary PPM/PGM file";
    const int w = readNumber(f), h = readNumber(f), maxval = readNumber(f);
    if (w < 1 || h < 1 || w > kMaxDimension || h > kMaxDimension)
        return path + ": image size outside 1 .. " + std::to_string(kMaxDimension);
    if (maxval != 255) return path + ": only 8-bit PPM/PGM is supported";
    const size_t channels = m1 == '6' ? 3 : 1;
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h * channels);
    if (std::fread(raw.data(), 1, raw.size(), f) != raw.size()) return path + ": file truncated";
    image.width = w;
    image.height = h;
    if (channels == 3) {
        image.rgb = std::move(raw);
    } else {
        image.rgb.resize(raw.size() * 3);
        for (size_t i = 0; i < raw.size(); ++i)
            image.rgb[3 * i] = image.rgb[3 * i + 1] = image.rgb[3 * i + 2] = raw[i];
    }
    return {};
}

} // namespace

std::string loadImage(const std::string& path, RgbImage& image) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) return path + ": cannot open";
    uint8_t sig[8] = {};
    const size_t got = std::fread(sig, 1, sizeof sig, f.get());
    std::rewind(f.get());
    if (got == sizeof sig && png_sig_cmp(sig, 0, sizeof sig) == 0)
        return loadPng(f.get(), path, image);
    return loadPnm(f.get(), path, image);
}

std::string saveImage(const std::string& path, const RgbImage& image) {
    if (image.width < 1 || image.height < 1 ||
        image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3)
        return path + ": no image to write";
    if (endsWith(path, ".ppm")) {
        File f(std::fopen(path.c_str(), "wb"));
        if (!f) return path + ": cannot create";
        std::fprintf(f.get(), "P6\n%d %d\n255\n", image.width, image.height);
        if (std::fwrite(image.rgb.data(), 1, image.rgb.size(), f.get()) != image.rgb.size() ||
            std::fflush(f.get()) != 0)
            return path + ": write failed";
        return {};
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr))
        return path + ": " + png.message;
    return {};
}

} // namespace mvx::fif
