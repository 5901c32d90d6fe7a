/*
 * Exercises the menu pipeline from the bottom up: the 255-byte repeating XOR mask, the fixed-size
 * records, the list that owns loaded records, and the loader that turns a received packed file
 * into that list. A received file is looked up among the files recorded as owned, unpacked into
 * the temporary directory, then read back through the mask. Mask position is state carried from
 * one read to the next, so header and records have to be read in file order. The last tests fork
 * child processes, since creation and clean-up of the private temporary directory are tied to
 * process start and end.
 */
#include "comm/files/owned_files.h"
#include "remote/encrypt_mask.h"
#include "remote/lzhuf.h"
#include "remote/menu_data.h"
#include "remote/private_temp_dir.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace mvx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A zero byte inside the mask would leave the data byte under it unchanged. The array has one
// element past the mask length, a closing zero, which is not part of the cycle: INITENCRYPT
// reports 255 and sets the position to 0.
TEST(EncryptMask, TwoHundredFiftyFiveNonZeroBytes) {
    for (std::size_t i = 0; i < kEncryptMaskLength; ++i) EXPECT_NE(ENCRYPTMASK[i], 0) << i;
    EXPECT_EQ(ENCRYPTMASK[kEncryptMaskLength], 0);
    MenuDirectories dirs;
    MenuFiles files(dirs);
    EXPECT_EQ(files.INITENCRYPT(), 255);
    EXPECT_EQ(files.ENCRYPTWHERE, 0);
}

// maskBytes returns the mask position for the next piece, which the caller passes back in. Here
// 149 + 451 = 600 bytes are masked, and 600 mod 255 = 90 is where a third piece would start.
TEST(EncryptMask, MaskingIsItsOwnInverseAndContinues) {
    Bytes data(600);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    Bytes masked = data;
    // Two pieces masked one after the other equal one piece masked whole.
    std::size_t where = maskBytes(std::span(masked).first(149));
    EXPECT_EQ(where, 149u);
    EXPECT_EQ(maskBytes(std::span(masked).subspan(149), where), 600u % 255u);
    for (std::size_t k = 0; k < data.size(); ++k)
        ASSERT_EQ(masked[k], data[k] ^ ENCRYPTMASK[k % 255]) << k;
    // Called without a position, maskBytes starts at mask byte 0, as the first piece did. XOR with
    // the same bytes a second time restores the data.
    maskBytes(masked);
    EXPECT_EQ(masked, data);
}

// Filling a record with letters leaves no terminator anywhere, so the accessors have to stop at
// the field width: 65 for the item text, 13 for the base name, 67 for an area. Reading on to a
// zero would run into the next field or past the record.
TEST(MenuRecords, TextsWithoutTheirZeroStayInsideTheRecord) {
    auto file = std::make_unique<FILE_ENTRY>();
    std::memset(file.get(), 'A', sizeof *file);
    EXPECT_EQ(file->text(), std::string(65, 'A'));
    EXPECT_EQ(file->baseName(), std::string(13, 'A'));
    AREA_ENTRY area;
    std::memset(&area, 'B', sizeof area);
    EXPECT_EQ(area.text().size(), 67u);
    AREA_ENTRY shortText = makeAreaEntry("Games");
    EXPECT_EQ(shortText.text(), "Games");
    // The maker cuts 100 characters to 66, which leaves the last of the 67 bytes for the zero.
    EXPECT_EQ(makeDirEntry(std::string(100, 'x')).text().size(), 66u);
}

