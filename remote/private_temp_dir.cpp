#include "remote/private_temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "comm/kit/unique_fd.h"

namespace mvx {

namespace {

constexpr const char* kPrefix = "morvalix-menu-";

std::string baseDir(const std::string& base) {
    if (!base.empty()) return base;
    const char* env = std::getenv("TMPDIR");
    return env && *env ? std::string(env) : std::string("/tmp");
}

// A directory's descriptor, for its lock.
UniqueFd openDir(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool sameInode(int fd, const std::string& path) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

class PrivateTempDir {
public:
    PrivateTempDir() {
        const std::string base = baseDir({});
        removeAbandonedTempDirs(base);
        // A cleaner of another run may take a directory between its making
        // and its lock: made again then (it holds the lock while it removes,
        // so once ours is granted the directory is either ours or gone).
        for (int attempt = 0; attempt < 3 && path_.empty(); ++attempt) {
            std::string pattern = base + "/" + kPrefix + "XXXXXX";
            std::vector<char> buf(pattern.begin(), pattern.end());
            buf.push_back('\0');
            if (::mkdtemp(buf.data()) == nullptr || ::chmod(buf.data(), 0700) != 0) return;
            UniqueFd lock = openDir(buf.data());
            if (!lock || ::flock(lock.get(), LOCK_EX) != 0) return;
            if (!sameInode(lock.get(), buf.data())) continue;
            path_ = buf.data();
            lock_ = std::move(lock);
            owner_ = ::getpid();
        }
    }
    ~PrivateTempDir() {
        // A forked child that exits must not take its parent's files away.
        if (path_.empty() || ::getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    UniqueFd lock_; // held for the program's life
    pid_t owner_ = 0;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

} // namespace

const std::string& privateTempDir() {
    static PrivateTempDir dir;
    return dir.path();
}

int removeAbandonedTempDirs(const std::string& baseIn) {
    const std::string base = baseDir(baseIn);
    std::vector<std::string> candidates;
    if (std::unique_ptr<DIR, DirCloser> d(::opendir(base.c_str())); d) {
        while (const dirent* e = ::readdir(d.get())) {
            if (std::strncmp(e->d_name, kPrefix, std::strlen(kPrefix)) == 0)
                candidates.emplace_back(base + "/" + e->d_name);
        }
    }
    int removed = 0;
    for (const std::string& path : candidates) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        UniqueFd fd = openDir(path);
        // A running program holds its directory's lock; one it cannot take
        // belongs to a live run.
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !sameInode(fd.get(), path))
            continue;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (!ec) ++removed;
    }
    return removed;
}

} // namespace mvx
