// Transfer speed, run by hand:
//   build-x/bin/xfer_bench [--quick] [--trace] [--only=pty|throttled|overhead|rtt]
//
// 1. Over an unthrottled pty: 16 MB of random bytes by ZMODEM and YMODEM-G,
//    our engines against lrzsz's in both directions, and lrzsz against
//    itself for the baseline. The lrzsz side gets the pty as its terminal
//    and a pipe for its output (it flushes its terminal's output when it
//    exits, which on a pty would lose its last answer).
// 2. Over a relay throttled to 115,200 bit/s 8N1 (11,520 bytes/s): the
//    efficiency (file bytes per second / 11,520) of ZMODEM on text and on
//    random bytes, ours and lrzsz's, with where the time beyond the data
//    went (sender's first byte to its data, its last data to the end, the
//    longest pause between), all read from the relay's record of the wire.
// 3. A one-byte file over the same relay unthrottled: a session's own cost
//    (start-up, turn-arounds, the end handshake) for each pairing.
// 4. A long round trip (a telnet BBS on another continent): 2,000,000
//    bytes/s and 50 ms each way, 16 MB of random bytes by ZMODEM and
//    Kermit. Every end is a program on a line of its own, ours the
//    morvalix-xfer tool on a pty as C-Kermit is (lrzsz on a socket, as a
//    relay program runs it, since it flushes a pty's last answer at exit),
//    each pairing in its own relay, all at the same time; the efficiency is
//    file bytes per second / 2,000,000, with the ratio to the peers' own.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "comm/kit/port_open.h"
#include "comm/xfer/transfers.h"
#include "kermit_harness.h"
#include "tests/comm/xfer/xfer_test_support.h"

using namespace mvx;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

