// Where a received file goes in its download directory: the names it may
// take, the partial file, and resume from what the directory holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "comm/files/download_dir.h"
#include "comm/files/owned_files.h"
#include "comm/files/received_file.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace mvx {
namespace {

namespace fs = std::filesystem;

// Collects the messages meant for the user. The routine captures this, so a Told has to outlive
// the DownloadDir it is passed to and must not be moved; the tests declare it before the
// DownloadDir, so it is destroyed after it.
struct Told {
    std::vector<std::string> texts;
    XferMessageRoutine routine() {
        return [this](const char* t) { texts.emplace_back(t); };
    }
    bool said(const std::string& part) const {
        for (const auto& t : texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
};

// Sorted because directory_iterator gives entries in no fixed order, and comparing with a literal
// list could otherwise fail by chance. Hidden names are included, so the manifest shows up too.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(NumberedName, GoesBeforeTheExtension) {
    struct Case {
        std::string name;
        int n;
        std::string numbered;
    } cases[] = {
        {"escape.txt", 1, "escape.1.txt"},
        {"archive.tar.gz", 2, "archive.tar.2.gz"},
        {"README", 1, "README.1"},
        {".profile", 3, ".profile.3"},
        {std::string(252, 'a') + ".txt", 12, std::string(248, 'a') + ".12.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberedName(c.name, c.n), c.numbered) << c.name;
        // And back, for names not shortened.
        const auto plain = unnumberedName(c.numbered);
        // The long case is 252 letters plus .txt, 256 bytes. As .12.txt takes 7, the stem is cut
        // to 248 to end at 255, and the four lost letters can't be read back, so only shorter
        // names are reversed.
        if (c.numbered.size() < 255) {
            ASSERT_TRUE(plain) << c.numbered;
            EXPECT_EQ(plain->name, c.name);
            EXPECT_EQ(plain->number, c.n);
        }
    }
    // Names numberedName never gives.
    for (const char* n : {"area.000", "config.bbs", "notes.0.txt", "notes.01.txt", "a.b.1",
                          ".1.txt", "notes..txt", "x.12345.txt", "README"})
        EXPECT_FALSE(unnumberedName(n)) << n;
}

TEST(DownloadDir, ReceivedFilesReplaceOnlyFilesThisProgramOwns) {
    test::ScratchDir d;
    test::writeFile(d.file("user.bin"), "the user's own");
    test::writeFile(d.file("owned.bin"), "fetched earlier");
    test::writeFile(d.file("target"), "what a link points to");
    ASSERT_EQ(::symlink("target", d.file("link.bin").c_str()), 0);
    ASSERT_TRUE(recordOwnedFile("owned.bin", d.path()));
    ASSERT_TRUE(recordOwnedFile("link.bin", d.path())); // listed, but not a plain file
    test::writeFile(d.file("taken.txt"), "user");
    test::writeFile(d.file("taken.1.txt"), "user too");

    Told told;
    DownloadDir dir(d.path(), told.routine());
    struct Case {
        std::string sent, stored;
        const char* why; // what the user is told, or nothing
    } cases[] = {
        {"new.bin", "new.bin", nullptr},
        {"owned.bin", "owned.bin", nullptr},
        {"user.bin", "user.1.bin", "A file named user.bin is already there"},
        {"link.bin", "link.1.bin", "A file named link.bin is already there"},
        {"taken.txt", "taken.2.txt", "storing this one as taken.2.txt"},
        // The same plain name again in one transfer keeps the first.
        {"new.bin", "new.1.bin", "An earlier file of this transfer is named new.bin"},
        {"owned.bin", "owned.1.bin", "An earlier file of this transfer is named owned.bin"},
    };
    // The order of the cases matters: all claims go to one DownloadDir, which remembers the names
    // it gave out. No file is created here, so the second new.bin is refused its name only because
    // of the first claim. For taken.txt both it and taken.1.txt exist on disk, so the first free
    // number is 2.
    for (const auto& c : cases) {
        told.texts.clear();
        EXPECT_EQ(dir.claim(c.sent), c.stored) << c.sent;
        if (c.why) {
            EXPECT_TRUE(told.said(c.why)) << c.sent;
        } else {
            EXPECT_TRUE(told.texts.empty()) << c.sent;
        }
    }
    // A name given back (its file was not stored) may be claimed again.
    dir.release("new.1.bin");
    // new.bin itself is still claimed, so the answer is number 1 again; had release done nothing,
    // it would be new.2.bin.
    EXPECT_EQ(dir.claim("new.bin"), "new.1.bin");
}

TEST(ReceivedFile, StoresBesideWhatTheUserHasAndKeepsItWhole) {
    test::ScratchDir d;
    test::writeFile(d.file("doc.txt"), "mine");
    test::writeFile(d.file("doc.txt.part"), "also mine");
    Told told;
    DownloadDir dir(d.path(), told.routine());
    {
        // The inner block ends the ReceivedFile before the directory is examined, so the checks
        // after it also cover what the destructor leaves.
        ReceivedFile f(dir);
        ASSERT_TRUE(f.open("doc.txt", false, 0));
        EXPECT_EQ(f.name(), "doc.1.txt");
        ASSERT_TRUE(f.write("received", 8));
        // Neither of the user's files is written while the file arrives.
        EXPECT_EQ(test::readFile(d.file("doc.txt.part")), "also mine");
        ASSERT_TRUE(f.commit(0));
    }
    EXPECT_EQ(test::readFile(d.file("doc.txt")), "mine");
    EXPECT_EQ(test::readFile(d.file("doc.txt.part")), "also mine");
    EXPECT_EQ(test::readFile(d.file("doc.1.txt")), "received");
    EXPECT_EQ(names(d.path()), (std::vector<std::string>{".morvalix-files", "doc.1.txt", "doc.txt",
                                                         "doc.txt.part"}));
    // Only the committed file may be listed. If the user's files were, a later transfer could
    // replace them.
    EXPECT_EQ(ownedFiles(d.path()), std::vector<std::string>{"doc.1.txt"});

    // A file that does not complete leaves nothing, and the name is free again.
    {
        // Neither commit nor abandon is called, so the destructor alone has to remove the partial
        // file and release the name. If the claim stayed, the last line would get gone.1.bin.
        ReceivedFile f(dir);
        ASSERT_TRUE(f.open("gone.bin", false, 0));
        ASSERT_TRUE(f.write("x", 1));
    }
    EXPECT_FALSE(fs::exists(d.file("gone.bin")));
    EXPECT_FALSE(fs::exists(d.file("gone.bin.part")));
    EXPECT_EQ(dir.claim("gone.bin"), "gone.bin");
}

// Each case opens f.bin with resume on. A usable part is taken before a local file, and a local
// file only when the expected length is known and greater than its own: 4 of 10 bytes are
// continued, but 12 of 10, or 4 with length 0, are not. What can't be continued stays as it is,
// and the new file takes a free name.
TEST(ReceivedFile, ResumeContinuesThePartOrAShorterFileAndStartsOverWhenAsked) {
    struct Case {
        const char* what;
        const char* partial; // NAME.part before, or null
        const char* local;   // NAME before, or null
        // Full length of the incoming file; 0 means it is unknown.
        int64_t expected;
        ReceivedFile::Held held;
        // Bytes already held when open returns, before any restart.
        int64_t size;
        bool restart;
        std::string stored;
        const char* localAfter; // NAME after the commit
    } cases[] = {
        {"part", "01234", nullptr, 10, ReceivedFile::Held::Partial, 5, false, "f.bin",
         "0123456789"},
        {"part over a shorter file", "01234", "012", 10, ReceivedFile::Held::Partial, 5, false,
         "f.1.bin", "012"},
        {"part as long as the file", "0123456789", nullptr, 10, ReceivedFile::Held::None, 0, false,
         "f.bin", "0123456789"},
        {"shorter file", nullptr, "0123", 10, ReceivedFile::Held::Local, 4, false, "f.bin",
         "0123456789"},
        {"shorter file, length unknown", nullptr, "0123", 0, ReceivedFile::Held::None, 0, false,
         "f.1.bin", "0123"},
        {"longer file", nullptr, "0123456789AB", 10, ReceivedFile::Held::None, 0, false, "f.1.bin",
         "0123456789AB"},
        {"shorter file that differs", nullptr, "xxxx", 10, ReceivedFile::Held::Local, 4, true,
         "f.1.bin", "xxxx"},
        {"part that differs", "xxxxx", nullptr, 10, ReceivedFile::Held::Partial, 5, true, "f.bin",
         "0123456789"},
    };
    const std::string whole = "0123456789";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir d;
        if (c.partial) test::writeFile(d.file("f.bin.part"), c.partial);
        if (c.local) test::writeFile(d.file("f.bin"), c.local);
        DownloadDir dir(d.path());
        ReceivedFile f(dir);
        ASSERT_TRUE(f.open("f.bin", true, c.expected));
        EXPECT_EQ(f.held(), c.held);
        EXPECT_EQ(f.size(), c.size);
        if (c.restart) {
            // Afterwards size() must be 0, or the slice below would leave out the start. A
            // differing local file also sends the result elsewhere: xxxx stays in f.bin and the
            // new bytes end up in f.1.bin, while a differing part is given up and f.bin is used.
            ASSERT_TRUE(f.restart());
        }
        // Writes just what is missing: with 5 bytes held that is 56789, with none all ten digits.
        std::string rest = whole.substr(static_cast<size_t>(f.size()));
        ASSERT_TRUE(f.write(rest.data(), rest.size()));
        // Until it is complete, the user's file is as it was.
        if (c.local) {
            EXPECT_EQ(test::readFile(d.file("f.bin")), c.local);
        }
        // Only this step may replace f.bin when a shorter local file was continued; all ten bytes
        // are written by now and f.bin still holds 0123.
        ASSERT_TRUE(f.commit(0));
        EXPECT_EQ(f.name(), c.stored);
        EXPECT_EQ(test::readFile(d.file(c.stored)), whole);
        EXPECT_EQ(test::readFile(d.file("f.bin")), c.localAfter);
        // A part that could not be continued is not ours to drop.
        EXPECT_EQ(fs::exists(d.file("f.bin.part")),
                  c.partial && c.held == ReceivedFile::Held::None);
    }
}

TEST(ReceivedFile, KeptPartIsOursAndAnAbandonedOneIsGone) {
    test::ScratchDir d;
    DownloadDir dir(d.path());
    {
        ReceivedFile f(dir);
        ASSERT_TRUE(f.open("k.bin", true, 100));
        ASSERT_TRUE(f.write("head", 4));
        // Passing true keeps the four bytes as k.bin.part and lists that name in the manifest,
        // which marks the part as one the second open may drop.
        f.abandon(true);
    }
    EXPECT_EQ(test::readFile(d.file("k.bin.part")), "head");
    EXPECT_EQ(ownedFiles(d.path()), std::vector<std::string>{"k.bin.part"});
    EXPECT_FALSE(fs::exists(d.file("k.bin")));
    {
        ReceivedFile f(dir);
        ASSERT_TRUE(f.open("k.bin", false, 100)); // no resume: the part is ours to drop
        EXPECT_EQ(f.size(), 0);
        // Passing false deletes the part, and its manifest entry has to go too, or a name would
        // stay listed with no file behind it.
        f.abandon(false);
    }
    EXPECT_FALSE(fs::exists(d.file("k.bin.part")));
    EXPECT_TRUE(ownedFiles(d.path()).empty());
}

} // namespace
} // namespace mvx
