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

TEST(FileMatch, OwnCopiesAreTheProgramsFilesOnlyAndTheirNumberedNames) {
    test::ScratchDir dir;
    auto make = [&](const std::string& n) { std::ofstream(dir.file(n)) << n; };
    auto own = [&](const std::string& n) {
        make(n);
        ASSERT_TRUE(recordOwnedFile(n, dir.path()));
    };
    // The user's own files under the very names, and in other spellings,
    // are never the program's copy.
    for (const char* n : {"config.bbs", "CONFIG.BBS", "area.000", "julia.fif", "Julia.FIF"})
        make(n);
    for (const char* n : {"config.bbs", "area.000", "julia.fif", "julia.txt"})
        EXPECT_FALSE(findOwnFile(dir.path(), n)) << n;
    EXPECT_EQ(findFile(dir.path(), "config.bbs"), "config.bbs"); // any file, as before

    // Stored under a numbered name beside the user's: the lowest number.
    own("config.2.bbs");
    EXPECT_EQ(findOwnFile(dir.path(), "config.bbs"), "config.2.bbs");
    own("Config.1.Bbs");
    EXPECT_EQ(findOwnFile(dir.path(), "config.bbs"), "Config.1.Bbs");
    EXPECT_EQ(findOwnFilePath(dir.path(), "CONFIG.BBS"), dir.path() + "/Config.1.Bbs");
    // The name itself in any spelling comes before any numbered one, the
    // spelling asked for first.
    own("Area.000");
    own("area.1.000");
    EXPECT_EQ(findOwnFile(dir.path(), "area.000"), "Area.000");
    own("JULIA.FIF");
    own("juLIA.fif");
    EXPECT_EQ(findOwnFile(dir.path(), "julia.fif"), "JULIA.FIF"); // byte order
    EXPECT_EQ(findOwnFile(dir.path(), "juLIA.fif"), "juLIA.fif");
    // Other numbered names are not copies of it.
    own("julia.txt.1");
    own("julia.01.txt");
    own("myjulia.1.txt");
    EXPECT_FALSE(findOwnFile(dir.path(), "julia.txt"));

    // Listed but gone, or not a regular file: not there.
    ASSERT_TRUE(recordOwnedFile("seahorse.fif", dir.path()));
    fs::create_directory(dir.file("dir000.000"));
    ASSERT_TRUE(recordOwnedFile("dir000.000", dir.path()));
    fs::create_symlink(dir.file("julia.fif"), dir.file("dir000.1.000"));
    ASSERT_TRUE(recordOwnedFile("dir000.1.000", dir.path()));
    for (const char* n : {"seahorse.fif", "dir000.000", "", "../config.bbs"})
        EXPECT_FALSE(findOwnFile(dir.path(), n)) << n;
}

} // namespace
} // namespace mvx
