// Our engines against Debian's lrzsz (sz/rz, sb/rb, sx/rx) over socket
// pairs: a socket is never flushed like a pty, so the peer's last answer
// always arrives.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <pty.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "comm/files/received_file.h"
#include "comm/xfer/transfers.h"
#include "tests/support/command.h"
#include "xfer_test_support.h"

namespace mvx {
namespace {

using test::TempDir;

constexpr int kPeerTimeoutMs = 60000;

std::string peerLog(const std::string& dir) {
    auto log = test::readBytes(dir + "/peer.log");
    return std::string(log.begin(), log.end());
}

// Receiving from the peer: sizes in one session each, our file must match.
void expectReceived(const std::string& name, const std::vector<uint8_t>& data) {
    EXPECT_EQ(test::readBytes(name), data) << name;
    EXPECT_FALSE(test::fileExists(ReceivedFile::partialName(name)));
}

class Lrzsz : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveProgram("sz") || !test::haveProgram("rz"))
            GTEST_SKIP() << "lrzsz is not installed";
        saved_ = xferLimits();
        xferLimits().zmodemTimeoutMs = 5000;
        xferLimits().blockTimeoutMs = 5000;
        xferLimits().startIntervalMs = 1000;
        xferLimits().startTries = 15;
    }
    void TearDown() override { xferLimits() = saved_; }

    // Runs the peer on one end of a socket pair (through an optional
    // damaging relay) and our engine on the other; gives both results.
    struct Outcome {
        int ours = 0;
        int peer = 0;
    };
    // stale: bytes that wait at our end as if the peer had sent them before.
    Outcome run(const std::vector<std::string>& argv, const std::string& peerDir,
                const std::function<int(PORT*)>& ours, const test::RelayFaults* damage = nullptr,
                const std::string& stale = {}) {
        test::SocketPair sp;
        std::unique_ptr<test::SocketPair> far;
        std::unique_ptr<test::Relay> relay;
        int peerFd = sp.b;
        if (damage) {
            far = std::make_unique<test::SocketPair>();
            test::RelayFaults faults = *damage;
            faults.passEnd = true; // the peer sees our end of the line close
            relay = std::make_unique<test::Relay>(sp.b, far->a, faults);
            peerFd = far->b;
        }
        test::PeerProcess child(argv, peerFd, peerDir, peerDir + "/peer.log");
        if (!stale.empty()) {
            EXPECT_EQ(::write(peerFd, stale.data(), stale.size()),
                      static_cast<ssize_t>(stale.size()));
        }
        if (damage)
            far->closeB();
        else
            sp.closeB();
        Outcome o;
        {
            auto port = test::portOn(sp.a);
            o.ours = ours(port.get());
            port->drain(2000);
        }
        ::shutdown(sp.a, SHUT_WR);
        o.peer = child.wait(kPeerTimeoutMs);
        if (relay) relay->stop();
        return o;
    }

    // The peer's sender (argv, in peer) sends name, holding data, to our
    // receiver: both end well and the file arrives whole.
    void receiveWhole(const std::vector<std::string>& argv, const std::string& peer,
                      const std::string& name, const std::vector<uint8_t>& data,
                      const std::function<int(PORT*)>& ours) {
        SCOPED_TRACE(argv.front());
        test::writeFile(peer + "/" + name, data);
        Outcome in = run(argv, peer, ours);
        EXPECT_EQ(in.ours, 1);
        EXPECT_EQ(in.peer, 0) << peerLog(peer);
        expectReceived(name, data);
    }
    // Our sender sends path, holding data, to the peer's receiver (argv, in
    // peer): both end well and the peer has the file whole.
    void sendWhole(const std::vector<std::string>& argv, const std::string& peer,
                   const std::string& path, const std::vector<uint8_t>& data,
                   const std::function<int(PORT*)>& ours) {
        SCOPED_TRACE(argv.front());
        test::writeFile(path, data);
        Outcome out = run(argv, peer, ours);
        EXPECT_EQ(out.ours, 1);
        EXPECT_EQ(out.peer, 0) << peerLog(peer);
        EXPECT_EQ(test::readBytes(peer + "/" + std::filesystem::path(path).filename().string()),
                  data);
    }

    XferLimits saved_;
};