// fileName keeps what follows the last slash or backslash and appends the extension. When nothing
// usable remains, as with an empty name, ".." or a trailing slash, it returns no value, so callers
// have to test the result before building a path.
TEST(MenuRecords, BaseNamesBecomePlainFileNames) {
    struct Case {
        const char* baseName;
        std::optional<std::string> image;
    } cases[] = {
        {"sunset", "sunset.fif"}, {"../../etc/pw", "pw.fif"}, {"C:\\x\\boat", "boat.fif"},
        {"", std::nullopt},       {"..", std::nullopt},       {"a/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baseName);
        FILE_ENTRY e{};
        // The entry starts zeroed and at most 12 of the 13 bytes are copied, so the name stays
        // terminated. "../../etc/pw" is exactly 12 characters and fits whole.
        std::strncpy(e.BASENAME, c.baseName, sizeof e.BASENAME - 1);
        EXPECT_EQ(e.fileName(".fif"), c.image);
    }
    // The writer refuses what the reader would have to repair.
    EXPECT_TRUE(makeFileEntry("Sunset", "sunset"));
    EXPECT_FALSE(makeFileEntry("x", "../sunset"));
    EXPECT_FALSE(makeFileEntry("x", "abcdefghijklm")); // 13 bytes: no room for the zero
    EXPECT_TRUE(makeFileEntry("x", "abcdefghijkl"));
}

// Numbers are padded to three digits, not cut to them: 42 gives "042", while 1234 keeps all four
// digits.
TEST(MenuRecords, FileNames) {
    EXPECT_EQ(areaFileName(0), "area.000");
    EXPECT_EQ(areaFileName(42), "area.042");
    EXPECT_EQ(areaFileName(1234), "area.1234");
    EXPECT_EQ(dirFileName(3, 17), "dir003.017");
}

// The list owns its records through unique pointers beside separate counts. Freeing has to reset
// both, or a count would promise records whose pointers are null.
TEST(DataList, FreeReleasesEverything) {
    DATALIST list;
    EXPECT_EQ(INITDATALIST(list), 0);
    list.AREAS[0] = std::make_unique<AREA_ENTRY>();
    list.AREACOUNT = 1;
    list.FILES[0] = std::make_unique<FILE_ENTRY>();
    list.FILES[1] = std::make_unique<FILE_ENTRY>();
    list.FILECOUNT = 2;
    FREEDATALIST(list);
    EXPECT_EQ(list.AREACOUNT, 0);
    EXPECT_EQ(list.FILECOUNT, 0);
    EXPECT_FALSE(list.AREAS[0]);
    EXPECT_FALSE(list.FILES[1]);
}

// Gives each test its own receive and temporary directories, and a loader pointed at them. Tests
// place a file with receive or a writer, call a LOAD method and inspect list_.
class MenuLoad : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "recv");
        fs::create_directories(root_ / "tmp");
        // files_ was already constructed from dirs_ when these paths are set, so the tests depend
        // on the loader seeing the directories as they are at load time.
        dirs_.DATA_DIRECTORY = (root_ / "recv").string();
        dirs_.TEMP_DIR = (root_ / "tmp").string();
    }
    void TearDown() override { FREEDATALIST(list_); }
    // The path of a file of name that this program received (listed as its
    // own), and of one of the user's.
    std::string recv(const std::string& name) {
        // The name is recorded before the file exists, as callers write to the returned path
        // afterwards. A file written through userFile instead stays unrecorded, and the loader
        // passes it over.
        EXPECT_TRUE(recordOwnedFile(name, dirs_.DATA_DIRECTORY));
        return userFile(name);
    }
    std::string userFile(const std::string& name) const { return (root_ / "recv" / name).string(); }
    // Masks plain by the format's rule (byte k with mask byte k mod 255),
    // packs it and leaves it as a received file.
    void receive(const std::string& name, const Bytes& plain) {
        // The mask is applied here by index rather than through maskBytes, so a load is checked
        // against the format's rule and not against the code that implements it.
        Bytes masked = plain;
        for (std::size_t k = 0; k < masked.size(); ++k) masked[k] ^= ENCRYPTMASK[k % 255];
        Bytes packed;
        // A fatal assertion in a helper returns from the helper only; the calling test carries on
        // and then fails at its load.
        ASSERT_EQ(packBytes(masked, packed), 0);
        std::ofstream(recv(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(packed.data()),
                   static_cast<std::streamsize>(packed.size()));
    }
    // Returns the 149 header bytes with REST counting up from 0, so a shifted or wrongly unmasked
    // byte shows in a comparison.
    static Bytes header() {
        CFG_HEADER h = makeConfigHeader();
        for (std::size_t i = 0; i < sizeof h.REST; ++i) h.REST[i] = static_cast<std::uint8_t>(i);
        Bytes b(sizeof h);
        std::memcpy(b.data(), &h, sizeof h);
        return b;
    }
    // Each record is "Item N" padded with zeros to the given size, which also leaves any later
    // field of the record empty. The number in the text tells which record landed at which index.
    static Bytes records(std::size_t size, int count) {
        Bytes b;
        for (int i = 0; i < count; ++i) {
            std::string text = "Item " + std::to_string(i);
            text.resize(size, '\0');
            b.insert(b.end(), text.begin(), text.end());
        }
        return b;
    }
    // Declaration order matters: root_ is initialized from scratch_, and files_ from dirs_.
    test::ScratchDir scratch_;
    const fs::path root_{scratch_.path()};
    MenuDirectories dirs_;
    MenuFiles files_{dirs_};
    DATALIST list_;
};

