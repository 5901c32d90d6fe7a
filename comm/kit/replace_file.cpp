#include "comm/kit/replace_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "comm/kit/unique_fd.h"

namespace mvx {

namespace {

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

} // namespace

int replaceFile(const std::string& path, std::string_view bytes) {
    mode_t mode = 0666;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (::access(path.c_str(), W_OK) != 0) return errno;
        if ((st.st_mode & 0222) == 0) return EACCES;
        mode = st.st_mode & 07777;
    }
    std::string temp;
    UniqueFd file;
    for (int n = 0; !file; ++n) {
        temp = path + ".new" + (n ? std::to_string(n) : std::string());
        file.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!file && (errno != EEXIST || n >= 100)) return errno;
    }
    int error = writeAll(file.get(), bytes);
    // The old file's permissions whatever the umask made of them.
    if (!error && ::fchmod(file.get(), mode) != 0) error = errno;
    // On disk before it takes the old file's name.
    if (!error && ::fsync(file.get()) != 0) error = errno;
    if (!error && !file.close()) error = errno;
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) ::unlink(temp.c_str());
    return error;
}

} // namespace mvx
