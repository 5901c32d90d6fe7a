#include "service_harness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mvx::test {

using Clock = std::chrono::steady_clock;

ServiceProcess::ServiceProcess(const std::string& content, const std::string& workDir,
                               const std::vector<std::string>& extra, int stdioFd) {
    stdio_ = stdioFd >= 0;
    log_ = workDir + "/service.log";
    std::vector<std::string> argv = {MORVALIX_BIN_DIR "/morvalix-service",
                                     "--content",
                                     content,
                                     "--cache",
                                     sharedCache(),
                                     "--log",
                                     log_};
    if (stdio_) {
        argv.push_back("--stdio");
    } else {
        argv.push_back("--listen");
        argv.push_back("127.0.0.1:0");
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    int out[2] = {-1, -1};
    if (!stdio_ && ::pipe(out) != 0) return;
    std::string errPath = workDir + "/service.err";
    pid_ = ::fork();
    if (pid_ == 0) {
        if (stdio_) {
            ::dup2(stdioFd, 0);
            ::dup2(stdioFd, 1);
        } else {
            ::dup2(out[1], 1);
            int nul = ::open("/dev/null", O_RDONLY);
            ::dup2(nul, 0);
        }
        int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (e >= 0) ::dup2(e, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (stdio_) return;
    ::close(out[1]);
    // The first line names the port.
    bool found = false;
    std::string text = readUntil(out[0], "\n", 180000, &found);
    ::close(out[0]);
    size_t colon = text.rfind(':');
    if (found && colon != std::string::npos) port_ = std::atoi(text.c_str() + colon + 1);
}

ServiceProcess::~ServiceProcess() {
    stop();
}

std::string ServiceProcess::log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int ServiceProcess::wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    if (done_) return status_;
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            done_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

int ServiceProcess::stop(int timeoutMs) {
    if (pid_ <= 0 || done_) return status_;
    ::kill(pid_, SIGTERM);
    int r = wait(timeoutMs);
    if (r < 0 && !done_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        done_ = true;
        status_ = -1;
    }
    return status_;
}

std::string readUntil(int fd, const std::string& needle, int ms, bool* found) {
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    if (found) *found = false;
    for (;;) {
        if (!needle.empty() && got.find(needle) != std::string::npos) {
            if (found) *found = true;
            return got;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return got;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return got; // closed (EIO on a pty whose other side closed)
        got.append(buf, static_cast<size_t>(n));
    }
}

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::string sharedCache() {
    return MORVALIX_BIN_DIR "/../service-test-cache";
}

std::string demoContent() {
    return MORVALIX_SOURCE_DIR "/resources/service-demo";
}

} // namespace mvx::test
