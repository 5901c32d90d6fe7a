#include "document/fif/fif_codec.h"
#include "tests/document/fif_test_images.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace mvx::fif {
namespace {

using testing::encoded;
using testing::photo;
using testing::scene;

// PSNR of a decoding at another size, against the original resampled by
// averaging (for halves) so that the comparison is of like with like.
RgbImage halved(const RgbImage& im) {
    RgbImage out;
    out.width = im.width / 2;
    out.height = im.height / 2;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int s = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        s += im.rgb[(static_cast<size_t>(2 * y + dy) * im.width + 2 * x + dx) * 3 +
                                    c];
                out.rgb.push_back(static_cast<uint8_t>((s + 2) / 4));
            }
    return out;
}

struct RoundTrip {
    const char* name;
    RgbImage image;
    double ownFloor; // PSNR floor at the image's own size
};

class CodecRoundTrip : public ::testing::TestWithParam<int> {};

std::vector<RoundTrip>& cases() {
    static std::vector<RoundTrip> all = {
        {"photo 160x120", photo("astronaut.png", 160, 120), 29.0},
        {"photo odd 151x97", photo("coffee.png", 151, 97, 300, 200), 28.0},
        {"scene 203x77", scene(203, 77), 30.0},
        {"grey photo 129x131", photo("camera.png", 129, 131), 30.0},
    };
    return all;
}

TEST_P(CodecRoundTrip, ThreeResolutions) {
    const RoundTrip& c = cases()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = encoded(c.image, 70);
    FifHeader h;
    ASSERT_EQ(readHeader(file, h), "");
    EXPECT_EQ(h.width, c.image.width);
    EXPECT_EQ(h.height, c.image.height);

    RgbImage own;
    ASSERT_EQ(decodeFif(file, 0, 0, own), "");
    EXPECT_EQ(own.width, c.image.width);
    EXPECT_EQ(own.height, c.image.height);
    EXPECT_GT(psnr(c.image, own), c.ownFloor);

    // Half size truncates odd sizes.
    RgbImage half;
    ASSERT_EQ(decodeFif(file, c.image.width / 2, c.image.height / 2, half), "");
    EXPECT_EQ(half.width, c.image.width / 2);
    EXPECT_EQ(half.height, c.image.height / 2);
    EXPECT_GT(psnr(halved(c.image), half), c.ownFloor - 1.0);

    // Decoded straight to twice the size, then averaged back, it is the
    // image again: the detail comes from the maps, not from a stretch.
    RgbImage twice;
    ASSERT_EQ(decodeFif(file, 2 * c.image.width, 2 * c.image.height, twice), "");
    EXPECT_EQ(twice.width, 2 * c.image.width);
    EXPECT_GT(psnr(c.image, halved(twice)), c.ownFloor - 1.5);

    // Any other size.
    RgbImage odd;
    ASSERT_EQ(decodeFif(file, c.image.width * 3 / 2 + 1, c.image.height + 3, odd), "");
    EXPECT_EQ(odd.width, c.image.width * 3 / 2 + 1);
    EXPECT_EQ(odd.height, c.image.height + 3);
}

INSTANTIATE_TEST_SUITE_P(Images, CodecRoundTrip, ::testing::Values(0, 1, 2, 3));