// Our engine's messages on standard error when MVX_XFER_DEBUG is set.
XferMessageRoutine debugMessages(const char* who) {
    if (!std::getenv("MVX_XFER_DEBUG")) return {};
    return [who](const char* text) { std::fprintf(stderr, "[%s] %s\n", who, text); };
}

const size_t kSizes[] = {0, 1, 127, 128, 1023, 1024, 1025, 1 << 20};

TEST_F(Lrzsz, ZmodemEverySizeBothDirections) {
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        TempDir dir;
        std::string peer = dir.sub("peer");
        auto data = test::randomBytes(size, static_cast<uint32_t>(size) + 1);
        receiveWhole({"sz", "-q", "from-peer.bin"}, peer, "from-peer.bin", data, [](PORT* p) {
            return NEWZMODEMRECEIVEWITHOPTIONS(
                p, ".", nullptr, nullptr,
                {kOptZmodemResume, kOptZmodemPauseForDisk, kOptAbortOnCarrierLoss, 0});
        });
        const std::string path = dir.file("to-peer.bin");
        sendWhole({"rz", "-q", "-y"}, peer, path, data, [&](PORT* p) {
            return NEWZMODEMSENDWITHOPTIONS(p, path.c_str(), nullptr, nullptr, {0});
        });
    }
}

TEST_F(Lrzsz, ZmodemReceiveWithoutPausingAndWithEscapedControls) {
    TempDir dir;
    std::string peer = dir.sub("peer");
    auto data = test::randomBytes(300000, 77);
    for (const char* flag : {"-e", "-8"}) {
        SCOPED_TRACE(flag);
        receiveWhole({"sz", "-q", flag, "e.bin"}, peer, "e.bin", data, [](PORT* p) {
            return NEWZMODEMRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr, {0});
        });
    }
}

TEST_F(Lrzsz, YmodemEverySizeBothDirectionsAndYmodemGFromSb) {
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        TempDir dir;
        std::string peer = dir.sub("peer");
        auto data = test::randomBytes(size, static_cast<uint32_t>(size) + 2);
        for (bool g : {false, true}) {
            SCOPED_TRACE(g ? "ymodem-g" : "ymodem");
            receiveWhole({"sb", "-q", "y.bin"}, peer, "y.bin", data, [&](PORT* p) {
                if (g)
                    return NEWYMODEMRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr, {kOptYmodemG, 0});
                return NEWYMODEMRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr,
                                                   {kOptAbortOnCarrierLoss, 0});
            });
        }
        // rb cannot ask for YMODEM-G: our G sender meets our own receiver
        // in the engine tests.
        const std::string path = dir.file("yo.bin");
        sendWhole({"rb", "-q", "-y"}, peer, path, data, [&](PORT* p) {
            return NEWYMODEMSENDWITHOPTIONS(p, path.c_str(), nullptr, nullptr, {0});
        });
    }
}