// The plain file is 149 + 67 + 67 = 283 bytes, just long enough for the mask to wrap inside the
// second area. Restarting the mask after the header or at each record would garble the areas.
TEST_F(MenuLoad, ConfigHeaderAndAreasShareOneMaskStream) {
    Bytes plain = header();
    Bytes area(67, 0);
    // 66 letters fill the area up to its last byte, which stays zero as the terminator.
    for (int i = 0; i < 66; ++i) area[i] = static_cast<std::uint8_t>('a' + i % 26);
    plain.insert(plain.end(), area.begin(), area.end());
    plain.insert(plain.end(), area.begin(), area.end());
    receive("config.bbs", plain);

    ASSERT_EQ(files_.LOADAREA("config.bbs", list_, 800), 0);
    ASSERT_EQ(list_.AREACOUNT, 2);
    // File byte 149 (the first area's first byte) used mask byte 149; the
    // 107th byte of the areas (file byte 255, the second area's 40th) mask
    // byte 0 again.
    EXPECT_EQ(list_.AREAS[0]->TEXT[0], 'a');
    // Index 39 in the first area is file byte 188, before the wrap; the same index in the second
    // area is file byte 255, just at it. Both have to decode to the same letter.
    EXPECT_EQ(list_.AREAS[0]->TEXT[106 - 67], static_cast<char>(area[106 - 67]));
    EXPECT_EQ(list_.AREAS[1]->TEXT[106 - 67], static_cast<char>(area[106 - 67]));
    EXPECT_EQ(list_.AREAS[1]->text(), std::string_view(reinterpret_cast<char*>(area.data()), 66));
    EXPECT_EQ(std::memcmp(&files_.HEADER_CFG, plain.data(), 149), 0);
    // The plain copy went to the temporary directory, not next to the
    // received file.
    EXPECT_TRUE(fs::exists(root_ / "tmp" / "config.bbs"));
}

// 100 bytes make one full 67-byte record and 33 bytes of a second. The part record counts, and its
// remaining 34 bytes have to be zero rather than leftover memory.
TEST_F(MenuLoad, ShortAreaFileKeepsItsPartRecordZeroFilled) {
    Bytes plain(100, 'x');
    receive("area.000", plain);
    ASSERT_EQ(files_.LOADDIR("area.000", list_, 800), 0);
    ASSERT_EQ(list_.DIRCOUNT, 2);
    const auto* second = reinterpret_cast<const std::uint8_t*>(list_.DIRS[1]->TEXT);
    for (int i = 0; i < 33; ++i) EXPECT_EQ(second[i], 'x') << i;
    for (int i = 33; i < 67; ++i) EXPECT_EQ(second[i], 0) << i;
    EXPECT_EQ(list_.DIRS[0]->text().size(), 67u); // no zero: bounded by the record
}

// A file with more records than fit still loads with result 0; the surplus is dropped. With 801
// records the last one kept is "Item 799", the same as with 800.
TEST_F(MenuLoad, AtMostEightHundredRecords) {
    for (int n : {800, 801}) {
        SCOPED_TRACE(n);
        receive("dir000.000", records(sizeof(FILE_ENTRY), n));
        ASSERT_EQ(files_.LOADFILE("dir000.000", list_, 800), 0);
        EXPECT_EQ(list_.FILECOUNT, 800);
        EXPECT_EQ(list_.FILES[799]->text(), "Item 799");
    }
    // A caller's maximum never goes beyond the list's room.
    receive("dir000.001", records(sizeof(FILE_ENTRY), 900));
    ASSERT_EQ(files_.LOADFILE("dir000.001", list_, 5000), 0);
    EXPECT_EQ(list_.FILECOUNT, 800);
    // This load follows one that filled 800 slots, so the empty slot 3 shows that the earlier
    // records were released and not merely hidden by a smaller count.
    ASSERT_EQ(files_.LOADFILE("dir000.001", list_, 3), 0);
    EXPECT_EQ(list_.FILECOUNT, 3);
    EXPECT_FALSE(list_.FILES[3]);
}

