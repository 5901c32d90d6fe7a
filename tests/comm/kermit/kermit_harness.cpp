#include "kermit_harness.h"

#include "comm/kit/port_open.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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

PtyPeer::PtyPeer(const std::vector<std::string>& argv, const std::string& dir,
                 const std::string& log, Over over) {
    std::string slave;
    int far = -1; // the program's end of a socket pair
    if (over == Over::Socket) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            throw std::runtime_error("socketpair");
        master_ = sv[0];
        far = sv[1];
    } else {
        pty_ = std::make_unique<mvx::test::PtyPair>();
        if (!pty_->ok()) throw std::runtime_error("pty");
        master_ = pty_->master;
        slave = pty_->slaveName;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        setsid();
        // The slave opened again after setsid becomes the controlling terminal.
        int fd = slave.empty() ? far : ::open(slave.c_str(), O_RDWR);
        if (fd < 0) _exit(126);
        dup2(fd, 0);
        dup2(fd, 1);
        int err = log.empty() ? ::open("/dev/null", O_WRONLY)
                              : ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(err, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("HOME", dir.c_str(), 1); // no user's init files
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pty_)
        pty_->closeSlave();
    else
        ::close(far);
}

PtyPeer::~PtyPeer() {
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    if (!pty_ && master_ >= 0) ::close(master_);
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
    // A peer that has gone must not take the test with it.
    std::signal(SIGPIPE, SIG_IGN);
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
    // A generator each way: the damage one direction meets depends on
    // what crosses it alone, not on how the two interleave.
    std::mt19937 rngs[2] = {std::mt19937(f_.seed), std::mt19937(f_.seed + 0x9e3779b9u)};
    std::uniform_real_distribution<double> u(0, 1);
    using clock = std::chrono::steady_clock;
    const auto latency = std::chrono::milliseconds(f_.latencyMs);
    // What a direction holds: bytes with the time they may leave.
    struct Chunk {
        clock::time_point due;
        std::string bytes;
    };
    struct Dir {
        int from, to;
        std::deque<Chunk> pending;
        size_t held = 0;
        clock::time_point start = clock::now();
        long long sent = 0;
    } dirs[2] = {{a_, b_, {}}, {b_, a_, {}}};
    // Room for what a throttled long line holds in flight, besides a pty's worth.
    const size_t holdLimit =
        65536 + (f_.latencyMs > 0
                     ? static_cast<size_t>(f_.bytesPerSecond > 0 ? f_.bytesPerSecond : 64 << 20) *
                           static_cast<size_t>(f_.latencyMs) / 1000
                     : 0);
    long long carried = 0;
    clock::time_point lastWrite{};
    for (int fd : {a_, b_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<char> buf(65536);
    FILE* trace[2] = {nullptr, nullptr};
    if (!f_.trace.empty())
        for (int i = 0; i < 2; ++i)
            trace[i] = fopen((f_.trace + "." + std::to_string(i)).c_str(), "wb");
    while (!stop_) {
        pollfd p[2];
        for (int i = 0; i < 2; ++i)
            p[i] = {dirs[i].from, static_cast<short>(dirs[i].held < holdLimit ? POLLIN : 0), 0};
        const bool waiting = !dirs[0].pending.empty() || !dirs[1].pending.empty();
        ::poll(p, 2, waiting ? 1 : 2);
        auto now = clock::now();
        for (int i = 0; i < 2; ++i) {
            Dir& d = dirs[i];
            std::mt19937& rng = rngs[i];
            // A side that hung up polls at once; it is looked at again later.
            if ((p[i].revents & POLLHUP) && !(p[i].revents & POLLIN)) ::usleep(1000);
            if (p[i].revents & POLLIN) {
                ssize_t n = ::read(d.from, buf.data(), buf.size());
                now = clock::now();
                if (n > 0 && first_.load() == clock::time_point{}) first_ = now;
                // The line's pace starts with its first byte: no credit for idle time before.
                if (n > 0 && d.sent == 0 && d.pending.empty()) d.start = now;
                std::string out;
                for (ssize_t k = 0; k < n; ++k) {
                    if (f_.silent) break;
                    if (f_.silentAfter > 0 && carried >= f_.silentAfter) {
                        if (silenced_.load() == clock::time_point{}) silenced_ = now;
                        break;
                    }
                    ++carried;
                    char c = buf[static_cast<size_t>(k)];
                    if (f_.sevenBit) c = static_cast<char>(c & 0x7F);
                    if (f_.drop > 0 && u(rng) < f_.drop) {
                        ++damaged_;
                        continue;
                    }
                    if (f_.flip > 0 && u(rng) < f_.flip) {
                        c = static_cast<char>(c ^ (1 << (rng() % 8)));
                        ++damaged_;
                    }
                    out += c;
                    if (f_.dup > 0 && u(rng) < f_.dup) {
                        out += c;
                        ++damaged_;
                    }
                    if (f_.burst > 0 && u(rng) < f_.burst) {
                        for (int len = 10 + static_cast<int>(rng() % 41); len > 0; --len)
                            out += static_cast<char>(rng() & 0xFF);
                        ++damaged_;
                    }
                }
                if (!out.empty()) {
                    d.held += out.size();
                    d.pending.push_back({now + latency, std::move(out)});
                }
            }
            now = clock::now();
            while (!d.pending.empty() && d.pending.front().due <= now) {
                std::string& bytes = d.pending.front().bytes;
                size_t allowed = bytes.size();
                if (f_.bytesPerSecond > 0) {
                    double secs = std::chrono::duration<double>(now - d.start).count();
                    long long budget = static_cast<long long>(secs * f_.bytesPerSecond) - d.sent;
                    if (budget <= 0) break;
                    allowed = std::min<size_t>(allowed, static_cast<size_t>(budget));
                }
                ssize_t w = ::write(d.to, bytes.data(), allowed);
                if (w <= 0) break;
                if (trace[i]) {
                    // A time stamp (ms) before every write, then the bytes.
                    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        now.time_since_epoch());
                    fprintf(trace[i], "\n@%lld\n", static_cast<long long>(ms.count() % 1000000));
                    fwrite(bytes.data(), 1, static_cast<size_t>(w), trace[i]);
                }
                d.sent += w;
                d.held -= static_cast<size_t>(w);
                if (lastWrite != clock::time_point{})
                    longestQuiet_ = std::max(longestQuiet_.load(), now - lastWrite);
                lastWrite = now;
                if (static_cast<size_t>(w) < bytes.size()) {
                    bytes.erase(0, static_cast<size_t>(w));
                    break;
                }
                d.pending.pop_front();
            }
        }
    }
    for (FILE* t : trace)
        if (t) fclose(t);
}

TtyLine::TtyLine(int peerFd, RelayFaults faults) {
    if (!pty_.ok()) throw std::runtime_error("pty");
    relay_ = std::make_unique<Relay>(pty_.master, peerFd, std::move(faults));
}

TtyLine::~TtyLine() {
    hangUp();
}

void TtyLine::hangUp() {
    if (relay_) relay_->stop();
    pty_.closeSlave();
    if (pty_.master >= 0) ::close(pty_.master);
    pty_.master = -1;
}

double runPrograms(const Program& sender, const Program& receiver, const RelayFaults& faults,
                   int timeoutMs) {
    // The receiver first, so the sender's first packet finds it listening.
    PtyPeer r(receiver.argv, receiver.dir, receiver.dir + "/.program.log", receiver.over);
    PtyPeer s(sender.argv, sender.dir, sender.dir + "/.program.log", sender.over);
    Relay relay(s.master(), r.master(), faults);
    const int rs = r.wait(timeoutMs, false);
    const int ss = s.wait(timeoutMs, false);
    const auto end = std::chrono::steady_clock::now();
    if (rs != 0 || ss != 0) return -1;
    return std::chrono::duration<double>(end - relay.firstByte()).count();
}

void runPairings(std::vector<Pairing>& pairings, const std::string& path, const std::string& root,
                 const RelayFaults& faults, bool together, int runs) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string expect = readFile(path);
    auto once = [&](Pairing& p, size_t index, int run) {
        const std::string base =
            root + "/pairing" + std::to_string(index) + "." + std::to_string(run);
        const std::string from = base + "/from", to = base + "/to";
        std::filesystem::create_directories(from);
        std::filesystem::create_directories(to);
        std::filesystem::copy_file(path, from + "/" + name);
        std::vector<std::string> send = p.sender;
        send.push_back(name);
        double t =
            runPrograms({send, from, p.senderOver}, {p.receiver, to, p.receiverOver}, faults);
        if (t > 0 && readFile(to + "/" + name) != expect) t = -1;
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
        if (t > 0 && (p.seconds < 0 || t < p.seconds)) p.seconds = t;
    };
    for (int run = 0; run < runs; ++run) {
        if (together) {
            std::vector<std::thread> all;
            for (size_t i = 0; i < pairings.size(); ++i)
                all.emplace_back([&, i] { once(pairings[i], i, run); });
            for (std::thread& t : all) t.join();
        } else {
            for (size_t i = 0; i < pairings.size(); ++i) once(pairings[i], i, run);
        }
    }
}

void printPairings(const std::vector<Pairing>& pairings, size_t bytes, double perSecond) {
    auto rate = [&](const Pairing& p) {
        return p.seconds > 0 ? static_cast<double>(bytes) / p.seconds : 0.0;
    };
    for (const Pairing& p : pairings) {
        if (perSecond > 0)
            std::printf("  %-28s %8.2f s  efficiency %4.2f", p.what.c_str(), p.seconds,
                        rate(p) / perSecond);
        else
            std::printf("  %-28s %8.2f s  %7.2f MB/s", p.what.c_str(), p.seconds, rate(p) / 1e6);
        for (const Pairing& b : pairings)
            if (!p.baseline.empty() && b.what == p.baseline && rate(b) > 0)
                std::printf("  x%.2f of %s", rate(p) / rate(b), b.what.c_str());
        std::printf("%s\n", p.seconds > 0 ? "" : "  FAILED");
    }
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
