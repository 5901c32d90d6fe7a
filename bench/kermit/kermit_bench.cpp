// Kermit throughput and line efficiency, run by hand:
//
//   build/bin/kermit_bench [MB unthrottled, default 16] [KB throttled, default 256]
//
// 1. An unthrottled pty pair, 16 MB of random bytes: our engine against
//    C-Kermit in both directions, and C-Kermit against itself over the same
//    kind of relay, in MB/s with the ratio.
// 2. A relay held to 115,200 bit/s 8N1 (11,520 bytes/s each way): file
//    bytes per second / 11,520 for text and random bytes, long packets and
//    sliding windows, our sender and C-Kermit's.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "comm/kermit/kermit.h"
#include "comm/kit/port_open.h"
#include "kermit_harness.h"
#include "kermit_run.h"

using namespace mvx;
using namespace mvx::kermit;
using namespace mvx::kermit::test;

namespace {

const std::vector<std::string> kPeerSend = {"kermit", "-Y", "-q", "-i", "-P", "-s"};
const std::vector<std::string> kPeerReceive = {"kermit", "-Y", "-q", "-i", "-P", "-r"};

KermitSettings benchSettings() {
    KermitSettings s;
    s.timeoutMs = 5000;
    return s;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One transfer; returns seconds, or a negative value when it failed.
double oursSend(const std::string& file, const std::string& expect, long bps) {
    TempDir dir;
    std::string peerDir = dir.sub("peer");
    PtyPeer peer(kPeerReceive, peerDir);
    RelayFaults f;
    f.bytesPerSecond = bps;
    RelayedLine line(peer.master(), f);
    auto t0 = std::chrono::steady_clock::now();
    SideLog log = runSend(line.port(), {file}, benchSettings());
    double t = seconds(std::chrono::steady_clock::now() - t0);
    peer.wait(10000);
    std::string name = std::filesystem::path(file).filename().string();
    if (log.result != 1 || readFile(peerDir + "/" + name) != expect) {
        std::fprintf(stderr, "our send failed: %s\n", log.all().c_str());
        return -1;
    }
    return t;
}

double oursReceive(const std::string& file, const std::string& expect, long bps) {
    TempDir dir;
    std::string peerDir = dir.sub("peer");
    std::string name = std::filesystem::path(file).filename().string();
    std::filesystem::copy_file(file, peerDir + "/" + name);
    std::vector<std::string> argv = kPeerSend;
    argv.push_back(name);
    PtyPeer peer(argv, peerDir);
    RelayFaults f;
    f.bytesPerSecond = bps;
    RelayedLine line(peer.master(), f);
    SideLog log = runReceive(line.port(), benchSettings());
    // From the sender's first packet: C-Kermit waits a moment before it starts.
    double t = seconds(std::chrono::steady_clock::now() - line.relay().firstByte());
    peer.wait(10000);
    if (log.result != 1 || readFile(name) != expect) {
        std::fprintf(stderr, "our receive failed: %s\n", log.all().c_str());
        return -1;
    }
    return t;
}

// C-Kermit sending to C-Kermit, each on its own pty, the relay between.
double peerToPeer(const std::string& file, const std::string& expect, long bps) {
    TempDir dir;
    std::string from = dir.sub("from"), to = dir.sub("to");
    std::string name = std::filesystem::path(file).filename().string();
    std::filesystem::copy_file(file, from + "/" + name);
    std::vector<std::string> argv = kPeerSend;
    argv.push_back(name);
    PtyPeer receiver(kPeerReceive, to);
    PtyPeer sender(argv, from);
    RelayFaults f;
    f.bytesPerSecond = bps;
    Relay relay(sender.master(), receiver.master(), f);
    int st = receiver.wait(600000, false);
    double t = seconds(std::chrono::steady_clock::now() - relay.firstByte());
    sender.wait(5000, false);
    if (st != 0 || readFile(to + "/" + name) != expect) {
        std::fprintf(stderr, "C-Kermit to C-Kermit failed (%d)\n", st);
        return -1;
    }
    return t;
}

} // namespace

int main(int argc, char** argv) {
    if (std::system("command -v kermit >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "kermit (C-Kermit) is not installed\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    const size_t kb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
    TempDir files;
    const std::string big = files.path() + "/random16.bin";
    const std::string bigData = randomBytes(mb << 20, 1);
    writeFile(big, bigData);

    std::printf("Unthrottled pty pair, %zu MB random bytes\n", mb);
    double mbytes = static_cast<double>(bigData.size()) / (1 << 20);
    double ck = peerToPeer(big, bigData, 0);
    double os = oursSend(big, bigData, 0);
    double orr = oursReceive(big, bigData, 0);
    auto rate = [&](double t) { return t > 0 ? mbytes / t : 0.0; };
    std::printf("  C-Kermit -> C-Kermit   %7.2f MB/s\n", rate(ck));
    // Ratio: our speed over C-Kermit's own.
    std::printf("  ours     -> C-Kermit   %7.2f MB/s  ratio %.2f\n", rate(os),
                ck > 0 && os > 0 ? ck / os : 0.0);
    std::printf("  C-Kermit -> ours       %7.2f MB/s  ratio %.2f\n", rate(orr),
                ck > 0 && orr > 0 ? ck / orr : 0.0);

    const long bps = 11520; // 115,200 bit/s, 10 bits a byte
    std::printf("Relay at 115200 bit/s 8N1, %zu KB, efficiency = bytes/s / 11520\n", kb);
    for (const char* kind : {"text", "random"}) {
        std::string data =
            std::string(kind) == "text" ? textBytes(kb << 10, 2) : randomBytes(kb << 10, 3);
        std::string path = files.path() + "/" + kind + ".dat";
        writeFile(path, data);
        auto eff = [&](double t) {
            return t > 0 ? 100.0 * static_cast<double>(data.size()) / t / bps : 0.0;
        };
        double ours = oursSend(path, data, bps);
        double theirs = peerToPeer(path, data, bps);
        std::printf("  %-6s  ours %5.1f%%   C-Kermit %5.1f%%\n", kind, eff(ours), eff(theirs));
    }
    return 0;
}
