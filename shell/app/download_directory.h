#pragma once
// The folder received files land in. The current directory, where the user
// started the program, unless the user's settings name another folder
// (downloadDirectory in the program's settings, QSettings "morvalix"): an
// absolute path, one starting with "~/", or one relative to the directory
// the program was started in. A named folder that is missing is made.

#include <QString>

#include <string>

namespace mvx {

inline constexpr const char* kDownloadDirectoryKey = "downloadDirectory";

struct DownloadDirectoryChoice {
    std::string path = "."; // as the file functions take it
    // Why the folder named in the settings cannot be used (the current
    // directory is used instead); empty when nothing is wrong.
    QString problem;
};

DownloadDirectoryChoice chooseDownloadDirectory();

// What the user is told when the named folder cannot be used.
QString downloadDirectoryProblemText(const DownloadDirectoryChoice& choice);

} // namespace mvx
