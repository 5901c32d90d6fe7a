/*
 * Picks names in one folder so that a claimed name does not displace something the user put there.
 * claim tries the name and then its numbered forms, asking replaceable about each; that check
 * joins the set of names taken in this transfer, the state on disk and the manifest. The set lives
 * in memory with the object, while the manifest is read again at each lookup. unnumberedName
 * undoes numberedName, except that a stem cut for length stays cut.
 */
#include "comm/files/download_dir.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "comm/files/owned_files.h"

namespace mvx {

namespace {
// Past this many names in use the sender's name is given up on: something
// is wrong, and the user's folder should not fill with numbered copies.
constexpr int kMaxNumbered = 9999;
} // namespace

// An empty path becomes "." here, which pathOf relies on when it reads the last character.
DownloadDir::DownloadDir(std::string path, XferMessageRoutine tell)
    : path_(path.empty() ? "." : std::move(path)), tell_(std::move(tell)) {
    struct stat st {};
    ok_ = ::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DownloadDir::pathOf(const std::string& name) const {
    return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

bool DownloadDir::holdsFile(const std::string& name) const {
    struct stat st {};
    return ::lstat(pathOf(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DownloadDir::replaceable(const std::string& name) const {
    if (taken_.count(name)) return false;
    struct stat st {};
    // ENOENT alone means free; another failure, such as a folder that may not be searched, counts
    // as in use.
    if (::lstat(pathOf(name).c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && owns(name);
}

std::string DownloadDir::claim(const std::string& name) {
    const bool earlier = taken_.count(name) > 0;
    for (int n = 0; n <= kMaxNumbered; ++n) {
        std::string candidate = n == 0 ? name : numberedName(name, n);
        if (!replaceable(candidate)) continue;
        taken_.insert(candidate);
        if (n > 0)
            tell((earlier ? "An earlier file of this transfer is named " + name
                          : "A file named " + name + " is already there") +
                 ": storing this one as " + candidate);
        return candidate;
    }
    // All 10,000 candidates, the plain name and 1 to 9999, were refused; callers must test for the
    // empty name.
    return {};
}

bool DownloadDir::record(const std::string& name) const {
    return recordOwnedFile(name, path_);
}

bool DownloadDir::owns(const std::string& name) const {
    auto names = ownedFiles(path_);
    return std::find(names.begin(), names.end(), name) != names.end();
}

void DownloadDir::forget(const std::string& name) const {
    auto names = ownedFiles(path_);
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return;
    names.erase(it);
    writeOwnedFiles(names, path_);
}

void DownloadDir::tell(const std::string& text) const {
    if (tell_) tell_(text.c_str());
}

std::string numberedName(const std::string& name, int n) {
    auto dot = name.find_last_of('.');
    // A leading dot starts no extension (received names never have one,
    // but a caller's own name may).
    if (dot == 0) dot = std::string::npos;
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    std::string mark = "." + std::to_string(n);
    constexpr size_t kLongest = 255;
    if (stem.size() + mark.size() + ext.size() > kLongest) {
        // An extension that leaves the stem no room is dropped whole. Otherwise the stem alone is
        // cut: 251 bytes with ".txt" and ".12" make 258, so it shrinks to 255 - 3 - 4 = 248.
        if (ext.size() + mark.size() >= kLongest) ext.clear();
        stem.resize(std::min(stem.size(), kLongest - mark.size() - ext.size()));
    }
    return stem + mark + ext;
}

std::optional<NumberedName> unnumberedName(const std::string& name) {
    // The mark is the last ".N" before the extension, or the extension itself
    // where the name had none: whichever numberedName gives back exactly.
    auto markBefore = [&](size_t end) -> std::optional<NumberedName> {
        const size_t dot = end == 0 ? std::string::npos : name.rfind('.', end - 1);
        // At most four digits keep n from overflowing, and a dot at 0 would leave an empty stem.
        if (dot == std::string::npos || dot == 0 || dot + 1 >= end || end - dot - 1 > 4)
            return std::nullopt;
        int n = 0;
        for (size_t i = dot + 1; i < end; ++i) {
            if (name[i] < '0' || name[i] > '9') return std::nullopt;
            n = n * 10 + (name[i] - '0');
        }
        if (n < 1 || n > kMaxNumbered) return std::nullopt;
        NumberedName plain{name.substr(0, dot) + name.substr(end), n};
        // The round trip rejects look-alikes: "a.01.txt" would come back as "a.1.txt", and "a.b.2"
        // as "a.2.b".
        if (numberedName(plain.name, n) != name) return std::nullopt;
        return plain;
    };
    const size_t ext = name.rfind('.');
    if (ext == std::string::npos) return std::nullopt;
    if (auto plain = markBefore(ext)) return plain;
    return markBefore(name.size());
}

SplitPath splitPath(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {"", path};
    // The root keeps its slash, since "" stands for no folder: "/a" gives "/" and "a".
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace mvx
