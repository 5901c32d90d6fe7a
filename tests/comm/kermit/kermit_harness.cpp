/*
 * Runs Kermit programs against each other through a relay, times them, and supplies test data and
 * directory listings. runPairings copies the file into fresh folders, has runPrograms join the two
 * programs over pseudo-terminals, compares what arrived and keeps the best time in the Pairing,
 * which printPairings then turns into rates. A time of zero or less means failure all along this
 * path. The generators depend only on size and seed, so a failing test can be repeated with the
 * same bytes.
 */
#include "kermit_harness.h"

#include "comm/kit/port_open.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

namespace mvx::kermit::test {

double runPrograms(const Program& sender, const Program& receiver, const RelayFaults& faults,
                   int timeoutMs) {
    // The receiver first, so the sender's first packet finds it listening.
    PtyPeer r(receiver.argv, receiver.dir, receiver.dir + "/.program.log", receiver.over);
    // The relay is declared after both peers and so is destroyed first, while the terminals it
    // reads and writes still exist.
    PtyPeer s(sender.argv, sender.dir, sender.dir + "/.program.log", sender.over);
    Relay relay(s.master(), r.master(), faults);
    // The waits follow one another, each with the full time-out, so a hung pair can take twice
    // timeoutMs. Timing starts at the first byte through the relay, which leaves out the start-up
    // of the programs.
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
        // The index and run number make the folder unique, so pairings that run together cannot
        // touch each other's files.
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
        // A clean exit is not enough: different content turns the run into a failure.
        if (t > 0 && readFile(to + "/" + name) != expect) t = -1;
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
        // Keeps the fastest good run; a negative value means there is none yet. Each thread writes
        // only to its own Pairing, so no lock is needed.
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
        // perSecond is what the line can carry: 12000 bytes in 100 s on a line of 240 bytes per
        // second give 120 / 240, an efficiency of 0.50. Without it the plain rate is printed.
        if (perSecond > 0)
            std::printf("  %-28s %8.2f s  efficiency %4.2f", p.what.c_str(), p.seconds,
                        rate(p) / perSecond);
        else
            std::printf("  %-28s %8.2f s  %7.2f MB/s", p.what.c_str(), p.seconds, rate(p) / 1e6);
        // The baseline is found by name; one that failed has rate 0 and is skipped, which avoids a
        // division by zero.
        for (const Pairing& b : pairings)
            if (!p.baseline.empty() && b.what == p.baseline && rate(b) > 0)
                std::printf("  x%.2f of %s", rate(p) / rate(b), b.what.c_str());
        std::printf("%s\n", p.seconds > 0 ? "" : "  FAILED");
    }
}

// Members are built in the order the class declares them, so pair_ has to be declared before
// relay_ and port_, which use its ends.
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
        // The 20 must match the number of words above.
        const char* w = words[rng() % 20];
        // A line breaks once it is longer than 60, so it can reach 69 characters: 60, a space and
        // a word of eight.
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
    // The last word may run past n and is cut, so the size is exact.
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
    // Directory order is unspecified; sorting lets tests compare whole lists.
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
