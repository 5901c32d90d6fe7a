#pragma once
// The service's log: one line per event, each with the local time to the
// millisecond and the caller's address, written with a single write() so
// that the lines of callers served by separate processes never interleave.

#include <string>

namespace mvx::service {

class ServiceLog {
public:
    // Logs to standard error.
    ServiceLog() = default;
    // Appends to path; false (and the log stays on standard error) when it
    // cannot be opened.
    bool open(const std::string& path);
    ~ServiceLog();
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    // "2024-05-01 12:00:00.123 [who] text"; who is the caller's address or
    // "service" for the service's own events.
    void write(const std::string& who, const std::string& text) const;

private:
    int fd_ = 2;
    bool owned_ = false;
};

// Bytes from a caller made fit for a log line: printable ASCII stays,
// everything else shows as \xNN, and at most `limit` bytes are shown.
std::string printable(const std::string& bytes, std::size_t limit = 60);

} // namespace mvx::service
