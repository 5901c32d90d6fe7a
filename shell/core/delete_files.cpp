#include "shell/core/delete_files.h"

#include "comm/files/owned_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace mvx {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool globMatch(const char* p, const char* pe, const char* s, const char* se) {
    // Iterative match with backtracking to the last star.
    const char *star = nullptr, *resume = nullptr;
    while (s < se) {
        if (p < pe && (*p == '?' || lower(*p) == lower(*s))) {
            ++p;
            ++s;
        } else if (p < pe && *p == '*') {
            star = p++;
            resume = s;
        } else if (star) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (p < pe && *p == '*') ++p;
    return p == pe;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

bool isOrdinaryFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool matchesFilePattern(const std::string& name, const std::string& pattern) {
    auto split = [](const std::string& s) {
        const auto dot = s.rfind('.');
        return dot == std::string::npos ? std::make_pair(s.size(), s.size()) // no extension
                                        : std::make_pair(dot, dot + 1);
    };
    const auto [nEnd, nExt] = split(name);
    const auto [pEnd, pExt] = split(pattern);
    const char* n = name.data();
    const char* p = pattern.data();
    return globMatch(p, p + pEnd, n, n + nEnd) &&
           globMatch(p + pExt, p + pattern.size(), n + nExt, n + name.size());
}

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
    std::vector<std::string> deleted;
    for (const char* pattern : kDeleteFilesPatterns) {
        for (const std::string& name : entries) {
            if (!isOwned(name) || !matchesFilePattern(name, pattern)) continue;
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
