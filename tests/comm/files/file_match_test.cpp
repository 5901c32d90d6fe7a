#include "comm/files/file_match.h"
#include "comm/files/owned_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace mvx {
namespace {

namespace fs = std::filesystem;

struct PatternCase {
    const char* name;
    const char* pattern;
    bool matches;
};

TEST(FileMatch, PatternsMatchAsOnTheOriginalFileSystem) {
    for (const auto& [name, pattern, matches] :
         {PatternCase{"CONFIG.BBS", "CONFIG.BBS", true},
          PatternCase{"config.bbs", "CONFIG.BBS", true},
          PatternCase{"config.bbs.old", "CONFIG.BBS", false},
          PatternCase{"area.001", "area.*", true}, PatternCase{"AREA.001", "area.*", true},
          PatternCase{"area", "area.*", true}, PatternCase{"areas.001", "area.*", false},
          PatternCase{"dir001.002", "dir*.*", true}, PatternCase{"DIRABC", "dir*.*", true},
          PatternCase{"mydir.001", "dir*.*", false}, PatternCase{"a.fif", "*.fif", true},
          PatternCase{"A.FIF", "*.fif", true}, PatternCase{"a.fif.part", "*.fif", false},
          PatternCase{"fif", "*.fif", false}, PatternCase{"notes.txt", "*.txt", true},
          PatternCase{".txt", "*.txt", true}, PatternCase{"x.txt2", "*.txt", false}}) {
        EXPECT_EQ(matchesFilePattern(name, pattern), matches) << name << " ~ " << pattern;
    }
}

TEST(FileMatch, NamesAreTheSameInAnyLetterCase) {
    EXPECT_TRUE(sameFileName("CONFIG.BBS", "config.bbs"));
    EXPECT_TRUE(sameFileName("Dir003.012", "DIR003.012"));
    EXPECT_FALSE(sameFileName("config.bbs", "config.bbs "));
    EXPECT_FALSE(sameFileName("a?c", "abc")); // no pattern characters
    // Only ASCII letters fold: other bytes must be the same.
    EXPECT_FALSE(sameFileName("\xc3\xa9.txt", "\xc3\x89.txt"));
}

TEST(FileMatch, FindTakesOwnedThenAskedSpellingThenByteOrder) {
    test::ScratchDir dir;
    auto make = [&](const std::string& n) { std::ofstream(dir.file(n)) << n; };
    EXPECT_FALSE(findFile(dir.path(), "pic.fif"));

    make("PIC.FIF");
    EXPECT_EQ(findFile(dir.path(), "pic.fif"), "PIC.FIF");
    EXPECT_EQ(findFilePath(dir.path(), "pic.fif"), dir.path() + "/PIC.FIF");
    make("Pic.fif");
    EXPECT_EQ(findFile(dir.path(), "pic.fif"), "PIC.FIF"); // byte order
    make("pic.fif");
    EXPECT_EQ(findFile(dir.path(), "pic.fif"), "pic.fif"); // the spelling asked for
    ASSERT_TRUE(recordOwnedFile("Pic.fif", dir.path()));
    EXPECT_EQ(findFile(dir.path(), "pic.fif"), "Pic.fif"); // ours first

    // Only regular files count, and a name is never a path.
    fs::create_directory(dir.file("AREA.000"));
    fs::create_symlink(dir.file("pic.fif"), dir.file("area.001"));
    EXPECT_FALSE(findFile(dir.path(), "area.000"));
    EXPECT_FALSE(findFile(dir.path(), "area.001"));
    EXPECT_FALSE(findFile(dir.path(), "../" + fs::path(dir.path()).filename().string()));
    EXPECT_FALSE(findFile(dir.path(), ""));
}

} // namespace
} // namespace mvx
