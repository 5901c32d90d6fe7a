// What the other end sends right after a transfer (a service's status line,
// a BBS prompt) is the next reader's: every engine ends its session without
// taking a byte past its last frame, even when those bytes came in the same
// read as that frame. Our own engines and the outside peers (lrzsz, G-Kermit,
// C-Kermit), with the line after the session read as a service's status line
// is read: READSTRINGTIMED within 5000 ms.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "comm/kermit/kermit.h"
#include "comm/kit/timed.h"
#include "comm/xfer/transfers.h"
#include "comm/xfer/zmodem.h"
#include "comm/xfer/zmodem_frames.h"
#include "xfer_test_support.h"

namespace mvx {
namespace {

using test::PtyPeer;
using test::SocketPair;
using test::TempDir;

// The line after the session, as READSTRINGTIMED reads it (no more than
// the 80-byte buffer a status line is read into), or why not.
std::string lineAfter(PORT* port) {
    char line[80];
    int r = READSTRINGTIMED(port, line, sizeof line, -2, 5000);
    return r == 0 ? std::string(line) : "READSTRINGTIMED: " + std::to_string(r);
}

void writeAll(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// ZMODEM's end, written by hand: the sender's ZFIN with what follows it in
// the same write, so that it all arrives in one read. A sender may leave out
// its "OO".
TEST(SessionEnd, ZmodemReceiverLeavesWhatFollowsTheSendersZfin) {
    ZmodemEncoder enc;
    std::vector<uint8_t> zfin;
    enc.hexHeader(zfin, zmodem::ZFIN, ZHeader{});
    for (const std::string tail : {"OO", "O", ""}) {
        SCOPED_TRACE("after ZFIN: \"" + tail + "\"");
        TempDir dir;
        SocketPair line;
        writeAll(line.b, std::string(zfin.begin(), zfin.end()) + tail + "No such file: x.fif\r\n");
        auto port = test::portOn(line.a);
        EXPECT_EQ(NEWZMODEMRECEIVEWITHOPTIONS(
                      port.get(), ".", nullptr, nullptr,
                      {kOptZmodemResume, kOptZmodemPauseForDisk, kOptAbortOnCarrierLoss, 0}),
                  0);
        EXPECT_EQ(lineAfter(port.get()), "No such file: x.fif");
    }
}

// Carries bytes between two descriptors both ways, in bunches: what comes
// from one side is held until that side has been quiet for kQuietMs, then
// written at once. The last frames of a session and the line written right
// after them thus reach the other end in one read, as they do on a line
// that a slow reader drains now and then.
class BunchingRelay {
public:
    static constexpr int kQuietMs = 30;
    BunchingRelay(int a, int b) : thread_([this, a, b] { run(a, b); }) {}
    ~BunchingRelay() {
        stop_ = true;
        thread_.join();
    }

private:
    struct Side {
        int from = -1, to = -1;
        std::string held;
        std::chrono::steady_clock::time_point last{};
        bool open = true;
        bool shut = false;
    };
    void run(int a, int b) {
        Side sides[2];
        sides[0].from = sides[1].to = a;
        sides[0].to = sides[1].from = b;
        char buf[65536];
        while (!stop_ && (sides[0].open || sides[1].open)) {
            pollfd p[2];
            for (int i = 0; i < 2; ++i) p[i] = {sides[i].open ? sides[i].from : -1, POLLIN, 0};
            ::poll(p, 2, 5);
            auto now = std::chrono::steady_clock::now();
            for (int i = 0; i < 2; ++i) {
                Side& s = sides[i];
                if (s.open && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    ssize_t n = ::read(s.from, buf, sizeof buf);
                    if (n > 0) {
                        s.held.append(buf, static_cast<size_t>(n));
                        s.last = now;
                    } else {
                        s.open = false;
                    }
                }
                if (!s.held.empty() &&
                    (!s.open || now - s.last >= std::chrono::milliseconds(kQuietMs))) {
                    for (size_t done = 0; done < s.held.size();) {
                        ssize_t w = ::write(s.to, s.held.data() + done, s.held.size() - done);
                        if (w <= 0) break;
                        done += static_cast<size_t>(w);
                    }
                    s.held.clear();
                }
                if (!s.open && s.held.empty() && !s.shut) {
                    ::shutdown(s.to, SHUT_WR);
                    s.shut = true;
                }
            }
        }
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Our end of a line that runs through a bunching relay to the far end.
struct BunchedLine {
    explicit BunchedLine(int far) : relay(near.b, far) {}
    SocketPair near;
    BunchingRelay relay;
    int ours() const { return near.a; }
};

using Sender = std::function<int(PORT*, const char* file)>;
using Receiver = std::function<int(PORT*)>;

struct Engine {
    const char* name;
    Sender send;
    Receiver receive;
    const char* stored; // the name the receive stores item.fif under
};

const Engine kEngines[] = {
    {"ZMODEM",
     [](PORT* p, const char* f) { return NEWZMODEMSENDWITHOPTIONS(p, f, nullptr, nullptr, {0}); },
     [](PORT* p) {
         // As a remote request receives its answer.
         return NEWZMODEMRECEIVEWITHOPTIONS(
             p, ".", nullptr, nullptr,
             {kOptZmodemResume, kOptZmodemPauseForDisk, kOptAbortOnCarrierLoss, 0});
     },
     "item.fif"},
    {"YMODEM",
     [](PORT* p, const char* f) { return NEWYMODEMSENDWITHOPTIONS(p, f, nullptr, nullptr, {0}); },
     [](PORT* p) { return NEWYMODEMRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr, {0}); },
     "item.fif"},
    {"YMODEM-G",
     [](PORT* p, const char* f) { return NEWYMODEMSENDWITHOPTIONS(p, f, nullptr, nullptr, {0}); },
     [](PORT* p) {
         return NEWYMODEMRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr, {kOptYmodemG, 0});
     },
     "item.fif"},
    {"XMODEM-1K",
     [](PORT* p, const char* f) { return XMODEM1KSENDWITHOPTIONS(p, f, nullptr, nullptr, {0}); },
     [](PORT* p) { return XMODEMRECEIVEWITHOPTIONS(p, "got.bin", nullptr, nullptr, {0}); },
     "got.bin"},
    {"Kermit",
     [](PORT* p, const char* f) { return NEWKERMITSENDWITHOPTIONS(p, f, nullptr, nullptr, {0}); },
     [](PORT* p) { return NEWKERMITRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr, {0}); },
     "item.fif"},
};

// Each side writes its line the moment its session is over, and reads the
// other's: the sender's status line reaches the receiver, the receiver's
// prompt the sender, each in one read with the other's last frames.
TEST(SessionEnd, OurEnginesLeaveTheLineAfterTheirLastFrameBothWays) {
    for (const Engine& e : kEngines) {
        SCOPED_TRACE(e.name);
        TempDir dir;
        test::writeFile(dir.sub("out") + "/item.fif", test::randomBytes(3000, 7));
        const std::string file = dir.path() + "/out/item.fif";
        SocketPair far;
        BunchedLine line(far.a);
        auto received = std::async(std::launch::async, [&] {
            auto port = test::portOn(far.b);
            int r = e.receive(port.get());
            WRITESTRINGTIMED(port.get(), "Prompt after the receive", -2, 1000);
            return std::make_pair(r, lineAfter(port.get()));
        });
        auto port = test::portOn(line.ours());
        EXPECT_EQ(e.send(port.get(), file.c_str()), 1);
        WRITESTRINGTIMED(port.get(), "Sent item.fif, 3000 bytes.", -2, 1000);
        EXPECT_EQ(lineAfter(port.get()), "Prompt after the receive");
        auto [r, seen] = received.get();
        EXPECT_EQ(r, 1);
        EXPECT_EQ(seen, "Sent item.fif, 3000 bytes.");
        EXPECT_EQ(test::readBytes(e.stored), test::readBytes(file));
    }
}

// The outside programs, run by a shell that writes a line the moment they
// are done, as a service or a BBS would: on a socket (a pty would lose the
// last frames of lrzsz's programs to the flush they do on the way out),
// C-Kermit on a pty (it insists on a terminal).
struct Peer {
    const char* program;
    const char* send;    // the command that sends item.fif
    const char* receive; // the command that receives
    const Engine* ours;  // the same protocol
    PtyPeer::Over over;
};

// Test names show the peer, not its bytes.
void PrintTo(const Peer& p, std::ostream* os) {
    *os << p.program;
}

// G-Kermit ends with a line end of its own: the line after it is the first
// that is not empty.
std::string textLineAfter(PORT* port) {
    std::string line;
    for (int i = 0; i < 3 && line.empty(); ++i) line = lineAfter(port);
    return line;
}

class PeerSessionEnd : public ::testing::TestWithParam<Peer> {
protected:
    void SetUp() override {
        if (!test::haveProgram(GetParam().program))
            GTEST_SKIP() << GetParam().program << " is not installed";
        saved_ = xferLimits();
        xferLimits().startIntervalMs = 1000;
    }
    void TearDown() override { xferLimits() = saved_; }
    XferLimits saved_;
};

TEST_P(PeerSessionEnd, TheLineWrittenRightAfterItReachesUsWholeBothWays) {
    const Peer& p = GetParam();
    TempDir dir;
    const std::string peerDir = dir.sub("peer");
    const auto data = test::randomBytes(3000, 11);
    test::writeFile(peerDir + "/item.fif", data);
    {
        PtyPeer peer({"sh", "-c", std::string(p.send) + " && printf 'Sent item.fif\\r\\n'"},
                     peerDir, dir.file("peer.log"), p.over);
        BunchedLine line(peer.master());
        auto port = test::portOn(line.ours());
        EXPECT_EQ(p.ours->receive(port.get()), 1);
        EXPECT_EQ(textLineAfter(port.get()), "Sent item.fif");
        EXPECT_EQ(peer.wait(10000, false), 0);
    }
    EXPECT_EQ(test::readBytes(p.ours->stored), data);
    {
        PtyPeer peer({"sh", "-c", std::string(p.receive) + " && printf 'Your choice: \\r\\n'"},
                     dir.sub("peer-in"), dir.file("peer.log"), p.over);
        BunchedLine line(peer.master());
        auto port = test::portOn(line.ours());
        EXPECT_EQ(p.ours->send(port.get(), (peerDir + "/item.fif").c_str()), 1);
        EXPECT_EQ(textLineAfter(port.get()), "Your choice: ");
        EXPECT_EQ(peer.wait(10000, false), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerSessionEnd,
    ::testing::Values(Peer{"sz", "sz -q item.fif", "rz -q -y", &kEngines[0], PtyPeer::Over::Socket},
                      Peer{"sb", "sb -q item.fif", "rb -q -y", &kEngines[1], PtyPeer::Over::Socket},
                      Peer{"sx", "sx -k -q item.fif", "rx -q got.bin", &kEngines[3],
                           PtyPeer::Over::Socket},
                      Peer{"gkermit", "gkermit -q -i -P -s item.fif", "gkermit -q -i -P -r",
                           &kEngines[4], PtyPeer::Over::Socket},
                      Peer{"kermit", "kermit -Y -q -i -P -s item.fif", "kermit -Y -q -i -P -r",
                           &kEngines[4], PtyPeer::Over::Pty}),
    [](const ::testing::TestParamInfo<Peer>& info) { return std::string(info.param.program); });

} // namespace
} // namespace mvx
