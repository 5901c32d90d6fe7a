/*
 * Turns a folder of pictures and descriptions into the set of files the service sends. scanContent
 * walks the root, its areas and their directories, hands EncodeSettings down so that a lower
 * index.cfg can override a higher one, and collects complaints as lines of text. Catalogue::build
 * takes the resulting Content, encodes PNGs through a cache that several processes may share, and
 * fills a temporary folder with menu files and links. Each file is recorded in files_ under its
 * request name, which is where find looks, so find gives nothing before build has run. The sorted
 * folder order fixes the numbers in the list file names.
 */
#include "tools/service/content.h"

#include "document/fif/fif_codec.h"
#include "document/fif/image_file.h"
#include "remote/menu_data.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace mvx::service {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIndexFile = "index.cfg";
constexpr std::size_t kMaxWelcomeBytes = 64 * 1024;
// Bounds the raw bytes of a PNG or FIF, because readWhole holds the whole file in memory.
constexpr std::uintmax_t kMaxImageFileBytes = 64 * 1024 * 1024;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 127 may have.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Text of nothing but blanks gives an empty string. The '\r' in the set also strips the line end
// left by getline on files with CRLF lines.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// All or nothing: a file over the limit, one that cannot be opened or one that yields fewer bytes
// than its size said gives nullopt, so callers never work on a truncated picture. An empty file is
// a success with an empty string.
std::optional<std::string> readWhole(const fs::path& p, std::uintmax_t limit) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    if (ec || size > limit) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data(static_cast<size_t>(size), '\0');
    in.read(data.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
    return data;
}

// A folder's own settings and the list texts it gives its items.
struct Index {
    // Optional, so that a missing key can be told from an empty one: "title =" gives an empty list
    // text, while no title line at all falls back to folderText.
    std::optional<std::string> title;
    std::optional<std::string> name;
    EncodeSettings encode;
    std::map<std::string, std::string> itemTexts; // by item name
};

// Reads folder/index.cfg over the inherited settings; the keys a folder of
// this kind may not set are problems.
Index readIndex(const fs::path& folder, const EncodeSettings& inherited, bool top, bool items,
                std::vector<std::string>& problems) {
    Index index;
    // Starting from the parent's settings is what makes them inherit. With quality 80 at the root
    // and only "bytes = 20000" in an area, the area's pictures get 80 and 20000. A missing or
    // unreadable index.cfg leaves the parent's values as they were.
    index.encode = inherited;
    fs::path file = folder / kIndexFile;
    std::error_code ec;
    if (!fs::exists(file, ec)) return index;
    std::ifstream in(file);
    if (!in) {
        problems.push_back(file.string() + ": cannot be read");
        return index;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string where = file.string() + ":" + std::to_string(number) + ": ";
        std::string t = trim(line);
        // '#' counts only as the first character after blanks; later in a line it belongs to the
        // value.
        if (t.empty() || t[0] == '#') continue;
        // Splits at the first '=', so a value may hold more of them: "text sky = a = b" sets the
        // text of sky to "a = b". A key given twice keeps its last value.
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            problems.push_back(where + "expected \"key = value\"");
            continue;
        }
        std::string key = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        // A key in the wrong kind of folder fails its condition here and falls through to the
        // unknown key problem, for example "title" at the root or "name" in an area.
        if (key == "title" && !top) {
            index.title = value;
        } else if (key == "name" && top) {
            index.name = value;
        } else if (key == "quality") {
            char* end = nullptr;
            long q = std::strtol(value.c_str(), &end, 10);
            // *end catches trailing characters such as "85x", and the range check also catches
            // overflow, where strtol returns its largest or smallest value. A rejected value
            // leaves the inherited quality in place.
            if (value.empty() || *end || q < 1 || q > 100)
                problems.push_back(where + "quality must be 1 to 100");
            else
                index.encode.quality = static_cast<int>(q);
        } else if (key == "bytes") {
            char* end = nullptr;
            long long b = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end || b < 0)
                problems.push_back(where + "bytes must be a number of bytes (0: none)");
            else
                index.encode.bytes = static_cast<size_t>(b);
        } else if (items && key.rfind("text ", 0) == 0) {
            // The second trim allows several blanks after "text". Whether the name belongs to a
            // picture is checked later in scanDir, once the folder has been read.
            index.itemTexts[trim(key.substr(5))] = value;
        } else {
            problems.push_back(where + "unknown key \"" + key + "\"");
        }
    }
    return index;
}

