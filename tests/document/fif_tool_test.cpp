// morvalix-fif as its users run it.
#include "document/fif/fif_codec.h"
#include "document/fif/image_file.h"
#include "tests/document/fif_test_images.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <png.h>

#include <array>
#include <optional>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace mvx::fif {
namespace {

namespace fs = std::filesystem;

class Tool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(saveImage(path("in.png"), testing::scene(75, 50)), ""); }
    std::string path(const char* name) const { return (dir / name).string(); }
    // Exit status, standard error and standard output of the tool.
    int run(const std::string& args, std::string* err = nullptr, std::string* out = nullptr) const {
        const std::string errFile = path("stderr.txt");
        const test::CommandOutput r = test::runCommand(
            std::string(MORVALIX_BIN_DIR "/morvalix-fif ") + args + " 2>" + errFile);
        if (err) *err = test::readFile(errFile);
        if (out) *out = r.output;
        return r.status;
    }
    test::ScratchDir scratch;
    const fs::path dir{scratch.path()};
};

// A PNG of one colour type, 8 bits a sample, with a background chunk when
// one is given (in the type's own terms: grey level, palette index or RGB).
struct PngPicture {
    int type = PNG_COLOR_TYPE_RGB_ALPHA;
    int width = 4, height = 2;
    std::vector<uint8_t> samples; // rows as the type stores them
    std::vector<png_color> palette;
    std::vector<uint8_t> alphas; // tRNS of a palette
    std::optional<png_color_16> background;
};

