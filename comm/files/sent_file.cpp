#include "comm/files/sent_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvx {

bool SentFile::open(const std::string& path) {
    cacheLen_ = 0;
    path_ = path;
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_) return false;
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fd_.reset();
        return false;
    }
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    length_ = st.st_size;
    mtime_ = st.st_mtime;
    mode_ = st.st_mode & 07777;
    return true;
}

std::string SentFile::baseName() const {
    auto slash = path_.find_last_of('/');
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

long SentFile::read(int64_t offset, uint8_t* buf, size_t count) {
    constexpr size_t kReadAhead = 64 * 1024;
    if (count < kReadAhead) {
        if (offset < cacheStart_ ||
            offset + static_cast<int64_t>(count) > cacheStart_ + static_cast<int64_t>(cacheLen_)) {
            cache_.resize(kReadAhead);
            long n = readDirect(offset, cache_.data(), kReadAhead);
            if (n < 0) return -1;
            cacheStart_ = offset;
            cacheLen_ = static_cast<size_t>(n);
        }
        size_t from = static_cast<size_t>(offset - cacheStart_);
        size_t n = std::min(count, cacheLen_ - from);
        std::memcpy(buf, cache_.data() + from, n);
        return static_cast<long>(n);
    }
    return readDirect(offset, buf, count);
}

long SentFile::readDirect(int64_t offset, uint8_t* buf, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd_.get(), buf + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

std::vector<std::string> sendableFiles(const std::vector<std::string>& paths,
                                       const XferMessageRoutine& tell) {
    std::vector<std::string> ok;
    for (const std::string& path : paths) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        int err = fd ? 0 : errno;
        struct stat st {};
        if (fd && ::fstat(fd.get(), &st) != 0) err = errno;
        const char* why = nullptr;
        if (err == ENOENT)
            why = "no such file";
        else if (err == EACCES)
            why = "no permission to read it";
        else if (err != 0)
            why = std::strerror(err);
        else if (S_ISDIR(st.st_mode))
            why = "it is a folder";
        else if (!S_ISREG(st.st_mode))
            why = "not a plain file";
        if (!why) {
            ok.push_back(path);
        } else if (tell) {
            std::string text = "Cannot send " + path + ": " + why;
            tell(text.c_str());
        }
    }
    return ok;
}

std::vector<std::string> expandSendPattern(const char* pattern) {
    std::vector<std::string> out;
    if (!pattern || !*pattern) return out;
    glob_t g{};
    if (::glob(pattern, 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
    }
    ::globfree(&g);
    if (out.empty()) out.emplace_back(pattern);
    return out;
}

} // namespace mvx
