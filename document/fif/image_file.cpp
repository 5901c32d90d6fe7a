#include "document/fif/image_file.h"

#include <png.h>

#include <cstdio>
#include <memory>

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

std::string loadPng(FILE* f, const std::string& path, RgbImage& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&png, f)) return path + ": " + png.message;
    png.format = PNG_FORMAT_RGB;
    if (png.width < 1 || png.height < 1 || png.width > kMaxDimension ||
        png.height > kMaxDimension) {
        png_image_free(&png);
        return path + ": image size outside 1 .. " + std::to_string(kMaxDimension);
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        const std::string msg = png.message;
        png_image_free(&png);
        return path + ": " + msg;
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
