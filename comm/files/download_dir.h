#pragma once
// The folder a transfer stores its files in. Every engine that receives is
// given one (the window program's download directory, the tool's --dir, a
// test's own folder) and stores through it: the partial file, its rename
// when complete, and the manifest of the files this program owns there.
//
// A received file never replaces what the user has: it may take the place
// only of a file this program received or created (listed in the manifest)
// and that no earlier file of the same transfer took. Any other name that
// is in use, a link included, makes it go under the next free name.N.ext,
// and the user is told.

#include <optional>
#include <set>
#include <string>

#include "comm/kit/xfer.h"

namespace mvx {

class DownloadDir {
public:
    // path: the folder ("" is the current directory); tell: where the user
    // hears under which name a file went (may be empty).
    explicit DownloadDir(std::string path, XferMessageRoutine tell = {});

    // Whether the folder exists (a transfer into a missing one fails before
    // it starts).
    bool ok() const { return ok_; }
    // What the user is told when it does not.
    std::string missingText() const { return "No folder " + path_ + " to receive into"; }
    const std::string& path() const { return path_; }
    // The path of a plain name in the folder.
    std::string pathOf(const std::string& name) const;

    // The name a file that the sender calls name (already made safe) is
    // stored under in this transfer, taken for it until released: name
    // itself when it is free or replaceable, else name.1.ext, name.2.ext...
    std::string claim(const std::string& name);
    // Takes name for this transfer whatever lies there (a file the user
    // asked to continue).
    void take(const std::string& name) { taken_.insert(name); }
    // Gives a name back (its file was not stored).
    void release(const std::string& name) { taken_.erase(name); }
    // Nothing lies at name, or a regular file this program owns that this
    // transfer has not taken.
    bool replaceable(const std::string& name) const;
    // Whether a regular file lies at name (no link).
    bool holdsFile(const std::string& name) const;

    // The manifest of owned files (owned_files.h) of this folder.
    bool record(const std::string& name) const;
    bool owns(const std::string& name) const;
    void forget(const std::string& name) const;

    void tell(const std::string& text) const;

private:
    std::string path_;
    bool ok_ = false;
    XferMessageRoutine tell_;
    std::set<std::string> taken_; // names stored (or being stored) in this transfer
};

// name with ".N" before its extension (the part after its last dot):
// "notes.txt", 2 -> "notes.2.txt"; "README", 1 -> "README.1". Kept within
// 255 bytes by shortening the stem.
std::string numberedName(const std::string& name, int n);

// The other way: "notes.2.txt" -> {"notes.txt", 2}, "README.1" ->
// {"README", 1}; nothing for a name numberedName does not give.
struct NumberedName {
    std::string name;
    int number = 0;
};
std::optional<NumberedName> unnumberedName(const std::string& name);

// A path split into its folder ("" when it has none) and its last component.
struct SplitPath {
    std::string dir;
    std::string name;
};
SplitPath splitPath(const std::string& path);

} // namespace mvx