pid_t spawn(const std::vector<std::string>& argv, int in, int out, const std::string& dir,
            int closeInChild = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::dup2(in, 0);
        ::dup2(out, 1);
        if (isatty(0)) ::ioctl(0, TIOCSCTTY, 0);
        int e = ::open((dir + "/peer.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (e >= 0) ::dup2(e, 2);
        if (closeInChild >= 0) ::close(closeInChild);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

int reap(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A pty whose slave is the peer's terminal (stdin) and a pipe for the
// peer's output; our end reads the pipe and writes the master.
struct PtyLink {
    int master = -1, slave = -1, pipeR = -1, pipeW = -1;
    PtyLink() {
        ::openpty(&master, &slave, nullptr, nullptr, nullptr);
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        int p[2];
        if (::pipe(p) == 0) {
            pipeR = p[0];
            pipeW = p[1];
        }
        ::fcntl(pipeR, F_SETPIPE_SZ, 1 << 20);
    }
    ~PtyLink() {
        for (int fd : {master, slave, pipeR, pipeW})
            if (fd >= 0) ::close(fd);
    }
    void closePeerEnds() {
        ::close(slave);
        ::close(pipeW);
        slave = pipeW = -1;
    }
};

struct Run {
    double seconds = 0;
    bool ok = false;
};

// Ours against one lrzsz program over a pty link.
Run oursVsPeerOnce(const std::vector<std::string>& peer, const std::string& peerDir,
                   const std::function<int(PORT*)>& ours, int expect) {
    PtyLink link;
    double t0 = now();
    pid_t pid = spawn(peer, link.slave, link.pipeW, peerDir);
    link.closePeerEnds();
    int r;
    {
        auto port = openStreamPort(link.pipeR, link.master, false);
        r = ours(port.get());
        port->drain(5000);
    }
    int st = reap(pid);
    return {now() - t0, r == expect && st == 0};
}

// Copies between two descriptor pairs until both sides end.
void pump(int aIn, int aOut, int bIn, int bOut, const bool& stop) {
    std::vector<uint8_t> buf(65536);
    while (!stop) {
        pollfd p[2] = {{aIn, POLLIN, 0}, {bIn, POLLIN, 0}};
        if (::poll(p, 2, 20) <= 0) continue;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(aIn, buf.data(), buf.size());
            if (n <= 0) return;
            for (ssize_t d = 0; d < n;)
                d += std::max<ssize_t>(0, ::write(bOut, buf.data() + d, size_t(n - d)));
        }
        if (p[1].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(bIn, buf.data(), buf.size());
            if (n <= 0) return;
            for (ssize_t d = 0; d < n;)
                d += std::max<ssize_t>(0, ::write(aOut, buf.data() + d, size_t(n - d)));
        }
    }
}

// lrzsz against itself: each on its own pty link, joined by a copy.
Run peerVsPeerOnce(const std::vector<std::string>& send, const std::string& sendDir,
                   const std::vector<std::string>& recv, const std::string& recvDir) {
    PtyLink a, b;
    double t0 = now();
    pid_t ps = spawn(send, a.slave, a.pipeW, sendDir);
    pid_t pr = spawn(recv, b.slave, b.pipeW, recvDir);
    a.closePeerEnds();
    b.closePeerEnds();
    bool stop = false;
    std::thread t([&] { pump(a.pipeR, a.master, b.pipeR, b.master, stop); });
    int s1 = reap(ps);
    int s2 = reap(pr);
    double secs = now() - t0;
    stop = true;
    t.join();
    return {secs, s1 == 0 && s2 == 0};
}

// The best of three runs: a short run on a busy machine is noisy.
Run best(const std::function<Run()>& run) {
    Run b = run();
    for (int i = 0; i < 2; ++i) {
        Run r = run();
        if (r.ok && (!b.ok || r.seconds < b.seconds)) b = r;
    }
    return b;
}

Run oursVsPeer(const std::vector<std::string>& peer, const std::string& peerDir,
               const std::function<int(PORT*)>& ours, int expect) {
    return best([&] { return oursVsPeerOnce(peer, peerDir, ours, expect); });
}

Run peerVsPeer(const std::vector<std::string>& send, const std::string& sendDir,
               const std::vector<std::string>& recv, const std::string& recvDir) {
    return best([&] { return peerVsPeerOnce(send, sendDir, recv, recvDir); });
}

// Throttled runs are timed alike for every pairing: from the sender's first
// byte on the wire (the relay's own clock) to the moment both sides have
// ended (our engine returned with its output handed to the line, a peer
// process exited). Peers are started and known to be running (exec done)
// before our engine starts, so no pairing is charged a start-up the other
// is not.
struct Timed {
    double seconds = 0;
    bool ok = false;
    double setup = 0; // sender's first byte to its first data step
    double tail = 0;  // sender's last data step to the end
    double gap = 0;   // longest pause of the sender in between
};

// Starts a peer and returns once it runs its own program: the write end of
// a close-on-exec pipe closes at exec.
pid_t spawnRunning(const std::vector<std::string>& argv, int fd, const std::string& dir) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    pid_t pid = spawn(argv, fd, fd, dir, p[0]);
    ::close(p[1]);
    char c;
    while (::read(p[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(p[0]);
    return pid;
}

// The exit status and the time the process ended, seen at once through a
// process descriptor (a kernel without them: a plain wait); a peer still
// there after a minute is killed and counts as failed.
int waitExit(pid_t pid, double& at) {
    int st = 0;
    int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pfd < 0) {
        pid_t r = ::waitpid(pid, &st, 0);
        at = now();
        return r == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    pollfd p{pfd, POLLIN, 0};
    while (::poll(&p, 1, 60000) < 0 && errno == EINTR) {
    }
    ::close(pfd);
    at = now();
    if (::waitpid(pid, &st, WNOHANG) != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool gTrace = false; // --trace: the steps of every throttled run around its data

void traceWire(const std::vector<test::WireStep>& wire, double end) {
    if (wire.empty()) return;
    double t0 = wire.front().at;
    for (size_t i = 0; i < wire.size(); ++i) {
        const auto& w = wire[i];
        if (w.bytes >= 100 && i > 3 && i + 4 < wire.size()) continue;
        std::string text;
        for (unsigned char c : w.head)
            text += c >= 0x20 && c < 0x7f ? std::string(1, char(c)) : ".";
        std::fprintf(stderr, "    %8.1f ms %s %5zu  %s\n", (w.at - t0) * 1e3,
                     w.forward ? "->" : "<-", w.bytes, text.c_str());
    }
    std::fprintf(stderr, "    %8.1f ms end\n", (end - t0) * 1e3);
}

Timed fromWire(const std::vector<test::WireStep>& wire, bool senderForward, double end, bool ok) {
    if (gTrace) traceWire(wire, end);
    Timed t;
    t.ok = ok;
    double first = -1, firstData = -1, lastData = -1, prev = -1;
    const size_t kDataStep = 100; // a throttled step of file data, not a header
    for (const auto& w : wire) {
        if (w.forward != senderForward) continue;
        if (first < 0) first = w.at;
        if (w.bytes >= kDataStep) {
            if (firstData < 0) firstData = w.at;
            if (prev >= 0) t.gap = std::max(t.gap, w.at - prev);
            lastData = prev = w.at;
        }
    }
    if (first < 0) return {0, false};
    t.seconds = end - first;
    if (firstData < 0) return t; // a file too small for a data step
    t.setup = firstData - first;
    t.tail = end - lastData;
    return t;
}

// A line paced to bytesPerSecond each way, whose ends hang up as sockets
// do: near.a is the near end, far.b the far one.
struct PacedLine {
    explicit PacedLine(long bytesPerSecond)
        : relay(near.b, far.a, {.bytesPerSecond = bytesPerSecond, .passEnd = true}) {}
    test::SocketPair near, far;
    test::Relay relay;
};

// Ours against one lrzsz program through the paced line; the near end is
// ours.
Timed throttledOnce(const std::vector<std::string>& peer, const std::string& peerDir,
                    const std::function<int(PORT*)>& ours, int expect, bool oursSends,
                    long bytesPerSecond = 11520) {
    PacedLine line(bytesPerSecond);
    pid_t pid = spawnRunning(peer, line.far.b, peerDir);
    line.far.closeB();
    int r;
    {
        auto port = openStreamPort(line.near.a, line.near.a, false);
        r = ours(port.get());
        port->drain(5000);
    }
    double oursEnd = now(), peerEnd = 0;
    int st = waitExit(pid, peerEnd);
    line.relay.stop();
    return fromWire(line.relay.wire(), oursSends, std::max(oursEnd, peerEnd),
                    r == expect && st == 0);
}

Timed throttledPeersOnce(const std::vector<std::string>& send, const std::string& sendDir,
                         const std::vector<std::string>& recv, const std::string& recvDir,
                         long bytesPerSecond = 11520) {
    PacedLine line(bytesPerSecond);
    pid_t pr = spawnRunning(recv, line.far.b, recvDir);
    pid_t ps = spawnRunning(send, line.near.a, sendDir);
    line.near.closeA();
    line.far.closeB();
    double e1 = 0, e2 = 0;
    int s1 = waitExit(ps, e1);
    int s2 = waitExit(pr, e2);
    line.relay.stop();
    return fromWire(line.relay.wire(), true, std::max(e1, e2), s1 == 0 && s2 == 0);
}

// The relay's pace follows its thread's wake-ups, and a short run on a
// busy machine is noisy: every pairing reports the median of the same number of runs
// (and its best).
struct Series {
    Timed median, best;
};

Series series(int runs, const std::function<Timed()>& run) {
    std::vector<Timed> all;
    for (int i = 0; i < runs; ++i) all.push_back(run());
    bool ok = std::all_of(all.begin(), all.end(), [](const Timed& t) { return t.ok; });
    std::sort(all.begin(), all.end(),
              [](const Timed& a, const Timed& b) { return a.seconds < b.seconds; });
    Series s{all[all.size() / 2], all.front()};
    s.median.ok = s.best.ok = ok;
    return s;
}

void effRow(const char* what, size_t bytes, const Series& s) {
    auto eff = [&](const Timed& t) { return 100.0 * bytes / t.seconds / 11520.0; };
    std::printf("  %-32s %6.2f s  efficiency %5.2f%% (best %5.2f%%)  start %3.0f ms, "
                "end %3.0f ms, gap %3.0f ms%s\n",
                what, s.median.seconds, eff(s.median), eff(s.best), s.median.setup * 1e3,
                s.median.tail * 1e3, s.median.gap * 1e3, s.median.ok ? "" : "  FAILED");
}

void row(const char* what, size_t bytes, const Run& r, double baseline) {
    double mbs = bytes / r.seconds / 1e6;
    std::printf("  %-44s %8.2f s %8.2f MB/s", what, r.seconds, mbs);
    if (baseline > 0) std::printf("  x%.2f of lrzsz", baseline / r.seconds);
    std::printf("%s\n", r.ok ? "" : "  FAILED");
}

// The fourth group (see the top of the file): ZMODEM and Kermit pairings
// over a long line, all at once.
void roundTrips(size_t bytes, const std::string& path, const std::string& root) {
    using kermit::test::Pairing;
    using Over = test::PtyPeer::Over;
    const std::string tool = MORVALIX_BIN_DIR "/morvalix-xfer";
    const std::vector<std::string> ckSend = {"kermit", "-Y", "-q", "-i", "-P", "-s"};
    const std::vector<std::string> ckReceive = {"kermit", "-Y", "-q", "-i", "-P", "-r"};
    std::vector<Pairing> all = {
        {"lrzsz sz -> rz", {"sz", "-q"}, {"rz", "-q", "-y"}, Over::Socket, Over::Socket, ""},
        {"ours -> rz",
         {tool, "-q", "send", "zmodem"},
         {"rz", "-q", "-y"},
         Over::Pty,
         Over::Socket,
         "lrzsz sz -> rz"},
        {"sz -> ours",
         {"sz", "-q"},
         {tool, "-q", "receive", "zmodem"},
         Over::Socket,
         Over::Pty,
         "lrzsz sz -> rz"},
        {"C-Kermit -> C-Kermit", ckSend, ckReceive, Over::Pty, Over::Pty, ""},
        {"ours -> C-Kermit",
         {tool, "-q", "send", "kermit"},
         ckReceive,
         Over::Pty,
         Over::Pty,
         "C-Kermit -> C-Kermit"},
        {"C-Kermit -> ours",
         ckSend,
         {tool, "-q", "receive", "kermit"},
         Over::Pty,
         Over::Pty,
         "C-Kermit -> C-Kermit"},
    };
    test::RelayFaults link;
    link.bytesPerSecond = 2000000;
    link.latencyMs = 50;
    kermit::test::runPairings(all, path, root, link, true);
    kermit::test::printPairings(all, bytes, 2e6);
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    std::string only; // --only=pty|throttled|overhead: that part alone
    for (int i = 1; i < argc; ++i) {
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        gTrace = gTrace || std::strcmp(argv[i], "--trace") == 0;
        if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
    }
    auto runs = [&](const char* part) { return only.empty() || only == part; };
    std::signal(SIGPIPE, SIG_IGN);
    test::TempDir dir;
    std::string peer = dir.sub("peer"), back = dir.sub("back"), mine = dir.sub("mine");
    const size_t big = quick ? 4u << 20 : 16u << 20;
    test::writeFile(peer + "/big.bin", test::randomBytes(big, 1));
    test::writeFile(mine + "/big.bin", test::randomBytes(big, 1));
    std::string mineBig = mine + "/big.bin";

    if (runs("pty")) {
        std::printf("Unthrottled pty, %zu MB of random bytes\n", big >> 20);
        Run base = peerVsPeer({"sz", "-q", "big.bin"}, peer, {"rz", "-q", "-y"}, back);
        row("lrzsz sz -> lrzsz rz (ZMODEM baseline)", big, base, 0);
        row("ours send -> rz (ZMODEM)", big,
            oursVsPeer(
                {"rz", "-q", "-y"}, back,
                [&](PORT* p) {
                    return NEWZMODEMSENDWITHOPTIONS(p, mineBig.c_str(), nullptr, nullptr, {0});
                },
                1),
            base.seconds);
        row("sz -> ours receive (ZMODEM)", big,
            oursVsPeer(
                {"sz", "-q", "big.bin"}, peer,
                [&](PORT* p) { return NEWZMODEMRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr, {0}); },
                1),
            base.seconds);
        row("sz -> ours receive (ZMODEM, pause for disk)", big,
            oursVsPeer(
                {"sz", "-q", "big.bin"}, peer,
                [&](PORT* p) {
                    return NEWZMODEMRECEIVEWITHOPTIONS(
                        p, ".", nullptr, nullptr,
                        {kOptZmodemResume, kOptZmodemPauseForDisk, kOptAbortOnCarrierLoss, 0});
                },
                1),
            base.seconds);
        // lrzsz has no YMODEM-G receiver: its G sender into ours is the
        // baseline for our G sender into the same receiver.
        Run ybase = oursVsPeer(
            {"sb", "-q", "big.bin"}, peer,
            [&](PORT* p) {
                return NEWYMODEMRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr, {kOptYmodemG, 0});
            },
            1);
        row("sb -> ours receive (YMODEM-G, baseline)", big, ybase, 0);
        {
            // Our G sender has no lrzsz receiver: ours against ours, the sender
            // in sb's place (pty as its terminal, the pipe for its output).
            PtyLink link;
            double t0 = now();
            int rx = 0;
            std::thread t([&] {
                auto port = openStreamPort(link.pipeR, link.master, false);
                rx = NEWYMODEMRECEIVEWITHOPTIONS(port.get(), ".", nullptr, nullptr,
                                                 {kOptYmodemG, 0});
            });
            int tx;
            {
                auto port = openStreamPort(link.slave, link.pipeW, false);
                tx = NEWYMODEMSENDWITHOPTIONS(port.get(), mineBig.c_str(), nullptr, nullptr,
                                              {kOptYmodemG, 0});
            }
            t.join();
            row("ours send -> ours receive (YMODEM-G)", big, {now() - t0, tx == 1 && rx == 1},
                ybase.seconds);
        }
    }

    const size_t small = quick ? 32u << 10 : 128u << 10;
    if (runs("throttled")) {
        std::printf("\nRelay throttled to 11,520 bytes/s, %zu KB\n", small >> 10);
        test::writeFile(peer + "/text.txt", test::textBytes(small));
        test::writeFile(peer + "/rand.bin", test::randomBytes(small, 2));
        test::writeFile(mine + "/text.txt", test::textBytes(small));
        test::writeFile(mine + "/rand.bin", test::randomBytes(small, 2));
        const int repeats = quick ? 3 : 5;
        for (const char* name : {"text.txt", "rand.bin"}) {
            std::string path = mine + "/" + name;
            std::string label = std::string(" (") + name + ")";
            effRow(
                ("lrzsz sz -> rz" + label).c_str(), small, series(repeats, [&] {
                    return throttledPeersOnce({"sz", "-q", name}, peer, {"rz", "-q", "-y"}, back);
                }));
            effRow(("ours send -> rz" + label).c_str(), small, series(repeats, [&] {
                       return throttledOnce(
                           {"rz", "-q", "-y"}, back,
                           [&](PORT* p) {
                               return NEWZMODEMSENDWITHOPTIONS(p, path.c_str(), nullptr, nullptr,
                                                               {0});
                           },
                           1, true);
                   }));
            effRow(("sz -> ours receive" + label).c_str(), small, series(repeats, [&] {
                       return throttledOnce(
                           {"sz", "-q", name}, peer,
                           [&](PORT* p) {
                               return NEWZMODEMRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr, {0});
                           },
                           1, false);
                   }));
        }
    }

    if (runs("rtt")) {
        std::printf("\nLong round trip: 2,000,000 bytes/s and 50 ms each way, %zu MB, "
                    "all pairings at once\n",
                    big >> 20);
        test::writeFile(dir.path() + "/rtt.bin", test::randomBytes(big, 4));
        roundTrips(big, dir.path() + "/rtt.bin", dir.path());
    }

    if (runs("overhead")) {
        // A one-byte file over the relay left unthrottled: what a session costs
        // beyond its data (start-up, every answer's turn-around, the end), where
        // a wait that sleeps instead of waking on input would show.
        std::printf("\nOne-byte file over an unthrottled relay (session overhead)\n");
        test::writeFile(peer + "/one.bin", {'x'});
        test::writeFile(mine + "/one.bin", {'x'});
        std::string one = mine + "/one.bin";
        auto latencyRow = [](const char* what, const Series& s) {
            std::printf("  %-32s %6.1f ms (best %5.1f ms)%s\n", what, s.median.seconds * 1e3,
                        s.best.seconds * 1e3, s.median.ok ? "" : "  FAILED");
        };
        const int tries = quick ? 5 : 11;
        latencyRow("lrzsz sz -> rz", series(tries, [&] {
                       return throttledPeersOnce({"sz", "-q", "one.bin"}, peer, {"rz", "-q", "-y"},
                                                 back, 0);
                   }));
        latencyRow("ours send -> rz", series(tries, [&] {
                       return throttledOnce(
                           {"rz", "-q", "-y"}, back,
                           [&](PORT* p) {
                               return NEWZMODEMSENDWITHOPTIONS(p, one.c_str(), nullptr, nullptr,
                                                               {0});
                           },
                           1, true, 0);
                   }));
        latencyRow("sz -> ours receive", series(tries, [&] {
                       return throttledOnce(
                           {"sz", "-q", "one.bin"}, peer,
                           [&](PORT* p) {
                               return NEWZMODEMRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr, {0});
                           },
                           1, false, 0);
                   }));
    }
    return 0;
}