TEST(Codec, TinyAndExtremeShapes) {
    for (auto [w, h] : {std::pair{1, 1}, {1, 40}, {37, 1}, {3, 2}, {64, 64}, {65, 33}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const RgbImage im = scene(w, h);
        const std::vector<uint8_t> file = encoded(im, 90);
        RgbImage out;
        ASSERT_EQ(decodeFif(file, 0, 0, out), "");
        EXPECT_EQ(out.width, w);
        EXPECT_EQ(out.height, h);
        // Below the smallest block a picture keeps only its mean colours.
        if (w * h >= 64) {
            EXPECT_GT(psnr(im, out), 24.0);
        }
        ASSERT_EQ(decodeFif(file, w / 2 > 0 ? w / 2 : 1, h / 2 > 0 ? h / 2 : 1, out), "");
    }
}

TEST(Codec, HigherQualityCostsMoreAndLooksBetter) {
    const RgbImage im = photo("astronaut.png", 128, 128);
    const std::vector<uint8_t> low = encoded(im, 20), high = encoded(im, 80);
    EXPECT_LT(low.size(), high.size());
    RgbImage a, b;
    ASSERT_EQ(decodeFif(low, 0, 0, a), "");
    ASSERT_EQ(decodeFif(high, 0, 0, b), "");
    EXPECT_LT(psnr(im, a) + 2.0, psnr(im, b));
}

TEST(Codec, TargetSizeIsTheLargestFileWithin) {
    const RgbImage im = photo("chelsea.png", 200, 150, 100, 50);
    for (size_t target : {700u, 1500u, 4000u}) {
        EncodeOptions o;
        o.targetBytes = target;
        o.threads = 2;
        std::vector<uint8_t> file;
        ASSERT_EQ(encodeFif(im, o, file), "");
        EXPECT_LE(file.size(), target);
        EXPECT_GT(file.size(), target * 8 / 10);
    }
    EncodeOptions o;
    o.targetBytes = 20;
    std::vector<uint8_t> file;
    EXPECT_NE(encodeFif(im, o, file), "");
}

TEST(Codec, EncodingRefusesWhatItCannotCode) {
    RgbImage im;
    std::vector<uint8_t> out;
    EXPECT_NE(encodeFif(im, {}, out), "");
    im.width = kMaxDimension + 1;
    im.height = 1;
    im.rgb.resize(static_cast<size_t>(im.width) * 3);
    EXPECT_NE(encodeFif(im, {}, out), "");
    im.width = 4;
    EXPECT_NE(encodeFif(im, {}, out), ""); // data size does not match
}

TEST(Codec, EncodingIsDeterministicWhateverTheThreads) {
    const RgbImage im = photo("coffee.png", 120, 90, 200, 100);
    EncodeOptions one, many;
    one.threads = 1;
    many.threads = 4;
    std::vector<uint8_t> a, b;
    ASSERT_EQ(encodeFif(im, one, a), "");
    ASSERT_EQ(encodeFif(im, many, b), "");
    EXPECT_EQ(a, b);
}

TEST(Codec, DecodingIsTheSameWhateverTheThreads) {
    // Tall enough for several bands in every plane, so that bands are read
    // while others are, and attractors found while chrominance is read; and
    // for luminance rendered in two parts at half, own and twice the size.
    const RgbImage im = photo("coffee.png", 96, 300, 200, 50);
    const std::vector<uint8_t> file = encoded(im, 60);
    FifHeader h;
    ASSERT_EQ(readHeader(file, h), "");
    EXPECT_GT(h.lumaBands, 1);
    EXPECT_GT(h.chromaBands, 1);
    for (const auto& [w, hh] : {std::pair{0, 0}, std::pair{48, 150}, std::pair{192, 600}}) {
        DecodeLimits one, many;
        one.threads = 1;
        many.threads = 8;
        RgbImage a, b;
        ASSERT_EQ(decodeFif(file, w, hh, a, one), "");
        ASSERT_EQ(decodeFif(file, w, hh, b, many), "");
        EXPECT_EQ(a.rgb, b.rgb) << w;
    }
}

// Decodes reuse the sample buffers of earlier ones without clearing them:
// nothing of another picture may show through.
TEST(Codec, ReusedBuffersLeaveNoTrace) {
    const std::vector<uint8_t> a = encoded(scene(120, 90), 60);
    const std::vector<uint8_t> b = encoded(photo("astronaut.png", 160, 120), 60);
    const auto decode = [](const std::vector<uint8_t>& file, int w, int h) {
        RgbImage out;
        EXPECT_EQ(decodeFif(file, w, h, out), "");
        return out.rgb;
    };
    const auto own = decode(a, 0, 0), half = decode(a, 60, 45), twice = decode(a, 240, 180);
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{80, 60}, std::pair{320, 240}})
        decode(b, w, h);
    EXPECT_EQ(decode(a, 0, 0), own);
    EXPECT_EQ(decode(a, 60, 45), half);
    EXPECT_EQ(decode(a, 240, 180), twice);
}

