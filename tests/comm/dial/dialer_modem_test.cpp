// The dialer and the hang-up through the virtual modem, against a loopback
// server that answers, refuses or never answers. Each tick moves the
// modem's clock on by the timer's period, so guard times and the modem's
// dial time-out pass without waiting for them.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "comm/dial/dialer.h"
#include "comm/dial/hang_up.h"
#include "comm/kit/port_open.h"
#include "comm/kit/timed.h"
#include "tests/comm/dial/scripted_modem.h"
#include "tests/comm/kit/loopback_server.h"

namespace mvx {
namespace {

class DialerOverModem : public ::testing::Test {
protected:
    void SetUp() override {
        port = openVirtualModem(57600, [this] { return clockMs; });
        ASSERT_EQ(port->status, 0);
    }
    // Ticks until the dialer ends or limit ticks have passed; the number
    // of ticks taken.
    int tickUntilEnded(Dialer& dialer, int limit) {
        int n = 0;
        while (!dialer.ended() && n < limit) {
            clockMs += 1000;
            port->pump();
            dialer.tick();
            ++n;
        }
        return n;
    }

    int64_t clockMs = 1'000'000;
    PortPtr port;
    test::RecordingDialView view;
};

TEST_F(DialerOverModem, AnsweredCallConnectsAndHangsUp) {
    test::LoopbackServer server;
    Dialer dialer(*port, view, server.address(), 19200, 2000);
    dialer.open(0);
    tickUntilEnded(dialer, 20);
    ASSERT_TRUE(dialer.ended());
    EXPECT_EQ(view.results, std::vector<int>{1});
    EXPECT_EQ(view.fields[kDialFieldMessage], "CONNECT 57600");
    EXPECT_EQ(view.terminal, "CONNECT 57600\r");
    EXPECT_EQ(view.statusTexts, std::vector<std::string>{"ON LINE"});
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(GETCD(port.get()), 1);

    // Bytes pass on line; then the frame's hang-up ends the call.
    server.send("Welcome\r\n");
    char line[80];
    EXPECT_EQ(READSTRINGTIMED(port.get(), line, sizeof line, -2, 2000), 0);
    EXPECT_STREQ(line, "Welcome");
    int16_t flag = 0;
    HangUpSequence hangUp(flag, [this] { return port.get(); });
    hangUp.start();
    bool ended = false;
    for (int t = 0; t < 3; ++t) {
        clockMs += HangUpSequence::kPeriodMs;
        port->pump();
        ended = hangUp.tick({});
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(GETCD(port.get()), 0);
    EXPECT_EQ(server.receiveText(3), "+++") << "the escape goes to the line, as from a real modem";
    EXPECT_TRUE(server.peerClosed());
}

// A refused call is BUSY: the dialer hangs up and dials again.
TEST_F(DialerOverModem, RefusedCallRedials) {
    test::LoopbackServer server;
    const std::string where = server.address();
    server.stopListening();
    Dialer dialer(*port, view, where, 19200, 2000);
    dialer.open(0);
    for (int n = 0; n < 30 && dialer.passCounter() < 2; ++n) tickUntilEnded(dialer, 1);
    EXPECT_EQ(dialer.passCounter(), 2);
    EXPECT_FALSE(dialer.ended());
    EXPECT_EQ(view.fields[kDialFieldMessage], "BUSY");
    EXPECT_EQ(view.fields[kDialFieldPass], "3");
    dialer.cancel();
    EXPECT_EQ(view.posted, std::vector<int>{602});
}

// A listener whose queue is full never answers: the modem gives up after
// its S7 seconds, and NO ANSWER ends the dialer.
TEST_F(DialerOverModem, UnansweredCallEndsWithNoAnswer) {
    test::LoopbackServer full(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(full.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Reads wait briefly: nothing comes until the modem's time-out.
    Dialer dialer(*port, view, full.address(), 19200, 5);
    dialer.open(0);
    const int ticks = tickUntilEnded(dialer, 60);
    EXPECT_TRUE(dialer.ended());
    EXPECT_EQ(view.fields[kDialFieldMessage], "NO ANSWER");
    EXPECT_GE(ticks, 30) << "the modem waits its 30 seconds";
    EXPECT_EQ(dialer.passCounter(), 0);
    for (int s : fillers) ::close(s);
}

} // namespace
} // namespace mvx