TEST_F(Lrzsz, Xmodem1kEverySizeBothDirections) {
    for (size_t size : kSizes) {
        if (size == 0) continue; // XMODEM cannot tell an empty file from a lost one
        SCOPED_TRACE(size);
        TempDir dir;
        std::string peer = dir.sub("peer");
        auto data = test::randomBytes(size, static_cast<uint32_t>(size) + 3);
        for (const char* k : {"-k", "-q"}) {
            SCOPED_TRACE(k);
            // XMODEM carries no length: the padding of the last block goes.
            receiveWhole({"sx", "-q", k, "x.bin"}, peer, "x.bin", data, [](PORT* p) {
                return XMODEMRECEIVEWITHOPTIONS(p, "x.bin", nullptr, nullptr, {0});
            });
        }
        test::writeFile(dir.file("xo.bin"), data);
        for (bool oneK : {true, false}) {
            auto out = run({"rx", "-q", "-c", "-y", "xo.bin"}, peer, [&](PORT* p) {
                if (oneK)
                    return XMODEM1KSENDWITHOPTIONS(p, dir.file("xo.bin").c_str(), nullptr, nullptr,
                                                   {0});
                return XMODEMSENDWITHOPTIONS(p, dir.file("xo.bin").c_str(), nullptr, nullptr, {0});
            });
            EXPECT_EQ(out.ours, 1);
            EXPECT_EQ(out.peer, 0) << peerLog(peer);
            auto got = test::readBytes(peer + "/xo.bin");
            ASSERT_GE(got.size(), data.size());
            EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
            for (size_t i = data.size(); i < got.size(); ++i) EXPECT_EQ(got[i], 0x1a);
        }
    }
}

TEST_F(Lrzsz, XmodemChecksumReceiverGetsChecksumBlocks) {
    TempDir dir;
    std::string peer = dir.sub("peer");
    auto data = test::randomBytes(3000, 9);
    test::writeFile(dir.file("c.bin"), data);
    // rx without -c asks with NAK: the sender must answer with checksums.
    auto out = run({"rx", "-q", "-y", "c.bin"}, peer, [&](PORT* p) {
        return XMODEMSENDWITHOPTIONS(p, dir.file("c.bin").c_str(), nullptr, nullptr, {0});
    });
    EXPECT_EQ(out.ours, 1);
    EXPECT_EQ(out.peer, 0) << peerLog(peer);
    auto got = test::readBytes(peer + "/c.bin");
    ASSERT_GE(got.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
}

// The receiver was started first and has asked more than once by the time
// the sender starts (the user started the receive before the other side
// picked a file). Our sender meets the peer's receiver with the earlier
// requests still waiting on the line (written there for it, so that the
// test need not wait out rb's 11 s between two of its own); the peer's
// sender starts late, after ours has asked three times.
TEST_F(Lrzsz, SenderStartingAfterSeveralStartRequests) {
    xferLimits().startIntervalMs = 300;
    enum class Engine { Ymodem, Xmodem1k, Xmodem };
    struct Case {
        std::vector<std::string> argv;
        bool oursSends;
        Engine engine;
        int delayMs; // before our sender starts: past the peer's first request
    } cases[] = {
        {{"rb", "-q", "-y"}, true, Engine::Ymodem, 1500},
        {{"rx", "-q", "-c", "-y", "late.bin"}, true, Engine::Xmodem1k, 300},
        {{"rx", "-q", "-c", "-y", "late.bin"}, true, Engine::Xmodem, 300},
        {{"sh", "-c", "sleep 0.75; exec sb -q late.bin"}, false, Engine::Ymodem, 0},
        {{"sh", "-c", "sleep 0.75; exec sx -q -k late.bin"}, false, Engine::Xmodem1k, 0},
    };
    const auto data = test::randomBytes(5000, 71);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        TempDir dir;
        const std::string peer = dir.sub("peer");
        const std::string mine = dir.file("late.bin");
        test::writeFile(c.oursSends ? mine : peer + "/late.bin", data);
        int errors = 0; // what our sender counted: a block sent again
        Outcome o = run(
            c.argv, peer,
            [&](PORT* p) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
                const char* file = mine.c_str();
                auto msg = debugMessages(c.oursSends ? "sender" : "receiver");
                auto idle = [&](XFER* x) { errors = x->errorCount; };
                switch (c.engine) {
                case Engine::Ymodem:
                    return c.oursSends ? NEWYMODEMSENDWITHOPTIONS(p, file, msg, idle, {0})
                                       : NEWYMODEMRECEIVEWITHOPTIONS(p, ".", msg, nullptr, {0});
                case Engine::Xmodem1k:
                    if (c.oursSends) return XMODEM1KSENDWITHOPTIONS(p, file, msg, idle, {0});
                    break;
                case Engine::Xmodem:
                    if (c.oursSends) return XMODEMSENDWITHOPTIONS(p, file, msg, idle, {0});
                    break;
                }
                return XMODEMRECEIVEWITHOPTIONS(p, file, msg, nullptr, {0});
            },
            nullptr, c.oursSends ? "CC" : "");
        EXPECT_EQ(o.ours, 1);
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(o.peer, 0) << peerLog(peer);
        auto got = test::readBytes(c.oursSends ? peer + "/late.bin" : mine);
        if (c.engine != Engine::Ymodem) { // XMODEM pads the last block
            ASSERT_GE(got.size(), data.size());
            got.resize(data.size());
        }
        EXPECT_EQ(got, data);
    }
}