// Where the payload of a file starts (no palette in these files).
size_t payloadAt(const std::vector<uint8_t>& file) {
    return headerSizeOf(file.size() > 4 ? file[4] : kVersion);
}

// Sets the payload length field to what the file holds after the header.
void fixLength(std::vector<uint8_t>& f) {
    const auto n = static_cast<uint32_t>(f.size() - payloadAt(f));
    for (int i = 0; i < 4; ++i) f[24 + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
}

// Damage marked "checksum fixed" comes with the checksum rewritten, so that
// it reaches the parser.
TEST(Codec, DamagedFilesAreRefused) {
    const std::vector<uint8_t> good = encoded(scene(90, 70), 60);
    struct Damage {
        const char* what;
        void (*apply)(std::vector<uint8_t>&);
    };
    const Damage table[] = {
        {"empty", [](std::vector<uint8_t>& f) { f.clear(); }},
        {"header cut", [](std::vector<uint8_t>& f) { f.resize(20); }},
        {"payload cut", [](std::vector<uint8_t>& f) { f.erase(f.end() - 10, f.end()); }},
        {"magic", [](std::vector<uint8_t>& f) { f[0] = 'X'; }},
        {"version", [](std::vector<uint8_t>& f) { f[4] = 9; }},
        {"colour model", [](std::vector<uint8_t>& f) { f[5] = 7; }},
        {"zero width", [](std::vector<uint8_t>& f) { f[6] = f[7] = 0; }},
        {"width above the cap",
         [](std::vector<uint8_t>& f) {
             f[6] = 0x01;
             f[7] = 0x21;
         }},
        {"unknown flags", [](std::vector<uint8_t>& f) { f[10] = 0x80; }},
        {"palette flag without palette", [](std::vector<uint8_t>& f) { f[10] = 1; }},
        {"block too large", [](std::vector<uint8_t>& f) { f[11] = 9; }},
        {"min above max", [](std::vector<uint8_t>& f) { f[12] = 6; }},
        {"mean step zero", [](std::vector<uint8_t>& f) { f[15] = 0; }},
        {"contrast levels", [](std::vector<uint8_t>& f) { f[17] = 40; }},
        {"radius", [](std::vector<uint8_t>& f) { f[19] = 0; }},
        {"no luminance bands", [](std::vector<uint8_t>& f) { f[20] = 0; }},
        {"more luminance bands than rows of blocks", [](std::vector<uint8_t>& f) { f[20] = 4; }},
        {"more chrominance bands than rows of blocks",
         [](std::vector<uint8_t>& f) { f[21] = 4; }},
        {"payload length huge", [](std::vector<uint8_t>& f) { f[27] = 0x7F; }},
        {"payload byte flipped", [](std::vector<uint8_t>& f) { f[payloadAt(f) + 8] ^= 0x55; }},
        {"residual step flipped", [](std::vector<uint8_t>& f) { f[33] ^= 0x10; }},
        {"seam threshold flipped", [](std::vector<uint8_t>& f) { f[36] ^= 0x01; }},
        {"residual step zero, checksum fixed",
         [](std::vector<uint8_t>& f) {
             f[34] = f[35] = 0;
             writeChecksum(f);
         }},
        {"reserved header byte set, checksum fixed",
         [](std::vector<uint8_t>& f) {
             f[39] = 1;
             writeChecksum(f);
         }},
        {"version to come", [](std::vector<uint8_t>& f) { f[4] = kVersion + 1; }},
        {"version long gone", [](std::vector<uint8_t>& f) { f[4] = 1; }},
        {"payload garbage, checksum fixed",
         [](std::vector<uint8_t>& f) {
             for (size_t i = payloadAt(f); i < f.size(); ++i)
                 f[i] = static_cast<uint8_t>(i * 37 + 11);
             writeChecksum(f);
         }},
        {"payload all ones, checksum fixed",
         [](std::vector<uint8_t>& f) {
             std::memset(f.data() + payloadAt(f), 0xFF, f.size() - payloadAt(f));
             writeChecksum(f);
         }},
        {"payload cut, length and checksum fixed",
         [](std::vector<uint8_t>& f) {
             f.resize(payloadAt(f) + (f.size() - payloadAt(f)) / 2);
             fixLength(f);
             writeChecksum(f);
         }},
        {"band streams longer than the payload, checksum fixed",
         [](std::vector<uint8_t>& f) {
             f[payloadAt(f)] = 0x7F;
             writeChecksum(f);
         }},
        {"band lengths without end, checksum fixed",
         [](std::vector<uint8_t>& f) {
             for (size_t i = payloadAt(f); i < payloadAt(f) + 8; ++i) f[i] = 0x81;
             writeChecksum(f);
         }},
        {"bytes between the band streams and the payload end, length and checksum fixed",
         [](std::vector<uint8_t>& f) {
             f.push_back(0);
             fixLength(f);
             writeChecksum(f);
         }},
    };
    for (const Damage& d : table) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> f = good;
        d.apply(f);
        RgbImage out;
        EXPECT_NE(decodeFif(f, 0, 0, out), "");
    }
}

