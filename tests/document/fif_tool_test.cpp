// morvalix-fif as its users run it.
#include "document/fif/fif_codec.h"
#include "document/fif/image_file.h"
#include "tests/document/fif_test_images.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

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
    // Exit status and standard error of the tool.
    int run(const std::string& args, std::string* err = nullptr) const {
        const std::string errFile = path("stderr.txt");
        const std::string cmd =
            std::string(MORVALIX_BIN_DIR "/morvalix-fif ") + args + " >/dev/null 2>" + errFile;
        const int status = std::system(cmd.c_str());
        if (err) *err = test::readFile(errFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    test::ScratchDir scratch;
    const fs::path dir{scratch.path()};
};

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
}

} // namespace
} // namespace mvx::fif
