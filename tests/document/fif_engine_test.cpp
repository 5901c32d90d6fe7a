#include "document/fif/fif_codec.h"
#include "document/fif/fif_engine.h"
#include "tests/document/fif_test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace mvx::fif {
namespace {

using testing::encoded;
using testing::photo;
using testing::scene;

uint32_t u32(const Dib& d, size_t at) {
    return uint32_t{d[at]} | uint32_t{d[at + 1]} << 8 | uint32_t{d[at + 2]} << 16 |
           uint32_t{d[at + 3]} << 24;
}
uint16_t u16(const Dib& d, size_t at) {
    return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}

// An image whose top half is red and bottom half blue, 2 pixels wider than
// a multiple of 4 so that every row needs padding.
RgbImage redOverBlue(int w, int h) {
    RgbImage im;
    im.width = w;
    im.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool top = y < h / 2;
            im.rgb.insert(im.rgb.end(), {static_cast<uint8_t>(top ? 230 : 10), 20,
                                         static_cast<uint8_t>(top ? 10 : 230)});
        }
    return im;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(engine.INITFIFDECOMPRESS(), 0); }
    FifEngine engine;
};

struct Kind {
    uint16_t colours; // 0: not set (256 is the default)
    uint16_t kind;
    int bitCount;
    int tableEntries;
};

TEST_F(Engine, DibLayoutOfEveryOutputKind) {
    const RgbImage im = redOverBlue(66, 40);
    const std::vector<uint8_t> file = encoded(im, 80);
    for (const Kind k :
         {Kind{256, 1, 8, -1}, Kind{14, 1, 4, 16}, Kind{256, 2, 24, 0}, Kind{0, 2, 24, 0}}) {
        SCOPED_TRACE(std::to_string(k.colours) + "/" + std::to_string(k.kind));
        if (k.colours) {
            ASSERT_EQ(engine.SETFIFCOLORTABLE(k.colours, 0, 0), 0);
        }
        Dib dib;
        ASSERT_EQ(engine.FIFBUFFERTOBUFFER(file, 0, dib, 0, nullptr, k.kind), 0);
        ASSERT_GE(dib.size(), 40u);
        EXPECT_EQ(u32(dib, 0), 40u);
        EXPECT_EQ(u32(dib, 4), 66u);
        EXPECT_EQ(u32(dib, 8), 40u); // positive height: bottom-up
        EXPECT_EQ(u16(dib, 12), 1);
        EXPECT_EQ(u16(dib, 14), k.bitCount);
        EXPECT_EQ(u32(dib, 16), 0u);
        const uint32_t used = u32(dib, 32);
        const size_t entries = used ? used : (k.bitCount < 24 ? 1u << k.bitCount : 0u);
        if (k.tableEntries >= 0) {
            EXPECT_EQ(entries, static_cast<size_t>(k.tableEntries));
        } else {
            EXPECT_LE(entries, 256u);
        }
        const size_t stride = (66u * k.bitCount + 31) / 32 * 4;
        EXPECT_EQ(u32(dib, 20), stride * 40);
        const size_t bits = 40 + entries * 4;
        const size_t extra = k.bitCount == 4 ? 68 : 0; // the colour map it refers to
        EXPECT_EQ(dib.size(), bits + stride * 40 + extra);

        // Read back top row first: red above, blue below.
        RgbImage back;
        ASSERT_EQ(dibToRgb(dib, back), "");
        EXPECT_GT(back.rgb[0], 150) << "top-left pixel should be red";
        EXPECT_GT(back.rgb[(static_cast<size_t>(39) * 66) * 3 + 2], 150)
            << "bottom-left pixel should be blue";
        // Bottom-up: the first stored row is the image's bottom (blue) row.
        if (k.bitCount == 24) {
            EXPECT_GT(dib[bits], 150);    // blue byte of the first stored pixel
            EXPECT_LT(dib[bits + 2], 60); // its red byte
            const size_t topRow = bits + stride * 39;
            EXPECT_LT(dib[topRow], 60);
            EXPECT_GT(dib[topRow + 2], 150);
        }
    }
}