// Files of the version before residuals decode as that version's decoder
// decoded them, to the byte, at every size (fixtures made by it).
TEST(Codec, VersionTwoFilesDecodeAsTheyDid) {
    struct Fixture {
        const char* file;
        RgbImage original;
        uint32_t own, half, twice; // CRC-32 of the decoded RGB
        double floor;
    };
    const Fixture fixtures[] = {
        {"version2_colour.fif", photo("coffee.png", 100, 75, 200, 100), 0x9b3ec303, 0x5487fc39,
         0xca29194e, 33.5},
        {"version2_grey.fif", photo("camera.png", 72, 90, 150, 100), 0xe0514687, 0x7f5f1a24,
         0x37527417, 31.0},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.file);
        const std::vector<uint8_t> file =
            test::readBytes(std::string(MORVALIX_SOURCE_DIR "/tests/document/data/") + f.file);
        FifHeader h;
        ASSERT_EQ(readHeader(file, h), "");
        EXPECT_EQ(h.version, 2);
        EXPECT_FALSE(h.luma.residuals);
        const auto crcOf = [&](int w, int hh) {
            RgbImage out;
            EXPECT_EQ(decodeFif(file, w, hh, out), "");
            return static_cast<uint32_t>(
                crc32(0, out.rgb.data(), static_cast<uInt>(out.rgb.size())));
        };
        EXPECT_EQ(crcOf(0, 0), f.own);
        EXPECT_EQ(crcOf(h.width / 2, h.height / 2), f.half);
        EXPECT_EQ(crcOf(2 * h.width, 2 * h.height), f.twice);
        RgbImage out;
        ASSERT_EQ(decodeFif(file, 0, 0, out), "");
        EXPECT_GT(psnr(f.original, out), f.floor);
    }
}