TEST_F(Lrzsz, BatchesOfThreeBothDirections) {
    TempDir dir;
    std::string peer = dir.sub("peer");
    std::vector<std::string> names = {"one.txt", "two.bin", "three.dat"};
    std::map<std::string, std::vector<uint8_t>> content;
    std::vector<std::string> ourPaths;
    std::string mine = dir.sub("mine");
    for (size_t i = 0; i < names.size(); ++i) {
        content[names[i]] = i == 0 ? test::textBytes(40000)
                                   : test::randomBytes(20000 * i + 5, static_cast<uint32_t>(i));
        test::writeFile(peer + "/" + names[i], content[names[i]]);
        test::writeFile(mine + "/" + names[i], content[names[i]]);
        ourPaths.push_back(mine + "/" + names[i]);
    }
    struct Way {
        const char* send;
        const char* receive;
        bool zmodem;
    } ways[] = {{"sz", "rz", true}, {"sb", "rb", false}};
    for (const auto& w : ways) {
        SCOPED_TRACE(w.send);
        std::vector<std::string> argv = {w.send, "-q"};
        argv.insert(argv.end(), names.begin(), names.end());
        auto in = run(argv, peer, [&](PORT* p) {
            return w.zmodem ? NEWZMODEMRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr, {0})
                            : NEWYMODEMRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr, {0});
        });
        EXPECT_EQ(in.ours, 3);
        EXPECT_EQ(in.peer, 0) << peerLog(peer);
        for (auto& [n, d] : content) expectReceived(n, d);
        std::string back = dir.sub(std::string("back-") + w.receive);
        auto out = run({w.receive, "-q", "-y"}, back, [&](PORT* p) {
            return w.zmodem ? NEWZMODEMSENDWITHOPTIONS(p, ourPaths, nullptr, nullptr, {0})
                            : NEWYMODEMSENDWITHOPTIONS(p, ourPaths, nullptr, nullptr, {0});
        });
        EXPECT_EQ(out.ours, 3);
        EXPECT_EQ(out.peer, 0) << peerLog(back);
        for (auto& [n, d] : content) EXPECT_EQ(test::readBytes(back + "/" + n), d) << n;
    }
}

TEST_F(Lrzsz, ZmodemResumesAPartialFileBothDirections) {
    TempDir dir;
    std::string peer = dir.sub("peer");
    auto data = test::randomBytes(400000, 31);
    std::vector<uint8_t> head(data.begin(), data.begin() + 150000);
    // Ours resumes from the partial file an earlier receive kept.
    test::writeFile(ReceivedFile::partialName("r.bin"), head);
    int32_t firstDone = -1;
    receiveWhole({"sz", "-q", "r.bin"}, peer, "r.bin", data, [&](PORT* p) {
        return NEWZMODEMRECEIVEWITHOPTIONS(p, ".", nullptr,
                                           [&](XFER* x) {
                                               if (firstDone < 0 && x->bytesDone > 0)
                                                   firstDone = x->bytesDone;
                                           },
                                           {kOptZmodemResume, 0});
    });
    EXPECT_GE(firstDone, 150000);
    // rz -r resumes from its own partial file; ours sends from where it asks.
    std::string back = dir.sub("back");
    test::writeFile(back + "/r.bin", head);
    std::string src = dir.sub("src") + "/r.bin";
    sendWhole({"rz", "-q", "-r"}, back, src, data, [&](PORT* p) {
        return NEWZMODEMSENDWITHOPTIONS(p, src.c_str(), nullptr, nullptr, {0});
    });
}

