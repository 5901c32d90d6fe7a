// Kermit throughput and line efficiency, run by hand:
//
//   build/bin/kermit_bench [MB unthrottled, default 16] [KB throttled, default 256]
//
// Every end is a program on a line of its own, ours the morvalix-xfer tool
// on a pty as C-Kermit is, the two joined by the same relay:
// 1. The relay unthrottled, 16 MB of random bytes: our tool against
//    C-Kermit in both directions, and C-Kermit against itself, in MB/s with
//    the ratio to C-Kermit's (best of three).
// 2. The relay held to 115,200 bit/s 8N1 (11,520 bytes/s each way): file
//    bytes per second / 11,520, for text and random bytes.
// 3. A long round trip: 2,000,000 bytes/s and 50 ms each way, 16 MB, each
//    pairing in its own relay at the same time: bytes per second /
//    2,000,000.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kermit_harness.h"

using namespace mvx::kermit::test;

namespace {

const std::vector<std::string> kPeerSend = {"kermit", "-Y", "-q", "-i", "-P", "-s"};
const std::vector<std::string> kPeerReceive = {"kermit", "-Y", "-q", "-i", "-P", "-r"};
const std::string kTool = MORVALIX_BIN_DIR "/morvalix-xfer";

std::vector<Pairing> pairings() {
    return {
        {"C-Kermit -> C-Kermit", kPeerSend, kPeerReceive, PtyPeer::Over::Pty, PtyPeer::Over::Pty,
         ""},
        {"ours -> C-Kermit",
         {kTool, "-q", "send", "kermit"},
         kPeerReceive,
         PtyPeer::Over::Pty,
         PtyPeer::Over::Pty,
         "C-Kermit -> C-Kermit"},
        {"C-Kermit -> ours",
         kPeerSend,
         {kTool, "-q", "receive", "kermit"},
         PtyPeer::Over::Pty,
         PtyPeer::Over::Pty,
         "C-Kermit -> C-Kermit"},
    };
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
    const std::string big = files.path() + "/random.bin";
    writeFile(big, randomBytes(mb << 20, 1));

    std::printf("Unthrottled relay, %zu MB random bytes\n", mb);
    std::vector<Pairing> fast = pairings();
    runPairings(fast, big, files.path(), RelayFaults{}, false, 3);
    printPairings(fast, mb << 20, 0);

    RelayFaults throttled;
    throttled.bytesPerSecond = 11520; // 115,200 bit/s, 10 bits a byte
    std::printf("Relay at 115200 bit/s 8N1, %zu KB, efficiency = bytes/s / 11520\n", kb);
    for (const char* kind : {"text", "random"}) {
        const std::string path = files.path() + "/" + kind + ".dat";
        writeFile(path,
                  std::string(kind) == "text" ? textBytes(kb << 10, 2) : randomBytes(kb << 10, 3));
        std::printf(" %s\n", kind);
        std::vector<Pairing> slow = pairings();
        runPairings(slow, path, files.path(), throttled, true);
        printPairings(slow, kb << 10, 11520);
    }

    RelayFaults far;
    far.bytesPerSecond = 2000000;
    far.latencyMs = 50;
    std::printf("Long round trip: 2,000,000 bytes/s and 50 ms each way, %zu MB, "
                "efficiency = bytes/s / 2,000,000\n",
                mb);
    std::vector<Pairing> distant = pairings();
    runPairings(distant, big, files.path(), far, true);
    printPairings(distant, mb << 20, 2e6);
    return 0;
}
