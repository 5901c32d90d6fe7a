#pragma once
// A file being received into a download directory. Its bytes go to a
// partial name beside the final one ("NAME.part"), so that a receive that
// does not complete never leaves a file that passes for complete; commit()
// renames it into place and records it as owned. The name it is stored
// under is claimed from the directory (download_dir.h): the sender's, or a
// numbered one where the sender's would replace what the user has. A kept
// partial file is what a later receive with resume continues from.

#include <cstdint>
#include <cstdio>
#include <string>

#include "comm/files/download_dir.h"

namespace mvx {

class ReceivedFile {
public:
    explicit ReceivedFile(DownloadDir& dir) : dir_(dir) {}
    ~ReceivedFile();
    ReceivedFile(const ReceivedFile&) = delete;
    ReceivedFile& operator=(const ReceivedFile&) = delete;

    static std::string partialName(const std::string& name);

    // Where the bytes held right after open() come from.
    enum class Held { None, Partial, Local };

    // Opens a file the sender calls name (a plain name already made safe).
    // With resume, bytes already held are kept when there are fewer of them
    // than expectedLength (or expectedLength is unknown, 0): those of
    // NAME.part (Partial), or when there is none those of a shorter NAME
    // (Local, expectedLength known; NAME itself stays as it is until the new
    // file is complete, which then takes its place). Otherwise it starts
    // empty. Returns false when it cannot be written.
    bool open(const std::string& name, bool resume, int64_t expectedLength);
    Held held() const { return held_; }
    // Drops what was held (it is not the start of the file offered): the
    // file starts empty, and one continued from NAME no longer replaces it.
    bool restart();

    bool isOpen() const { return file_ != nullptr; }
    // The name the file is stored under.
    const std::string& name() const { return name_; }
    // The partial file's path (to read back what is held).
    const std::string& partialPath() const { return partial_; }
    // Bytes held so far (the resume point right after open()).
    int64_t size() const { return size_; }

    bool write(const void* data, size_t count);
    // Drops bytes from count on (the XMODEM padding of the last block).
    bool truncate(int64_t count);
    // Writes out what is buffered (for a receiver that holds its sender
    // while it writes to disk, and before what is held is read back).
    bool sync();
    // Completes the file: closes it, gives it the sender's time (Unix
    // seconds; 0 or less: none), renames it to its final name and records
    // it as owned.
    bool commit(int64_t mtime);
    // Gives up: keeps the partial file (recorded as owned) when keep is
    // true and it holds something, else removes it.
    void abandon(bool keep);

private:
    // Creates an empty partial file: NAME.part where that is free or ours,
    // else a hidden one of its own (never kept).
    bool createPartial();
    bool openStream(int fd, bool append);
    bool copyFrom(const std::string& path);

    DownloadDir& dir_;
    std::FILE* file_ = nullptr;
    std::string sent_;        // the sender's name
    std::string name_;        // the name it is stored under
    std::string partial_;     // the partial file's path
    std::string partialName_; // its name, empty for a hidden one
    Held held_ = Held::None;
    int64_t size_ = 0;
};

} // namespace mvx
