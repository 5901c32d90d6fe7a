#pragma once
// Helpers of the service's tests: the service as a child process (on a pty
// or on a TCP port of its own), reading a line until a text shows, and the
// demo content's catalogue.

#include <cstdint>
#include <string>
#include <vector>

namespace mvx::test {

// morvalix-service started with the given arguments after
// "--content DIR --cache sharedCache()". With `stdioFd` >= 0 it serves one call on
// that descriptor (--stdio); otherwise it listens on 127.0.0.1 port 0 and
// port() is what it got. Its log goes to logPath(). Ended by SIGTERM.
class ServiceProcess {
public:
    ServiceProcess(const std::string& content, const std::string& workDir,
                   const std::vector<std::string>& extra, int stdioFd = -1);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool started() const { return pid_ > 0 && (stdio_ || port_ > 0); }
    int port() const { return port_; }
    int pid() const { return pid_; }
    const std::string& logPath() const { return log_; }
    std::string log() const;
    // Exit status after SIGTERM (or after it ended by itself), -1 when it
    // had to be killed.
    int stop(int timeoutMs = 10000);
    // Waits for the process to end by itself; its status, or -1 on time-out.
    int wait(int timeoutMs);

private:
    int pid_ = -1;
    int port_ = 0;
    bool stdio_ = false;
    bool done_ = false;
    int status_ = -1;
    std::string log_;
};

// Reads fd until `needle` has arrived or ms passed; everything read so far.
// found says which.
std::string readUntil(int fd, const std::string& needle, int ms, bool* found = nullptr);
void writeAll(int fd, const std::string& text);

// A TCP connection to 127.0.0.1:port (blocking), or -1.
int connectLoopback(int port);

// The FIF cache the tests share: the demo's pictures are encoded once per
// build tree, not once per test.
std::string sharedCache();

// The demo content folder of the source tree.
std::string demoContent();

} // namespace mvx::test
