#include "shell/core/delete_files.h"

#include "comm/files/download_dir.h"
#include "comm/files/file_match.h"
#include "comm/files/owned_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace mvx {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

bool isOrdinaryFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

void DELETEFILES(const std::string& dir) {
    std::vector<std::string> owned = ownedFiles(dir);
    if (owned.empty()) return;
    const std::string prefix = dir.empty() ? std::string("./") : dir + "/";
    // The directory's own order of entries, as a directory search returns them.
    std::vector<std::string> entries;
    if (std::unique_ptr<DIR, DirCloser> d(opendir(prefix.c_str())); d) {
        while (const dirent* e = readdir(d.get())) entries.emplace_back(e->d_name);
    }
    auto isOwned = [&](const std::string& n) {
        return std::find(owned.begin(), owned.end(), n) != owned.end();
    };
    // A copy stored under a numbered name beside a file of the user's
    // (config.1.bbs) goes with the name it stands for.
    auto matches = [](const std::string& name, const char* pattern) {
        if (matchesFilePattern(name, pattern)) return true;
        const auto plain = unnumberedName(name);
        return plain && matchesFilePattern(plain->name, pattern);
    };
    std::vector<std::string> deleted;
    for (const char* pattern : kDeleteFilesPatterns) {
        for (const std::string& name : entries) {
            if (!isOwned(name) || !matches(name, pattern)) continue;
            if (std::find(deleted.begin(), deleted.end(), name) != deleted.end()) continue;
            const std::string path = prefix + name;
            if (isOrdinaryFile(path) && unlink(path.c_str()) == 0) deleted.push_back(name);
        }
    }
    // Keep in the manifest only what still lies there: a name whose file is
    // gone must not later claim a file the user creates under it.
    std::vector<std::string> kept;
    for (const std::string& name : owned) {
        struct stat st {};
        if (lstat((prefix + name).c_str(), &st) == 0) kept.push_back(name);
    }
    if (kept != owned) writeOwnedFiles(kept, dir);
}

} // namespace mvx
