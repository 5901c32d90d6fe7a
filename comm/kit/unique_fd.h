#pragma once
// The one owner of a file descriptor: closed when the owner goes, handed on
// by moving. A descriptor whose close() result matters (a file written and
// about to be renamed) is closed through close(), which says whether it
// went well.

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace mvx {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the one held (if any) and takes fd.
    void reset(int fd = -1) {
        int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }
    // Closes it now: true when there was one and it closed without error
    // (a close that reports EINTR has still closed it on Linux).
    bool close() {
        int old = release();
        return old >= 0 && (::close(old) == 0 || errno == EINTR);
    }

private:
    int fd_ = -1;
};

} // namespace mvx
