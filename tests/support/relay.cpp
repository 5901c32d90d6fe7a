#include "tests/support/relay.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace mvx::test {

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

} // namespace

Relay::Relay(int a, int b, RelayFaults faults) : a_(a), b_(b), f_(std::move(faults)) {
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

void Relay::record(bool forward, const char* bytes, size_t n, Clock::time_point at) {
    const double s = seconds(at);
    if (wire_.empty() || wire_.back().forward != forward || s - wire_.back().at >= 0.010)
        wire_.push_back({s, forward, 0, {}});
    WireStep& step = wire_.back();
    step.bytes += n;
    step.head.append(bytes, std::min<size_t>(n, 24 - step.head.size()));
}

void Relay::run() {
    using Way = RelayFaults::Way;
    // A generator each way: the damage one direction meets depends on
    // what crosses it alone, not on how the two interleave.
    std::mt19937 rngs[2] = {std::mt19937(f_.seed), std::mt19937(f_.seed + 0x9e3779b9u)};
    std::uniform_real_distribution<double> u(0, 1);
    const auto latency = std::chrono::milliseconds(f_.latencyMs);
    // What a direction holds: bytes with the time they may leave.
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };
    struct Dir {
        int from, to;
        bool damaged;
        std::deque<Chunk> pending;
        size_t held = 0;
        double lineFree = 0; // paced: when the line has sent what it was given
        bool ended = false;  // its reader saw the end of the stream
        bool shut = false;
    } dirs[2] = {{a_, b_, f_.damaged != Way::BToA, {}}, {b_, a_, f_.damaged != Way::AToB, {}}};
    // Room for what a paced long line holds in flight, besides a pty's worth.
    const size_t holdLimit =
        65536 + (f_.latencyMs > 0
                     ? static_cast<size_t>(f_.bytesPerSecond > 0 ? f_.bytesPerSecond : 64 << 20) *
                           static_cast<size_t>(f_.latencyMs) / 1000
                     : 0);
    long long counted = 0; // bytes that passed the damaged way
    Clock::time_point lastWrite{};
    for (int fd : {a_, b_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<char> buf(65536);
    FILE* trace[2] = {nullptr, nullptr};
    if (!f_.trace.empty())
        for (int i = 0; i < 2; ++i)
            trace[i] = fopen((f_.trace + "." + std::to_string(i)).c_str(), "wb");
    while (!stop_) {
        pollfd p[2];
        for (int i = 0; i < 2; ++i)
            p[i] = {dirs[i].from,
                    static_cast<short>(!dirs[i].ended && dirs[i].held < holdLimit ? POLLIN : 0), 0};
        const bool waiting = !dirs[0].pending.empty() || !dirs[1].pending.empty();
        ::poll(p, 2, waiting ? 1 : 2);
        auto now = Clock::now();
        for (int i = 0; i < 2; ++i) {
            Dir& d = dirs[i];
            std::mt19937& rng = rngs[i];
            // A side that hung up polls at once; it is looked at again later.
            if ((p[i].revents & POLLHUP) && !(p[i].revents & POLLIN)) ::usleep(1000);
            if (p[i].revents & POLLIN) {
                const ssize_t n = ::read(d.from, buf.data(), buf.size());
                now = Clock::now();
                // The end of a stream is for good; an error may pass (the
                // slave of a pty opened again) unless ends are passed on.
                if (n == 0 || (n < 0 && f_.passEnd && errno != EAGAIN && errno != EINTR))
                    d.ended = true;
                if (n > 0 && first_.load() == Clock::time_point{}) first_ = now;
                std::string out;
                for (ssize_t k = 0; k < n; ++k) {
                    if (f_.silent) break;
                    if (f_.silentAfter > 0 && counted >= f_.silentAfter) {
                        if (silenced_.load() == Clock::time_point{}) silenced_ = now;
                        break;
                    }
                    char c = buf[static_cast<size_t>(k)];
                    if (f_.sevenBit) c = static_cast<char>(c & 0x7F);
                    if (!d.damaged) {
                        out += c;
                        continue;
                    }
                    ++counted;
                    if (f_.garbageAt > 0 && counted == static_cast<long long>(f_.garbageAt)) {
                        for (size_t g = 0; g < f_.garbageLength; ++g)
                            out += static_cast<char>(rng() & 0xFF);
                        ++damaged_;
                    }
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
            now = Clock::now();
            while (!d.pending.empty() && d.pending.front().due <= now) {
                std::string& bytes = d.pending.front().bytes;
                size_t allowed = bytes.size();
                if (f_.bytesPerSecond > 0) {
                    // A byte leaves no earlier than it is due, and time the
                    // line stood idle earns no credit beyond 10 ms (for the
                    // thread's late wake-ups): it never runs above its pace,
                    // not even at the start of a burst.
                    const double t = seconds(now);
                    d.lineFree = std::max({d.lineFree, seconds(d.pending.front().due), t - 0.010});
                    const auto budget =
                        static_cast<long long>((t - d.lineFree) * f_.bytesPerSecond);
                    if (budget <= 0) break;
                    allowed = std::min<size_t>(allowed, static_cast<size_t>(budget));
                }
                const ssize_t w = ::write(d.to, bytes.data(), allowed);
                if (w <= 0) break;
                if (f_.bytesPerSecond > 0)
                    d.lineFree += static_cast<double>(w) / static_cast<double>(f_.bytesPerSecond);
                if (trace[i]) {
                    // A time stamp (ms) before every write, then the bytes.
                    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        now.time_since_epoch());
                    fprintf(trace[i], "\n@%lld\n", static_cast<long long>(ms.count() % 1000000));
                    fwrite(bytes.data(), 1, static_cast<size_t>(w), trace[i]);
                }
                record(i == 0, bytes.data(), static_cast<size_t>(w), now);
                d.held -= static_cast<size_t>(w);
                if (lastWrite != Clock::time_point{})
                    longestQuiet_ = std::max(longestQuiet_.load(), now - lastWrite);
                lastWrite = now;
                if (static_cast<size_t>(w) < bytes.size()) {
                    bytes.erase(0, static_cast<size_t>(w));
                    break;
                }
                d.pending.pop_front();
            }
            if (d.ended && f_.passEnd && !d.shut && d.pending.empty()) {
                ::shutdown(d.to, SHUT_WR);
                d.shut = true;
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

} // namespace mvx::test
