#pragma once
// Clean-up of what remote menu mode and received images leave behind in the
// download directory: the menu files, the images and their texts.

#include <string>

namespace mvx {

// The patterns, in the order they are cleared.
inline constexpr const char* kDeleteFilesPatterns[] = {"CONFIG.BBS", "area.*", "dir*.*", "*.fif",
                                                       "*.txt"};

// Deletes from dir, pattern by pattern in the order above, every ordinary
// file that matches (by the rule of comm/files/file_match.h: letter case
// ignored) and that this program received or created (it is listed
// in the manifest of owned files). A file of the user's own is never
// touched, whatever its name. Files that cannot be deleted are passed over
// silently. Names whose files are gone are dropped from the manifest.
void DELETEFILES(const std::string& dir = ".");

} // namespace mvx