bool writePng(const std::string& path, const PngPicture& p) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, p.width, p.height, 8, p.type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!p.palette.empty())
        png_set_PLTE(png, info, p.palette.data(), static_cast<int>(p.palette.size()));
    if (!p.alphas.empty())
        png_set_tRNS(png, info, p.alphas.data(), static_cast<int>(p.alphas.size()), nullptr);
    if (p.background) png_set_bKGD(png, info, &*p.background);
    png_write_info(png, info);
    const size_t row = p.samples.size() / static_cast<size_t>(p.height);
    for (int y = 0; y < p.height; ++y)
        png_write_row(png, p.samples.data() + static_cast<size_t>(y) * row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// Transparency lies over the picture's own background colour when it has
// one, else over white, composed in the stored values as viewers show it.
TEST_F(Tool, TransparencyLiesOverTheBackgroundColour) {
    using Rgb = std::array<int, 3>;
    auto picture = [](int type, std::vector<uint8_t> px, std::optional<png_color_16> background) {
        PngPicture p;
        p.type = type;
        for (int i = 0; i < p.width * p.height; ++i)
            p.samples.insert(p.samples.end(), px.begin(), px.end());
        p.background = background;
        return p;
    };
    const std::optional<png_color_16> none;
    png_color_16 blue{};
    blue.blue = 255;
    png_color_16 darkGrey{};
    darkGrey.gray = 64;
    png_color_16 second{};
    second.index = 1;
    const int kRgba = PNG_COLOR_TYPE_RGB_ALPHA;
    PngPicture indexed = picture(PNG_COLOR_TYPE_PALETTE, {0}, second);
    indexed.palette = {{255, 0, 0}, {0, 255, 0}};
    indexed.alphas = {0};
    struct Case {
        const char* what;
        PngPicture picture;
        Rgb expected;
    } cases[] = {
        {"half red, no background", picture(kRgba, {255, 0, 0, 128}, none), {255, 127, 127}},
        {"half red over blue", picture(kRgba, {255, 0, 0, 128}, blue), {128, 0, 127}},
        {"opaque stays", picture(kRgba, {10, 200, 30, 255}, blue), {10, 200, 30}},
        {"clear shows the background", picture(kRgba, {10, 200, 30, 0}, blue), {0, 0, 255}},
        {"grey and alpha over a grey background",
         picture(PNG_COLOR_TYPE_GRAY_ALPHA, {0, 0}, darkGrey),
         {64, 64, 64}},
        {"palette with tRNS over its second entry", indexed, {0, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writePng(path("alpha.png"), c.picture));
        RgbImage im;
        ASSERT_EQ(loadImage(path("alpha.png"), im), "");
        ASSERT_EQ(im.width, 4);
        for (size_t i = 0; i < im.rgb.size(); i += 3)
            ASSERT_EQ((Rgb{im.rgb[i], im.rgb[i + 1], im.rgb[i + 2]}), c.expected) << i / 3;
    }
    // And so through the tool: the picture keeps its colours, near enough
    // for a lossy code of one flat colour.
    PngPicture flat;
    flat.width = flat.height = 32;
    for (int i = 0; i < 32 * 32; ++i) flat.samples.insert(flat.samples.end(), {255, 0, 0, 128});
    ASSERT_TRUE(writePng(path("alpha.png"), flat));
    ASSERT_EQ(run("encode " + path("alpha.png") + " " + path("alpha.fif")), 0);
    ASSERT_EQ(run("decode " + path("alpha.fif") + " " + path("alpha-out.png")), 0);
    RgbImage out;
    ASSERT_EQ(loadImage(path("alpha-out.png"), out), "");
    EXPECT_NEAR(out.rgb[3 * 500], 255, 6);
    EXPECT_NEAR(out.rgb[3 * 500 + 1], 127, 6);
    EXPECT_NEAR(out.rgb[3 * 500 + 2], 127, 6);
}

TEST_F(Tool, EncodeDecodeInfo) {
    ASSERT_EQ(run("encode " + path("in.png") + " " + path("a.fif") + " --quality 70"), 0);
    ASSERT_EQ(run("encode " + path("in.png") + " " + path("b.fif") + " --size 600"), 0);
    EXPECT_LE(fs::file_size(path("b.fif")), 600u);
    ASSERT_EQ(run("info " + path("a.fif")), 0);
    struct Case {
        std::string args;
        int w, h;
    };
    for (const Case& c :
         {Case{"", 75, 50}, Case{"--scale 0.5", 37, 25}, Case{"--width 200 --height 90", 200, 90},
          Case{"--colors 256", 75, 50}, Case{"--colors 14 --scale 2", 150, 100}}) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(run("decode " + path("a.fif") + " " + path("out.png") + " " + c.args), 0);
        RgbImage out;
        ASSERT_EQ(loadImage(path("out.png"), out), "");
        EXPECT_EQ(out.width, c.w);
        EXPECT_EQ(out.height, c.h);
    }
    ASSERT_EQ(run("decode " + path("a.fif") + " " + path("out.ppm")), 0);
    RgbImage ppm;
    ASSERT_EQ(loadImage(path("out.ppm"), ppm), "");
    EXPECT_EQ(ppm.width, 75);
}

TEST_F(Tool, InfoSaysWhichVersionAFileIs) {
    std::string out;
    ASSERT_EQ(run("encode " + path("in.png") + " " + path("a.fif")), 0);
    ASSERT_EQ(run("info " + path("a.fif"), nullptr, &out), 0);
    EXPECT_NE(out.find("FIF version " + std::to_string(kVersion)), std::string::npos) << out;
    EXPECT_NE(out.find("residual steps"), std::string::npos) << out;
    ASSERT_EQ(
        run("info " MORVALIX_SOURCE_DIR "/tests/document/data/version2_grey.fif", nullptr, &out),
        0);
    EXPECT_NE(out.find("FIF version 2, 72 x 90, grey"), std::string::npos) << out;
    EXPECT_NE(out.find("no residuals"), std::string::npos) << out;
}

TEST_F(Tool, ErrorsAreClearAndNonZero) {
    std::string err;
    EXPECT_NE(run("encode " + path("missing.png") + " " + path("x.fif"), &err), 0);
    EXPECT_NE(err.find("missing.png"), std::string::npos) << err;
    { std::ofstream(path("junk.fif")) << "not an image at all, clearly, whatever its name says"; }
    EXPECT_NE(run("decode " + path("junk.fif") + " " + path("x.png"), &err), 0);
    EXPECT_NE(err.find("not a FIF file"), std::string::npos) << err;
    EXPECT_NE(run("info " + path("junk.fif"), &err), 0);
    EXPECT_NE(run("decode " + path("junk.fif") + " " + path("x.png") + " --colors 8", &err), 0);
    EXPECT_NE(run("encode " + path("in.png") + " " + path("x.fif") + " --quality 500", &err), 0);
    ASSERT_EQ(run("encode " + path("in.png") + " " + path("a.fif")), 0);
    for (const char* scale : {"0", "abc", "-1", "1e300"}) {
        SCOPED_TRACE(scale);
        EXPECT_NE(run("decode " + path("a.fif") + " " + path("x.png") + " --scale " + scale, &err),
                  0);
        EXPECT_NE(err.find("--scale"), std::string::npos) << err;
        EXPECT_LT(err.size(), 200u) << err;
    }
    EXPECT_FALSE(fs::exists(path("x.png")));
    EXPECT_NE(run("frobnicate", &err), 0);
    EXPECT_FALSE(fs::exists(path("x.fif")));
    // A wrong command line exits 2, a file that fails 1.
    EXPECT_EQ(run("frobnicate"), 2);
    EXPECT_EQ(run("encode " + path("in.png") + " " + path("x.fif") + " --quality 500"), 2);
    EXPECT_EQ(run("decode " + path("a.fif")), 2);
    EXPECT_EQ(run("info " + path("junk.fif")), 1);
}

} // namespace
} // namespace mvx::fif