TEST_F(Engine, ResolutionRecords) {
    const RgbImage im = scene(101, 67);
    const std::vector<uint8_t> file = encoded(im, 60);
    struct Case {
        FIFRESOLUTION r;
        uint32_t w, h;
    };
    const Case cases[] = {
        {{}, 101, 67},
        {{1, 0, 0, 1, 0, 0}, 50, 33},
        {{0, 300, 0, 0, 200, 0}, 300, 200},
        {{2, 0, 0, 2, 0, 0}, 25, 16},
    };
    for (const Case& c : cases) {
        Dib dib;
        ASSERT_EQ(engine.FIFBUFFERTOBUFFER(file, 0, dib, 0, &c.r, 2), 0);
        EXPECT_EQ(u32(dib, 4), c.w);
        EXPECT_EQ(u32(dib, 8), c.h);
    }
    // Without a record the default resolution holds, and it is what
    // GETFIFBUFFERDIMENSIONS reports.
    const FIFRESOLUTION half{1, 0, 0, 1, 0, 0};
    ASSERT_EQ(engine.SETFIFDEFAULTRESOLUTION(&half), 0);
    uint16_t w = 0, h = 0;
    uint32_t ignored = 0;
    ASSERT_EQ(engine.GETFIFBUFFERDIMENSIONS(file, &w, &h, &ignored), 0);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 33);
    Dib dib;
    ASSERT_EQ(engine.FIFBUFFERTOBUFFER(file, 0, dib, 0, nullptr, 2), 0);
    EXPECT_EQ(u32(dib, 4), 50u);
    const FIFRESOLUTION own{};
    ASSERT_EQ(engine.SETFIFDEFAULTRESOLUTION(&own), 0);
    ASSERT_EQ(engine.GETFIFBUFFERDIMENSIONS(file, &w, &h, &ignored), 0);
    EXPECT_EQ(w, 101);
    EXPECT_EQ(h, 67);
    // A record out of bounds is refused both ways, and the default stays.
    for (const FIFRESOLUTION& bad :
         {FIFRESOLUTION{4, 0, 0, 0, 0, 0}, FIFRESOLUTION{0, 0, 0, 0, 9000, 0}}) {
        EXPECT_NE(engine.FIFBUFFERTOBUFFER(file, 0, dib, 0, &bad, 2), 0);
        EXPECT_NE(engine.SETFIFDEFAULTRESOLUTION(&bad), 0);
        ASSERT_EQ(engine.GETFIFBUFFERDIMENSIONS(file, &w, &h, &ignored), 0);
        EXPECT_EQ(w, 101);
        ASSERT_EQ(engine.FIFBUFFERTOBUFFER(file, 0, dib, 0, nullptr, 2), 0);
        EXPECT_EQ(u32(dib, 4), 101u);
    }
}

TEST_F(Engine, PaletteOfAn8BitDibIsItsColourTable) {
    const std::vector<uint8_t> file = encoded(photo("astronaut.png", 96, 80), 60);
    ASSERT_EQ(engine.SETFIFCOLORTABLE(256, 0, 0), 0);
    Dib dib;
    ASSERT_EQ(engine.FIFBUFFERTOBUFFER(file, 0, dib, 0, nullptr, 1), 0);
    Palette pal;
    ASSERT_EQ(engine.CREATEPALETTEFORDIB(dib, pal), 0);
    const uint32_t used = u32(dib, 32);
    ASSERT_EQ(pal.entries.size(), used);
    EXPECT_GT(used, 64u); // a photograph uses many colours
    for (size_t i = 0; i < pal.entries.size(); ++i) {
        EXPECT_EQ(pal.entries[i][0], dib[40 + 4 * i + 2]);
        EXPECT_EQ(pal.entries[i][2], dib[40 + 4 * i]);
    }
    // Quantized, the picture stays close to the true-colour decoding.
    Dib full;
    ASSERT_EQ(engine.FIFBUFFERTOBUFFER(file, 0, full, 0, nullptr, 2), 0);
    RgbImage a, b;
    ASSERT_EQ(dibToRgb(dib, a), "");
    ASSERT_EQ(dibToRgb(full, b), "");
    EXPECT_GT(psnr(a, b), 30.0);
    // A true-colour DIB gets an image-optimal palette too.
    ASSERT_EQ(engine.CREATEPALETTEFORDIB(full, pal), 0);
    EXPECT_GT(pal.entries.size(), 64u);
    EXPECT_LE(pal.entries.size(), 256u);
}

