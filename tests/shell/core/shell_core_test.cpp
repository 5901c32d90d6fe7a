#include "comm/files/owned_files.h"
#include "shell/core/delete_files.h"
#include "shell/core/zmodem_start_detector.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mvx {
namespace {

namespace fs = std::filesystem;

// Feeds the passes (each one read of the port) and returns the positions,
// counted over all bytes, at which a complete sequence was reported.
std::vector<int> detect(const std::vector<std::string>& passes, ZmodemStartDetector& d) {
    std::vector<int> hits;
    int at = 0;
    for (const std::string& pass : passes)
        for (char c : pass) {
            if (d.feed(static_cast<uint8_t>(c))) hits.push_back(at);
            ++at;
        }
    return hits;
}

struct DetectCase {
    const char* name;
    std::vector<std::string> passes;
    std::vector<int> hits;
};

class DetectorTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectorTest, Reports) {
    ZmodemStartDetector d;
    EXPECT_EQ(detect(GetParam().passes, d), GetParam().hits);
}

INSTANTIATE_TEST_SUITE_P(Start, DetectorTest,
                         ::testing::Values(DetectCase{"RzHeader",
                                                      {"rz\r**\x18"
                                                       "B" +
                                                       std::string(14, '0')},
                                                      {7}},
                                           DetectCase{"ThirdAsteriskBreaksMatch",
                                                      {"***\x18"
                                                       "B0"},
                                                      {}},
                                           DetectCase{"SpreadOverPasses",
                                                      {"**\x18"
                                                       "B",
                                                       "0"},
                                                      {4}},
                                           DetectCase{
                                               "ByteByByte", {"*", "*", "\x18", "B", "0"}, {4}},
                                           DetectCase{"MismatchAfterFourThenComplete",
                                                      {"**\x18"
                                                       "B1**\x18"
                                                       "B0"},
                                                      {9}},
                                           DetectCase{"OtherFrameDigit",
                                                      {"**\x18"
                                                       "B1"},
                                                      {}},
                                           DetectCase{"TwoInARow",
                                                      {"**\x18"
                                                       "B0**\x18"
                                                       "B0"},
                                                      {4, 9}},
                                           DetectCase{"PlainText", {"hello * world ** B0"}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DetectorTest, CountSurvivesAndResets) {
    ZmodemStartDetector d;
    for (char c : std::string("**\x18")) d.feed(static_cast<uint8_t>(c));
    EXPECT_EQ(d.ZMODEMSTARTMATCH, 3);
    EXPECT_TRUE(d.feed('B') == false && d.feed('0'));
    EXPECT_EQ(d.ZMODEMSTARTMATCH, 0);
}

class DeleteFilesDirTest : public ::testing::Test {
protected:
    void make(const std::string& name) { std::ofstream(dir_ + "/" + name) << name; }
    bool exists(const std::string& name) {
        return fs::exists(fs::symlink_status(dir_ + "/" + name));
    }
    test::ScratchDir scratch_;
    const std::string& dir_ = scratch_.path();
};

TEST_F(DeleteFilesDirTest, DeletesOnlyOwnedMatchingFiles) {
    const std::vector<std::string> owned = {"CONFIG.BBS", "config.bbs", "area.001", "dir001.002",
                                            "pic.fif",    "pic.txt",    "keep.zip"};
    for (const auto& n : owned) {
        make(n);
        ASSERT_TRUE(recordOwnedFile(n, dir_));
    }
    // The user's own files, some of them matching the patterns.
    for (const char* n : {"notes.txt", "holiday.fif", "area.002", "Config.bbs", "report.doc"})
        make(n);
    DELETEFILES(dir_);
    for (const char* n :
         {"CONFIG.BBS", "config.bbs", "area.001", "dir001.002", "pic.fif", "pic.txt"})
        EXPECT_FALSE(exists(n)) << n;
    for (const char* n :
         {"keep.zip", "notes.txt", "holiday.fif", "area.002", "Config.bbs", "report.doc"})
        EXPECT_TRUE(exists(n)) << n;
    EXPECT_EQ(ownedFiles(dir_), std::vector<std::string>{"keep.zip"});
}

TEST_F(DeleteFilesDirTest, CopiesStoredBesideTheUsersFilesGoWithTheirNames) {
    // The user's config.bbs and area.001 made the received ones go under
    // numbered names; those go, the user's stay.
    for (const char* n : {"config.bbs", "area.001", "julia.fif"}) make(n);
    for (const char* n : {"config.1.bbs", "area.1.001", "julia.1.fif", "keep.1.zip"}) {
        make(n);
        ASSERT_TRUE(recordOwnedFile(n, dir_));
    }
    DELETEFILES(dir_);
    for (const char* n : {"config.1.bbs", "area.1.001", "julia.1.fif"})
        EXPECT_FALSE(exists(n)) << n;
    for (const char* n : {"config.bbs", "area.001", "julia.fif", "keep.1.zip"})
        EXPECT_TRUE(exists(n)) << n;
    EXPECT_EQ(ownedFiles(dir_), std::vector<std::string>{"keep.1.zip"});
}

TEST_F(DeleteFilesDirTest, WithoutManifestNothingIsTouched) {
    for (const char* n : {"CONFIG.BBS", "area.001", "notes.txt", "a.fif"}) make(n);
    DELETEFILES(dir_);
    for (const char* n : {"CONFIG.BBS", "area.001", "notes.txt", "a.fif"}) EXPECT_TRUE(exists(n));
}

TEST_F(DeleteFilesDirTest, StaleNamesLeaveTheManifest) {
    // A listed file that is gone must not claim the user's later file of that name.
    ASSERT_TRUE(recordOwnedFile("gone.txt", dir_));
    DELETEFILES(dir_);
    EXPECT_TRUE(ownedFiles(dir_).empty());
    make("gone.txt");
    DELETEFILES(dir_);
    EXPECT_TRUE(exists("gone.txt"));
}

TEST_F(DeleteFilesDirTest, OnlyOrdinaryFiles) {
    fs::create_directory(dir_ + "/dir1.d");
    make("target.doc");
    fs::create_symlink(dir_ + "/target.doc", dir_ + "/link.txt");
    for (const char* n : {"dir1.d", "link.txt"}) ASSERT_TRUE(recordOwnedFile(n, dir_));
    DELETEFILES(dir_);
    EXPECT_TRUE(fs::is_directory(dir_ + "/dir1.d"));
    EXPECT_TRUE(exists("link.txt"));
    EXPECT_TRUE(exists("target.doc"));
}

} // namespace
} // namespace mvx