// What our receive said, for checking what the user is told.
struct Said {
    std::vector<std::string> texts;
    XferMessageRoutine routine() {
        return [this](const char* t) { texts.emplace_back(t); };
    }
    bool has(const std::string& part) const {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }
    std::string all() const {
        std::string out;
        for (const auto& t : texts) out += "[" + t + "] ";
        return out;
    }
};

TEST_F(Lrzsz, ReceivedFilesNeverReplaceTheUsersFiles) {
    struct Way {
        const char* peer;
        bool zmodem;
    } ways[] = {{"sz", true}, {"sb", false}};
    const auto one = test::randomBytes(20000, 1), two = test::randomBytes(30000, 2);
    for (const Way& w : ways) {
        SCOPED_TRACE(w.peer);
        TempDir dir;
        std::string peer = dir.sub("peer");
        dir.sub("peer/sub");
        test::writeFile(peer + "/normal.bin", one);
        test::writeFile(peer + "/link.bin", two);
        test::writeFile(peer + "/escape.txt", std::string("first\n"));
        test::writeFile(peer + "/sub/escape.txt", std::string("second\n"));
        // What the user has: a file and a link under names that arrive.
        test::writeFile(dir.file("normal.bin"), std::string("USERDATA\n"));
        test::writeFile(dir.file("target"), std::string("linked\n"));
        ASSERT_EQ(::symlink("target", dir.file("link.bin").c_str()), 0);
        Said said;
        auto in =
            run({w.peer, "-q", "normal.bin", "link.bin", "escape.txt", "sub/escape.txt"}, peer,
                [&](PORT* p) {
                    return w.zmodem
                               ? NEWZMODEMRECEIVEWITHOPTIONS(p, ".", said.routine(), nullptr, {0})
                               : NEWYMODEMRECEIVEWITHOPTIONS(p, ".", said.routine(), nullptr, {0});
                });
        EXPECT_EQ(in.ours, 4) << said.all();
        EXPECT_EQ(in.peer, 0) << peerLog(peer);
        EXPECT_EQ(test::readFile("normal.bin"), "USERDATA\n");
        EXPECT_EQ(test::readBytes("normal.1.bin"), one);
        EXPECT_TRUE(std::filesystem::is_symlink("link.bin"));
        EXPECT_EQ(test::readFile("target"), "linked\n");
        EXPECT_EQ(test::readBytes("link.1.bin"), two);
        EXPECT_EQ(test::readFile("escape.txt"), "first\n");
        EXPECT_EQ(test::readFile("escape.1.txt"), "second\n");
        for (const char* stored : {"normal.1.bin", "link.1.bin", "escape.1.txt"})
            EXPECT_TRUE(said.has("storing this one as " + std::string(stored))) << said.all();
    }
    // XMODEM stores under the name its caller gives; that name is kept too.
    TempDir dir;
    std::string peer = dir.sub("peer");
    test::writeFile(peer + "/x.bin", one);
    test::writeFile(dir.file("x.bin"), std::string("USERDATA\n"));
    Said said;
    auto in = run({"sx", "-q", "x.bin"}, peer, [&](PORT* p) {
        return XMODEMRECEIVEWITHOPTIONS(p, "x.bin", said.routine(), nullptr, {0});
    });
    EXPECT_EQ(in.ours, 1) << said.all();
    EXPECT_EQ(test::readFile("x.bin"), "USERDATA\n");
    EXPECT_EQ(test::readBytes("x.1.bin"), one);
    EXPECT_TRUE(said.has("storing this one as x.1.bin")) << said.all();
}