TEST_F(Engine, SixteenColourDisplayGetsIndicesAndAColourMap) {
    const RgbImage im = photo("coffee.png", 90, 70, 250, 150);
    const std::vector<uint8_t> file = encoded(im, 60);
    ASSERT_EQ(engine.SETFIFCOLORTABLE(14, 0, 0), 0);
    Dib dib;
    ASSERT_EQ(engine.FIFBUFFERTOBUFFER(file, 0, dib, 0, nullptr, 1), 0);
    // The colour table holds palette indices, not colours.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(u32(dib, 40 + 4 * static_cast<size_t>(i)), static_cast<uint32_t>(i));
    std::set<int> used;
    const size_t stride = (90 * 4 + 31) / 32 * 4;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) {
            const uint8_t b = dib[40 + 64 + stride * y + x / 2];
            used.insert(x % 2 ? b & 15 : b >> 4);
        }
    EXPECT_GE(*used.begin(), 1); // entries 0 and 15 stay black and white
    EXPECT_LE(*used.rbegin(), 14);
    EXPECT_GT(used.size(), 6u);

    Palette pal;
    uint8_t map[64];
    ASSERT_EQ(engine.CREATEVGAPALETTEFORDIB(dib, pal, map, 0), 0);
    ASSERT_EQ(pal.entries.size(), 16u);
    const ColourMap standard = FifEngine::standardVgaMap();
    EXPECT_EQ(std::memcmp(map, standard.data(), 4), 0);           // black
    EXPECT_EQ(std::memcmp(map + 60, standard.data() + 60, 4), 0); // white
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(pal.entries[static_cast<size_t>(i)][0], map[4 * i + 2]);
        EXPECT_EQ(pal.entries[static_cast<size_t>(i)][2], map[4 * i]);
    }
    RgbImage back;
    ASSERT_EQ(dibToRgb(dib, back), "");
    EXPECT_GT(psnr(im, back), 20.0);
    // A DIB with colours rather than indices has no colour map to give.
    ASSERT_EQ(engine.SETFIFCOLORTABLE(256, 0, 0), 0);
    ASSERT_EQ(engine.FIFBUFFERTOBUFFER(file, 0, dib, 0, nullptr, 1), 0);
    EXPECT_NE(engine.CREATEVGAPALETTEFORDIB(dib, pal, map, 0), 0);
}

TEST_F(Engine, SwapPutsAMapIntoEffectAndTheSavedOneRestores) {
    const ColourMap standard = FifEngine::standardVgaMap();
    ColourMap image{};
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 3 + 1);
    uint8_t saved[64] = {};
    ASSERT_EQ(engine.SWAPVGACOLORTABLE(14, image.data(), saved, 0), 0);
    EXPECT_EQ(std::memcmp(saved, standard.data(), 64), 0);
    // Entries 1..14 took the image's colours; black and white stayed.
    EXPECT_EQ(std::memcmp(engine.displayMap().data() + 4, image.data() + 4, 56), 0);
    EXPECT_EQ(std::memcmp(engine.displayMap().data(), standard.data(), 4), 0);
    EXPECT_EQ(std::memcmp(engine.displayMap().data() + 60, standard.data() + 60, 4), 0);

    // A second image: what it replaces is the first image's map.
    ColourMap second{};
    second.fill(9);
    uint8_t replaced[64];
    ASSERT_EQ(engine.SWAPVGACOLORTABLE(14, second.data(), replaced, 0), 0);
    EXPECT_EQ(std::memcmp(replaced + 4, image.data() + 4, 56), 0);

    // Shut-down: the saved map given as both blocks restores the display.
    ASSERT_EQ(engine.SWAPVGACOLORTABLE(14, saved, saved, 0), 0);
    EXPECT_EQ(engine.displayMap(), standard);
    EXPECT_EQ(std::memcmp(saved + 4, second.data() + 4, 56), 0);

    EXPECT_NE(engine.SWAPVGACOLORTABLE(15, image.data(), saved, 0), 0);
    EXPECT_NE(engine.SWAPVGACOLORTABLE(14, nullptr, saved, 0), 0);
}

