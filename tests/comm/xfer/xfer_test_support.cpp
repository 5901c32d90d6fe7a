#include "xfer_test_support.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "comm/kit/port_open.h"

namespace mvx::test {

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(size);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    // XMODEM drops trailing padding bytes; keep the last byte clear of it.
    if (!v.empty() && v.back() == 0x1a) v.back() = 0x1b;
    return v;
}

std::vector<uint8_t> textBytes(size_t size) {
    static const char kLine[] = "The quick brown fox jumps over the lazy dog, 0123456789.\r\n";
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(kLine[i % (sizeof kLine - 1)]);
    return v;
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

PortPtr portOn(int fd) {
    return openStreamPort(fd, fd, false);
}

Child::Child(const std::vector<std::string>& argv, int fd, const std::string& dir) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string log = dir + "/peer.log";
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        int e = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (e >= 0) ::dup2(e, 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
}

Child::~Child() {
    if (pid_ > 0 && !done_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

int Child::wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    if (done_) return status_;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            done_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            done_ = true;
            status_ = -1;
            return -1;
        }
        ::usleep(5000);
    }
}

bool haveProgram(const std::string& name) {
    return ::access(("/usr/bin/" + name).c_str(), X_OK) == 0;
}

Relay::Relay(int a, int b, Damage damage) : a_(a), b_(b), d_(damage) {
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    stop();
}

void Relay::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Relay::run() {
    std::mt19937 rng(d_.seed);
    std::uniform_real_distribution<double> u(0, 1);
    size_t forward = 0;
    std::vector<uint8_t> buf(4096), out;
    out.reserve(16384);
    // Throttled: each direction gets at most bytesPerSecond, in 10 ms steps.
    size_t step = d_.bytesPerSecond > 0 ? static_cast<size_t>(d_.bytesPerSecond / 100) : buf.size();
    if (step == 0) step = 1;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        pollfd p[2] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}};
        if (::poll(p, 2, 20) <= 0) continue;
        for (int side = 0; side < 2; ++side) {
            if (!(p[side].revents & (POLLIN | POLLHUP))) continue;
            int from = side == 0 ? a_ : b_;
            int to = side == 0 ? b_ : a_;
            ssize_t n = ::read(from, buf.data(), std::min(step, buf.size()));
            if (n <= 0) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            out.clear();
            for (ssize_t i = 0; i < n; ++i) {
                uint8_t c = buf[static_cast<size_t>(i)];
                bool damaged = (side == 0) != d_.towardA;
                if (damaged) {
                    ++forward;
                    if (d_.silentAfter && forward > d_.silentAfter) continue;
                    if (d_.garbageAt && forward == d_.garbageAt)
                        for (size_t g = 0; g < d_.garbageLength; ++g)
                            out.push_back(static_cast<uint8_t>(rng()));
                    if (u(rng) < d_.dropRate) continue;
                    if (u(rng) < d_.flipRate) c ^= static_cast<uint8_t>(1u << (rng() % 8));
                    if (u(rng) < d_.dupRate) out.push_back(c);
                } else if (d_.silentAfter && forward > d_.silentAfter) {
                    continue;
                }
                out.push_back(c);
            }
            wire_.push_back(
                {std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                     .count(),
                 side == 0, out.size(),
                 std::string(out.begin(),
                             out.begin() + std::min<ptrdiff_t>(ptrdiff_t(out.size()), 24))});
            size_t done = 0;
            while (done < out.size() && !stop_) {
                ssize_t w = ::write(to, out.data() + done, out.size() - done);
                if (w < 0) {
                    if (errno == EINTR || errno == EAGAIN) continue;
                    return;
                }
                done += static_cast<size_t>(w);
            }
        }
        if (d_.bytesPerSecond > 0) {
            // Idle time earns no credit: the line never runs above its rate.
            auto now = std::chrono::steady_clock::now();
            if (next < now - std::chrono::milliseconds(10)) next = now;
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }
}

PairResult runPair(const std::function<int(PORT*)>& sender,
                   const std::function<int(PORT*)>& receiver) {
    const auto onPort = [](const std::function<int(PORT*)>& engine) {
        return [&engine](int fd) {
            auto port = portOn(fd);
            int v = engine(port.get());
            port->drain(1000);
            return v;
        };
    };
    const auto [sent, received] = runOnSocketPair(onPort(sender), onPort(receiver));
    return {sent, received};
}

} // namespace mvx::test
