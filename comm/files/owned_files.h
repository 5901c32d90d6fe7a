#pragma once
// The manifest of files this program received or created in a download
// directory. Clean-up deletes only files listed here, so a user's own file
// that happens to match a clean-up pattern is never touched.

#include <string>
#include <vector>

namespace mvx {

inline constexpr const char* kOwnedFilesManifest = ".morvalix-files";

// Records a plain file name (no directory) in the manifest of dir (an empty
// dir is the current directory). Returns false when the manifest cannot be
// written.
bool recordOwnedFile(const std::string& name, const std::string& dir);

// The names listed in the manifest of dir, in the order recorded.
std::vector<std::string> ownedFiles(const std::string& dir);

// Replaces the manifest of dir with names (removes it when names is empty).
bool writeOwnedFiles(const std::vector<std::string>& names, const std::string& dir);

} // namespace mvx
