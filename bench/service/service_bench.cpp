// morvalix-service under load, run by hand (scripts/bench.sh service):
//
//   service_bench [--callers N] [--loops N] [--images N]
//
// Starts the service on the demo content (raw TCP on a loopback port) and
// runs callers that each log in, enter graphics mode (config.bbs arrives),
// and then, in a loop, request every area and directory list and `images`
// pictures, each through the kit's ZMODEM receiver with the client's
// options, reading the status line after each. First one caller alone,
// then N callers at once, each in a process of its own.
//
// Reported: requests answered per second, the time from a request line to
// the end of its transfer (median and 99th percentile, alone and under
// load), the slowest caller's mean wait against the lone caller's, and the
// service's memory at its peak: the proportional set size of the service
// and its call processes together (shared pages counted once over all of
// them), and their resident sizes summed for comparison. Target: no
// caller waits more than twice as long as alone, memory under 100 MB.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comm/kit/port_open.h"
#include "comm/kit/timed.h"
#include "comm/xfer/transfers.h"
#include "tests/service/service_harness.h"

namespace {

using namespace mvx;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

bool expect(PORT* port, const std::string& text, int ms = 20000) {
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        int c = readCharTimed(port, 100);
        if (c >= 0) got += static_cast<char>(c);
        if (got.size() >= text.size() &&
            got.compare(got.size() - text.size(), text.size(), text) == 0)
            return true;
        if (c == kCommGeneralError) return false;
    }
    return false;
}

const std::initializer_list<int> kOptions = {kOptZmodemResume, kOptZmodemPauseForDisk,
                                             kOptAbortOnCarrierLoss, 0};

// One caller's whole call; the wait of every request in ms on `out` as
// text lines, "F" for a failed one. Exit code 0 when all went well.
int caller(int port, const std::string& dir, int loops, const std::vector<std::string>& requests,
           int startMs, FILE* out) {
    fs::create_directories(dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(startMs));
    int fd = test::connectLoopback(port);
    if (fd < 0) return 1;
    PortPtr line = openStreamPort(fd, fd, true);
    if (!expect(line.get(), "Name: ")) return 2;
    WRITESTRINGTIMED(line.get(), "bench", '\r', 1000);
    if (!expect(line.get(), "Your choice: ")) return 3;
    WRITESTRINGTIMED(line.get(), "g", -1, 1000);
    if (!expect(line.get(), std::string("**\x18") + "B00")) return 4;
    if (NEWZMODEMRECEIVEWITHOPTIONS(line.get(), dir, nullptr, nullptr, kOptions) != 1) return 5;
    int failed = 0;
    for (int l = 0; l < loops; ++l) {
        for (const auto& r : requests) {
            auto start = Clock::now();
            WRITESTRINGTIMED(line.get(), r.c_str(), '\r', 5000);
            int got = NEWZMODEMRECEIVEWITHOPTIONS(line.get(), dir, nullptr, nullptr, kOptions);
            auto end = Clock::now();
            char status[80];
            bool statusOk = READSTRINGTIMED(line.get(), status, sizeof status, -2, 5000) == 0;
            std::error_code ec;
            fs::remove(dir + "/" + r, ec);
            if (got == 1 && statusOk) {
                std::fprintf(out, "%.3f\n", msBetween(start, end));
            } else {
                std::fprintf(out, "F\n");
                ++failed;
            }
        }
    }
    WRITECHARTIMED(line.get(), '\r', 1000);
    expect(line.get(), "Your choice: ");
    WRITESTRINGTIMED(line.get(), "q", -1, 1000);
    expect(line.get(), "Goodbye");
    return failed ? 6 : 0;
}

struct Memory {
    long pssKb = 0;
    long rssKb = 0;
    int processes = 0;
};

long field(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + name.size());
    return 0;
}

// The service and its call processes.
Memory serviceMemory(int pid) {
    Memory m;
    std::vector<int> pids = {pid};
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    for (int c; children >> c;) pids.push_back(c);
    for (int p : pids) {
        std::string base = "/proc/" + std::to_string(p);
        m.pssKb += field(base + "/smaps_rollup", "Pss:");
        m.rssKb += field(base + "/status", "VmRSS:");
        ++m.processes;
    }
    return m;
}

struct Round {
    std::vector<std::vector<double>> waits; // per caller
    int failures = 0;
    int badCallers = 0;
    double seconds = 0;
    Memory peak;
};

