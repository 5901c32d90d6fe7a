// A line that falls silent: every engine, sending and receiving, ends with
// its time-out within the bound the README states (retries times the
// time-out), at the start of a transfer and in the middle of a file; and
// at once, with option 1006, when the carrier drops.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comm/kermit/kermit.h"
#include "comm/kit/port_open.h"
#include "comm/xfer/transfers.h"
#include "kermit_harness.h"
#include "tests/support/files.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_dir.h"

namespace mvx {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// One side of a transfer: sends file, or receives into the current
// directory; with the options given.
using Options = std::initializer_list<int>;
struct Engine {
    const char* name;
    std::function<int(PORT*, const std::string& file, Options)> send;
    std::function<int(PORT*, Options)> receive;
};

// The engines' messages on standard error when MVX_XFER_DEBUG is set.
XferMessageRoutine said() {
    if (!std::getenv("MVX_XFER_DEBUG")) return {};
    static const auto start = Clock::now();
    return
        [](const char* text) { std::fprintf(stderr, "  %.3f [%s]\n", secondsSince(start), text); };
}

std::vector<Engine> engines() {
    auto single = [](auto fn) {
        return [fn](PORT* p, const std::string& f, Options o) {
            return fn(p, f.c_str(), said(), {}, o);
        };
    };
    auto batch = [](auto fn) {
        return [fn](PORT* p, const std::string& f, Options o) {
            return fn(p, std::vector<std::string>{f}, said(), {}, o);
        };
    };
    using BatchSend = int (*)(PORT*, const std::vector<std::string>&, XferMessageRoutine,
                              XferIdleRoutine, std::initializer_list<int>);
    return {
        {"xmodem", single(XMODEM1KSENDWITHOPTIONS),
         [](PORT* p, std::initializer_list<int> o) {
             return XMODEMRECEIVEWITHOPTIONS(p, "f.bin", said(), {}, o);
         }},
        {"ymodem", batch(static_cast<BatchSend>(NEWYMODEMSENDWITHOPTIONS)),
         [](PORT* p, std::initializer_list<int> o) {
             return NEWYMODEMRECEIVEWITHOPTIONS(p, "", said(), {}, o);
         }},
        {"zmodem", batch(static_cast<BatchSend>(NEWZMODEMSENDWITHOPTIONS)),
         [](PORT* p, std::initializer_list<int> o) {
             return NEWZMODEMRECEIVEWITHOPTIONS(p, "", said(), {}, o);
         }},
        {"kermit", batch(static_cast<BatchSend>(NEWKERMITSENDWITHOPTIONS)),
         [](PORT* p, std::initializer_list<int> o) {
             return NEWKERMITRECEIVEWITHOPTIONS(p, "", said(), {}, o);
         }},
    };
}

// Every engine in both directions at once on lines where nothing ever
// answers (the far end takes every byte and says nothing), with the
// engines' own time-outs: each gives up within a minute.
TEST(DeadLine, SilentFromTheStartEndsWithinAMinute) {
    test::TempDir dir;
    test::writeFile(dir.file("f.bin"), std::string(20000, 'x'));
    struct Run {
        std::string what;
        std::future<std::pair<int, double>> done;
    };
    std::vector<std::unique_ptr<test::SocketPair>> lines;
    std::vector<Run> runs;
    for (const Engine& e : engines()) {
        for (bool sending : {true, false}) {
            lines.push_back(std::make_unique<test::SocketPair>());
            int fd = lines.back()->a;
            int far = lines.back()->b;
            runs.push_back({std::string(e.name) + (sending ? " send" : " receive"),
                            std::async(std::launch::async, [e, sending, fd, far, &dir] {
                                // The far end swallows everything.
                                std::thread sink([far] {
                                    char buf[4096];
                                    while (::read(far, buf, sizeof buf) > 0) {
                                    }
                                });
                                PortPtr port = openStreamPort(fd, fd, false);
                                auto start = Clock::now();
                                int r = sending ? e.send(port.get(), dir.file("f.bin"), {0})
                                                : e.receive(port.get(), {0});
                                double took = secondsSince(start);
                                port.reset();
                                test::shutDownEnd(fd);
                                sink.join();
                                return std::make_pair(r, took);
                            })});
        }
    }
    for (Run& r : runs) {
        auto [result, took] = r.done.get();
        std::printf("%-16s %4d after %.1f s\n", r.what.c_str(), result, took);
        EXPECT_EQ(result, kXferTimeout) << r.what;
        EXPECT_LT(took, 60.0) << r.what;
    }
}

// Time-outs short enough for a test; the rule that ends a transfer is the
// same as with the real ones above.
class ShortTimeOuts : public ::testing::Test {
protected:
    void SetUp() override {
        savedLimits_ = xferLimits();
        savedKermit_ = kermit::kermitSettings();
        XferLimits& l = xferLimits();
        l.startIntervalMs = 300;
        l.blockTimeoutMs = 400;
        l.charTimeoutMs = 200;
        l.zmodemTimeoutMs = 400;
        l.silenceMs = kSilenceMs;
        kermit::KermitSettings& k = kermit::kermitSettings();
        k.timeoutMs = 400;
        k.silenceMs = kSilenceMs;
    }
    void TearDown() override {
        xferLimits() = savedLimits_;
        kermit::kermitSettings() = savedKermit_;
    }
    static constexpr int32_t kSilenceMs = 1500;
    XferLimits savedLimits_;
    kermit::KermitSettings savedKermit_;
};

// Our sender and receiver through a relay that stops carrying anything in
// the middle of the file: both give up once the other side has been
// silent for the bound, and no complete file appears.
TEST_F(ShortTimeOuts, SilentInTheMiddleOfAFileEndsBothSides) {
    for (const Engine& e : engines()) {
        SCOPED_TRACE(e.name);
        test::TempDir dir;
        const std::string data = kermit::test::randomBytes(64 * 1024, 7);
        const std::string src = dir.sub("src");
        test::writeFile(src + "/f.bin", data);
        test::SocketPair near, far;
        test::RelayFaults f;
        f.silentAfter = 20000;
        test::Relay relay(near.b, far.a, f);
        PortPtr sp = openStreamPort(near.a, near.a, false);
        PortPtr rp = openStreamPort(far.b, far.b, false);
        auto received = std::async(std::launch::async, [&] {
            int r = e.receive(rp.get(), {0});
            return std::make_pair(r, Clock::now());
        });
        const int sent = e.send(sp.get(), src + "/f.bin", {0});
        const auto sentAt = Clock::now();
        const auto [got, receivedAt] = received.get();
        EXPECT_EQ(sent, kXferTimeout);
        EXPECT_EQ(got, kXferTimeout);
        const auto silenced = relay.silencedAt();
        ASSERT_NE(silenced, Clock::time_point{});
        for (auto end : {sentAt, receivedAt})
            EXPECT_LT(std::chrono::duration<double>(end - silenced).count(),
                      kSilenceMs / 1000.0 + 1.0);
        EXPECT_NE(test::readFile("f.bin"), data) << "a file cut short never passes for whole";
    }
}

// A line that hangs up (a tty whose other end went away): every engine on
// the device, sending and receiving, ends at once, with the carrier loss
// when option 1006 asks for it and with a line error otherwise.
TEST_F(ShortTimeOuts, HangUpEndsAtOnce) {
    for (const Engine& e : engines()) {
        for (bool sending : {true, false}) {
            for (bool option1006 : {true, false}) {
                SCOPED_TRACE(std::string(e.name) + (sending ? " send" : " receive") +
                             (option1006 ? " with 1006" : ""));
                test::TempDir dir;
                const std::string src = dir.sub("src");
                test::writeFile(src + "/f.bin", kermit::test::randomBytes(256 * 1024, 8));
                test::SocketPair peerLine;
                test::RelayFaults slow;
                slow.bytesPerSecond = 40000; // the hang-up comes in the middle of the file
                test::TtyLine tty(peerLine.b, slow);
                PortPtr peer = openStreamPort(peerLine.a, peerLine.a, false);
                PortPtr ours = openLineSpec(tty.path(), 57600);
                ASSERT_EQ(ours->status, 0) << commErrorText(*ours);
                // The other end runs the opposite side; it ends as it may.
                auto other = std::async(std::launch::async, [&] {
                    return sending ? e.receive(peer.get(), {0})
                                   : e.send(peer.get(), src + "/f.bin", {0});
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                auto hungUp = Clock::now();
                std::thread pull([&] { tty.hangUp(); });
                const Options with = {kOptAbortOnCarrierLoss, 0};
                const Options without = {0};
                int r = sending ? e.send(ours.get(), src + "/f.bin", option1006 ? with : without)
                                : e.receive(ours.get(), option1006 ? with : without);
                pull.join();
                EXPECT_EQ(r, option1006 ? kXferCarrierLost : kXferLineError);
                EXPECT_LT(secondsSince(hungUp), 1.0);
                ours.reset();
                test::shutDownEnd(peerLine.a);
                other.get();
            }
        }
    }
}

} // namespace
} // namespace mvx
