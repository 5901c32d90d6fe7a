/*
 * Checks the dialing directory from its text format to its file: parsing and composing entries,
 * sorting them, filtering keys of the number field, and replacing the file on disk. Parsing and
 * composing share one layout, a name padded to twenty columns with the number after it, and one
 * line limit of 79 characters. The file tests use bare file names, so a TempDir must be made
 * before anything is written.
 */
#include "comm/dial/dialing_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace mvx {
namespace {

using namespace std::string_literals;

using Lines = std::vector<std::string>;

using test::readFile;
using test::writeFile;

TEST(DialingDirectory, ReadingFollowsTheOldReader) {
    const std::string long80 = std::string(79, 'x') + "y";
    struct Case {
        std::string bytes;
        Lines entries;
        const char* why;
    };
    // A read takes at most 79 characters, so 80 split into 79 and 1, and a line end left over
    // after a full 79 adds no entry. A last line without a line end is dropped unless it fills the
    // read. The NUL case needs the s suffix, as a plain literal would end at the NUL; the rest of
    // that line is lost, but the next line is still read.
    for (const Case& c : {
             Case{"", {}, "no lines"},
             Case{"Alpha               5551234\r\n", {"Alpha               5551234"}, "CR LF"},
             Case{"Alpha\nBeta\n", {"Alpha", "Beta"}, "LF alone"},
             Case{"   Alpha\r\n\r\n    \r\n", {"Alpha"}, "leading spaces, empty lines"},
             Case{"Alpha\r\nBeta", {"Alpha"}, "a last line without a line end"},
             Case{long80 + "\r\n", {std::string(79, 'x'), "y"}, "80 characters are two entries"},
             Case{std::string(79, 'z') + "\n", {std::string(79, 'z')}, "79 and the line end"},
             Case{std::string(79, 'z'), {std::string(79, 'z')}, "79 that fill the read"},
             Case{"Al\0pha\nBeta\n"s, {"Al", "Beta"}, "a NUL ends the text"},
             Case{"Cr\rInside\n", {"Cr\rInside"}, "a lone CR is text"},
             Case{"Tab\t \n", {"Tab\t "}, "trailing blanks kept"},
         }) {
        EXPECT_EQ(parseDialingDirectory(c.bytes), c.entries) << c.why;
    }
}

TEST(DialingDirectory, EntriesAreTwentyColumnsOfNameThenTheNumber) {
    EXPECT_EQ(makeDialingEntry("Alpha", "5551234"), "Alpha               5551234");
    EXPECT_EQ(makeDialingEntry("", "5551234"), std::string(20, ' ') + "5551234");
    EXPECT_EQ(makeDialingEntry("Alpha", ""), "Alpha" + std::string(15, ' '));
    EXPECT_EQ(makeDialingEntry(std::string(30, 'n'), "12"), std::string(20, 'n') + "12")
        << "the number overwrites a long name";
    // The number is cut to 58 characters, which makes 78 with the name columns: less than the 79
    // of one read, so a composed entry comes back in one piece.
    EXPECT_EQ(makeDialingEntry("A", std::string(70, '9')),
              "A" + std::string(19, ' ') + std::string(58, '9'));

    const std::string entry = makeDialingEntry("Alpha", "bbs.example.org:2323");
    EXPECT_EQ(entryName(entry), "Alpha               ");
    EXPECT_EQ(entryNumber(entry), "bbs.example.org:2323");
    const std::string longer = makeDialingEntry("Beta", "telnet.bbs.example.org:23");
    EXPECT_EQ(entryNumber(longer), "telnet.bbs.example.o") << "20 characters on a real modem";
    EXPECT_EQ(entryNumber(longer, kEntryNumberMax), "telnet.bbs.example.org:23");
    EXPECT_EQ(entryNumber("short"), "");
    // An entry saved without a name comes back as the bare number.
    const Lines read =
        parseDialingDirectory(dialingDirectoryText({makeDialingEntry("", "5551234")}));
    EXPECT_EQ(read, Lines{"5551234"});
    // Reading drops the twenty leading blanks, so the digits move into the name columns and the
    // entry is left without a number.
    EXPECT_EQ(entryName(read[0]), "5551234");
    EXPECT_EQ(entryNumber(read[0]), "");
}

TEST(DialingDirectory, SortedByTheLineTextLetterCaseAside) {
    Lines list;
    for (const char* e : {"beta", "Alpha", "gamma", "alpha", "Delta"}) {
        // The position is asked for before each insertion, against a list already in order. An
        // equal entry goes after those present: "alpha" gets 1, behind "Alpha" at 0.
        list.insert(list.begin() + static_cast<long>(sortedPosition(list, e)), e);
    }
    EXPECT_EQ(list, (Lines{"Alpha", "alpha", "beta", "Delta", "gamma"}));
}

TEST(DialingDirectory, NumberFieldRefusesLettersOnARealModem) {
    std::string kept;
    for (char c : std::string("12AB34z-,#*")) {
        if (numberFieldTakes(c, false)) kept += c;
    }
    EXPECT_EQ(kept, "1234-,#*");
    // With true, letters are taken, as a number may then be a host name such as
    // bbs.example.org:2323.
    EXPECT_TRUE(numberFieldTakes('b', true));
}

TEST(DialingDirectory, WritesCrLfInListOrderUpToAnEmptyEntry) {
    test::TempDir dir;
    ASSERT_EQ(writeDialingDirectory(kDialingDirectoryFile, {"Alpha", "Beta", "", "Gamma"}), 0);
    EXPECT_EQ(readFile(kDialingDirectoryFile), "Alpha\r\nBeta\r\n");
    Lines back;
    EXPECT_EQ(readDialingDirectory(kDialingDirectoryFile, back), 0);
    EXPECT_EQ(back, (Lines{"Alpha", "Beta"}));
    EXPECT_EQ(writeDialingDirectory(kDialingDirectoryFile, {}), 0);
    EXPECT_EQ(readFile(kDialingDirectoryFile), "");
    // A missing file also empties the list, which still held the two entries read before.
    EXPECT_EQ(readDialingDirectory("missing.trm", back), ENOENT);
    EXPECT_TRUE(back.empty());
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
}

TEST(DialingDirectory, AReadOnlyFileIsLeftWhole) {
    test::TempDir dir;
    writeFile(kDialingDirectoryFile, "Old\r\n");
    ::chmod(kDialingDirectoryFile, 0444);
    // Root could open this file for writing all the same, so the refusal has to come from the
    // file's mode, not from a failed open.
    EXPECT_EQ(writeDialingDirectory(kDialingDirectoryFile, {"New"}), EACCES)
        << "a file made read-only stays as it is, whoever runs the program";
    EXPECT_EQ(readFile(kDialingDirectoryFile), "Old\r\n");
}

TEST(DialingDirectory, AFolderThatCannotBeWrittenLeavesTheOldFileWhole) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    test::TempDir dir;
    writeFile(kDialingDirectoryFile, "Old\r\n");
    ::chmod(".", 0555);
    // The old file is itself writable, so the error comes from the folder. EXPECT rather than
    // ASSERT, since leaving the test here would skip making the folder writable again.
    EXPECT_EQ(writeDialingDirectory(kDialingDirectoryFile, {"New"}), EACCES);
    EXPECT_EQ(readFile(kDialingDirectoryFile), "Old\r\n");
    ::chmod(".", 0755);
}

TEST(DialingDirectory, TheNewFileKeepsTheOldOnesPermissions) {
    test::TempDir dir;
    writeFile(kDialingDirectoryFile, "Old\r\n");
    ::chmod(kDialingDirectoryFile, 0600);
    ASSERT_EQ(writeDialingDirectory(kDialingDirectoryFile, {"New"}), 0);
    struct stat st {};
    ::stat(kDialingDirectoryFile, &st);
    // The mask leaves out the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the new file keeps the old one's permissions";
    EXPECT_EQ(readFile(kDialingDirectoryFile), "New\r\n");
    // A directory in the file's place cannot be replaced.
    std::filesystem::create_directory("dir.trm");
    EXPECT_NE(writeDialingDirectory("dir.trm", {"New"}), 0);
    EXPECT_TRUE(std::filesystem::is_directory("dir.trm"));
}

} // namespace
} // namespace mvx
