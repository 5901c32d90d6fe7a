#include "comm/files/download_dir.h"

#include <algorithm>
#include <sys/stat.h>

#include "comm/files/owned_files.h"

namespace mvx {

DownloadDir::DownloadDir(std::string path) : path_(path.empty() ? "." : std::move(path)) {
    struct stat st {};
    ok_ = ::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DownloadDir::pathOf(const std::string& name) const {
    return path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

bool DownloadDir::record(const std::string& name) const {
    return recordOwnedFile(name, path_);
}

bool DownloadDir::owns(const std::string& name) const {
    auto names = ownedFiles(path_);
    return std::find(names.begin(), names.end(), name) != names.end();
}

SplitPath splitPath(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {"", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace mvx