TEST_F(Lrzsz, ZmodemResumeContinuesOnlyTheSameFile) {
    const auto data = test::randomBytes(400000, 31);
    const std::vector<uint8_t> head(data.begin(), data.begin() + 150000);
    const auto other = test::randomBytes(150000, 99);
    const auto longer = test::randomBytes(500000, 98);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* partial; // r.bin.part before
        const std::vector<uint8_t>* local;   // r.bin before
        bool continued;                      // the sender started where the part ended
        const std::vector<uint8_t>* localAfter;
        bool numbered; // the file went to r.1.bin
    } cases[] = {
        {"our partial file", &head, nullptr, true, &data, false},
        {"a shorter file of the name", nullptr, &head, true, &data, false},
        {"a partial file that differs", &other, nullptr, false, &data, false},
        {"a shorter file that differs", nullptr, &other, false, &other, true},
        {"a file longer than the one offered", nullptr, &longer, false, &longer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string peer = dir.sub("peer");
        test::writeFile(peer + "/r.bin", data);
        if (c.partial) test::writeFile(ReceivedFile::partialName("r.bin"), *c.partial);
        if (c.local) test::writeFile("r.bin", *c.local);
        // The progress shows the part held at once when the file goes on
        // from there (data from the start never lands on 150000, which no
        // run of 1 KB subpackets reaches).
        bool fromTheHead = false;
        Said said;
        auto in = run({"sz", "-q", "r.bin"}, peer, [&](PORT* p) {
            return NEWZMODEMRECEIVEWITHOPTIONS(
                p, ".", said.routine(),
                [&](XFER* x) { fromTheHead = fromTheHead || x->bytesDone == 150000; },
                {kOptZmodemResume, 0});
        });
        EXPECT_EQ(in.ours, 1) << said.all();
        EXPECT_EQ(in.peer, 0) << peerLog(peer);
        EXPECT_EQ(test::readBytes("r.bin"), *c.localAfter);
        EXPECT_EQ(test::fileExists("r.1.bin"), c.numbered);
        if (c.numbered) {
            EXPECT_EQ(test::readBytes("r.1.bin"), data);
        }
        EXPECT_FALSE(test::fileExists(ReceivedFile::partialName("r.bin")));
        EXPECT_EQ(fromTheHead, c.continued);
        EXPECT_EQ(said.has("not that of the file offered"), !c.continued && c.local != &longer)
            << said.all();
    }
}

TEST_F(Lrzsz, DamagedLinkNeverYieldsADamagedFile) {
    struct Case {
        const char* what;
        test::RelayFaults d;
    } cases[] = {
        {"bit flips", {.flip = 3e-5, .seed = 21}},
        {"drops and duplicates", {.drop = 1e-5, .dup = 1e-5, .seed = 22}},
        {"garbage burst", {.garbageAt = 60000, .garbageLength = 2000, .seed = 23}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string peer = dir.sub("peer");
        auto data = test::randomBytes(300000, 41);
        test::writeFile(peer + "/n.bin", data);
        // sz -> damage -> our receiver.
        test::RelayFaults toUs = c.d;
        toUs.damaged = test::RelayFaults::Way::BToA;
        auto in = run(
            {"sz", "-q", "n.bin"}, peer,
            [](PORT* p) { return NEWZMODEMRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr, {0}); },
            &toUs);
        EXPECT_EQ(in.ours, 1) << peerLog(peer);
        if (in.ours == 1) {
            expectReceived("n.bin", data);
        } else {
            EXPECT_FALSE(test::fileExists("n.bin"));
        }
        // our sender -> damage -> rz (the relay damages what we send).
        test::RelayFaults toThem = c.d;
        toThem.damaged = test::RelayFaults::Way::AToB;
        std::string back = dir.sub("back");
        std::string src = dir.sub("src") + "/n.bin";
        test::writeFile(src, data);
        auto out = run(
            {"rz", "-q", "-y"}, back,
            [&](PORT* p) {
                return NEWZMODEMSENDWITHOPTIONS(p, src.c_str(), debugMessages("sender"), nullptr,
                                                {0});
            },
            &toThem);
        // rz itself may fail on such a line (it has been seen to crash); our
        // sender must then report the failure too.
        if (out.peer == 0) {
            EXPECT_EQ(out.ours, 1);
            EXPECT_EQ(test::readBytes(back + "/n.bin"), data);
        } else {
            EXPECT_LT(out.ours, 0) << peerLog(back);
        }
    }
}

