#pragma once
// A file being received into a download directory. Its bytes go to a
// partial name beside the final one ("NAME.part"), so that a receive that
// does not complete never leaves a file that passes for complete; commit()
// renames it into place and records it as owned. A kept partial file is
// what a later receive with resume continues from.

#include <cstdint>
#include <cstdio>
#include <string>

#include "comm/files/download_dir.h"

namespace mvx {

class ReceivedFile {
public:
    explicit ReceivedFile(const DownloadDir& dir) : dir_(dir) {}
    ~ReceivedFile();
    ReceivedFile(const ReceivedFile&) = delete;
    ReceivedFile& operator=(const ReceivedFile&) = delete;

    static std::string partialName(const std::string& name);

    // Opens the partial file of name (a plain name already made safe). With
    // resume, the bytes of an earlier partial file are kept when there are
    // fewer of them than expectedLength (or expectedLength is unknown, 0);
    // otherwise it starts empty. Returns false when it cannot be written.
    bool open(const std::string& name, bool resume, int64_t expectedLength);
    bool isOpen() const { return file_ != nullptr; }
    // The name the file is stored under.
    const std::string& name() const { return name_; }
    // Bytes held so far (the resume point right after open()).
    int64_t size() const { return size_; }

    bool write(const void* data, size_t count);
    // Drops bytes from count on (the XMODEM padding of the last block).
    bool truncate(int64_t count);
    // Writes out what is buffered (for a receiver that holds its sender
    // while it writes to disk).
    bool sync();
    // Completes the file: closes it, gives it the sender's time (Unix
    // seconds; 0 or less: none), renames it to its final name and records
    // it as owned.
    bool commit(int64_t mtime);
    // Gives up: keeps the partial file (recorded as owned) when keep is
    // true, else removes it.
    void abandon(bool keep);

private:
    const DownloadDir& dir_;
    std::FILE* file_ = nullptr;
    std::string name_;
    std::string partial_; // its path
    int64_t size_ = 0;
};

} // namespace mvx
