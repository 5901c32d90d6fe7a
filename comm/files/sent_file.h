#pragma once
// A local file being sent: read by offset (ZMODEM repositions on errors),
// with its length, time and mode for the batch headers.

#include <cstdint>
#include <string>
#include <vector>

#include "comm/kit/unique_fd.h"
#include "comm/kit/xfer.h"

namespace mvx {

class SentFile {
public:
    SentFile() = default;
    SentFile(const SentFile&) = delete;
    SentFile& operator=(const SentFile&) = delete;

    // False when path is not a readable regular file.
    bool open(const std::string& path);
    const std::string& path() const { return path_; }
    // The last path component: the name a batch header carries.
    std::string baseName() const;
    int64_t length() const { return length_; }
    int64_t mtime() const { return mtime_; }
    unsigned mode() const { return mode_; }
    // Up to count bytes from offset; the count read, or -1 on a read error.
    long read(int64_t offset, uint8_t* buf, size_t count);

private:
    long readDirect(int64_t offset, uint8_t* buf, size_t count);
    UniqueFd fd_;
    std::vector<uint8_t> cache_; // read-ahead: small reads cost no system call
    int64_t cacheStart_ = 0;
    size_t cacheLen_ = 0;
    std::string path_;
    int64_t length_ = 0;
    int64_t mtime_ = 0;
    unsigned mode_ = 0;
};

// The paths of a send that can be sent, in order, checked before the
// transfer starts: each one that is missing, a folder or not readable is
// named to the user with the reason (through tell, which may be empty).
std::vector<std::string> sendableFiles(const std::vector<std::string>& paths,
                                       const XferMessageRoutine& tell);

// What the user is told when none of a send's files can be sent.
inline constexpr const char* kNothingToSendText = "None of the files can be sent";

// Expands a send argument: a glob pattern's matches in order, or the
// argument itself when nothing matches (so that opening it reports it).
std::vector<std::string> expandSendPattern(const char* pattern);

} // namespace mvx
