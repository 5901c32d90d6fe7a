#include "comm/xfer/received_file.h"

#include <cstdio>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "comm/kit/owned_files.h"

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
    partial_ = partialName(name);
    size_ = 0;
    struct stat st {};
    bool keep = false;
    if (resume && ::lstat(partial_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (expectedLength <= 0 || st.st_size < expectedLength))
        keep = true;
    // Never follow a link someone placed under the partial name.
    if (!keep && ::lstat(partial_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        ::unlink(partial_.c_str());
    file_ = std::fopen(partial_.c_str(), keep ? "ab" : "wb");
    if (!file_) return false;
    std::setvbuf(file_, nullptr, _IOFBF, kFileBuffer);
    if (keep) size_ = st.st_size;
    return true;
}

bool ReceivedFile::write(const uint8_t* data, size_t count) {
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

bool ReceivedFile::commit(int32_t mtime) {
    if (!file_) return false;
    bool ok = std::fflush(file_) == 0;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (ok && mtime > 0) {
        timeval times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimes(partial_.c_str(), times);
    }
    if (!ok || std::rename(partial_.c_str(), name_.c_str()) != 0) {
        std::remove(partial_.c_str());
        return false;
    }
    recordOwnedFile(name_);
    return true;
}

void ReceivedFile::abandon(bool keep) {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
    if (keep)
        recordOwnedFile(partial_);
    else
        std::remove(partial_.c_str());
}

} // namespace mvx