// The first load succeeds and so fills the list, the header and the temporary copy. The second
// then has to undo or preserve each of these.
TEST_F(MenuLoad, WrongMagicDeletesThePlainCopyAndKeepsTheOldHeader) {
    Bytes good = header();
    Bytes goodAreas = records(67, 3);
    good.insert(good.end(), goodAreas.begin(), goodAreas.end());
    receive("config.bbs", good);
    ASSERT_EQ(files_.LOADAREA("config.bbs", list_, 800), 0);
    CFG_HEADER before = files_.HEADER_CFG;

    Bytes bad = good;
    bad[7] = 'Y'; // "MORVALIY"
    // Byte 159 lies in the first area. It changes the record data as well, but the load ends at
    // the header and the list stays empty.
    bad[149 + 10] = 0x55;
    receive("config.bbs", bad);
    EXPECT_EQ(files_.LOADAREA("config.bbs", list_, 800), 1);
    EXPECT_EQ(list_.AREACOUNT, 0);
    EXPECT_FALSE(fs::exists(root_ / "tmp" / "config.bbs"));
    // A header that fails the magic check must not reach HEADER_CFG, so the one from the last good
    // load remains in force.
    EXPECT_EQ(std::memcmp(&before, &files_.HEADER_CFG, sizeof before), 0);
}

// Each failing load returns 1 and also clears what the previous load left, so a caller that
// ignores the result finds no stale records.
TEST_F(MenuLoad, FailuresLeaveTheListEmpty) {
    receive("area.001", records(67, 4));
    ASSERT_EQ(files_.LOADDIR("area.001", list_, 800), 0);
    ASSERT_EQ(list_.DIRCOUNT, 4);

    // Missing file; a packed file whose header says 0; a cut-short stream.
    EXPECT_EQ(files_.LOADDIR("area.002", list_, 800), 1);
    EXPECT_EQ(list_.DIRCOUNT, 0);
    EXPECT_FALSE(list_.DIRS[0]);

    // The count is passed explicitly because the data is all zero bytes, which would end a C
    // string at once.
    std::ofstream(recv("area.003"), std::ios::binary).write("\0\0\0\0", 4);
    EXPECT_EQ(files_.LOADDIR("area.003", list_, 800), 1);
    EXPECT_EQ(list_.DIRCOUNT, 0);

    receive("area.004", records(67, 200));
    // 200 records are 13400 plain bytes. Halving the packed file leaves the length header intact
    // but lets the stream end early, after output may have begun, so the partial copy has to be
    // removed.
    fs::resize_file(root_ / "recv" / "area.004", fs::file_size(root_ / "recv" / "area.004") / 2);
    EXPECT_EQ(files_.LOADDIR("area.004", list_, 800), 1);
    EXPECT_EQ(list_.DIRCOUNT, 0);
    EXPECT_FALSE(fs::exists(root_ / "tmp" / "area.004"));
}

