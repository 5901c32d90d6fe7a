// How long the program takes from its start to a shown frame, against
// xterm on the same display. Runs under an X display (scripts/bench.sh
// starts a virtual one):
//
//   morvalix-bench-startup [--runs N] [--program PATH] [--no-xterm]
//
// Each run starts the program in a scratch folder of its own (its
// morvalix.ports puts COM2 on the virtual modem, its settings and temporary
// files go to the scratch folder too) and watches the display from outside
// as a window manager would:
//   mapped   the frame window is mapped;
//   exposed  the server asks the program to paint it;
//   painted  the program has drawn it: the bench gives the new window a
//            background colour that nothing of ours uses, which the server
//            paints when the window is mapped, and samples the window until
//            the program's drawing has covered every sample.
// Times are from the fork of the program; the figures are the median and
// the fastest of the runs (the first run, with cold caches, is shown apart).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "morvalix_version.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A colour that neither the program nor xterm paints.
constexpr unsigned long kMarker = 0xFF00FF;

struct Times {
    double mapped = -1, exposed = -1, painted = -1; // ms
};

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/morvalix-bench-startup-XXXXXX";
        if (::mkdtemp(pattern)) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Whether every sample of the window's picture is painted over the marker.
bool painted(Display* d, Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
    for (int iy = 1; iy <= 4; ++iy) {
        for (int ix = 1; ix <= 4; ++ix) {
            XImage* im =
                XGetImage(d, w, a.width * ix / 5, a.height * iy / 5, 1, 1, AllPlanes, ZPixmap);
            if (!im) return false;
            const unsigned long p = XGetPixel(im, 0, 0) & 0xFFFFFF;
            XDestroyImage(im);
            if (p == kMarker) return false;
        }
    }
    return true;
}

// Starts argv in dir and times its first top-level window; the program is
// ended afterwards.
std::optional<Times> timeOneStart(Display* d, const std::vector<std::string>& argv,
                                  const std::string& dir, bool marked) {
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, True);

    const Clock::time_point t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        ::setenv("TMPDIR", dir.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }

    Times t;
    std::vector<Window> created;
    Window frame = 0;
    const int fd = ConnectionNumber(d);
    while (msSince(t0) < 20000 && t.painted < 0) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == CreateNotify) {
                // A top-level window or one inside it (a peer may paint in
                // a child window that covers its top-level one).
                const Window w = e.xcreatewindow.window;
                XSelectInput(d, w, ExposureMask | SubstructureNotifyMask);
                if (e.xcreatewindow.parent != root) continue;
                created.push_back(w);
                if (!marked) continue;
                // Before it is mapped: the marker shows until the program
                // paints over it.
                XSetWindowBackground(d, w, kMarker);
            } else if (e.type == MapNotify && !frame &&
                       std::find(created.begin(), created.end(), e.xmap.window) != created.end()) {
                frame = e.xmap.window;
                t.mapped = msSince(t0);
                XClearArea(d, frame, 0, 0, 0, 0, False);
            } else if (e.type == Expose && frame && t.exposed < 0) {
                t.exposed = msSince(t0);
            }
        }
        if (frame && t.exposed >= 0 && (!marked || painted(d, frame))) {
            t.painted = marked ? msSince(t0) : t.exposed;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, frame ? 1 : 5);
    }
    XSelectInput(d, root, NoEventMask);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    XSync(d, True);
    if (t.painted < 0) return std::nullopt;
    return t;
}

struct Summary {
    double first, median, fastest;
};

Summary summarize(std::vector<double> v) {
    Summary s{v.front(), 0, 0};
    std::vector<double> warm(v.begin() + (v.size() > 1 ? 1 : 0), v.end());
    std::sort(warm.begin(), warm.end());
    s.median = warm[warm.size() / 2];
    s.fastest = warm.front();
    return s;
}

// ours: the program, started on its virtual modem and timed to its painted
// frame; else a peer that paints through its windows' own background,
// timed to its exposed window.
bool runSeries(Display* d, const char* name, const std::vector<std::string>& argv, int runs,
               bool ours) {
    std::vector<double> mapped, exposed, painted;
    for (int i = 0; i < runs; ++i) {
        ScratchFolder dir;
        if (ours) std::ofstream(dir.path() + "/morvalix.ports") << "COM2=modem\n";
        const auto t = timeOneStart(d, argv, dir.path(), ours);
        if (!t) {
            std::fprintf(stderr, "%s: no %s window within 20 s (run %d)\n", name,
                         ours ? "painted" : "exposed", i + 1);
            return false;
        }
        mapped.push_back(t->mapped);
        exposed.push_back(t->exposed);
        painted.push_back(t->painted);
    }
    std::printf("%-10s %8s %8s %8s   (ms from start; %d runs)\n", name, "first", "median",
                "fastest", runs);
    std::vector<std::pair<const char*, std::vector<double>>> rows = {{"mapped", mapped},
                                                                     {"exposed", exposed}};
    if (ours) rows.emplace_back("painted", painted);
    for (const auto& [label, v] : rows) {
        const Summary s = summarize(v);
        std::printf("  %-8s %8.1f %8.1f %8.1f\n", label, s.first, s.median, s.fastest);
    }
    std::fflush(stdout);
    return true;
}

std::string onPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= rest.size();) {
        size_t end = rest.find(':', start);
        if (end == std::string::npos) end = rest.size();
        const std::string candidate = rest.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    int runs = 10;
    std::string program = std::string(MORVALIX_BIN_DIR) + "/morvalix";
    bool xterm = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (a == "--no-xterm") {
            xterm = false;
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--program PATH] [--no-xterm]\n", argv[0]);
            return 2;
        }
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "morvalix-bench-startup: no X display (scripts/bench.sh startup "
                             "starts a virtual one)\n");
        return 1;
    }
    std::printf("start-up to a shown frame, %s, display %s\n", mvx::versionLine("morvalix").c_str(),
                DisplayString(d));
    // The whole screen, as a window manager gives the frame, which asks to
    // be maximized (a virtual display has none).
    const std::string screen =
        std::to_string(DisplayWidth(d, 0)) + "x" + std::to_string(DisplayHeight(d, 0)) + "+0+0";
    bool ok = runSeries(d, "morvalix", {program, "-qwindowgeometry", screen}, runs, true);
    if (xterm) {
        const std::string x = onPath("xterm");
        if (x.empty())
            std::printf("xterm is not installed: no comparison\n");
        else
            // About the screen in its default 6 x 13 font.
            ok = runSeries(d, "xterm",
                           {x, "-geometry",
                            std::to_string(DisplayWidth(d, 0) / 6) + "x" +
                                std::to_string(DisplayHeight(d, 0) / 13) + "+0+0",
                            "-e", "sleep", "60"},
                           runs, false) &&
                 ok;
    }
    XCloseDisplay(d);
    return ok ? 0 : 1;
}
