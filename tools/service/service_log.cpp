/*
 * Writes time-stamped lines to a descriptor that forked calls can share, and makes arbitrary bytes
 * readable for such lines. write does not call printable itself; that is left to its callers.
 */
#include "tools/service/service_log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace mvx::service {

bool ServiceLog::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) return false;
    // The new file is already open here, so a failed open leaves the old target in use. A
    // descriptor that open did not obtain is not closed.
    if (owned_) ::close(fd_);
    fd_ = fd;
    owned_ = true;
    return true;
}

ServiceLog::~ServiceLog() {
    if (owned_) ::close(fd_);
}

void ServiceLog::write(const std::string& who, const std::string& text) const {
    using namespace std::chrono;
    auto now = system_clock::now();
    // Seconds and milliseconds come from the same reading of the clock, so they cannot disagree.
    std::time_t t = system_clock::to_time_t(now);
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", ms);
    std::string line = std::string(stamp) + millis + " [" + who + "] " + text + "\n";
    // O_APPEND and one write per line: lines of several processes stay whole.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A line that cannot be written is dropped, so a full disk does not stop a call.
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// The limit counts input bytes, not output: "a", LF, "bc" with limit 2 gives a\x0a... as the
// result. The backslash is escaped too, so an escape cannot be confused with the same characters
// in the input.
std::string printable(const std::string& bytes, std::size_t limit) {
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (bytes.size() > limit) out += "...";
    return out;
}

} // namespace mvx::service
