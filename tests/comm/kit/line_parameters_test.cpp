/*
 * Checks how the line parameters are scanned from text, read from a configuration file and written
 * back. The scan cases start from the built-in values and compare both the number of fields
 * assigned and the whole result, so a field that was not reached must keep its built-in value. The
 * file tests use a scratch directory of their own and add the limits of reading (first line,
 * length, missing file) and the clean-up after writing.
 */
#include "comm/kit/line_parameters.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace mvx {
namespace {

namespace fs = std::filesystem;

struct ScanCase {
    const char* name;
    std::string line;
    // How many fields were converted before the scan stopped, from 0 to 6 in these cases.
    int assigned;
    LineParameters expected;
};

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, Assigns) {
    LineParameters p; // the built-in values
    EXPECT_EQ(scanLineParameters(GetParam().line, p), GetParam().assigned);
    EXPECT_EQ(p, GetParam().expected);
}

// Scanning stops at the first field that does not fit and keeps those before it: "0,fast,E,7,1"
// sets only the port. A comma after the fifth number stops it too, while white space lets the
// sixth through. Numbers too large keep their low bits: 65537 - 65536 gives port 1. The NUL case
// passes its length of 13, since a plain literal would end at the NUL and never test it.
INSTANTIATE_TEST_SUITE_P(
    Cfg, ScanTest,
    ::testing::Values(
        // The dialog's own format: the sixth field never scans.
        ScanCase{"AsWritten", "0,2400,E,7,1,2", 5, {0, 2400, 'E', 7, 1, 0}},
        ScanCase{"BuiltInLine", "1,19200,N,8,1,0", 5, {1, 19200, 'N', 8, 1, 0}},
        ScanCase{"BlankBeforeSixth", "2,9600,O,7,2 3", 6, {2, 9600, 'O', 7, 2, 3}},
        ScanCase{"NoBlankBeforeSixthStillScans", "2,9600,O,7,2\t\t3", 6, {2, 9600, 'O', 7, 2, 3}},
        ScanCase{"LineEndKept", "3,57600,S,8,1,1\r\n", 5, {3, 57600, 'S', 8, 1, 0}},
        ScanCase{"Empty", "", 0, {}}, ScanCase{"FirstFieldBad", "x,2400,E,7,1", 0, {}},
        ScanCase{"StopsAtBadBaud", "0,fast,E,7,1", 1, {0, 19200, 'N', 8, 1, 0}},
        ScanCase{"SpaceBeforeCommaStops", "0 ,2400,E", 1, {0, 19200, 'N', 8, 1, 0}},
        ScanCase{"NumbersSkipLeadingSpace", " 0, 2400,E, 7,  1", 5, {0, 2400, 'E', 7, 1, 0}},
        ScanCase{"ParityTakesAnyCharacter", "0,2400, ,7,1", 5, {0, 2400, ' ', 7, 1, 0}},
        ScanCase{"ParityLetterUnchecked", "0,2400,X,7,1", 5, {0, 2400, 'X', 7, 1, 0}},
        ScanCase{"ShortLine", "0,2400", 2, {0, 2400, 'N', 8, 1, 0}},
        ScanCase{"TrailingCommaOnly", "0,2400,", 2, {0, 2400, 'N', 8, 1, 0}},
        ScanCase{"Signs", "-1,+300,E,7,1", 5, {-1, 300, 'E', 7, 1, 0}},
        ScanCase{"SixteenBitFieldWraps", "65537,2400,E,7,1", 5, {1, 2400, 'E', 7, 1, 0}},
        ScanCase{
            "HugeNumberWraps", "0,99999999999999999999999,E,7,1", 5, {0, -159383553, 'E', 7, 1, 0}},
        ScanCase{"NulEndsLine", std::string("0,2400\0,E,7,1", 13), 2, {0, 2400, 'N', 8, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

class CfgFileTest : public ::testing::Test {
protected:
    std::string write(const std::string& content) {
        const std::string path = dir_ + "/morvalix.cfg";
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Must stay ahead of dir_, which refers to its path: members are initialized in the order they
    // are declared.
    test::ScratchDir scratch_;
    const std::string& dir_ = scratch_.path();
};

TEST_F(CfgFileTest, MissingFileKeepsBuiltIns) {
    LineParameters p;
    // A missing file gives -1, unlike an empty one, which gives 0 fields.
    EXPECT_EQ(readLineParameters(p, dir_ + "/morvalix.cfg"), -1);
    EXPECT_EQ(p, LineParameters{});
    // The port number counts from 0, so the built-in 1 is shown as COM2.
    EXPECT_EQ(lineParametersText(p), "COM2:19200,N,8,1");
}

TEST_F(CfgFileTest, ReadsFirstLineOnly) {
    LineParameters p;
    // The second line is valid as well, so reading on would show up as port 3 at 300 baud.
    EXPECT_EQ(readLineParameters(p, write("0,2400,E,7,1,2\n3,300,O,8,2,1\n")), 5);
    EXPECT_EQ(p, (LineParameters{0, 2400, 'E', 7, 1, 0}));
    EXPECT_EQ(lineParametersText(p), "COM1:2400,E,7,1");
}

TEST_F(CfgFileTest, LineLongerThan127CharactersIsCut) {
    // 122 blanks, then "0,2400,E,7,1": the cut falls inside the baud rate.
    LineParameters p;
    // 122 blanks and "0,240" make 127 characters. The blanks are skipped, the port is 0, the baud
    // rate loses its last digit, and the parity is never reached: two fields.
    EXPECT_EQ(readLineParameters(p, write(std::string(122, ' ') + "0,2400,E,7,1")), 2);
    EXPECT_EQ(p.PORTNUMBER, 0);
    EXPECT_EQ(p.BAUD_RATE, 240);
    EXPECT_EQ(p.PARITY, 'N');
}

TEST_F(CfgFileTest, EmptyOrBinaryFileKeepsBuiltIns) {
    LineParameters p;
    EXPECT_EQ(readLineParameters(p, write("")), 0);
    // The leading NUL ends the line at once, so the bytes behind it are not looked at.
    EXPECT_EQ(readLineParameters(p, write(std::string("\0\xff\x01", 3))), 0);
    EXPECT_EQ(p, LineParameters{});
}

TEST_F(CfgFileTest, WrittenLineReadsBackAsStartUpReadsIt) {
    const std::string path = dir_ + "/morvalix.cfg";
    EXPECT_EQ(writeLineParameters(LineParameters{}, path), 0);
    EXPECT_EQ(test::readFile(path), "1,19200,N,8,1,0");

    // Replacing it: the new values, the handshake not taken over, and no
    // other file left beside it.
    const LineParameters chosen{3, 2400, 'M', 7, 2, 2};
    EXPECT_EQ(writeLineParameters(chosen, path), 0);
    LineParameters back;
    EXPECT_EQ(readLineParameters(back, path), 5);
    // The handshake 2 is written to the file, but the comma before it stops the scan, so it reads
    // back as the built-in 0.
    EXPECT_EQ(back, (LineParameters{3, 2400, 'M', 7, 2, 0}));
    EXPECT_EQ(lineParametersLine(chosen), "3,2400,M,7,2,2");
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(CfgFileTest, FailedWriteLeavesNothingBehind) {
    // A directory where the file should be: the new file cannot take its
    // place, and is removed again.
    fs::create_directory(dir_ + "/morvalix.cfg");
    EXPECT_EQ(writeLineParameters(LineParameters{}, dir_ + "/morvalix.cfg"), -1);
    EXPECT_TRUE(fs::is_directory(dir_ + "/morvalix.cfg"));
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
    // The one entry is the directory made above; a new file left behind would make two.
    EXPECT_EQ(files, 1);
    // Here the parent directory is missing, so there is nowhere to create the file.
    EXPECT_EQ(writeLineParameters(LineParameters{}, dir_ + "/missing/morvalix.cfg"), -1);
}

} // namespace
} // namespace mvx