Round runRound(int port, int servicePid, const std::string& root, int callers, int loops,
               const std::vector<std::string>& requests) {
    Round round;
    std::vector<std::pair<pid_t, std::string>> procs;
    auto start = Clock::now();
    for (int i = 0; i < callers; ++i) {
        std::string results = root + "/results-" + std::to_string(i);
        pid_t pid = ::fork();
        if (pid == 0) {
            FILE* out = std::fopen(results.c_str(), "w");
            // Callers come in spread over one request's cycle (the status
            // line's pause is most of it): started in the same instant they
            // would keep asking in step, 50 requests at once every cycle,
            // which no group of real callers does.
            int startMs = callers > 1 ? i * 200 / callers : 0;
            int r = out ? caller(port, root + "/caller-" + std::to_string(i), loops, requests,
                                 startMs, out)
                        : 9;
            if (out) std::fclose(out);
            ::_exit(r);
        }
        procs.emplace_back(pid, results);
    }
    size_t running = procs.size();
    std::vector<bool> done(procs.size(), false);
    while (running > 0) {
        Memory m = serviceMemory(servicePid);
        if (m.pssKb > round.peak.pssKb) round.peak = m;
        for (size_t i = 0; i < procs.size(); ++i) {
            if (done[i]) continue;
            int status = 0;
            if (::waitpid(procs[i].first, &status, WNOHANG) == procs[i].first) {
                done[i] = true;
                --running;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++round.badCallers;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    round.seconds = msBetween(start, Clock::now()) / 1000.0;
    for (const auto& [pid, path] : procs) {
        std::vector<double> w;
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);) {
            if (l == "F")
                ++round.failures;
            else
                w.push_back(std::atof(l.c_str()));
        }
        round.waits.push_back(std::move(w));
    }
    return round;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

double mean(const std::vector<double>& v) {
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

} // namespace

int main(int argc, char** argv) {
    int callers = 50, loops = 2, images = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (a == "--callers")
            callers = v;
        else if (a == "--loops")
            loops = v;
        else if (a == "--images")
            images = v;
        else {
            std::fprintf(stderr, "usage: service_bench [--callers N] [--loops N] [--images N]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Received files go to memory: the bench measures the service, not the disk.
    std::string base = fs::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/mvx-service-bench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    std::string root = ::mkdtemp(buf.data());

    // The menu files of the demo (3 areas, 6 directories) and `images`
    // pictures, taking the demo's ten in turn.
    std::vector<std::string> requests = {"area.000",   "area.001",   "area.002",
                                         "dir000.000", "dir000.001", "dir000.002",
                                         "dir001.000", "dir001.001", "dir002.000"};
    const char* pictures[] = {"astronaut", "camera", "coffee", "chelsea",    "mandelbrot",
                              "seahorse",  "julia",  "fern",   "sierpinski", "panorama"};
    for (int i = 0; i < images; ++i) requests.push_back(std::string(pictures[i % 10]) + ".fif");

    test::ServiceProcess service(test::demoContent(), root,
                                 {"--raw", "--max-callers", std::to_string(callers + 4)});
    if (!service.started()) {
        std::fprintf(stderr, "service_bench: the service did not start\n");
        return 1;
    }
    std::printf("service on port %d; each caller: config.bbs, then %d loops of %zu requests "
                "(9 menu files, %d pictures)\n",
                service.port(), loops, requests.size(), images);

    Round alone = runRound(service.port(), service.pid(), root, 1, loops, requests);
    Round load = runRound(service.port(), service.pid(), root, callers, loops, requests);

    std::vector<double> aloneAll = alone.waits[0];
    std::vector<double> loadAll;
    double worstMean = 0;
    for (const auto& w : load.waits) {
        loadAll.insert(loadAll.end(), w.begin(), w.end());
        worstMean = std::max(worstMean, mean(w));
    }
    double aloneMean = mean(aloneAll);
    auto report = [&](const char* what, const Round& r, const std::vector<double>& all) {
        std::printf("%-16s %6zu requests in %6.2f s = %7.1f requests/s; wait median %6.2f ms, "
                    "p99 %6.2f ms; %d failed, %d callers failed\n",
                    what, all.size(), r.seconds, static_cast<double>(all.size()) / r.seconds,
                    percentile(all, 0.5), percentile(all, 0.99), r.failures, r.badCallers);
    };
    report("1 caller", alone, aloneAll);
    std::string label = std::to_string(callers) + " callers";
    report(label.c_str(), load, loadAll);
    double ratio = aloneMean > 0 ? worstMean / aloneMean : 0;
    double p99ratio =
        percentile(aloneAll, 0.99) > 0 ? percentile(loadAll, 0.99) / percentile(aloneAll, 0.99) : 0;
    std::printf("slowest caller's mean wait %.2f ms against %.2f ms alone: %.2fx (p99 %.2fx); "
                "target at most 2x: %s\n",
                worstMean, aloneMean, ratio, p99ratio, ratio <= 2.0 ? "met" : "NOT met");
    std::printf("service memory at its peak: %.1f MB proportional set size over %d processes "
                "(%.1f MB resident summed); target under 100 MB: %s\n",
                load.peak.pssKb / 1024.0, load.peak.processes, load.peak.rssKb / 1024.0,
                load.peak.pssKb < 100 * 1024 ? "met" : "NOT met");
    service.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    return load.failures || load.badCallers || alone.failures ? 1 : 0;
}
