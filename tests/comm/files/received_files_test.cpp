/*
 * Checks how a name sent by the other side is reduced to a plain file name, and how the manifest
 * of a directory's owned files is written and read. The two tests are independent. The second
 * works in a temporary directory and its steps build on one another, each starting from the
 * manifest the previous one left.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "comm/files/owned_files.h"
#include "comm/files/safe_name.h"
#include "tests/support/temp_dir.h"

namespace mvx {
namespace {

// Either kind of slash ends a directory part, control bytes are dropped, and leading dots and
// trailing spaces go; when nothing is left the answer is nullopt. Reserved names are matched with
// their case and without the directory, so C:\MORV\morvalix.cfg is refused and MORVALIX.TRM is
// not.
TEST(SafeFileName, NamesFromTheLine) {
    struct Case {
        std::string sender;
        std::optional<std::string> stored;
    } cases[] = {
        {"PICTURE.FIF", "PICTURE.FIF"},
        {"dir/sub/file.txt", "file.txt"},
        {"C:\\BBS\\AREA.001", "AREA.001"},
        {"../../etc/passwd", "passwd"},
        {"/etc/cron.d/job", "job"},
        {"..", std::nullopt},
        {"a/..", std::nullopt},
        {".hidden", "hidden"},
        {"...", std::nullopt},
        {"", std::nullopt},
        {"dir/", std::nullopt},
        {std::string("ev\x1bil\r\nname\x7f.txt"), "evilname.txt"},
        {"trailing   ", "trailing"},
        {".morvalix-files", "morvalix-files"}, // the manifest is never a received name
        {"morvalix.ports", std::nullopt},      // nor are the program's own files
        {"C:\\MORV\\morvalix.cfg", std::nullopt},
        {"morvalix.trm", std::nullopt},
        {"MORVALIX.TRM", "MORVALIX.TRM"}, // another file on this system
        {std::string(300, 'x'), std::string(255, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(safeFileName(c.sender), c.stored) << c.sender;
}

TEST(OwnedFiles, ManifestRecordsPlainNamesOnce) {
    test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    EXPECT_TRUE(ownedFiles(dir.path()).empty());
    struct Case {
        std::string name;
        bool recorded;
    } cases[] = {
        {"CONFIG.BBS", true}, {"area.001", true}, {"CONFIG.BBS", true}, // again: kept once
        {"sub/x.fif", false}, {"", false},        {"two\nlines", false},
    };
    // The repeated CONFIG.BBS reports success without adding a second entry. A name with a newline
    // is refused, since the manifest holds one name per line and would read it back as two.
    for (const auto& c : cases)
        EXPECT_EQ(recordOwnedFile(c.name, dir.path()), c.recorded) << c.name;
    EXPECT_EQ(ownedFiles(dir.path()), (std::vector<std::string>{"CONFIG.BBS", "area.001"}));

    // A hand-edited manifest cannot point outside the directory.
    std::ofstream(dir.path() + "/" + kOwnedFilesManifest, std::ios::app)
        << "../outside.txt\n/etc/passwd\nimage.fif\nimage.fif\n";
    EXPECT_EQ(ownedFiles(dir.path()),
              (std::vector<std::string>{"CONFIG.BBS", "area.001", "image.fif"}));

    // Replaces the whole list instead of adding to it.
    EXPECT_TRUE(writeOwnedFiles({"image.fif"}, dir.path()));
    EXPECT_EQ(ownedFiles(dir.path()), (std::vector<std::string>{"image.fif"}));
    EXPECT_TRUE(writeOwnedFiles({}, dir.path()));
    EXPECT_TRUE(ownedFiles(dir.path()).empty());
    EXPECT_TRUE(writeOwnedFiles({}, dir.path())) << "no manifest to remove is fine";
}

} // namespace
} // namespace mvx
