/*
 * Keeps a list of file names as plain text, one per line, inside the folder it describes. Adding
 * appends a line, while replacing the list goes through a second file. Nothing is cached: the
 * functions share no state but the file, and a missing manifest reads as an empty list.
 */
#include "comm/files/owned_files.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace mvx {

namespace {
std::string manifestPath(const std::string& dir) {
    return (dir.empty() ? std::string(".") : dir) + "/" + kOwnedFilesManifest;
}
} // namespace

std::vector<std::string> ownedFiles(const std::string& dir) {
    std::vector<std::string> names;
    std::ifstream in(manifestPath(dir));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.find('/') == std::string::npos &&
            std::find(names.begin(), names.end(), line) == names.end())
            names.push_back(line);
    }
    return names;
}

bool recordOwnedFile(const std::string& name, const std::string& dir) {
    // A newline would split one name into two entries when read back.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\n') != std::string::npos)
        return false;
    auto names = ownedFiles(dir);
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    std::ofstream out(manifestPath(dir), std::ios::app);
    out << name << '\n';
    return static_cast<bool>(out.flush());
}

bool writeOwnedFiles(const std::vector<std::string>& names, const std::string& dir) {
    const auto path = manifestPath(dir);
    // A failed removal still counts as success when there is no manifest to open.
    if (names.empty()) return std::remove(path.c_str()) == 0 || !std::ifstream(path);
    const auto tmp = path + ".new";
    {
        // The block closes the new file before the rename; if writing fails, the old manifest is
        // still whole.
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& n : names) out << n << '\n';
        if (!out.flush()) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace mvx