// Takes all three writers through the loader and back, so both sides have to agree on record
// sizes, mask position and file names.
TEST_F(MenuLoad, WriterOutputLoadsBack) {
    std::vector<AREA_ENTRY> areas = {makeAreaEntry("Nature"), makeAreaEntry("Cities")};
    std::vector<DIR_ENTRY> dirs = {makeDirEntry("Mountains")};
    std::vector<FILE_ENTRY> items = {*makeFileEntry("Sunset over the lake", "sunset"),
                                     *makeFileEntry("Alpine meadow", "meadow")};
    std::uint8_t rest[140];
    // Counts down from 200 to 61, values unlike a zeroed header, so the comparison below fails if
    // the caller's bytes are not stored.
    for (std::size_t i = 0; i < sizeof rest; ++i) rest[i] = static_cast<std::uint8_t>(200 - i);
    ASSERT_EQ(writeConfigFile(recv("config.bbs"), makeConfigHeader(rest), areas), 0);
    ASSERT_EQ(writeAreaFile(recv(areaFileName(1)), dirs), 0);
    ASSERT_EQ(writeDirFile(recv(dirFileName(1, 0)), items), 0);
    // An empty record list is refused with -1.
    EXPECT_EQ(writeAreaFile(recv(areaFileName(2)), {}), -1);

    ASSERT_EQ(files_.LOADAREA("config.bbs", list_, 800), 0);
    ASSERT_EQ(list_.AREACOUNT, 2);
    EXPECT_EQ(list_.AREAS[1]->text(), "Cities");
    EXPECT_EQ(std::memcmp(files_.HEADER_CFG.REST, rest, sizeof rest), 0);
    ASSERT_EQ(files_.LOADDIR(areaFileName(1), list_, 800), 0);
    ASSERT_EQ(list_.DIRCOUNT, 1);
    EXPECT_EQ(list_.DIRS[0]->text(), "Mountains");
    ASSERT_EQ(files_.LOADFILE(dirFileName(1, 0), list_, 800), 0);
    ASSERT_EQ(list_.FILECOUNT, 2);
    EXPECT_EQ(list_.FILES[0]->text(), "Sunset over the lake");
    EXPECT_EQ(list_.FILES[1]->fileName(".txt"), "meadow.txt");
}

// Lookup has two conditions: the name matches without regard to letter case, and the file is
// recorded as received. The differing record counts, one and three, reveal which file was read.
TEST_F(MenuLoad, ReceivedFilesAreFoundInAnyLetterCaseAndTheUsersNever) {
    std::vector<DIR_ENTRY> dirs = {makeDirEntry("Mountains"), makeDirEntry("Lakes")};
    std::vector<FILE_ENTRY> items = {*makeFileEntry("Sunset", "sunset")};
    const std::vector<AREA_ENTRY> one = {makeAreaEntry("Nature")};
    const std::vector<AREA_ENTRY> three = {makeAreaEntry("A"), makeAreaEntry("B"),
                                           makeAreaEntry("C")};
    ASSERT_EQ(writeConfigFile(recv("CONFIG.BBS"), makeConfigHeader(), one), 0);
    ASSERT_EQ(writeAreaFile(recv("AREA.000"), dirs), 0);
    ASSERT_EQ(writeDirFile(recv("Dir000.001"), items), 0);
    ASSERT_EQ(files_.LOADAREA("config.bbs", list_, 800), 0);
    EXPECT_EQ(list_.AREACOUNT, 1);
    ASSERT_EQ(files_.LOADDIR(areaFileName(0), list_, 800), 0);
    EXPECT_EQ(list_.DIRCOUNT, 2);
    ASSERT_EQ(files_.LOADFILE(dirFileName(0, 1), list_, 800), 0);
    EXPECT_EQ(list_.FILECOUNT, 1);

    // A file of the user's is never read for the service's: of two
    // spellings the one this program received is, and the user's alone is
    // not; a copy stored beside it under a numbered name is the service's.
    ASSERT_EQ(writeConfigFile(userFile("config.bbs"), makeConfigHeader(), one), 0);
    // Both spellings now exist side by side. The user's matches the request letter for letter, yet
    // the three areas of the received one have to come back.
    ASSERT_EQ(writeConfigFile(recv("CONFIG.BBS"), makeConfigHeader(), three), 0);
    ASSERT_EQ(files_.LOADAREA("config.bbs", list_, 800), 0);
    EXPECT_EQ(list_.AREACOUNT, 3);
    // Only the user's file is left, so the load fails and empties the list instead of falling back
    // to it.
    fs::remove(userFile("CONFIG.BBS"));
    EXPECT_EQ(files_.LOADAREA("config.bbs", list_, 800), 1);
    EXPECT_EQ(list_.AREACOUNT, 0);
    ASSERT_EQ(writeConfigFile(recv("config.1.bbs"), makeConfigHeader(), three), 0);
    ASSERT_EQ(files_.LOADAREA("config.bbs", list_, 800), 0);
    EXPECT_EQ(list_.AREACOUNT, 3);
}

