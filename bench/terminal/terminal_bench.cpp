// How fast the terminal window takes a flood from the line, against xterm
// on the same bytes, and how soon a key typed during the flood reaches the
// line. Runs under an X display (scripts/bench.sh starts a virtual one):
//
//   morvalix-bench-terminal [--mb N] [--no-xterm] [--rounds N]
//
// A loopback server sends N MB (40 by default) of ANSI art and then N MB of
// plain text as fast as the socket takes them, to
//   (a) morvalix, the program itself with its frame and terminal shown, on
//       a tcp: line (COM2 mapped by morvalix.ports in a scratch folder); a
//       stream counts as taken when the terminal has taken its last byte;
//   (b) xterm running `socat -u TCP:... STDOUT`, once per stream; a stream
//       counts as taken when socat, having written its last byte to the
//       terminal, exits.
// While (a) runs, keys are typed with xdotool every 100 ms; the server
// notes when each reaches it (the time includes starting xdotool, which the
// figure for keys typed before the flood shows alone).

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bbs_streams.h"
#include "shell/app/port_reader.h"
#include "shell/app/shell.h"
#include "shell/frame/period_look.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A listening socket on 127.0.0.1 and an ephemeral port.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::perror("listen");
            std::exit(1);
        }
        port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    int accept() const { return ::accept(fd, nullptr, nullptr); }
};

bool sendAll(int fd, const std::vector<uint8_t>& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

bool onPath(const char* program) {
    const std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

struct Latency {
    std::vector<double> ms;
    std::string summary() const {
        if (ms.empty()) return "no keys";
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        char buf[128];
        std::snprintf(buf, sizeof buf, "%zu keys: median %.1f ms, 95%% %.1f ms, max %.1f ms",
                      s.size(), s[s.size() / 2], s[std::min(s.size() - 1, s.size() * 95 / 100)],
                      s.back());
        return buf;
    }
};

struct Result {
    double ansiSeconds = 0, textSeconds = 0;
    int frames = 0; // window images painted during the flood
    Latency idleKeys, floodKeys;
};

// Keys typed with xdotool and noted when they reach the server: the
// letters a-z in turn, so each arrival names its key.
class KeyProbe {
public:
    bool usable = onPath("xdotool");

    void type(bool duringFlood) {
        if (!usable) return;
        std::lock_guard<std::mutex> lock(mutex_);
        const char c = static_cast<char>('a' + next_++ % 26);
        sent_[static_cast<size_t>(c - 'a')] = {Clock::now(), duringFlood};
        const pid_t pid = spawn({"xdotool", "key", std::string(1, c)});
        if (pid > 0) children_.push_back(pid);
    }
    void arrived(uint8_t c, Result& r) {
        if (c < 'a' || c > 'z') return;
        std::lock_guard<std::mutex> lock(mutex_);
        Sent& s = sent_[static_cast<size_t>(c - 'a')];
        if (s.at == Clock::time_point{}) return;
        (s.flood ? r.floodKeys : r.idleKeys).ms.push_back(ms(Clock::now() - s.at));
        s.at = {};
    }
    void reap() {
        for (pid_t p : children_) ::waitpid(p, nullptr, 0);
        children_.clear();
    }

private:
    struct Sent {
        Clock::time_point at{};
        bool flood = false;
    };
    std::mutex mutex_;
    Sent sent_[26];
    int next_ = 0;
    std::vector<pid_t> children_;
};

Result runOurs(int argc, char** argv, const std::vector<uint8_t>& art,
               const std::vector<uint8_t>& text) {
    Result result;
    QApplication app(argc, argv);
    mvx::applyPeriodLook(app);
    QTemporaryDir scratch;
    // The user's own settings (a chosen scale) stay out of the figures.
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, scratch.path());
    Listener server;
    {
        std::ofstream ports(scratch.path().toStdString() + "/morvalix.ports");
        ports << "COM2=tcp:127.0.0.1:" << server.port << "\n";
    }
    if (::chdir(scratch.path().toLocal8Bit().constData()) != 0) std::exit(1);

    mvx::ShellState state;
    mvx::Shell shell(state);
    if (shell.start()) {
        std::fprintf(stderr, "morvalix did not start\n");
        std::exit(1);
    }
    shell.frame()->showNormal();
    shell.frame()->resize(1024, 768);
    shell.frame()->activateWindow();

    const int peer = server.accept();
    KeyProbe keys;
    std::atomic<bool> go{false}, done{false};
    Clock::time_point start;
    std::thread sender([&] {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        start = Clock::now();
        sendAll(peer, art);
        sendAll(peer, text);
    });
    std::thread listener([&] {
        uint8_t buf[256];
        for (;;) {
            const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) keys.arrived(buf[i], result);
        }
    });

    // A few keys with the line quiet, then the flood with keys every 100 ms.
    int idleKeys = 0;
    QTimer idle;
    QObject::connect(&idle, &QTimer::timeout, [&] {
        if (idleKeys++ < 5) {
            keys.type(false);
            return;
        }
        idle.stop();
        go = true;
    });
    QTimer typing;
    QObject::connect(&typing, &QTimer::timeout, [&] { keys.type(true); });
    Clock::time_point artTaken;
    int framesBefore = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 taken = shell.reader()->bytesTaken();
        if (!go) return;
        if (!typing.isActive()) {
            typing.start(100);
            framesBefore = shell.terminal()->framesPainted();
        }
        if (artTaken == Clock::time_point{} && taken >= static_cast<qint64>(art.size())) {
            artTaken = Clock::now();
            result.ansiSeconds = std::chrono::duration<double>(artTaken - start).count();
        }
        if (taken >= static_cast<qint64>(art.size() + text.size())) {
            result.textSeconds = secondsSince(artTaken);
            result.frames = shell.terminal()->framesPainted() - framesBefore;
            watch.stop();
            typing.stop();
            // Keys still on their way get a moment to arrive.
            QTimer::singleShot(300, [&] {
                done = true;
                shell.frame()->close();
                QCoreApplication::exit(0);
            });
        }
    });
    QTimer::singleShot(1500, [&] { idle.start(150); });
    watch.start(1);
    QCoreApplication::exec();
    ::shutdown(peer, SHUT_RDWR);
    sender.join();
    listener.join();
    ::close(peer);
    keys.reap();
    shell.shutDown();
    return result;
}