TEST_F(Lrzsz, PeerThatFallsSilentEndsOurReceiveInTime) {
    xferLimits().zmodemTimeoutMs = 400;
    xferLimits().retries = 3;
    TempDir dir;
    std::string peer = dir.sub("peer");
    test::writeFile(peer + "/s.bin", test::randomBytes(500000, 51));
    test::RelayFaults silent{.silentAfter = 100000, .damaged = test::RelayFaults::Way::BToA};
    auto start = std::chrono::steady_clock::now();
    auto in = run(
        {"sz", "-q", "s.bin"}, peer,
        [](PORT* p) { return NEWZMODEMRECEIVEWITHOPTIONS(p, ".", nullptr, nullptr, {0}); },
        &silent);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(in.ours, 0);
    EXPECT_FALSE(test::fileExists("s.bin"));
    EXPECT_LT(secs, 30);
}

// The tool on standard input and output, as a user would run it.
TEST_F(Lrzsz, MorvalixXferMovesFilesWithSzAndRz) {
    std::string tool = std::string(MORVALIX_BIN_DIR) + "/morvalix-xfer";
    if (::access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "morvalix-xfer not built";
    TempDir dir;
    std::string peer = dir.sub("peer");
    std::string mine = dir.sub("mine");
    auto a = test::randomBytes(200000, 61);
    auto b = test::textBytes(3000);
    test::writeFile(peer + "/a.bin", a);
    test::writeFile(mine + "/b.txt", b);
    struct Way {
        std::vector<std::string> ours;
        std::vector<std::string> theirs;
        std::string oursDir, theirsDir, file;
        std::vector<uint8_t>* data;
    } ways[] = {
        {{tool, "-q", "receive", "zmodem"}, {"sz", "-q", "a.bin"}, mine, peer, "a.bin", &a},
        {{tool, "-q", "send", "zmodem", "b.txt"}, {"rz", "-q", "-y"}, mine, peer, "b.txt", &b},
        {{tool, "-q", "receive", "ymodem"}, {"sb", "-q", "a.bin"}, mine, peer, "a.bin", &a},
        {{tool, "-q", "send", "ymodem", "b.txt"}, {"rb", "-q", "-y"}, mine, peer, "b.txt", &b},
    };
    for (auto& w : ways) {
        SCOPED_TRACE(w.ours[2] + " " + w.ours[3]);
        test::SocketPair sp;
        test::PeerProcess ours(w.ours, sp.a, w.oursDir, w.oursDir + "/peer.log");
        test::PeerProcess theirs(w.theirs, sp.b, w.theirsDir, w.theirsDir + "/peer.log");
        sp.closeA();
        sp.closeB();
        EXPECT_EQ(ours.wait(kPeerTimeoutMs), 0) << peerLog(w.oursDir);
        EXPECT_EQ(theirs.wait(kPeerTimeoutMs), 0) << peerLog(w.theirsDir);
        std::string where = w.ours[2] == "receive" ? w.oursDir : w.theirsDir;
        EXPECT_EQ(test::readBytes(where + "/" + w.file), *w.data);
    }
}

// --help names every protocol; a wrong command line exits 2 and says what
// is wrong, a failed transfer 1.
TEST(MorvalixXfer, HelpNamesEveryProtocolAndAWrongCommandLineExitsTwo) {
    std::string tool = std::string(MORVALIX_BIN_DIR) + "/morvalix-xfer";
    if (::access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "morvalix-xfer not built";
    const test::CommandOutput help = test::runCommand(tool + " --help");
    EXPECT_EQ(help.status, 0);
    for (const char* name : {"XMODEM", "YMODEM", "ZMODEM", "Kermit"})
        EXPECT_NE(help.output.find(name), std::string::npos) << help.output;
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"", "subcommand"},
        {"send", "PROTOCOL"},
        {"send zmodem", "FILE"},
        {"send nosuch file", "nosuch"},
        {"receive zmodem --bogus", "--bogus"},
        {"--baud fast receive zmodem", "fast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const test::CommandOutput r = test::runCommand(tool + " " + c.args + " </dev/null");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

// On a pty as its terminal the tool sets raw mode and, at exit, drains
// its last frames instead of discarding them: every run completes.
TEST(MorvalixXfer, SendNamesEveryFileItCannotSendAndStopsAtOnce) {
    std::string tool = std::string(MORVALIX_BIN_DIR) + "/morvalix-xfer";
    if (::access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "morvalix-xfer not built";
    TempDir dir;
    std::string folder = dir.sub("folder");
    for (const char* protocol : {"xmodem", "ymodem", "zmodem", "kermit"}) {
        SCOPED_TRACE(protocol);
        std::vector<std::string> argv = {tool, "-q", "send", protocol, dir.file("nonexist")};
        if (std::string(protocol) != "xmodem") argv.push_back(folder);
        std::remove(dir.file("peer.log").c_str());
        // A line nobody answers on: only the check can end the run soon.
        test::SocketPair sp;
        auto start = std::chrono::steady_clock::now();
        test::PeerProcess ours(argv, sp.a, dir.path(), dir.file("peer.log"));
        EXPECT_EQ(ours.wait(10000), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        std::string said = peerLog(dir.path());
        EXPECT_NE(said.find("Cannot send " + dir.file("nonexist") + ": no such file"),
                  std::string::npos)
            << said;
        if (std::string(protocol) != "xmodem") {
            EXPECT_NE(said.find("Cannot send " + folder + ": it is a folder"), std::string::npos)
                << said;
        }
        EXPECT_NE(said.find("File error (-45)"), std::string::npos) << said;
    }
}

TEST_F(Lrzsz, MorvalixXferOnAPtyLosesNothingAtExit) {
    std::string tool = std::string(MORVALIX_BIN_DIR) + "/morvalix-xfer";
    if (::access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "morvalix-xfer not built";
    TempDir dir;
    std::string peer = dir.sub("peer");
    std::string mine = dir.sub("mine");
    auto data = test::textBytes(5000);
    test::writeFile(peer + "/p.txt", data);
    test::writeFile(mine + "/q.txt", data);
    for (int round = 0; round < 4; ++round) {
        for (bool send : {false, true}) {
            SCOPED_TRACE(std::to_string(round) + (send ? " send" : " receive"));
            int master = -1, slave = -1;
            ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            std::vector<std::string> ours = {tool, "-q", send ? "send" : "receive", "zmodem"};
            if (send) ours.push_back("q.txt");
            // The peer's side is the master: no terminal, nothing flushed.
            std::vector<std::string> theirs = send ? std::vector<std::string>{"rz", "-q", "-y"}
                                                   : std::vector<std::string>{"sz", "-q", "p.txt"};
            test::PeerProcess us(ours, slave, mine, mine + "/peer.log");
            test::PeerProcess them(theirs, master, peer, peer + "/peer.log");
            ::close(slave);
            ::close(master);
            EXPECT_EQ(us.wait(kPeerTimeoutMs), 0) << peerLog(mine);
            EXPECT_EQ(them.wait(kPeerTimeoutMs), 0) << peerLog(peer);
            EXPECT_EQ(test::readBytes(send ? peer + "/q.txt" : mine + "/p.txt"), data);
        }
    }
}

} // namespace
} // namespace mvx
