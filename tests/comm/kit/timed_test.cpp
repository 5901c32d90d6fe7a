#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

#include "comm/kit/port_open.h"
#include "comm/kit/timed.h"
#include "tests/support/pty_pair.h"

namespace mvx {
namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class TimedCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        port = openStreamPort(pty.master, pty.master, false);
        ASSERT_EQ(port->status, 0);
    }
    void TearDown() override { SETPORTIDLEFUNCTIONPTR(nullptr); }
    void peerWrites(const std::string& s) {
        ASSERT_EQ(write(pty.slave, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    std::string peerReads(size_t n) {
        std::string s(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = read(pty.slave, s.data() + got, n - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        s.resize(got);
        return s;
    }
    test::PtyPair pty;
    PortPtr port;
};

TEST_F(TimedCalls, ReadStringTable) {
    struct Case {
        std::string input;
        int size;
        int result;
        std::string stored;
    } cases[] = {
        {"OK\r\n", 80, 0, "OK"},
        {"\r\n", 80, 0, ""},
        {"a\rb\r\n", 80, 0, "a\rb"},                   // a lone CR is data
        {"CONNECT 57600\r\n", 14, 0, "CONNECT 57600"}, // exactly fits with its NUL
        {"CONNECT 57600\r\n", 13, kCommBufferTooSmall, "CONNECT 5760"},
        {"partial", 80, kCommTimeout, "partial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        peerWrites(c.input);
        char buf[80];
        EXPECT_EQ(READSTRINGTIMED(port.get(), buf, c.size, -2, 50), c.result);
        EXPECT_EQ(std::string(buf), c.stored);
        while (port->readChar() >= 0) {
        }
    }
}

TEST_F(TimedCalls, ReadStringJoinsCrLfSplitAcrossReads) {
    std::thread peer([&] {
        peerWrites("NO CARRIER\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        peerWrites("\nOK\r\n");
    });
    char buf[40];
    EXPECT_EQ(READSTRINGTIMED(port.get(), buf, sizeof buf, -2, 2000), 0);
    EXPECT_STREQ(buf, "NO CARRIER");
    EXPECT_EQ(READSTRINGTIMED(port.get(), buf, sizeof buf, -2, 2000), 0);
    EXPECT_STREQ(buf, "OK");
    peer.join();
}

TEST_F(TimedCalls, TimeoutsWaitTheirTimeWithoutSpinning) {
    char buf[8];
    auto t0 = Clock::now();
    std::clock_t cpu0 = std::clock();
    EXPECT_EQ(READSTRINGTIMED(port.get(), buf, sizeof buf, -2, 300), kCommTimeout);
    EXPECT_EQ(readCharTimed(port.get(), 0), kCommTimeout);
    uint8_t b[4];
    EXPECT_EQ(readBufferTimed(port.get(), b, sizeof b, 100), kCommTimeout);
    EXPECT_EQ(PORTKILLTIME(port.get(), 100), 0);
    long wall = msSince(t0);
    double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    EXPECT_GE(wall, 500);
    EXPECT_LT(wall, 1500);
    EXPECT_LT(cpuMs, 200.0) << "waiting must sleep in poll";
}

int gIdleCalls = 0;
int abortAfterThree(PORT*) {
    return ++gIdleCalls >= 3 ? -77 : 0;
}

TEST_F(TimedCalls, IdleFunctionRunsWhileWaitingAndItsNegativeResultEndsTheWait) {
    gIdleCalls = 0;
    SETPORTIDLEFUNCTIONPTR(abortAfterThree);
    auto t0 = Clock::now();
    EXPECT_EQ(readCharTimed(port.get(), -1), -77);
    EXPECT_EQ(gIdleCalls, 3);
    EXPECT_LT(msSince(t0), 200);
    gIdleCalls = 0;
    char buf[8];
    EXPECT_EQ(READSTRINGTIMED(port.get(), buf, sizeof buf, -2, 5000), -77);
    gIdleCalls = 0;
    EXPECT_EQ(PORTKILLTIME(port.get(), 5000), -77);
}

TEST_F(TimedCalls, WriteStringTerminators) {
    struct Case {
        int terminator;
        std::string sent;
    } cases[] = {{-1, "ATZ"}, {-2, "ATZ\r\n"}, {'\r', "ATZ\r"}};
    for (const auto& c : cases) {
        EXPECT_EQ(WRITESTRINGTIMED(port.get(), "ATZ", c.terminator, 1000), 0);
        EXPECT_EQ(peerReads(c.sent.size()), c.sent);
    }
    EXPECT_EQ(WRITECHARTIMED(port.get(), 0xff, 1000), 0);
    EXPECT_EQ(peerReads(1), "\xff");
    EXPECT_EQ(HMSETVERBOSEMODE(port.get(), 1), 0);
    EXPECT_EQ(peerReads(5), "ATV1\r");
}

TEST_F(TimedCalls, WriteTimesOutWhenThePeerStopsReading) {
    std::vector<uint8_t> big(8 * 1024 * 1024, 'q');
    auto t0 = Clock::now();
    EXPECT_EQ(writeBufferTimed(port.get(), big.data(), big.size(), 200), kCommTimeout);
    EXPECT_GE(msSince(t0), 190);
    port->flushTxBuffer();
}

TEST(KitCodes, UartQueries) {
    EXPECT_EQ(ISWHAT(0, kWhatFifo), 1);
    EXPECT_EQ(ISWHAT(4, kWhatFifo), 0);
    EXPECT_EQ(SET16550TRIGGERLEVEL(kFifoTrigger14), 0);
}

} // namespace
} // namespace mvx
