#include "comm/kit/device_lock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "comm/kit/unique_fd.h"

namespace mvx {

namespace {

std::string& lockDir() {
    static std::string dir = "/var/lock";
    return dir;
}

// The PID recorded in a lock file (ASCII, as written by every current
// program; old binary lock files hold a 4-byte int), or -1.
long lockOwner(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return -1;
    char buf[32] = {};
    ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return -1;
    if (n == 4 && (buf[0] < ' ' || buf[1] < ' ')) {
        int pid = 0;
        static_assert(sizeof pid == 4);
        __builtin_memcpy(&pid, buf, 4);
        return pid > 0 ? pid : -1;
    }
    char* end = nullptr;
    long pid = std::strtol(buf, &end, 10);
    return end != buf && pid > 0 ? pid : -1;
}

bool processRuns(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

void setDeviceLockDirectory(const std::string& dir) {
    lockDir() = dir;
}
const std::string& deviceLockDirectory() {
    return lockDir();
}

std::string deviceLockName(const std::string& devicePath) {
    std::string name = devicePath;
    if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    else if (auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

DeviceLock::Result DeviceLock::acquire(const std::string& devicePath) {
    release();
    // Programs agree on the name of the device itself, not of a link to it
    // (/dev/serial/by-id/... and /dev/modem lock as LCK..ttyUSB0).
    std::string device = devicePath;
    if (char* real = ::realpath(devicePath.c_str(), nullptr)) {
        device = real;
        std::free(real);
    }
    const std::string path = lockDir() + "/" + deviceLockName(device);
    if (::access(lockDir().c_str(), W_OK) != 0) return Result::Locked; // flock() alone

    char text[16];
    int len = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
    // Written under a private name and linked into place, so a reader never
    // sees a half-written lock and two programs cannot both win.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(
            ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd) return Result::Failed;
        bool ok = ::write(fd.get(), text, static_cast<size_t>(len)) == len;
        ok = fd.close() && ok;
        if (!ok) {
            ::unlink(tmp.c_str());
            return Result::Failed;
        }
        int r = ::link(tmp.c_str(), path.c_str());
        int err = errno;
        ::unlink(tmp.c_str());
        if (r == 0) {
            path_ = path;
            return Result::Locked;
        }
        if (err != EEXIST) return Result::Failed;
        long owner = lockOwner(path);
        if (owner > 0 && processRuns(owner)) return Result::InUse;
        ::unlink(path.c_str()); // stale: its program is gone
    }
    return Result::InUse;
}

void DeviceLock::release() {
    if (path_.empty()) return;
    if (lockOwner(path_) == static_cast<long>(::getpid())) ::unlink(path_.c_str());
    path_.clear();
}

} // namespace mvx
