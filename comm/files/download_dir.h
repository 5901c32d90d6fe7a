#pragma once
// The folder a transfer stores its files in. Every engine that receives is
// given one (the window program's download directory, the tool's --dir, a
// test's own folder) and stores through it: the partial file, its rename
// when complete, and the manifest of the files this program owns there.

#include <string>

namespace mvx {

class DownloadDir {
public:
    // path: the folder ("" is the current directory).
    explicit DownloadDir(std::string path);

    // Whether the folder exists (a transfer into a missing one fails before
    // it starts).
    bool ok() const { return ok_; }
    // What the user is told when it does not.
    std::string missingText() const { return "No folder " + path_ + " to receive into"; }
    const std::string& path() const { return path_; }
    // The path of a plain name in the folder.
    std::string pathOf(const std::string& name) const;

    // The manifest of owned files (owned_files.h) of this folder.
    bool record(const std::string& name) const;
    bool owns(const std::string& name) const;

private:
    std::string path_;
    bool ok_ = false;
};

// A path split into its folder ("" when it has none) and its last component.
struct SplitPath {
    std::string dir;
    std::string name;
};
SplitPath splitPath(const std::string& path);

} // namespace mvx
