// Our Kermit against the Debian peers on a pty pair, both directions: the
// full-featured one (long packets, sliding windows) and the small one (long
// packets, no windows), then damage and silence on the line.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "comm/kermit/kermit.h"
#include "comm/kit/port_open.h"
#include "kermit_harness.h"
#include "kermit_run.h"

namespace mvx::kermit::test {
namespace {

bool have(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct Peer {
    const char* what;
    const char* program;
    std::vector<std::string> sendArgs; // followed by the files
    std::vector<std::string> receiveArgs;
};

// Test names show the peer, not its bytes.
void PrintTo(const Peer& p, std::ostream* os) {
    *os << p.what;
}

// No init file, quiet, binary, names as they are.
const Peer kCKermit{"C-Kermit",
                    "kermit",
                    {"kermit", "-Y", "-q", "-i", "-P", "-s"},
                    {"kermit", "-Y", "-q", "-i", "-P", "-r"}};
const Peer kGKermit{"G-Kermit",
                    "gkermit",
                    {"gkermit", "-q", "-i", "-P", "-s"},
                    {"gkermit", "-q", "-i", "-P", "-r"}};

KermitSettings settings() {
    KermitSettings s;
    s.timeoutMs = 3000;
    s.retries = 5;
    return s;
}

const std::vector<std::pair<std::string, std::string>>& testFiles() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.bin", ""},
        {"one.bin", "\xff"},
        {"random.bin", randomBytes(100 * 1024, 31)},
        {"big.bin", randomBytes(1024 * 1024, 32)},
        {"text.txt", textBytes(80 * 1024, 33)},
    };
    return files;
}

std::vector<std::string> names() {
    std::vector<std::string> n;
    for (const auto& f : testFiles()) n.push_back(f.first);
    return n;
}

class KermitInterop : public ::testing::TestWithParam<Peer> {
protected:
    void SetUp() override {
        if (!have(GetParam().program)) GTEST_SKIP() << GetParam().program << " not installed";
    }
};

TEST_P(KermitInterop, PeerSendsUsABatch) {
    const Peer& peer = GetParam();
    TempDir dir;
    std::string src = dir.sub("peer");
    for (const auto& [n, d] : testFiles()) writeFile(src + "/" + n, d);
    std::vector<std::string> argv = peer.sendArgs;
    for (const std::string& n : names()) argv.push_back(n);
    PtyPeer p(argv, src);
    PortPtr port = openStreamPort(p.master(), p.master(), false);
    SideLog r = runReceive(port.get(), settings());
    EXPECT_EQ(r.result, 5) << r.all();
    EXPECT_EQ(r.prematureComplete, 0);
    for (const auto& [n, d] : testFiles()) EXPECT_EQ(readFile(n), d) << peer.what << " " << n;
    // The peer announces lengths: the progress window sees every non-empty file complete.
    EXPECT_EQ(r.complete(),
              (std::vector<std::string>{"one.bin", "random.bin", "big.bin", "text.txt"}));
    EXPECT_EQ(p.wait(5000), 0);
}

TEST_P(KermitInterop, ReceivedFilesNeverReplaceTheUsersFiles) {
    const Peer& peer = GetParam();
    TempDir dir;
    std::string src = dir.sub("peer");
    dir.sub("peer/sub");
    const std::string one = randomBytes(20000, 1), two = randomBytes(30000, 2);
    writeFile(src + "/normal.bin", one);
    writeFile(src + "/link.bin", two);
    writeFile(src + "/escape.txt", "first\n");
    writeFile(src + "/sub/escape.txt", "second\n");
    // What the user has: a file and a link under names that arrive.
    writeFile("normal.bin", "USERDATA\n");
    writeFile("target", "linked\n");
    ASSERT_EQ(::symlink("target", "link.bin"), 0);
    std::vector<std::string> argv = peer.sendArgs;
    for (const char* n : {"normal.bin", "link.bin", "escape.txt", "sub/escape.txt"})
        argv.push_back(n);
    PtyPeer p(argv, src);
    PortPtr port = openStreamPort(p.master(), p.master(), false);
    SideLog r = runReceive(port.get(), settings());
    EXPECT_EQ(r.result, 4) << r.all();
    EXPECT_EQ(r.prematureComplete, 0);
    EXPECT_EQ(readFile("normal.bin"), "USERDATA\n");
    EXPECT_EQ(readFile("normal.1.bin"), one);
    EXPECT_TRUE(std::filesystem::is_symlink("link.bin"));
    EXPECT_EQ(readFile("target"), "linked\n");
    EXPECT_EQ(readFile("link.1.bin"), two);
    EXPECT_EQ(readFile("escape.txt"), "first\n");
    EXPECT_EQ(readFile("escape.1.txt"), "second\n");
    for (const char* stored : {"normal.1.bin", "link.1.bin", "escape.1.txt"})
        EXPECT_TRUE(r.said("storing this one as " + std::string(stored))) << r.all();
    EXPECT_EQ(p.wait(5000), 0);
}

TEST_P(KermitInterop, WeSendThePeerABatch) {
    const Peer& peer = GetParam();
    TempDir dir;
    std::string src = dir.sub("ours");
    std::string dst = dir.sub("peer");
    std::vector<std::string> paths;
    for (const auto& [n, d] : testFiles()) {
        writeFile(src + "/" + n, d);
        paths.push_back(src + "/" + n);
    }
    PtyPeer p(peer.receiveArgs, dst);
    PortPtr port = openStreamPort(p.master(), p.master(), false);
    SideLog s = runSend(port.get(), paths, settings());
    EXPECT_EQ(s.result, 5) << s.all();
    EXPECT_EQ(p.wait(5000), 0);
    for (const auto& [n, d] : testFiles())
        EXPECT_EQ(readFile(dst + "/" + n), d) << peer.what << " " << n;
}

TEST_P(KermitInterop, EveryByteValueCrossesBothWaysUnprefixed) {
    // Bare control characters in our data: the peer must take them.
    const Peer& peer = GetParam();
    TempDir dir;
    std::string src = dir.sub("ours");
    std::string dst = dir.sub("peer");
    std::string all;
    for (int r = 0; r < 40; ++r)
        for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    writeFile(src + "/bytes.bin", all);
    PtyPeer p(peer.receiveArgs, dst);
    PortPtr port = openStreamPort(p.master(), p.master(), false);
    KermitSettings s = settings();
    s.repeatCounts = false;
    SideLog log = runSend(port.get(), {src + "/bytes.bin"}, s);
    EXPECT_EQ(log.result, 1) << log.all();
    EXPECT_EQ(p.wait(5000), 0);
    EXPECT_EQ(readFile(dst + "/bytes.bin"), all);
}

TEST_P(KermitInterop, TextModeArrivesWithLocalLineEnds) {
    // Without -i the peer sends text in its canonical form (CR LF lines,
    // type A in the attributes); the stored file has the local LF again.
    const Peer& peer = GetParam();
    TempDir dir;
    std::string src = dir.sub("peer");
    const std::string text = textBytes(30 * 1024, 77) + "\n";
    writeFile(src + "/lines.txt", text);
    std::vector<std::string> argv;
    for (const std::string& a : peer.sendArgs)
        if (a != "-i") argv.push_back(a);
    if (std::string(peer.program) == "gkermit") argv.insert(argv.end() - 1, "-T");
    argv.push_back("lines.txt");
    PtyPeer p(argv, src);
    PortPtr port = openStreamPort(p.master(), p.master(), false);
    SideLog r = runReceive(port.get(), settings());
    EXPECT_EQ(r.result, 1) << r.all();
    EXPECT_EQ(readFile("lines.txt"), text);
    EXPECT_EQ(p.wait(5000), 0);
}

TEST_P(KermitInterop, ParityLineTakesEightBitPrefixingBothWays) {
    // The peer generates even parity on its side: only 7 bits carry data,
    // so both ends prefix the eighth bit.
    const Peer& peer = GetParam();
    TempDir dir;
    std::string ours = dir.sub("ours"), peerDir = dir.sub("peer");
    const std::string data = randomBytes(40 * 1024, 88);
    writeFile(ours + "/up.bin", data);
    writeFile(peerDir + "/down.bin", data);
    KermitSettings s = settings();
    s.eightBitLine = false;
    {
        std::vector<std::string> argv = peer.receiveArgs;
        argv.insert(argv.end() - 1, {"-p", "e"});
        PtyPeer p(argv, peerDir);
        PortPtr port = openStreamPort(p.master(), p.master(), false);
        SideLog log = runSend(port.get(), {ours + "/up.bin"}, s);
        EXPECT_EQ(log.result, 1) << log.all();
        EXPECT_EQ(p.wait(5000), 0);
        EXPECT_EQ(readFile(peerDir + "/up.bin"), data);
    }
    {
        std::vector<std::string> argv = peer.sendArgs;
        argv.insert(argv.end() - 1, {"-p", "e"});
        argv.push_back("down.bin");
        PtyPeer p(argv, peerDir);
        PortPtr port = openStreamPort(p.master(), p.master(), false);
        SideLog log = runReceive(port.get(), s);
        EXPECT_EQ(log.result, 1) << log.all();
        EXPECT_EQ(readFile("down.bin"), data);
        EXPECT_EQ(p.wait(5000), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, KermitInterop, ::testing::Values(kCKermit, kGKermit),
                         [](const auto& info) { return std::string(info.param.program); });

TEST(KermitInteropFaults, DamagedLineEndsInIdenticalFilesOrAReportedFailure) {
    if (!have("kermit")) GTEST_SKIP();
    const std::string data = randomBytes(300 * 1024, 41);
    for (int direction = 0; direction < 2; ++direction) {
        TempDir dir;
        std::string src = dir.sub("ours");
        std::string peerDir = dir.sub("peer");
        writeFile((direction == 0 ? peerDir : src) + "/noisy.bin", data);
        std::vector<std::string> argv = direction == 0 ? kCKermit.sendArgs : kCKermit.receiveArgs;
        if (direction == 0) argv.push_back("noisy.bin");
        PtyPeer p(argv, peerDir);
        RelayFaults f;
        f.flip = 1e-5;
        f.drop = 1e-5;
        f.dup = 1e-5;
        f.seed = 50 + static_cast<uint32_t>(direction);
        if (const char* t = getenv("MVX_KERMIT_TRACE")) f.trace = t; // to study a failure
        RelayedLine line(p.master(), f);
        KermitSettings s = settings();
        s.timeoutMs = 800;
        s.retries = 10;
        s.streaming = false; // a line that damages bytes is no line to stream on
        SideLog log = direction == 0 ? runReceive(line.port(), s)
                                     : runSend(line.port(), {src + "/noisy.bin"}, s);
        p.wait(8000);
        std::string got = direction == 0 ? "noisy.bin" : peerDir + "/noisy.bin";
        EXPECT_EQ(log.prematureComplete, 0);
        if (log.result == 1) {
            EXPECT_EQ(readFile(got), data) << direction;
        } else {
            ADD_FAILURE() << "light damage should be repaired: " << log.all();
            if (direction == 0) {
                EXPECT_FALSE(exists(got));
            }
        }
        EXPECT_GT(line.relay().damaged(), 0);
    }
}

// A line that damages both directions (bit flips, lost and doubled bytes,
// bursts of noise), seeded: every file arrives whole, both ways, with both
// peers, and no lost packet or answer holds the transfer up for long.
struct NoiseCase {
    const Peer* peer;
    bool weSend;
    uint32_t seed;
};

void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.peer->what << (c.weSend ? " receives" : " sends") << " seed " << c.seed;
}

class KermitNoise : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(KermitNoise, FilesArriveWholeInTime) {
    const NoiseCase& c = GetParam();
    if (!have(c.peer->program)) GTEST_SKIP() << c.peer->program << " not installed";
    const char* kb = std::getenv("MVX_NOISE_KB"); // a longer run by hand
    const std::string data = randomBytes((kb ? std::atoi(kb) : 48) * 1024, c.seed);
    TempDir dir;
    std::string ours = dir.sub("ours"), peerDir = dir.sub("peer");
    writeFile((c.weSend ? ours : peerDir) + "/noisy.bin", data);
    std::vector<std::string> argv = c.weSend ? c.peer->receiveArgs : c.peer->sendArgs;
    if (!c.weSend) argv.push_back("noisy.bin");
    PtyPeer p(argv, peerDir);
    RelayFaults f;
    f.flip = 1e-4;
    f.drop = 1e-5;
    f.dup = 1e-5;
    f.burst = 2e-6;
    f.seed = c.seed;
    if (const char* t = getenv("MVX_KERMIT_TRACE")) f.trace = t; // to study a failure
    RelayedLine line(p.master(), f);
    // The engines' own time-outs: the peer's request, within bounds. A peer
    // that sends packets as long as we take would have its own tries of one
    // 9 KB packet run out now and then at this rate of damage (each copy
    // arrives whole less than half the time): we take 4 KB from it here.
    KermitSettings s;
    s.streaming = false; // a line that damages bytes is no line to stream on
    if (!c.weSend) s.maxPacket = 4096;
    auto start = std::chrono::steady_clock::now();
    SideLog log =
        c.weSend ? runSend(line.port(), {ours + "/noisy.bin"}, s) : runReceive(line.port(), s);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(p.wait(20000, false), 0);
    EXPECT_EQ(log.result, 1) << log.all();
    EXPECT_TRUE(readFile(c.weSend ? peerDir + "/noisy.bin" : "noisy.bin") == data);
    EXPECT_EQ(log.prematureComplete, 0);
    EXPECT_GT(line.relay().damaged(), 0);
    // Each loss is repaired within about one time-out (at most 10 s): the
    // line is never quiet much longer, with both sides waiting.
    const double quiet = std::chrono::duration<double>(line.relay().longestQuiet()).count();
    EXPECT_LT(quiet, 11.0);
    std::printf("%s: %.1f s, %ld damaged bytes, %d errors, quiet for %.1f s at most\n",
                c.peer->what, took, line.relay().damaged(),
                log.reports.empty() ? 0 : log.reports.back().errorCount, quiet);
}

std::vector<NoiseCase> noiseCases() {
    std::vector<NoiseCase> cases;
    int seeds = std::getenv("MVX_NOISE_SEEDS") ? std::atoi(std::getenv("MVX_NOISE_SEEDS")) : 1;
    for (const Peer* peer : {&kCKermit, &kGKermit})
        for (bool weSend : {true, false})
            for (int i = 0; i < seeds; ++i)
                cases.push_back({peer, weSend, static_cast<uint32_t>(70 + i)});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Seeded, KermitNoise, ::testing::ValuesIn(noiseCases()),
                         [](const auto& info) {
                             return std::string(info.param.peer->program) +
                                    (info.param.weSend ? "_receives_" : "_sends_") +
                                    std::to_string(info.param.seed);
                         });

TEST(KermitInteropFaults, SilentLineEndsWithinItsTimeOuts) {
    if (!have("kermit")) GTEST_SKIP();
    TempDir dir;
    std::string peerDir = dir.sub("peer");
    writeFile(peerDir + "/f.bin", "data");
    std::vector<std::string> argv = kCKermit.sendArgs;
    argv.push_back("f.bin");
    PtyPeer p(argv, peerDir);
    RelayFaults silent;
    silent.silent = true;
    RelayedLine line(p.master(), silent);
    KermitSettings s = settings();
    s.timeoutMs = 300;
    s.retries = 3;
    auto start = std::chrono::steady_clock::now();
    SideLog log = runReceive(line.port(), s);
    EXPECT_EQ(log.result, kXferTimeout) << log.all();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(exists("f.bin"));
}

} // namespace
} // namespace mvx::kermit::test
