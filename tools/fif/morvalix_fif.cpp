// morvalix-fif: encodes pictures as FIF files, decodes them, describes them.
#include "document/fif/fif_codec.h"
#include "document/fif/fif_engine.h"
#include "document/fif/image_file.h"
#include "morvalix_version.h"
#include "tools/command_line.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

using namespace mvx::fif;

// The old content of data is replaced. An empty file counts as read and gives an empty vector, so
// it is left to the header check to refuse it.
bool readFile(const std::string& path, std::vector<uint8_t>& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    // Closing flushes the stream's buffer, so a full disk may show up only here. The state is
    // therefore tested after it, and that one test also catches a failed open, after which the
    // write does nothing.
    out.close();
    return !out.fail();
}

// Returns the exit status 1, so that callers can report and leave in one statement; a wrong
// command line ends with kUsageError instead.
int fail(const std::string& message) {
    std::fprintf(stderr, "morvalix-fif: %s\n", message.c_str());
    return 1;
}

int encode(const std::string& in, const std::string& out, int quality, size_t bytes, int threads,
           bool palette) {
    RgbImage image;
    // The codec's functions return their error as text, and an empty text means success. OUT is
    // opened only after loading and encoding have both succeeded, so a bad picture leaves an
    // existing OUT alone.
    if (std::string e = loadImage(in, image); !e.empty()) return fail(e);
    EncodeOptions options;
    options.quality = quality;
    // Stays 0 unless --size was given; the command line refuses --size together with --quality, so
    // at most one of the two comes from the user.
    options.targetBytes = bytes;
    options.threads = threads;
    options.storePalette = palette;
    std::vector<uint8_t> file;
    if (std::string e = encodeFif(image, options, file); !e.empty()) return fail(in + ": " + e);
    if (!writeFile(out, file)) return fail(out + ": cannot write");
    return 0;
}

int decode(const std::string& in, const std::string& out, double scale, int width, int height,
           int colours) {
    std::vector<uint8_t> data;
    if (!readFile(in, data)) return fail(in + ": cannot read");
    FifHeader h;
    if (std::string e = readHeader(data, h); !e.empty()) return fail(in + ": " + e);
    // The option accepts positive factors only, so 0 means that --scale was not given.
    if (scale > 0) {
        // Checked as real numbers: a huge factor does not fit an int.
        const double w = h.width * scale, hh = h.height * scale;
        // Written as a negated conjunction so that a value that is not a number fails too, as
        // every comparison with it is false. The check must come before the casts, because
        // converting a double that does not fit an int is undefined.
        if (!(w >= 1 && hh >= 1 && w <= kMaxDimension && hh <= kMaxDimension))
            return fail("--scale gives a size outside 1 .. " + std::to_string(kMaxDimension));
        // The fraction is dropped: a 321 x 200 picture at scale 0.5 gives 160.5 x 100 and becomes
        // 160 x 100.
        width = static_cast<int>(w);
        height = static_cast<int>(hh);
    } else if ((width == 0) != (height == 0)) {
        return fail("--width and --height go together");
    }
    RgbImage image;
    if (colours == 24) {
        if (std::string e = decodeFif(data, width, height, image); !e.empty())
            return fail(in + ": " + e);
    } else {
        // The palettized output of the display engine, turned back into RGB.
        FifEngine engine;
        // The engine is set up in this order: initialised, given its colour count, then asked for
        // the size in r. Its result is a palettized bitmap, which dibToRgb turns into the same
        // kind of image as the true colour branch yields.
        engine.INITFIFDECOMPRESS();
        engine.SETFIFCOLORTABLE(static_cast<uint16_t>(colours), 0, 0);
        FIFRESOLUTION r{};
        r.XSIZE = static_cast<uint16_t>(width);
        r.YSIZE = static_cast<uint16_t>(height);
        Dib dib;
        if (engine.FIFBUFFERTOBUFFER(data, 0, dib, 0, &r, 1) != 0)
            return fail(in + ": image data damaged");
        if (std::string e = dibToRgb(dib, image); !e.empty()) return fail(e);
    }
    if (std::string e = saveImage(out, image); !e.empty()) return fail(e);
    return 0;
}

