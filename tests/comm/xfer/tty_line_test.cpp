// Every protocol over a tty opened by its path, the way a user's serial
// device is opened: morvalix-xfer --line on one pty, the Debian peer on
// another, the two joined as by a null-modem cable.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "kermit_harness.h"

namespace mvx::kermit::test {
namespace {

const std::string kTool = std::string(MORVALIX_BIN_DIR) + "/morvalix-xfer";
constexpr int kWaitMs = 60000;

bool have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// How the peer sends a file (its name follows) and receives one; a
// receiver of a protocol that carries no name gets it too.
struct Way {
    const char* protocol;
    std::vector<std::string> peerSends, peerReceives;
    bool namesTheFile = true; // the line carries the name
    // lrzsz flushes its line at exit (see PtyPeer); the Kermits need a tty.
    PtyPeer::Over over = PtyPeer::Over::Socket;
};

void PrintTo(const Way& w, std::ostream* os) {
    *os << w.protocol << " with " << w.peerSends[0];
}

const Way kWays[] = {
    {"xmodem", {"sx", "-q"}, {"rx", "-q", "-c", "-y"}, false},
    {"xmodem-1k", {"sx", "-q", "-k"}, {"rx", "-q", "-c", "-y"}, false},
    {"ymodem", {"sb", "-q"}, {"rb", "-q", "-y"}},
    // lrzsz has no YMODEM-G receiver: our own tool receives on the far tty.
    {"ymodem-g", {"sb", "-q"}, {kTool, "-q", "receive", "ymodem-g"}},
    {"zmodem", {"sz", "-q"}, {"rz", "-q", "-y"}},
    {"kermit",
     {"kermit", "-Y", "-q", "-i", "-P", "-s"},
     {"kermit", "-Y", "-q", "-i", "-P", "-r"},
     true,
     PtyPeer::Over::Pty},
    {"kermit",
     {"gkermit", "-q", "-i", "-P", "-s"},
     {"gkermit", "-q", "-i", "-P", "-r"},
     true,
     PtyPeer::Over::Pty},
};

class TtyByPath : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override {
        if (::access(kTool.c_str(), X_OK) != 0) GTEST_SKIP() << "morvalix-xfer not built";
        for (const auto* argv : {&GetParam().peerSends, &GetParam().peerReceives})
            if (!have((*argv)[0])) GTEST_SKIP() << (*argv)[0] << " not installed";
    }

    // The peer on its pty, our tool on the device path; both must end well.
    void run(const std::vector<std::string>& peerArgv, const std::vector<std::string>& ours) {
        PtyPeer peer(peerArgv, peerDir, dir.path() + "/peer.log", GetParam().over);
        RelayFaults clean;
        if (const char* t = std::getenv("MVX_TTY_TRACE")) clean.trace = t; // to study a failure
        TtyLine line(peer.master(), clean);
        std::vector<std::string> argv = {kTool, "--line", line.path()};
        argv.insert(argv.end(), ours.begin(), ours.end());
        PtyPeer us(argv, ourDir, dir.path() + "/ours.log");
        EXPECT_EQ(us.wait(kWaitMs), 0) << readFile(dir.path() + "/ours.log");
        EXPECT_EQ(peer.wait(kWaitMs, false), 0) << readFile(dir.path() + "/peer.log");
    }

    TempDir dir;
    std::string peerDir = dir.sub("peer");
    std::string ourDir = dir.sub("ours");
    // A whole number of blocks: XMODEM pads the last one.
    const std::string data = randomBytes(40 * 1024, 19);
};

TEST_P(TtyByPath, PeerSendsToOurDevice) {
    const Way& w = GetParam();
    writeFile(peerDir + "/in.bin", data);
    std::vector<std::string> peer = w.peerSends;
    peer.push_back("in.bin");
    std::vector<std::string> ours = {"receive", w.protocol};
    if (!w.namesTheFile) ours.push_back("in.bin");
    run(peer, ours);
    EXPECT_EQ(readFile(ourDir + "/in.bin"), data);
}

TEST_P(TtyByPath, WeSendFromOurDevice) {
    const Way& w = GetParam();
    writeFile(ourDir + "/out.bin", data);
    std::vector<std::string> peer = w.peerReceives;
    if (!w.namesTheFile) peer.push_back("out.bin");
    run(peer, {"send", w.protocol, "out.bin"});
    EXPECT_EQ(readFile(peerDir + "/out.bin"), data);
}

INSTANTIATE_TEST_SUITE_P(Protocols, TtyByPath, ::testing::ValuesIn(kWays), [](const auto& info) {
    std::string n = std::string(info.param.protocol) + "_" + info.param.peerSends[0];
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
});

} // namespace
} // namespace mvx::kermit::test