// FREADE rounds the item count up where fread rounds down: 40 remaining bytes in items of 30
// return 2, not 1. This is how a part record at the end of a file gets counted.
TEST(FreadE, CountsItemsBegun) {
    Bytes masked(100);
    for (std::size_t k = 0; k < masked.size(); ++k)
        masked[k] = static_cast<std::uint8_t>('q' ^ ENCRYPTMASK[k % 255]);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::tmpfile(), std::fclose);
    ASSERT_TRUE(f);
    std::fwrite(masked.data(), 1, masked.size(), f.get());
    // Going from writing to reading on one stream needs a repositioning call in between; this one
    // also returns to the start.
    std::rewind(f.get());
    MenuDirectories dirs;
    MenuFiles files(dirs);
    // Puts the mask at byte 0. The FREADE calls below continue from there, and ENCRYPTWHERE ends
    // at the 100 bytes read.
    files.INITENCRYPT();
    char buf[200] = {};
    EXPECT_EQ(files.FREADE(buf, 30, 2, f.get()), 2u); // 60 bytes
    EXPECT_EQ(files.FREADE(buf, 30, 3, f.get()), 2u); // 40 bytes left: one whole, one begun
    EXPECT_EQ(files.FREADE(buf, 30, 1, f.get()), 0u); // nothing left
    EXPECT_EQ(files.ENCRYPTWHERE, 100);
    EXPECT_EQ(buf[39], 'q');
}

TEST(PrivateTempDir, OwnedByThisUserAloneAndKeptFromForkedChildren) {
    const std::string& dir = privateTempDir();
    ASSERT_FALSE(dir.empty());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(MenuDirectories().TEMP_DIR, dir);
    // A child that exits normally runs the static clean-up; it must leave
    // the parent's directory alone.
    pid_t child = ::fork();
    // std::exit runs static destructors, which _exit would skip, so the inherited clean-up really
    // takes place in the child.
    if (child == 0) std::exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(fs::exists(dir));
}

// Needs separate processes: one that ends without clean-up, then one that stays alive while the
// parent looks on. TMPDIR is set inside each child, so the parent's environment is untouched.
TEST(PrivateTempDir, LeftoversOfAnAbnormalEndAreRemovedAtTheNextStart) {
    test::ScratchDir base;
    // Counts the directories directly under the base; plain files do not add to the number.
    auto leftovers = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(base.path())) n += e.is_directory();
        return n;
    };
    // A run that is killed: its directory stays behind, holding a copy.
    pid_t killed = ::fork();
    if (killed == 0) {
        ::setenv("TMPDIR", base.path().c_str(), 1);
        std::ofstream(privateTempDir() + "/config.bbs") << "plain";
        ::_exit(privateTempDir().empty() ? 1 : 0); // no clean-up at all
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(leftovers(), 1);

    // A run that is still going holds its own, which stays.
    int ready[2], release[2];
    // Two pipes set the order: the child reports on ready that its directory exists, then blocks
    // on release until the parent has finished counting.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t running = ::fork();
    if (running == 0) {
        ::setenv("TMPDIR", base.path().c_str(), 1);
        const bool made = !privateTempDir().empty();
        char c = made ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        std::exit(0); // a normal end removes its directory
    }
    char c = 0;
    // Blocks until the child has made its directory. Without this wait the count below could run
    // before the child's sweep.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // The running one removed the killed run's directory when it made its
    // own; a second sweep finds nothing more to take.
    EXPECT_EQ(leftovers(), 1);
    // The return value is the number of directories removed. Zero here means that the running
    // child's directory was recognized as in use and left.
    EXPECT_EQ(removeAbandonedTempDirs(base.path()), 0);
    EXPECT_EQ(leftovers(), 1);
    (void)!::write(release[1], "x", 1);
    ASSERT_EQ(::waitpid(running, &status, 0), running);
    // Checked after waitpid, because the child removes its directory during exit.
    EXPECT_EQ(leftovers(), 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

} // namespace
} // namespace mvx
