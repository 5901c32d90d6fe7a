#include "kermit_harness.h"

#include "comm/kit/port_open.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace mvx::kermit::test {

PtyPeer::PtyPeer(const std::vector<std::string>& argv, const std::string& dir) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("pty");
    std::string slave = ptsname(master_);
    int s = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (s < 0) throw std::runtime_error("pty slave");
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        setsid();
        int fd = ::open(slave.c_str(), O_RDWR); // becomes the controlling terminal
        if (fd < 0) _exit(126);
        dup2(fd, 0);
        dup2(fd, 1);
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("HOME", dir.c_str(), 1); // no user's init files
        execvp(args[0], args.data());
        _exit(127);
    }
    ::close(s);
}

PtyPeer::~PtyPeer() {
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    if (master_ >= 0) ::close(master_);
}

int PtyPeer::wait(int ms, bool drain) {
    if (status_ >= 0) return status_;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        if (!drain) {
            ::usleep(20000);
            continue;
        }
        char buf[4096];
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 20) == 1 && (p.revents & POLLIN)) {
            if (::read(master_, buf, sizeof buf) < 0) {
            }
        }
    }
}

Relay::Relay(int a, int b, RelayFaults faults) : a_(a), b_(b), f_(faults) {
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    stop_ = true;
    thread_.join();
}

void Relay::run() {
    std::mt19937 rng(f_.seed);
    std::uniform_real_distribution<double> u(0, 1);
    using clock = std::chrono::steady_clock;
    struct Dir {
        int from, to;
        std::string pending;
        clock::time_point start = clock::now();
        long long sent = 0;
    } dirs[2] = {{a_, b_, {}}, {b_, a_, {}}};
    for (int fd : {a_, b_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buf[8192];
    FILE* trace[2] = {nullptr, nullptr};
    if (!f_.trace.empty())
        for (int i = 0; i < 2; ++i)
            trace[i] = fopen((f_.trace + "." + std::to_string(i)).c_str(), "wb");
    while (!stop_) {
        pollfd p[2];
        for (int i = 0; i < 2; ++i) {
            p[i].fd = dirs[i].from;
            p[i].events = dirs[i].pending.size() < 65536 ? POLLIN : 0;
            p[i].revents = 0;
        }
        ::poll(p, 2, 2);
        for (int i = 0; i < 2; ++i) {
            Dir& d = dirs[i];
            if (p[i].revents & POLLIN) {
                ssize_t n = ::read(d.from, buf, sizeof buf);
                if (n > 0 && first_.load() == clock::time_point{}) first_ = clock::now();
                // The line's pace starts with its first byte: no credit for idle time before.
                if (n > 0 && d.sent == 0 && d.pending.empty()) d.start = clock::now();
                for (ssize_t k = 0; k < n && !f_.silent; ++k) {
                    char c = buf[k];
                    if (f_.sevenBit) c = static_cast<char>(c & 0x7F);
                    if (f_.drop > 0 && u(rng) < f_.drop) {
                        ++damaged_;
                        continue;
                    }
                    if (f_.flip > 0 && u(rng) < f_.flip) {
                        c = static_cast<char>(c ^ (1 << (rng() % 8)));
                        ++damaged_;
                    }
                    d.pending += c;
                    if (f_.dup > 0 && u(rng) < f_.dup) {
                        d.pending += c;
                        ++damaged_;
                    }
                }
            }
            if (d.pending.empty()) continue;
            size_t allowed = d.pending.size();
            if (f_.bytesPerSecond > 0) {
                double secs = std::chrono::duration<double>(clock::now() - d.start).count();
                long long budget = static_cast<long long>(secs * f_.bytesPerSecond) - d.sent;
                if (budget <= 0) continue;
                allowed = std::min<size_t>(allowed, static_cast<size_t>(budget));
            }
            ssize_t w = ::write(d.to, d.pending.data(), allowed);
            if (w > 0) {
                if (trace[i]) {
                    // A time stamp (ms) before every write, then the bytes.
                    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        clock::now().time_since_epoch());
                    fprintf(trace[i], "\n@%lld\n", static_cast<long long>(ms.count() % 1000000));
                    fwrite(d.pending.data(), 1, static_cast<size_t>(w), trace[i]);
                }
                d.pending.erase(0, static_cast<size_t>(w));
                d.sent += w;
            }
        }
    }
    for (FILE* t : trace)
        if (t) fclose(t);
}

RelayedLine::RelayedLine(int peerFd, RelayFaults faults)
    : relay_(pair_.b, peerFd, std::move(faults)), port_(openStreamPort(pair_.a, pair_.a, false)) {}

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string textBytes(size_t n, uint32_t seed) {
    static const char* words[] = {"the",   "modem",  "answered", "at",      "2400",
                                  "baud;", "files",  "moved",    "over",    "a",
                                  "noisy", "line",   "and",      "nothing", "was",
                                  "lost.", "Kermit", "packets",  "(long)",  "windows"};
    std::mt19937 rng(seed);
    std::string s;
    size_t col = 0;
    while (s.size() < n) {
        const char* w = words[rng() % 20];
        if (col > 60) {
            s += '\n';
            col = 0;
        } else if (col) {
            s += ' ';
            ++col;
        }
        s += w;
        col += std::strlen(w);
    }
    s.resize(n);
    return s;
}

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

static std::vector<std::string> names(const std::string& dir, bool hidden) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if ((n[0] == '.') == hidden) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> listDir(const std::string& dir) {
    return names(dir, false);
}
std::vector<std::string> hiddenFiles(const std::string& dir) {
    return names(dir, true);
}

} // namespace mvx::kermit::test
