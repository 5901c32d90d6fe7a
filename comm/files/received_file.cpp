#include "comm/files/received_file.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvx {

namespace {
constexpr size_t kFileBuffer = 256 * 1024;
constexpr const char* kPartialSuffix = ".part";
} // namespace

ReceivedFile::~ReceivedFile() {
    abandon(false);
}

std::string ReceivedFile::partialName(const std::string& name) {
    // Keep the whole partial name within the usual 255-byte name limit.
    std::string base = name.size() > 250 ? name.substr(0, 250) : name;
    return base + kPartialSuffix;
}

bool ReceivedFile::open(const std::string& name, bool resume, int64_t expectedLength) {
    abandon(false);
    name_ = name;
    partial_ = dir_.pathOf(partialName(name));
    size_ = 0;
    struct stat st {};
    bool keep = false;
    if (resume && ::lstat(partial_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (expectedLength <= 0 || st.st_size < expectedLength))
        keep = true;
    // Never follow a link someone placed under the partial name.
    if (!keep && ::lstat(partial_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        ::unlink(partial_.c_str());
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (keep ? O_APPEND : O_TRUNC);
    int fd = ::open(partial_.c_str(), flags, 0666);
    if (fd < 0) return false;
    file_ = ::fdopen(fd, keep ? "ab" : "wb");
    if (!file_) {
        ::close(fd);
        return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, kFileBuffer);
    if (keep) size_ = st.st_size;
    return true;
}

bool ReceivedFile::write(const void* data, size_t count) {
    if (!file_) return false;
    if (count && std::fwrite(data, 1, count, file_) != count) return false;
    size_ += static_cast<int64_t>(count);
    return true;
}

bool ReceivedFile::truncate(int64_t count) {
    if (!file_ || count > size_) return false;
    if (std::fflush(file_) != 0) return false;
    if (::ftruncate(::fileno(file_), count) != 0) return false;
    size_ = count;
    return std::fseek(file_, 0, SEEK_END) == 0;
}

bool ReceivedFile::sync() {
    return file_ && std::fflush(file_) == 0;
}

bool ReceivedFile::commit(int64_t mtime) {
    if (!file_) return false;
    bool ok = std::fflush(file_) == 0;
    if (ok && mtime > 0) {
        timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        ::futimens(::fileno(file_), times);
    }
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    const std::string final = dir_.pathOf(name_);
    if (!ok || std::rename(partial_.c_str(), final.c_str()) != 0) {
        std::remove(partial_.c_str());
        return false;
    }
    dir_.record(name_);
    return true;
}

void ReceivedFile::abandon(bool keep) {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
    if (keep)
        dir_.record(partialName(name_));
    else
        std::remove(partial_.c_str());
}

} // namespace mvx
