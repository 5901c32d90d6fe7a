/*
 * Runs the built morvalix-pack program through the shell, as a user would, and judges it by exit
 * status, printed output and the files it leaves. The fixture gives each test a folder of its own,
 * with a tmp directory inside that the tool uses for temporary files, so leftovers can be
 * detected. Inputs come from plain streams or from the menu writers, and results are read back
 * from disk after the tool has ended.
 */
#include "remote/lzhuf.h"
#include "remote/menu_data.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mvx {
namespace {

namespace fs = std::filesystem;

using ToolRun = test::CommandOutput;

// Tests build arguments from path() and hand them to tool(), which runs the program to its end
// before returning.
class PackTool : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root_ / "tmp"); }

    // Runs the tool with its temporary directory inside the test's folder.
    ToolRun tool(const std::string& args) const {
        // The assignment in front of the command sets TMPDIR for that one run only.
        // MORVALIX_BIN_DIR has to be a string literal, as it is joined to its neighbours at
        // compile time. args reaches the shell unquoted, so it must hold no spaces or shell
        // characters beyond the intended separators.
        std::string cmd = "TMPDIR=" + test::shellQuoted((root_ / "tmp").string()) +
                          " '" MORVALIX_BIN_DIR "/morvalix-pack' " + args;
        return test::runCommand(cmd);
    }
    std::string path(const std::string& name) const { return (root_ / name).string(); }
    test::ScratchDir scratch_;
    const fs::path root_{scratch_.path()};
};

// Takes one text through pack and unpack, and through mask twice, since masking undoes itself. The
// steps depend on each other: "back" is made by the first unpack and then reused for the in-place
// runs.
TEST_F(PackTool, PackUnpackAndMaskRoundTrip) {
    std::string text;
    // The line number repeats every 37 lines, which gives the packer long repeats to find.
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + " of the menu\n";
    std::ofstream(path("plain"), std::ios::binary) << text;

    EXPECT_EQ(tool("pack " + path("plain") + " " + path("packed")).status, 0);
    EXPECT_EQ(tool("unpack " + path("packed") + " " + path("back")).status, 0);
    EXPECT_EQ(tool("mask " + path("plain") + " " + path("masked")).status, 0);
    EXPECT_EQ(tool("mask " + path("masked") + " " + path("unmasked")).status, 0);
    // In place: the output replaces the input only when it is complete.
    EXPECT_EQ(tool("pack " + path("back") + " " + path("back")).status, 0);
    EXPECT_EQ(tool("unpack " + path("back") + " " + path("back")).status, 0);
    auto read = [&](const std::string& n) { return test::readFile(path(n)); };
    EXPECT_EQ(read("back"), text);
    EXPECT_EQ(read("unmasked"), text);
    // XOR with a mask free of zero bytes changes the content but not the length.
    EXPECT_NE(read("masked"), text);
    EXPECT_EQ(read("masked").size(), text.size());
}

