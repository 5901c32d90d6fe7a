#include "comm/files/received_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "comm/kit/unique_fd.h"

namespace mvx {

namespace {
constexpr size_t kFileBuffer = 256 * 1024;
constexpr const char* kPartialSuffix = ".part";

int64_t regularSize(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}
} // namespace

ReceivedFile::~ReceivedFile() {
    abandon(false);
}

std::string ReceivedFile::partialName(const std::string& name) {
    // Keep the whole partial name within the usual 255-byte name limit.
    std::string base = name.size() > 250 ? name.substr(0, 250) : name;
    return base + kPartialSuffix;
}

bool ReceivedFile::openStream(int fd, bool append) {
    file_ = ::fdopen(fd, append ? "ab" : "wb");
    if (!file_) {
        ::close(fd);
        ::unlink(partial_.c_str());
        return false;
    }
    std::setvbuf(file_, nullptr, _IOFBF, kFileBuffer);
    return true;
}

bool ReceivedFile::createPartial() {
    const std::string pname = partialName(sent_);
    if (dir_.replaceable(pname)) {
        partialName_ = pname;
        partial_ = dir_.pathOf(pname);
        int fd =
            ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        dir_.record(pname);
        return openStream(fd, false);
    }
    // The user's own file goes by that name: a hidden one of our own instead
    // (received names never start with a dot, so no final name meets it).
    partialName_.clear();
    std::string tmpl = dir_.pathOf("." + pname + ".XXXXXX");
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    partial_ = tmpl;
    return openStream(fd, false);
}

bool ReceivedFile::copyFrom(const std::string& path) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return false;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write(buf.data(), static_cast<size_t>(n))) return false;
    }
}

bool ReceivedFile::open(const std::string& name, bool resume, int64_t expectedLength) {
    abandon(false);
    sent_ = name;
    held_ = Held::None;
    size_ = 0;
    auto shortEnough = [&](int64_t have) {
        return have > 0 && (expectedLength <= 0 || have < expectedLength);
    };
    const std::string pname = partialName(name);
    const int64_t partialHas = resume ? regularSize(dir_.pathOf(pname)) : -1;
    if (shortEnough(partialHas)) {
        name_ = dir_.claim(name);
        if (name_.empty()) return false;
        partialName_ = pname;
        partial_ = dir_.pathOf(pname);
        int fd = ::open(partial_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || !openStream(fd, true)) return false;
        // A NAME.part is the unfinished download of NAME: ours from now on.
        dir_.record(pname);
        held_ = Held::Partial;
        size_ = partialHas;
        return true;
    }
    const int64_t localHas =
        resume && partialHas < 0 && expectedLength > 0 ? regularSize(dir_.pathOf(name)) : -1;
    if (shortEnough(localHas)) {
        // The user asked to continue this very file: it may be replaced by
        // its completed self.
        name_ = name;
        dir_.take(name);
        if (!createPartial()) return false;
        if (!copyFrom(dir_.pathOf(name)) || !sync()) {
            abandon(false);
            return false;
        }
        held_ = Held::Local;
        return true;
    }
    name_ = dir_.claim(name);
    return !name_.empty() && createPartial();
}

bool ReceivedFile::restart() {
    if (!file_) return false;
    if (held_ == Held::Local) {
        dir_.release(name_);
        name_ = dir_.claim(sent_);
        if (name_.empty()) return false;
    }
    held_ = Held::None;
    return truncate(0);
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
    while (ok) {
        const std::string final = dir_.pathOf(name_);
        // A name that holds a file we may replace is renamed over; any other
        // must still be free when the file arrives there.
        bool replace = dir_.holdsFile(name_) && (held_ == Held::Local || dir_.owns(name_));
        if (replace) {
            ok = std::rename(partial_.c_str(), final.c_str()) == 0;
            break;
        }
        if (::renameat2(AT_FDCWD, partial_.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0)
            break;
        if (errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: look first.
            struct stat st {};
            if (::lstat(final.c_str(), &st) != 0 && errno == ENOENT) {
                ok = std::rename(partial_.c_str(), final.c_str()) == 0;
                break;
            }
            errno = EEXIST;
        }
        if (errno != EEXIST) {
            ok = false;
            break;
        }
        // Something came to lie there meanwhile: the next free name.
        name_ = dir_.claim(sent_);
        ok = !name_.empty();
    }
    if (!ok) {
        std::remove(partial_.c_str());
        if (!partialName_.empty()) dir_.forget(partialName_);
        dir_.release(name_);
        return false;
    }
    // The partial name lists no file now; a later file of the user's under
    // it must not pass for ours.
    if (!partialName_.empty()) dir_.forget(partialName_);
    dir_.record(name_);
    return true;
}

void ReceivedFile::abandon(bool keep) {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
    dir_.release(name_);
    if (keep && size_ > 0 && !partialName_.empty()) return; // recorded when it was made ours
    std::remove(partial_.c_str());
    if (!partialName_.empty()) dir_.forget(partialName_);
}

} // namespace mvx
