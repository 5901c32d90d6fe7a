/*
 * Looks names up in a directory without regard to ASCII case and settles which file is meant when
 * several fit. findFile scans the directory itself, while findOwnFile starts from the manifest, so
 * a file not listed there cannot be its answer. Both keep regular files alone and rank the
 * candidates by a tuple, smallest first; the path variants put the folder in front of the result.
 * Pattern matching stands apart and touches no disk.
 */
#include "comm/files/file_match.h"

#include "comm/files/download_dir.h"
#include "comm/files/owned_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <tuple>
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
            // The star first takes nothing; resume marks where its run would grow.
            star = p++;
            resume = s;
        } else if (star) {
            // A mismatch gives the last star one more character and retries from there: "a*b" on
            // "acbb" moves resume from 1 to 2 to 3 before both ends meet.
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

std::string prefixOf(const std::string& dir) {
    return dir.empty() ? std::string("./") : dir + "/";
}

std::optional<std::string> pathIn(const std::string& dir, std::optional<std::string> name) {
    if (!name) return std::nullopt;
    return prefixOf(dir) + *name;
}

} // namespace

bool sameFileName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool matchesFilePattern(const std::string& name, const std::string& pattern) {
    // Without a dot both offsets are the size, so the extension is an empty range. The pattern "*"
    // therefore takes "README" but not "a.txt", whose "txt" has nothing to match.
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

std::optional<std::string> findFile(const std::string& dir, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const std::string prefix = prefixOf(dir);
    std::vector<std::string> found;
    if (std::unique_ptr<DIR, DirCloser> d(opendir(prefix.c_str())); d) {
        while (const dirent* e = readdir(d.get())) {
            if (!sameFileName(e->d_name, name)) continue;
            struct stat st {};
            if (lstat((prefix + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                found.emplace_back(e->d_name);
        }
    }
    if (found.empty()) return std::nullopt;
    if (found.size() > 1) {
        const std::vector<std::string> owned = ownedFiles(dir);
        auto rank = [&](const std::string& n) {
            const bool isOwned = std::find(owned.begin(), owned.end(), n) != owned.end();
            // false sorts before true, so ownership outweighs spelling: asked for "A.TXT", an
            // owned "a.txt" beats an unowned "A.TXT".
            return std::make_tuple(!isOwned, n != name, n);
        };
        std::sort(found.begin(), found.end(),
                  [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    }
    return found.front();
}

std::optional<std::string> findFilePath(const std::string& dir, const std::string& name) {
    return pathIn(dir, findFile(dir, name));
}

std::optional<std::string> findOwnFile(const std::string& dir, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const std::string prefix = prefixOf(dir);
    std::optional<std::tuple<int, bool, std::string>> best;
    for (std::string& owned : ownedFiles(dir)) {
        // Number 0 stands for the name itself, so it ranks ahead of the numbered copies.
        int number = 0;
        if (!sameFileName(owned, name)) {
            const auto plain = unnumberedName(owned);
            if (!plain || !sameFileName(plain->name, name)) continue;
            number = plain->number;
        }
        struct stat st {};
        // The manifest may still list a file that has since been deleted or replaced by a link.
        if (lstat((prefix + owned).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Compared before owned is moved into the tuple below. The number ranks first: for
        // "a.txt", "A.1.TXT" beats "a.2.txt" in spite of its spelling.
        const bool otherSpelling = owned != (number == 0 ? name : numberedName(name, number));
        auto rank = std::make_tuple(number, otherSpelling, std::move(owned));
        if (!best || rank < *best) best = std::move(rank);
    }
    if (!best) return std::nullopt;
    return std::get<2>(*best);
}

std::optional<std::string> findOwnFilePath(const std::string& dir, const std::string& name) {
    return pathIn(dir, findOwnFile(dir, name));
}

} // namespace mvx