int info(const std::string& in) {
    std::vector<uint8_t> data;
    if (!readFile(in, data)) return fail(in + ": cannot read");
    FifHeader h;
    if (std::string e = readHeader(data, h); !e.empty()) return fail(in + ": " + e);
    // The file's bits divided by the number of pixels: 38400 bytes for 640 x 480 are 307200 bits
    // over 307200 pixels, so 1.000. Converting the width first keeps the product from being
    // computed as an int.
    const double bpp = 8.0 * static_cast<double>(data.size()) / (double(h.width) * h.height);
    std::printf("%s: FIF version %d, %d x %d, %s, %zu bytes (%.3f bits per pixel)\n", in.c_str(),
                h.version, h.width, h.height,
                h.model == ColourModel::Grey ? "grey" : "colour (YCbCr, chrominance at half size)",
                data.size(), bpp);
    // The header holds block sizes as powers of two, so logarithms 2 and 5 print as 4..32.
    std::printf("  luminance blocks %d..%d, chrominance blocks %d..%d, mean steps %d/%d\n",
                1 << h.lumaMinLog2, 1 << h.lumaMaxLog2, 1 << h.chromaMinLog2, 1 << h.chromaMaxLog2,
                h.luma.dcStep, h.chroma.dcStep);
    // The largest contrast is held in 32nds, so a stored 40 prints as 1.250.
    std::printf("  contrast levels %d up to %.3f, domain radius %d, stored palette %zu colours\n",
                h.luma.scaleLevels, h.luma.maxScale32 / 32.0, h.luma.radius, h.palette.size());
    if (h.luma.residuals)
        std::printf("  residual steps %.4g/%.4g, seams smoothed below %g/%g\n", h.luma.residualStep,
                    h.chroma.residualStep, h.luma.seamThreshold, h.chroma.seamThreshold);
    else
        std::printf("  no residuals (before version 3)\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Encode, decode and describe FIF fractal images"};
    app.set_version_flag("--version", mvx::versionLine("morvalix-fif"));
    app.require_subcommand(1);

    // The subcommands share these variables, which works because exactly one of them is parsed in
    // a run.
    std::string in, out;
    int quality = 50, threads = 0;
    size_t bytes = 0;
    auto* enc = app.add_subcommand("encode", "encode a PNG or PPM picture as FIF");
    enc->add_option("IN", in, "picture to encode (PNG or binary PPM/PGM)")->required();
    enc->add_option("OUT", out, "FIF file to write")->required();
    auto* q = enc->add_option("--quality", quality, "quality 1..100")->check(CLI::Range(1, 100));
    enc->add_option("--size", bytes, "largest file size in bytes")
        ->excludes(q)
        ->check(CLI::PositiveNumber);
    bool palette = false;
    enc->add_flag("--palette", palette, "store the 256 colours chosen for palette displays");
    enc->add_option("--threads", threads, "threads of the search (0 = all cores)")
        ->check(CLI::Range(0, 256));

    double scale = 0;
    int width = 0, height = 0, colours = 24;
    auto* dec = app.add_subcommand("decode", "decode a FIF file to PNG (or PPM by name)");
    dec->add_option("IN", in, "FIF file")->required();
    dec->add_option("OUT", out, "picture to write")->required();
    auto* s = dec->add_option("--scale", scale, "scale factor")
                  ->check(CLI::Validator(
                      [](const std::string& v) {
                          // The validator returns an empty text to accept a value and a message to
                          // refuse it. Both \"abc\", which does not convert, and \"0\" are refused
                          // here, before any file is opened.
                          double f = 0;
                          return CLI::detail::lexical_cast(v, f) && f > 0
                                     ? std::string()
                                     : v + " is not a positive number";
                      },
                      "POSITIVE"));
    dec->add_option("--width", width, "width in pixels")
        ->excludes(s)
        ->check(CLI::Range(1, kMaxDimension));
    dec->add_option("--height", height, "height in pixels")
        ->excludes(s)
        ->check(CLI::Range(1, kMaxDimension));
    dec->add_option("--colors", colours, "14, 256 or 24 (true colour)")
        ->check(CLI::IsMember({14, 256, 24}));

    auto* inf = app.add_subcommand("info", "describe a FIF file");
    inf->add_option("IN", in, "FIF file")->required();

    if (auto status = mvx::parseCommandLine(app, argc, argv)) return *status;
    if (enc->parsed()) return encode(in, out, quality, bytes, threads, palette);
    if (dec->parsed()) return decode(in, out, scale, width, height, colours);
    // One subcommand is required, so when it was neither encode nor decode it was info.
    return info(in);
}
