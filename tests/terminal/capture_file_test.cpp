// Captures to a file: the bytes as they came, or the text they carry.

#include "terminal/capture_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace mvx {
namespace {

using namespace std::literals;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string captured(CaptureMode mode, const std::string& bytes, size_t chunk = 3) {
    test::ScratchDir dir;
    const std::string path = dir.file("capture");
    CaptureFile c;
    std::string error;
    EXPECT_TRUE(c.open(path, mode, error)) << error;
    // In small pieces: a sequence or a line end may be split anywhere.
    for (size_t at = 0; at < bytes.size(); at += chunk)
        c.write(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                std::min(chunk, bytes.size() - at));
    EXPECT_TRUE(c.close(error)) << error;
    return slurp(path);
}

TEST(CaptureFile, RawKeepsEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(captured(CaptureMode::Raw, all + "\x1b[1;31mred\r\n"), all + "\x1b[1;31mred\r\n");
}

TEST(CaptureFile, TextLeavesOutSequencesAndControls) {
    struct Case {
        std::string_view bytes;
        const char* text;
    };
    const Case cases[] = {
        {"\x1b[2J\x1b[1;33;44mHello\x1b[0m world\r\n"sv, "Hello world\n"},
        {"one\r\ntwo\n\rthree\nfour\rfive"sv, "one\ntwo\nthree\nfour\nfive"},
        {"blank\r\n\r\nlines\n\n"sv, "blank\n\nlines\n\n"},
        {"\x1b[0m\r\x1b[K\n"sv, "\n"}, // a sequence inside a CR LF
        {"txet\b\b\bext"sv, "text"},   // backspaces edit the line
        {"\x1b(Bcharset\x1b"
         "7saved\x1b[?7hwrap"sv,
         "charsetsavedwrap"},
        {"caf\x82 \xDB\xB1 \x9B"sv, "caf\xC3\xA9 \xE2\x96\x88\xE2\x96\x92 \xC2\xA2"},
        {"bell\x07 nul\x00 tab\there"sv, "bell nul tab\there"},
        {"\x0cpage"sv, "\npage"},
    };
    for (const Case& c : cases) {
        const std::string bytes(c.bytes);
        EXPECT_EQ(captured(CaptureMode::Text, bytes), c.text) << bytes;
        EXPECT_EQ(captured(CaptureMode::Text, bytes, 1), c.text) << bytes;
    }
}

TEST(CaptureFile, FilesThatCannotBeWrittenAreReported) {
    CaptureFile c;
    std::string error;
    EXPECT_FALSE(c.open("/nonexistent-folder/capture.ans", CaptureMode::Raw, error));
    EXPECT_NE(error.find("cannot write /nonexistent-folder/capture.ans"), std::string::npos);
    EXPECT_FALSE(c.isOpen());
    // A full device: the write fails, the capture ends and close says so.
    if (!c.open("/dev/full", CaptureMode::Raw, error)) GTEST_SKIP() << "no /dev/full";
    const std::string data(1 << 16, 'x');
    c.write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    c.flush();
    EXPECT_TRUE(c.failed());
    EXPECT_FALSE(c.close(error));
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
}

} // namespace
} // namespace mvx
