/*
 * Moves menu lists between masked, packed files on disk and fixed-size records in memory. Loading
 * unpacks a file into the private directory, then reads the records back through a repeating XOR
 * mask; writing lays the records out in memory, masks them, packs the result and stores it.
 * Masking comes before packing, so unmasking must follow unpacking, with the mask position
 * restarted for each file. Records are copied as raw bytes, which makes the layout of the entry
 * structs part of the file format.
 */
#include "remote/menu_data.h"

#include "comm/files/file_match.h"
#include "comm/files/safe_name.h"
#include "remote/encrypt_mask.h"
#include "remote/lzhuf.h"
#include "remote/private_temp_dir.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unistd.h>

namespace mvx {

// A full field has no terminating zero, so the search stops at n. With n = 8, "AB" followed by
// zeros gives length 2, while eight nonzero characters give 8. The view points into the field and
// must not outlive it.
std::string_view fieldText(const char* field, std::size_t n) {
    const void* zero = std::memchr(field, 0, n);
    return {field, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : n};
}

std::optional<std::string> FILE_ENTRY::fileName(std::string_view extension) const {
    auto name = safeFileName(baseName());
    if (!name) return std::nullopt;
    return *name + std::string(extension);
}

// Resets the counts only: records already loaded stay allocated until they are replaced or
// FREEDATALIST releases them.
int INITDATALIST(DATALIST& list) {
    list.AREACOUNT = list.DIRCOUNT = list.FILECOUNT = 0;
    return 0;
}

namespace {

template <class Entry>
void releaseList(std::array<std::unique_ptr<Entry>, kDataListMax>& records, std::int16_t& count) {
    // Walks the whole array instead of stopping at count, so records left behind by INITDATALIST
    // are released too.
    for (auto& r : records) r.reset();
    count = 0;
}

// Three is a minimum width: 7 becomes "007", but 1234 keeps all four digits.
std::string threeDigits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", n);
    return buf;
}

// The result of fclose is dropped here, which is why writeMenuFile takes the handle back and
// closes it itself.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

void FREEDATALIST(DATALIST& list) {
    releaseList(list.AREAS, list.AREACOUNT);
    releaseList(list.DIRS, list.DIRCOUNT);
    releaseList(list.FILES, list.FILECOUNT);
}

DATALIST& DATALISTPTR() {
    static DATALIST list;
    return list;
}

std::string areaFileName(int area) {
    return "area." + threeDigits(area);
}

std::string dirFileName(int area, int dir) {
    return "dir" + threeDigits(area) + "." + threeDigits(dir);
}

// ---- reading ---------------------------------------------------------------

std::uint16_t MenuFiles::INITENCRYPT() {
    // The mask's length runs up to its first zero byte, which is not part of the cycle.
    ENCRYPTLEN =
        static_cast<std::uint16_t>(std::strlen(reinterpret_cast<const char*>(ENCRYPTMASK.data())));
    ENCRYPTWHERE = 0;
    return ENCRYPTLEN;
}

// The mask position carries over from call to call, so reads must follow the file in order without
// seeking. The item count is rounded up: 250 bytes read with size 100 give (250 + 99) / 100 = 3.
std::size_t MenuFiles::FREADE(void* buffer, std::size_t size, std::size_t count,
                              std::FILE* stream) {
    // Also keeps the division by size at the end from dividing by zero.
    if (size == 0 || count == 0) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t total = size * count;
    std::size_t done = 0;
    for (; done < total; ++done) {
        int c = std::getc(stream);
        if (c == EOF) break;
        out[done] = static_cast<std::uint8_t>(c ^ ENCRYPTMASK[ENCRYPTWHERE]);
        if (++ENCRYPTWHERE >= ENCRYPTLEN) ENCRYPTWHERE = 0;
    }
    // A partly read item counts; an item not begun does not.
    return (done + size - 1) / size;
}

namespace {

// Steps shared by the three loaders: empty the list, unpack the packed copy
// into the private directory, restart the mask, read the header (config.bbs
// only) and then up to `maximum` records of the list's size.
template <class Entry>
int loadList(MenuFiles& files, const std::string& name,
             std::array<std::unique_ptr<Entry>, kDataListMax>& records, std::int16_t& count,
             int maximum, bool withHeader) {
    // Emptied before anything can fail, so a failed load leaves an empty list and not the previous
    // one.
    releaseList(records, count);

    files.INITENCRYPT();
    const MenuDirectories& dirs = files.directories;
    // Without a directory the path would become "/" plus the name, at the root of the file system.
    if (dirs.TEMP_DIR.empty()) return 1;
    std::string temp = dirs.TEMP_DIR + "/" + name;
    // The service may spell the name in any letter case.
    const std::optional<std::string> dataFile = dirs.ownFilesOnly
                                                    ? findOwnFilePath(dirs.DATA_DIRECTORY, name)
                                                    : findFilePath(dirs.DATA_DIRECTORY, name);
    if (!dataFile || UNPACK(temp, *dataFile) != 0) return 1;

    // The mask starts again at the first byte of the plain file.
    files.INITENCRYPT();
    File in(std::fopen(temp.c_str(), "rb"));
    if (!in) return 1;

    if (withHeader) {
        // Zeroed first, so a file shorter than the header leaves zeros in the bytes that were not
        // read.
        CFG_HEADER header{};
        files.FREADE(&header, sizeof header, 1, in.get());
        if (std::memcmp(header.MAGIC, kMagic, sizeof kMagic) != 0) {
            // Another kind of file, or one masked with another mask.
            in.reset();
            ::unlink(temp.c_str());
            return 1;
        }
        // Stored only once the magic matches; a refused file leaves the earlier header in place.
        files.HEADER_CFG = header;
    }

    // Keeps the index inside the array: a negative maximum loads nothing, one too large stops at
    // kDataListMax.
    int limit = std::clamp(maximum, 0, kDataListMax);
    while (count < limit) {
        std::unique_ptr<Entry> record(new (std::nothrow) Entry{});
        // Out of memory: the list keeps the records read so far.
        if (!record) break;
        // Zero means not one byte was left. A record cut short is kept, its unread tail zero
        // because Entry{} cleared it.
        if (files.FREADE(record.get(), sizeof(Entry), 1, in.get()) == 0) break;
        records[static_cast<std::size_t>(count)] = std::move(record);
        ++count;
    }
    // Reaching the end early is no failure, so a list may be empty and still count as loaded.
    return 0;
}

} // namespace

int MenuFiles::LOADAREA(const std::string& name, DATALIST& list, int maximum) {
    return loadList(*this, name, list.AREAS, list.AREACOUNT, maximum, true);
}

int MenuFiles::LOADDIR(const std::string& name, DATALIST& list, int maximum) {
    return loadList(*this, name, list.DIRS, list.DIRCOUNT, maximum, false);
}

int MenuFiles::LOADFILE(const std::string& name, DATALIST& list, int maximum) {
    return loadList(*this, name, list.FILES, list.FILECOUNT, maximum, false);
}

// ---- writing ---------------------------------------------------------------

std::size_t maskBytes(std::span<std::uint8_t> bytes, std::size_t where) {
    where %= kEncryptMaskLength;
    for (auto& b : bytes) {
        // XOR undoes itself, so this same step masks plain bytes and unmasks masked ones.
        b ^= ENCRYPTMASK[where];
        if (++where == kEncryptMaskLength) where = 0;
    }
    // Handing this position to the next call continues the mask, as if both pieces were one span.
    return where;
}

namespace {

// Text is cut to n - 1 characters so that a zero always ends the field: with n = 8, ten characters
// keep the first seven. n must be at least 1, or n - 1 wraps around.
void copyText(char* field, std::size_t n, std::string_view text) {
    std::memset(field, 0, n);
    if (!text.empty()) std::memcpy(field, text.data(), std::min(text.size(), n - 1));
}

// Records back to back, after `before` bytes left for a header.
template <class Entry>
std::vector<std::uint8_t> recordBytes(std::span<const Entry> records, std::size_t before = 0) {
    std::vector<std::uint8_t> out(before + records.size_bytes());
    if (!records.empty()) std::memcpy(out.data() + before, records.data(), records.size_bytes());
    return out;
}

} // namespace

CFG_HEADER makeConfigHeader(std::span<const std::uint8_t> rest) {
    CFG_HEADER h{};
    std::memcpy(h.MAGIC, kMagic, sizeof kMagic);
    if (!rest.empty()) std::memcpy(h.REST, rest.data(), std::min(rest.size(), sizeof h.REST));
    return h;
}

AREA_ENTRY makeAreaEntry(std::string_view text) {
    AREA_ENTRY e{};
    copyText(e.TEXT, sizeof e.TEXT, text);
    return e;
}

DIR_ENTRY makeDirEntry(std::string_view text) {
    DIR_ENTRY e{};
    copyText(e.TEXT, sizeof e.TEXT, text);
    return e;
}

// Unlike the text, which is cut to fit, a base name is refused if it is too long or if
// safeFileName would change it, because a shortened name would refer to another file.
std::optional<FILE_ENTRY> makeFileEntry(std::string_view text, std::string_view baseName) {
    FILE_ENTRY e{};
    if (baseName.size() >= sizeof e.BASENAME) return std::nullopt;
    auto safe = safeFileName(baseName);
    if (!safe || *safe != baseName) return std::nullopt;
    copyText(e.TEXT, sizeof e.TEXT, text);
    copyText(e.BASENAME, sizeof e.BASENAME, baseName);
    return e;
}

std::vector<std::uint8_t> configFileBytes(const CFG_HEADER& header,
                                          std::span<const AREA_ENTRY> areas) {
    // The header's room is reserved up front, so the result is never empty and a configuration
    // without areas can still be written.
    std::vector<std::uint8_t> out = recordBytes(areas, sizeof header);
    std::memcpy(out.data(), &header, sizeof header);
    return out;
}

std::vector<std::uint8_t> areaFileBytes(std::span<const DIR_ENTRY> dirs) {
    return recordBytes(dirs);
}

std::vector<std::uint8_t> dirFileBytes(std::span<const FILE_ENTRY> files) {
    return recordBytes(files);
}

// Takes the bytes by value because they are masked in place.
int writeMenuFile(const std::string& path, std::vector<std::uint8_t> plain) {
    // An empty plain file cannot travel in the packed format.
    if (plain.empty()) return -1;
    maskBytes(plain);
    std::vector<std::uint8_t> packed;
    // Packing finishes before the file is opened, so a failure here leaves an existing file
    // untouched.
    if (packBytes(plain, packed) != 0) return -1;
    File out(std::fopen(path.c_str(), "wb"));
    if (!out) return -1;
    bool ok = std::fwrite(packed.data(), 1, packed.size(), out.get()) == packed.size();
    // Closing flushes buffered bytes and can fail even after a complete fwrite. It stands first in
    // the condition so that it runs whatever ok holds.
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok) ::unlink(path.c_str());
    return ok ? 0 : -1;
}

int writeConfigFile(const std::string& path, const CFG_HEADER& header,
                    std::span<const AREA_ENTRY> areas) {
    return writeMenuFile(path, configFileBytes(header, areas));
}

int writeAreaFile(const std::string& path, std::span<const DIR_ENTRY> dirs) {
    return writeMenuFile(path, areaFileBytes(dirs));
}

int writeDirFile(const std::string& path, std::span<const FILE_ENTRY> files) {
    return writeMenuFile(path, dirFileBytes(files));
}

} // namespace mvx