// A file that fails exits 1, a wrong command line 2.
TEST_F(PackTool, FailuresExitWithAReason) {
    std::ofstream(path("empty"));
    // Two bytes are fewer than the length header itself needs.
    std::ofstream(path("short"), std::ios::binary) << "ab";
    // A complete header announcing a nonzero length, followed by a single byte of data. The
    // explicit count of 5 is needed because of the zeros inside the literal.
    std::ofstream(path("cut"), std::ios::binary).write("\x10\0\0\0\xE6", 5);
    // Status 1 is the default, so only the command line errors name a 2. The menu row counts as a
    // file failure: the command is well formed, but the name "short" does not tell the kind of
    // file, and the message points to --kind.
    struct Case {
        std::string args;
        std::string message;
        int status = 1;
    } cases[] = {
        {"pack " + path("missing") + " " + path("out"), "no such file"},
        {"pack " + path("empty") + " " + path("out"), "empty"},
        {"unpack " + path("short") + " " + path("out"), "4-byte length header"},
        {"unpack " + path("cut") + " " + path("out"), "ends before the length"},
        {"menu " + path("short"), "--kind"},
        {"unpack " + path("short"), "OUT", 2},
        {"", "subcommand", 2},
        {"pack --bogus " + path("empty") + " " + path("out"), "--bogus", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    // Every row that names an output uses the same one, so a single check covers them all.
    EXPECT_FALSE(fs::exists(path("out")));

    // A failed run leaves an existing output as it was.
    std::ofstream(path("keep"), std::ios::binary) << "precious";
    // Uses the cut file because its header is valid: the failure comes during decoding, when an
    // output opened for direct overwriting would already have lost its content.
    EXPECT_EQ(tool("unpack " + path("cut") + " " + path("keep")).status, 1);
    std::ifstream keep(path("keep"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keep), {}), "precious");
    // And nothing half-written is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_)) ++entries;
    EXPECT_EQ(entries, 5); // tmp, empty, short, cut, keep
}

// An OUT that is no plain file is written to, never replaced by one: a
// FIFO, a device, a link to the tool's own standard output. A link to a
// plain file stays a link, and the file it names gets the output.
TEST_F(PackTool, OutputThatIsNoPlainFileIsWrittenThrough) {
    // 3000 short lines repeating every 51.
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "record " + std::to_string(i % 51) + "\n";
    test::writeFile(path("plain"), text);
    ASSERT_EQ(tool("pack " + path("plain") + " " + path("packed")).status, 0);
    // Kept to compare at the end, which shows that none of the runs altered their input.
    const std::string packed = test::readFile(path("packed"));

    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader, so the read has to run in another thread
    // before the tool starts. It ends when the tool closes its side.
    auto reader = std::async(std::launch::async, [&] { return test::readFile(path("fifo")); });
    EXPECT_EQ(tool("unpack " + path("packed") + " " + path("fifo")).status, 0);
    EXPECT_EQ(reader.get(), text);
    EXPECT_TRUE(fs::is_fifo(path("fifo")));

    // /proc/self is resolved by the process that opens it, so the link leads to the tool's own
    // standard output, which runCommand captures.
    fs::create_symlink("/proc/self/fd/1", path("so"));
    ToolRun out = tool("unpack " + path("packed") + " " + path("so"));
    EXPECT_EQ(out.status, 0);
    // An exact match, so the tool may not mix any message of its own into the data.
    EXPECT_EQ(out.output, text);
    out = tool("mask " + path("plain") + " " + path("so"));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.output.size(), text.size());
    EXPECT_TRUE(fs::is_symlink(path("so")));

    // A device that takes nothing: the failure is told, the device stays.
    fs::create_symlink("/dev/full", path("full"));
    // Writes to /dev/full fail with ENOSPC. The tool has to notice this and exit 1, even if the
    // error only appears when buffered data is flushed.
    for (const char* verb : {"pack ", "mask "}) {
        ToolRun r = tool(verb + path("plain") + " " + path("full"));
        EXPECT_EQ(r.status, 1) << verb;
        EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
    }
    EXPECT_EQ(tool("unpack " + path("packed") + " " + path("full")).status, 1);
    EXPECT_TRUE(fs::is_symlink(path("full")));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));

    // The old content has to be replaced in the file behind the link. Renaming a finished file
    // over the link's own path would turn the link into a plain file and leave "old" in the
    // target.
    test::writeFile(path("target"), "old");
    fs::create_symlink(path("target"), path("link"));
    EXPECT_EQ(tool("unpack " + path("packed") + " " + path("link")).status, 0);
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_EQ(test::readFile(path("target")), text);
    EXPECT_EQ(packed, test::readFile(path("packed")));
}

// The tool takes the kind from names such as config.bbs and dir001.002; "listing" holds the same
// records as the dir file but needs --kind.
TEST_F(PackTool, MenuListsRecordsAndLeavesNoTemporaryFiles) {
    std::vector<AREA_ENTRY> areas = {makeAreaEntry("Nature"), makeAreaEntry("Cities")};
    std::vector<FILE_ENTRY> items = {*makeFileEntry("Sunset \"gold\"", "sunset")};
    // Filled by hand because makeFileEntry refuses a base name with a path in it. The zeroed entry
    // supplies the terminators that the two memcpy calls leave out.
    FILE_ENTRY hostile{};
    std::memcpy(hostile.TEXT, "Trap", 4);
    std::memcpy(hostile.BASENAME, "../../x", 7);
    items.push_back(hostile);
    ASSERT_EQ(writeConfigFile(path("config.bbs"), makeConfigHeader(), areas), 0);
    ASSERT_EQ(writeDirFile(path("dir001.002"), items), 0);
    ASSERT_EQ(writeDirFile(path("listing"), items), 0);

    ToolRun config = tool("menu " + path("config.bbs"));
    EXPECT_EQ(config.status, 0) << config.output;
    EXPECT_NE(config.output.find("2 areas"), std::string::npos) << config.output;
    // Numbering starts at 000, so the second area is 001.
    EXPECT_NE(config.output.find("area 001: \"Cities\""), std::string::npos) << config.output;

    ToolRun dir = tool("menu " + path("dir001.002"));
    EXPECT_EQ(dir.status, 0) << dir.output;
    // Quotes inside a text are printed with a backslash, which keeps the end of the quoted field
    // recognizable.
    EXPECT_NE(dir.output.find("item 000: \"Sunset \\\"gold\\\"\" base \"sunset\" -> sunset.fif"),
              std::string::npos)
        << dir.output;
    // The stored "../../x" is reduced to "x" before the extensions are added, so the listing shows
    // the file names a reader would really use.
    EXPECT_NE(dir.output.find("-> x.fif, x.txt"), std::string::npos) << dir.output;
    EXPECT_EQ(tool("menu --kind dir " + path("listing")).status, 0);

    // A dir file read as config.bbs: the magic check refuses it.
    ToolRun wrong = tool("menu --kind config " + path("listing"));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.output.find("magic"), std::string::npos) << wrong.output;

    // Every run made its private directory and removed it at exit.
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

} // namespace
} // namespace mvx