// xterm on one stream: seconds from the first byte sent to socat's exit.
double runXterm(const std::vector<uint8_t>& data) {
    Listener server;
    QTemporaryDir scratch;
    const std::string doneFile = scratch.path().toStdString() + "/done";
    const std::string script =
        "socat -u TCP:127.0.0.1:" + std::to_string(server.port) + " STDOUT; touch " + doneFile;
    // The C locale: bytes 128-255 are characters, as on the BBS's screen.
    setenv("LC_ALL", "C", 1);
    const pid_t xterm = spawn({"xterm", "-geometry", "80x24", "-e", "sh", "-c", script});
    if (xterm < 0) return -1;
    const int peer = server.accept();
    const auto start = Clock::now();
    sendAll(peer, data);
    ::close(peer);
    struct stat st {};
    while (::stat(doneFile.c_str(), &st) != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds = secondsSince(start);
    ::kill(xterm, SIGTERM);
    ::waitpid(xterm, nullptr, 0);
    unsetenv("LC_ALL");
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    size_t mb = 40;
    int rounds = 1;
    bool xterm = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mb" && i + 1 < argc) {
            mb = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--no-xterm") {
            xterm = false;
        } else {
            std::fprintf(stderr, "usage: %s [--mb N] [--rounds N] [--no-xterm]\n", argv[0]);
            return 2;
        }
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "%s needs an X display (scripts/bench.sh starts one)\n", argv[0]);
        return 2;
    }
    if (xterm && !(onPath("xterm") && onPath("socat"))) {
        std::fprintf(stderr, "xterm or socat is missing: comparing nothing\n");
        xterm = false;
    }
    std::mt19937 rng(437);
    const std::vector<uint8_t> art = mvx::bench::ansiArtFiles(mb << 20, rng);
    const std::vector<uint8_t> text = mvx::bench::plainText(mb << 20, rng);
    const double artMb = art.size() / 1e6, textMb = text.size() / 1e6;
    std::printf("streams: %.1f MB of ANSI art, %.1f MB of plain text\n", artMb, textMb);
    for (int round = 1; round <= rounds; ++round) {
        const Result ours = runOurs(argc, argv, art, text);
        std::printf("round %d\n", round);
        std::printf("  morvalix  ANSI art %7.1f MB/s   plain text %7.1f MB/s\n",
                    artMb / ours.ansiSeconds, textMb / ours.textSeconds);
        if (xterm) {
            const double a = runXterm(art), t = runXterm(text);
            std::printf("  xterm     ANSI art %7.1f MB/s   plain text %7.1f MB/s\n", artMb / a,
                        textMb / t);
            std::printf("  ratio     ANSI art %7.1fx       plain text %7.1fx\n",
                        (artMb / ours.ansiSeconds) / (artMb / a),
                        (textMb / ours.textSeconds) / (textMb / t));
        }
        const double flood = ours.ansiSeconds + ours.textSeconds;
        std::printf("  morvalix painted %d frames in the %.2f s of the flood (%.0f a second)\n",
                    ours.frames, flood, ours.frames / flood);
        std::printf("  keys to the line, line quiet:  %s\n", ours.idleKeys.summary().c_str());
        std::printf("  keys to the line, during flood: %s\n", ours.floodKeys.summary().c_str());
    }
    return 0;
}