// "01-earth_and-sky" -> "earth and sky": the folder name without its
// ordering number, dashes and underscores as spaces.
std::string folderText(const std::string& name) {
    size_t i = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    // The number is dropped only when a separator follows it. "01-sky" loses three characters,
    // while "3d-views" and "2024" keep their digits because i goes back to 0.
    if (i > 0 && i < name.size() && (name[i] == '-' || name[i] == '_' || name[i] == ' '))
        ++i;
    else
        i = 0;
    std::string t = name.substr(i);
    for (char& c : t)
        if (c == '-' || c == '_') c = ' ';
    t = trim(t);
    // A name such as "01-" has nothing left after its number, so the whole name is used. This also
    // guarantees that t[0] exists below.
    if (t.empty()) t = name;
    // The first letter is raised, so "01-earth_and-sky" ends up as "Earth and sky".
    t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    return t;
}

// Directory iteration has no defined order, so the sort is what makes lists and their numbering
// repeatable. Paths compare as text: "10-b" comes before "2-a", hence ordering numbers need equal
// width. Hidden entries are skipped, and a folder that cannot be opened gives an empty list.
std::vector<fs::path> sortedEntries(const fs::path& folder, bool wantDirs) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::string n = e.path().filename().string();
        if (n.empty() || n[0] == '.') continue;
        std::error_code ec2;
        bool dir = e.is_directory(ec2);
        bool file = e.is_regular_file(ec2);
        if (wantDirs ? dir : file) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Text without a line break is taken whole, since find_first_of then gives npos. A blank first
// line gives an empty string, and scanDir falls back to the item's name.
std::string firstLine(const std::string& text) {
    size_t end = text.find_first_of("\r\n");
    return trim(text.substr(0, end));
}

// Works in two passes, first gathering pictures and descriptions and then joining them by name,
// because a .txt may sort before or after its picture. names is shared by the whole scan and finds
// clashes between directories.
void scanDir(const fs::path& folder, const EncodeSettings& inherited, ContentDir& dir,
             std::map<std::string, std::string>& names, std::vector<std::string>& problems) {
    Index index = readIndex(folder, inherited, false, true, problems);
    dir.path = folder.string();
    dir.text = index.title ? *index.title : folderText(folder.filename().string());

    std::map<std::string, ContentItem> items; // by name: the folder's order
    std::map<std::string, std::string> texts; // name -> .txt path
    for (const auto& p : sortedEntries(folder, false)) {
        std::string file = p.filename().string();
        if (file == kIndexFile) continue;
        std::string ext = lower(p.extension().string());
        if (ext != ".png" && ext != ".fif" && ext != ".txt") continue;
        std::string name = p.stem().string();
        if (!isValidItemName(name)) {
            problems.push_back(p.string() +
                               ": the name must be 1 to 12 letters, digits, '-' or '_'");
            continue;
        }
        if (ext == ".txt") {
            texts[name] = p.string();
            continue;
        }
        // One stem makes one item. If both sky.fif and sky.png are present, the .fif sorts first
        // and is kept, and the .png is reported.
        auto [it, fresh] = items.try_emplace(name);
        if (!fresh) {
            problems.push_back(p.string() + ": a second picture named " + name);
            continue;
        }
        it->second.name = name;
        it->second.imagePath = p.string();
        it->second.encode = index.encode;
        // The clash check ignores case although items does not: "Sky" and "sky" are two items here
        // but count as the same name across the content. The first path stays in names, so later
        // clashes all point to it.
        std::string key = lower(name);
        if (auto seen = names.find(key); seen != names.end()) {
            problems.push_back(p.string() + ": the name " + name + " is used by " + seen->second +
                               " too (items are fetched by name alone)");
        } else {
            names[key] = p.string();
        }
        if (ext == ".fif") {
            // Only the header is examined, which reports a broken FIF at scan time. PNGs are not
            // opened until they are encoded.
            auto data = readWhole(p, kMaxImageFileBytes);
            fif::FifHeader header;
            std::string why =
                data ? fif::readHeader(
                           std::span(reinterpret_cast<const uint8_t*>(data->data()), data->size()),
                           header)
                     : std::string("cannot be read");
            if (!why.empty()) problems.push_back(p.string() + ": not a usable FIF file: " + why);
        }
    }
    for (const auto& [name, path] : texts) {
        auto it = items.find(name);
        if (it == items.end()) {
            problems.push_back(path + ": no picture " + name + ".png or " + name +
                               ".fif beside it");
            continue;
        }
        std::error_code ec;
        auto size = fs::file_size(path, ec);
        if (ec || size > kMaxTextBytes) {
            problems.push_back(path + ": longer than " + std::to_string(kMaxTextBytes) +
                               " bytes, more than the document window lays out");
            continue;
        }
        // Set only after the size check, so an overlong description is reported and the item goes
        // on as one without a description.
        it->second.textPath = path;
    }
    // Catches misspelt names in index.cfg, which would otherwise have no effect. The comparison is
    // case-sensitive.
    for (const auto& [name, text] : index.itemTexts)
        if (!items.count(name))
            problems.push_back((folder / kIndexFile).string() + ": \"text " + name +
                               "\" names no picture of this folder");
    // The list text comes from index.cfg, then the description's first line, then the name. An
    // empty "text NAME =" goes straight to the name without trying the description.
    for (auto& [name, item] : items) {
        if (auto t = index.itemTexts.find(name); t != index.itemTexts.end()) {
            item.text = t->second;
        } else if (!item.textPath.empty()) {
            auto data = readWhole(item.textPath, kMaxTextBytes);
            item.text = data ? firstLine(*data) : std::string();
        }
        if (item.text.empty()) item.text = name;
        dir.items.push_back(std::move(item));
    }
    if (dir.items.empty()) problems.push_back(folder.string() + ": no pictures in this directory");
    if (dir.items.size() > static_cast<size_t>(kDataListMax))
        problems.push_back(folder.string() + ": more than " + std::to_string(kDataListMax) +
                           " pictures, the most a list holds");
}

} // namespace

