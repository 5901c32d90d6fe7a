#pragma once
// Exclusive use of a serial device, the way programs on this system agree
// on it: a lock file LCK..<name> in the lock directory holding the owner's
// PID (ten characters and a newline), removed when stale, plus flock() on the
// open device for programs that only use that.

#include <string>

namespace mvx {

// The directory of lock files; "/var/lock" unless changed (tests change it).
void setDeviceLockDirectory(const std::string& dir);
const std::string& deviceLockDirectory();

// The lock file name of a device path: "/dev/ttyS0" -> "LCK..ttyS0",
// "/dev/pts/3" -> "LCK..pts_3".
std::string deviceLockName(const std::string& devicePath);

class DeviceLock {
public:
    enum class Result { Locked, InUse, Failed };

    DeviceLock() = default;
    ~DeviceLock() { release(); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Takes the lock file of devicePath (of the device a link names). A lock
    // file whose PID no longer
    // runs (or that holds no PID) is removed first. Where the lock directory
    // cannot be written, the lock is left to flock() and Locked is returned.
    Result acquire(const std::string& devicePath);
    // Removes the lock file this object created.
    void release();

private:
    std::string path_;
};

} // namespace mvx