// The residual layer carries what the maps miss: a file of the present
// version has residuals in every plane, and without them the picture is
// clearly worse.
TEST(Codec, ResidualsCarryWhatTheMapsMiss) {
    const RgbImage im = photo("astronaut.png", 160, 120);
    const std::vector<uint8_t> file = encoded(im, 60);
    FifCode code;
    ASSERT_EQ(parseFif(file, code), "");
    EXPECT_EQ(code.header.version, kVersion);
    for (const PlaneCode& plane : code.planes) {
        EXPECT_FALSE(plane.coefficients.empty());
        for (const Leaf& leaf : plane.leaves)
            for (int k = 0; k < leaf.coefficients; ++k) {
                const Coefficient& c = plane.coefficients[leaf.firstCoefficient + k];
                EXPECT_LT(c.u, 1 << leaf.lw);
                EXPECT_LT(c.v, 1 << leaf.lh);
                EXPECT_NE(c.u + c.v, 0);
            }
    }
    RgbImage with, without;
    ASSERT_EQ(renderFif(code, 0, 0, with), "");
    for (PlaneCode& plane : code.planes)
        for (Leaf& leaf : plane.leaves) leaf.coefficients = 0;
    // The attractor is found anew without them.
    for (size_t p = 0; p < code.planes.size(); ++p)
        baseAttractor(code.planes[p], p == 0 ? code.header.luma : code.header.chroma, code.base[p]);
    ASSERT_EQ(renderFif(code, 0, 0, without), "");
    EXPECT_GT(psnr(im, with), psnr(im, without) + 1.0);
}

TEST(Codec, TrailingBytesAfterThePayloadAreAllowed) {
    // The program holds the file in a block 50 bytes longer than the file.
    std::vector<uint8_t> f = encoded(scene(50, 40), 60);
    f.resize(f.size() + 50, 0);
    RgbImage out;
    EXPECT_EQ(decodeFif(f, 0, 0, out), "");
}

TEST(Codec, RequestedSizesOutsideTheCapAreRefused) {
    const std::vector<uint8_t> f = encoded(scene(40, 30), 60);
    RgbImage out;
    EXPECT_NE(decodeFif(f, kMaxDimension + 1, 10, out), "");
    EXPECT_NE(decodeFif(f, 10, -3, out), "");
    DecodeLimits small;
    small.maxPixels = 1000;
    EXPECT_NE(decodeFif(f, 100, 100, out, small), "");
}

} // namespace
} // namespace mvx::fif

namespace mvx::fif {
namespace {

TEST(CodecQuality, AQuarterBitPerPixelPhotograph) {
    // A guard on the coder's efficiency: the whole 512 x 512 photograph in
    // 8192 bytes (JPEG reaches about 25.5 dB there).
    RgbImage im;
    ASSERT_EQ(loadImage(MORVALIX_SOURCE_DIR "/bench/fif/images/astronaut.png", im), "");
    EncodeOptions o;
    o.targetBytes = 8192;
    std::vector<uint8_t> file;
    ASSERT_EQ(encodeFif(im, o, file), "");
    EXPECT_LE(file.size(), 8192u);
    RgbImage out;
    ASSERT_EQ(decodeFif(file, 0, 0, out), "");
    EXPECT_GT(psnr(im, out), 27.5);
}

// The measures the benchmark compares codecs by: a picture against itself
// is perfect; noise lowers both; SSIM weighs structure, so a brightness
// shift that costs PSNR dearly costs it little.
TEST(CodecQuality, Measures) {
    const RgbImage im = photo("chelsea.png", 64, 48);
    EXPECT_EQ(psnr(im, im), 99.0);
    EXPECT_DOUBLE_EQ(ssim(im, im), 1.0);
    RgbImage noisy = im, shifted = im;
    uint32_t seed = 1;
    for (uint8_t& v : noisy.rgb) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(std::clamp(v + static_cast<int>(seed >> 28) - 8, 0, 255));
    }
    for (uint8_t& v : shifted.rgb) v = static_cast<uint8_t>(std::min(v + 6, 255));
    EXPECT_LT(psnr(im, noisy), 40.0);
    EXPECT_LT(ssim(im, noisy), 0.95);
    EXPECT_LT(psnr(im, shifted), psnr(im, noisy));
    EXPECT_GT(ssim(im, shifted), ssim(im, noisy));
    EXPECT_EQ(ssim(im, photo("chelsea.png", 64, 47)), 0.0);
    EXPECT_EQ(ssim(photo("chelsea.png", 10, 10), photo("chelsea.png", 10, 10)),
              0.0); // below a window
}

} // namespace
} // namespace mvx::fif