// The limit counts bytes, so "panorama-001" with its 12 just fits. Dots are refused, which keeps
// the extension in a request unambiguous.
bool isValidItemName(const std::string& name) {
    if (name.empty() || name.size() > 12) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

// Checks form only; whether the file exists is for Catalogue::find to say.
bool isRequestShape(const std::string& line) {
    auto digits = [&](size_t from, size_t to) {
        // Testing to > from first matters because the unsigned subtraction would wrap to a huge
        // number if the range were reversed.
        return to > from && to - from >= 3 &&
               std::all_of(line.begin() + static_cast<long>(from),
                           line.begin() + static_cast<long>(to),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    if (line.rfind("area.", 0) == 0) return digits(5, line.size());
    // "dir001.002" has its dot at 6, giving the digit ranges 3 to 6 and 7 to 10. A line that fails
    // here goes on to the item test, so a picture named "dirt" can still be requested as dirt.fif.
    if (line.rfind("dir", 0) == 0) {
        size_t dot = line.find('.');
        if (dot != std::string::npos && digits(3, dot) && digits(dot + 1, line.size())) return true;
    }
    if (line.size() > 4) {
        std::string ext = line.substr(line.size() - 4);
        // The extension must be in lower case, as are the names Catalogue::build records.
        if (ext == ".fif" || ext == ".txt") return isValidItemName(line.substr(0, line.size() - 4));
    }
    return false;
}

std::vector<std::string> scanContent(const std::string& dir, Content& content) {
    std::vector<std::string> problems;
    std::error_code ec;
    fs::path root = fs::absolute(dir, ec);
    // Resets whatever the caller passed in, so a second scan of the same object does not add to
    // the first.
    content = Content{};
    content.root = root.string();
    if (!fs::is_directory(root / "areas", ec)) {
        problems.push_back(dir + ": no folder \"areas\" (see the README's service section)");
        return problems;
    }
    // These settings become the base for every area. The defaults of EncodeSettings apply where
    // the root says nothing.
    Index top = readIndex(root, EncodeSettings{}, true, false, problems);
    if (top.name) content.name = *top.name;
    fs::path welcome = root / "welcome.ans";
    if (fs::exists(welcome, ec)) {
        auto data = readWhole(welcome, kMaxWelcomeBytes);
        if (!data)
            problems.push_back(welcome.string() + ": cannot be read or longer than 64 KB");
        else
            content.welcome = *data;
    }
    // Declared outside the loops because item names must be unique over all areas, not just within
    // one directory.
    std::map<std::string, std::string> names;
    for (const auto& areaPath : sortedEntries(root / "areas", true)) {
        ContentArea area;
        Index index = readIndex(areaPath, top.encode, false, false, problems);
        area.path = areaPath.string();
        area.text = index.title ? *index.title : folderText(areaPath.filename().string());
        for (const auto& dirPath : sortedEntries(areaPath, true)) {
            ContentDir d;
            scanDir(dirPath, index.encode, d, names, problems);
            area.dirs.push_back(std::move(d));
        }
        if (area.dirs.empty()) problems.push_back(area.path + ": no directories in this area");
        if (area.dirs.size() > static_cast<size_t>(kDataListMax))
            problems.push_back(area.path + ": more than " + std::to_string(kDataListMax) +
                               " directories, the most a list holds");
        content.areas.push_back(std::move(area));
    }
    if (content.areas.size() > static_cast<size_t>(kDataListMax))
        problems.push_back(dir + ": more than " + std::to_string(kDataListMax) +
                           " areas, the most a list holds");
    return problems;
}

// ---- the files on the line ---------------------------------------------------

namespace {

// The h parameter lets calls be chained: hashing b with the result for a as h equals hashing a
// followed by b. Empty data returns h unchanged.
uint64_t fnv1a(const std::string& data, uint64_t h = 14695981039346656037ull) {
    for (unsigned char c : data) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The cached FIF of a PNG: named after the picture, its bytes and the
// settings, so a changed picture or setting is encoded afresh.
std::string encodeIntoCache(const ContentItem& item, const fs::path& cache, std::string& problem,
                            bool& encoded) {
    encoded = false;
    auto png = readWhole(item.imagePath, kMaxImageFileBytes);
    if (!png) {
        problem = item.imagePath + ": cannot be read";
        return {};
    }
    // The slashes keep the numbers apart, so quality 1 with 23 bytes and quality 12 with 3 bytes
    // give different text. A new fif::kVersion changes the key too, and older cache files are then
    // no longer matched.
    std::string settings = std::to_string(item.encode.quality) + "/" +
                           std::to_string(item.encode.bytes) + "/" + std::to_string(fif::kVersion);
    // Sixteen hex digits and the closing zero.
    char key[17];
    std::snprintf(key, sizeof key, "%016llx",
                  static_cast<unsigned long long>(fnv1a(settings, fnv1a(*png))));
    fs::path out = cache / (item.name + "-" + key + ".fif");
    std::error_code ec;
    // Existence is enough for a hit, because a file reaches this name only by the rename below.
    // encoded stays false, so build reports no progress for it.
    if (fs::exists(out, ec)) return out.string();

    fif::RgbImage image;
    if (std::string why = fif::loadImage(item.imagePath, image); !why.empty()) {
        problem = why;
        return {};
    }
    fif::EncodeOptions options;
    options.quality = item.encode.quality;
    options.targetBytes = item.encode.bytes;
    std::vector<uint8_t> bytes;
    if (std::string why = fif::encodeFif(image, options, bytes); !why.empty()) {
        problem = item.imagePath + ": cannot be encoded: " + why;
        return {};
    }
    // Written whole under a temporary name first: another service on the
    // same cache never sees half a file.
    fs::path temp = out;
    temp += ".part" + std::to_string(::getpid());
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        if (!f) {
            problem = temp.string() + ": cannot be written";
            fs::remove(temp, ec);
            return {};
        }
    }
    fs::rename(temp, out, ec);
    if (ec) {
        problem = out.string() + ": cannot be written: " + ec.message();
        fs::remove(temp, ec);
        return {};
    }
    encoded = true;
    return out.string();
}

} // namespace

Catalogue::~Catalogue() {
    remove();
}

void Catalogue::remove() {
    // A caller's process, forked from the service, leaves the folder alone.
    if (folder_.empty() || owner_ != ::getpid()) return;
    std::error_code ec;
    // remove_all deletes symbolic links without following them, so the content and the cache
    // behind the links survive.
    fs::remove_all(folder_, ec);
    folder_.clear();
    files_.clear();
}

std::vector<std::string> Catalogue::build(const Content& content, const std::string& cacheDir,
                                          void (*progress)(const std::string&, void*), void* user) {
    std::vector<std::string> problems;
    // Drops the folder and the names of an earlier build, so that files_ describes one run only.
    remove();
    std::error_code ec;
    fs::path cache = fs::absolute(cacheDir, ec);
    fs::create_directories(cache, ec);
    if (!fs::is_directory(cache, ec)) {
        problems.push_back(cacheDir + ": cannot make the cache folder");
        return problems;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvalix-service-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable,
    // zero-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        problems.push_back(pattern + ": cannot make the folder of the files on the line");
        return problems;
    }
    // Recorded as soon as the folder exists, together with its owner, so that remove can clear it
    // whatever goes wrong later.
    folder_ = buf.data();
    owner_ = ::getpid();
    fs::path folder(folder_);
    // Services that start on the same cache at once encode each picture
    // once: the others wait here and then find it.
    int lock = ::open((cache / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    // Closing the descriptor releases the lock, on each way out of build. If the lock file could
    // not be opened, fd is negative and the build goes on without a lock.
    struct Unlock {
        int fd;
        ~Unlock() {
            if (fd >= 0) ::close(fd);
        }
    } unlock{lock};

    auto add = [&](const std::string& name, const std::string& path) { files_[name] = path; };
    auto writeList = [&](const std::string& name, int rc) {
        if (rc != 0)
            problems.push_back((folder / name).string() + ": cannot be written");
        else
            add(name, (folder / name).string());
    };

    std::vector<AREA_ENTRY> areas;
    for (const auto& a : content.areas) areas.push_back(makeAreaEntry(a.text));
    std::string rest = content.name.substr(0, 139);
    CFG_HEADER header =
        makeConfigHeader(std::span(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()));
    writeList(kConfigFileName, writeConfigFile((folder / kConfigFileName).string(), header, areas));

    // Each area and directory gets an entry even when it is empty, so ai and di match the
    // positions in the menu lists as well as the numbers in the file names.
    for (size_t ai = 0; ai < content.areas.size(); ++ai) {
        const auto& area = content.areas[ai];
        std::vector<DIR_ENTRY> dirs;
        for (const auto& d : area.dirs) dirs.push_back(makeDirEntry(d.text));
        std::string areaName = areaFileName(static_cast<int>(ai));
        writeList(areaName, writeAreaFile((folder / areaName).string(), dirs));
        for (size_t di = 0; di < area.dirs.size(); ++di) {
            const auto& dir = area.dirs[di];
            std::vector<FILE_ENTRY> files;
            for (const auto& item : dir.items) {
                auto entry = makeFileEntry(item.text, item.name);
                if (!entry) {
                    problems.push_back(item.imagePath + ": the name cannot be a file record");
                    continue;
                }
                files.push_back(*entry);

                std::string fifPath = item.imagePath;
                // Only PNGs go through the cache; a FIF is linked as it is. The lowered extension
                // also accepts "SKY.PNG".
                if (lower(fs::path(item.imagePath).extension().string()) == ".png") {
                    std::string problem;
                    bool encoded = false;
                    fifPath = encodeIntoCache(item, cache, problem, encoded);
                    if (fifPath.empty()) {
                        problems.push_back(problem);
                        continue;
                    }
                    if (encoded && progress)
                        progress("encoded " + item.imagePath + " into " + fifPath, user);
                }
                fs::path fifLink = folder / (item.name + ".fif");
                // The target must be absolute, since a relative one would be resolved from the
                // link's own folder. Creation fails if the name is already taken, so a repeated
                // item name turns into a problem.
                fs::create_symlink(fs::absolute(fifPath), fifLink, ec);
                if (ec)
                    problems.push_back(fifLink.string() + ": " + ec.message());
                else
                    add(item.name + ".fif", fifLink.string());

                fs::path txt = folder / (item.name + ".txt");
                if (!item.textPath.empty()) {
                    fs::create_symlink(fs::absolute(item.textPath), txt, ec);
                } else {
                    // An item without a description still answers its text
                    // request with a file: one without words, since a file of
                    // no bytes never counts as received.
                    std::ofstream f(txt, std::ios::binary);
                    f << "\r\n";
                    if (!f) ec = std::make_error_code(std::errc::io_error);
                }
                if (ec)
                    problems.push_back(txt.string() + ": " + ec.message());
                else
                    add(item.name + ".txt", txt.string());
            }
            // Written after the item loop, because files holds the complete directory only then.
            std::string dirName = dirFileName(static_cast<int>(ai), static_cast<int>(di));
            writeList(dirName, writeDirFile((folder / dirName).string(), files));
        }
    }
    return problems;
}

// The request serves only as a key, matched exactly, and never becomes part of a path. Names that
// build did not add give nullopt.
std::optional<std::string> Catalogue::find(const std::string& wireName) const {
    auto it = files_.find(wireName);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

} // namespace mvx::service
