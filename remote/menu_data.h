#pragma once
// The remote menu's data files and the data list they load into.
//
// The service describes its menu tree in three kinds of file, each packed
// with LZHUF and masked with ENCRYPTMASK from its first plain byte on:
//   config.bbs   a 149-byte header (MAGIC "MORVALIX"), then area records
//   area.NNN     the directory records of area NNN
//   dirAAA.DDD   the file records of directory DDD of area AAA
// (indices from 0, at least three digits). A plain file is nothing but
// fixed-size records back to back; it ends where the file ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "remote/private_temp_dir.h"

namespace mvx {

inline constexpr int kDataListMax = 800;
inline constexpr const char* kConfigFileName = "config.bbs";
inline constexpr char kMagic[9] = "MORVALIX";

// The zero-terminated text at the start of a field of n bytes, never read
// past the field when the zero is missing.
std::string_view fieldText(const char* field, std::size_t n);

struct CFG_HEADER {
    char MAGIC[9];
    std::uint8_t REST[140]; // kept whole, not interpreted by the menu
};
static_assert(sizeof(CFG_HEADER) == 149);

struct AREA_ENTRY {
    char TEXT[67];
    std::string_view text() const { return fieldText(TEXT, sizeof TEXT); }
};
static_assert(sizeof(AREA_ENTRY) == 67);

struct DIR_ENTRY {
    char TEXT[67];
    std::string_view text() const { return fieldText(TEXT, sizeof TEXT); }
};
static_assert(sizeof(DIR_ENTRY) == 67);

struct FILE_ENTRY {
    char TEXT[65];
    char BASENAME[13];
    std::string_view text() const { return fieldText(TEXT, sizeof TEXT); }
    std::string_view baseName() const { return fieldText(BASENAME, sizeof BASENAME); }
    // The item's file with the given extension (".fif", ".txt") as a plain
    // name in the download directory: BASENAME comes from the line, so it
    // is reduced to a safe file name first; nothing when nothing usable
    // remains.
    std::optional<std::string> fileName(std::string_view extension) const;
};
static_assert(sizeof(FILE_ENTRY) == 78);

// The three lists of the remote menu. Each record is a zero-filled block of
// its own, owned by the list; entries at and above a count hold nothing.
struct DATALIST {
    std::array<std::unique_ptr<AREA_ENTRY>, kDataListMax> AREAS;
    std::int16_t AREACOUNT = 0;
    std::int32_t AREASEL = -1;
    std::array<std::unique_ptr<DIR_ENTRY>, kDataListMax> DIRS;
    std::int16_t DIRCOUNT = 0;
    std::int32_t DIRSEL = -1;
    std::array<std::unique_ptr<FILE_ENTRY>, kDataListMax> FILES;
    std::int16_t FILECOUNT = 0;
    std::int32_t FILESEL = -1;
};

// Sets the three counts to 0 (on a list that holds no records); 0.
int INITDATALIST(DATALIST& list);
// Releases every record of the three lists and sets the counts to 0.
void FREEDATALIST(DATALIST& list);

// The program's data list.
DATALIST& DATALISTPTR();

// The file names of the lists: "area.NNN" and "dirAAA.DDD".
std::string areaFileName(int area);
std::string dirFileName(int area, int dir);

// Where the menu's packed files lie (DATA_DIRECTORY: where received files
// land) and where their plain copies go (TEMP_DIR: the program's private
// temporary directory, so unpacked copies never land in a shared place).
// The program has one pair, the frame's; the loaders read it at every load,
// so a change made before a load reaches it.
struct MenuDirectories {
    std::string DATA_DIRECTORY = ".";
    std::string TEMP_DIR = privateTempDir();
    // The loaders read only the program's own copies of the menu files
    // (file_match.h's findOwnFile): in the download directory a file of the
    // user's under a menu file's name is not the service's. Off where the
    // user names the file to read (the pack tool).
    bool ownFilesOnly = true;
};

// Reading side: the mask position and the loaders. One file loads at a
// time; every load restarts the mask after unpacking.
struct MenuFiles {
    std::uint16_t ENCRYPTLEN = 0;
    std::uint16_t ENCRYPTWHERE = 0;
    CFG_HEADER HEADER_CFG{};
    const MenuDirectories& directories; // outlives the loaders

    explicit MenuFiles(const MenuDirectories& dirs) : directories(dirs) {}

    std::uint16_t INITENCRYPT();
    // Reads size * count bytes, unmasking each; the number of items begun.
    std::size_t FREADE(void* buffer, std::size_t size, std::size_t count, std::FILE* stream);

    // 0 loaded, 1 failed (the list is then empty). The packed file is
    // found in DATA_DIRECTORY in any letter case (comm/files/file_match.h).
    int LOADAREA(const std::string& name, DATALIST& list, int maximum);
    int LOADDIR(const std::string& name, DATALIST& list, int maximum);
    int LOADFILE(const std::string& name, DATALIST& list, int maximum);
};

// XOR with ENCRYPTMASK from mask byte `where` on; its own inverse. Returns
// the mask position after the last byte.
std::size_t maskBytes(std::span<std::uint8_t> bytes, std::size_t where = 0);

// Writing side, for the service: records from texts, and whole files built
// from lists of records (masked, then packed). Texts longer than their field
// are cut to fit; a base name must fit whole and already be a plain file
// name, or nothing is made.
CFG_HEADER makeConfigHeader(std::span<const std::uint8_t> rest = {});
AREA_ENTRY makeAreaEntry(std::string_view text);
DIR_ENTRY makeDirEntry(std::string_view text);
std::optional<FILE_ENTRY> makeFileEntry(std::string_view text, std::string_view baseName);

// The plain (unmasked) contents of each kind of file.
std::vector<std::uint8_t> configFileBytes(const CFG_HEADER& header,
                                          std::span<const AREA_ENTRY> areas);
std::vector<std::uint8_t> areaFileBytes(std::span<const DIR_ENTRY> dirs);
std::vector<std::uint8_t> dirFileBytes(std::span<const FILE_ENTRY> files);

// Masks and packs plain contents into path: 0, or -1 (nothing to pack, or
// the file cannot be written; a partial file is removed).
int writeMenuFile(const std::string& path, std::vector<std::uint8_t> plain);
int writeConfigFile(const std::string& path, const CFG_HEADER& header,
                    std::span<const AREA_ENTRY> areas);
int writeAreaFile(const std::string& path, std::span<const DIR_ENTRY> dirs);
int writeDirFile(const std::string& path, std::span<const FILE_ENTRY> files);

} // namespace mvx