TEST_F(Engine, FailuresAreNonZeroAndLeaveNoDib) {
    const std::vector<uint8_t> good = encoded(scene(40, 30), 60);
    Dib dib{1, 2, 3};
    std::vector<uint8_t> damaged = good;
    damaged[35] ^= 0xFF;
    EXPECT_NE(engine.FIFBUFFERTOBUFFER(damaged, 0, dib, 0, nullptr, 2), 0);
    EXPECT_TRUE(dib.empty());
    std::vector<uint8_t> cut(good.begin(), good.begin() + 25);
    EXPECT_NE(engine.FIFBUFFERTOBUFFER(cut, 0, dib, 0, nullptr, 1), 0);
    EXPECT_NE(engine.FIFBUFFERTOBUFFER(good, 0, dib, 0, nullptr, 3), 0); // unknown kind
    EXPECT_NE(engine.SETFIFCOLORTABLE(16, 0, 0), 0);
    uint16_t w, h;
    EXPECT_NE(engine.GETFIFBUFFERDIMENSIONS(cut, &w, &h, nullptr), 0);
    Palette pal;
    EXPECT_NE(engine.CREATEPALETTEFORDIB(Dib(10, 0), pal), 0);

    // The file as the program holds it, with 50 zero bytes after it.
    std::vector<uint8_t> block = good;
    block.resize(block.size() + 50, 0);
    EXPECT_EQ(engine.FIFBUFFERTOBUFFER(block, 0, dib, 0, nullptr, 2), 0);

    ASSERT_EQ(engine.CLOSEFIFDECOMPRESS(), 0);
    EXPECT_EQ(engine.FIFBUFFERTOBUFFER(good, 0, dib, 0, nullptr, 2), kFifNotStarted);
}

} // namespace
} // namespace mvx::fif

namespace mvx::fif {
namespace {

TEST(EngineStoredPalette, TheFilesColoursAreTheDibsColours) {
    const RgbImage im = testing::photo("chelsea.png", 80, 60, 150, 100);
    EncodeOptions o;
    o.storePalette = true;
    std::vector<uint8_t> file;
    ASSERT_EQ(encodeFif(im, o, file), "");
    FifHeader h;
    ASSERT_EQ(readHeader(file, h), "");
    ASSERT_GT(h.palette.size(), 16u);
    ASSERT_LE(h.palette.size(), 256u);
    FifEngine engine;
    ASSERT_EQ(engine.INITFIFDECOMPRESS(), 0);
    Dib dib;
    ASSERT_EQ(engine.FIFBUFFERTOBUFFER(file, 0, dib, 0, nullptr, 1), 0);
    Palette pal;
    ASSERT_EQ(engine.CREATEPALETTEFORDIB(dib, pal), 0);
    for (const auto& c : h.palette)
        EXPECT_NE(std::find(pal.entries.begin(), pal.entries.end(), c), pal.entries.end());
}

} // namespace
} // namespace mvx::fif

namespace mvx::fif {
namespace {

TEST(EngineRepeatedDecoding, FollowsTheBytesNotTheBlock) {
    // Zoom and unzoom decode the same block again; a new file in a block
    // of the same size must not be taken for the old one.
    FifEngine engine;
    ASSERT_EQ(engine.INITFIFDECOMPRESS(), 0);
    const RgbImage a = testing::scene(64, 48), b = testing::photo("astronaut.png", 64, 48);
    std::vector<uint8_t> fileA = testing::encoded(a, 60), fileB = testing::encoded(b, 60);
    Dib dib;
    RgbImage out;
    for (int round = 0; round < 2; ++round) {
        for (const auto* f : {&fileA, &fileB}) {
            ASSERT_EQ(engine.FIFBUFFERTOBUFFER(*f, 0, dib, 0, nullptr, 2), 0);
            ASSERT_EQ(dibToRgb(dib, out), "");
            EXPECT_GT(psnr(f == &fileA ? a : b, out), 25.0);
            const FIFRESOLUTION half{1, 0, 0, 1, 0, 0};
            ASSERT_EQ(engine.FIFBUFFERTOBUFFER(*f, 0, dib, 0, &half, 2), 0);
        }
    }
    std::vector<uint8_t> damaged = fileA;
    damaged[damaged.size() - 3] ^= 0x10;
    EXPECT_EQ(engine.FIFBUFFERTOBUFFER(damaged, 0, dib, 0, nullptr, 2), kFifDamaged);
}

} // namespace
} // namespace mvx::fif
