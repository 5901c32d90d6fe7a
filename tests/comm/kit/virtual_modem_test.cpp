/*
 * Drives the virtual modem from both ends: as the host, through the port's write, read, poll and
 * carrier calls, and as the remote party, through a loopback TCP server. The Modem fixture gives
 * the modem a clock that tests step by hand, so guard times, dial timeouts and pacing need no real
 * waiting; the ModemRealClock tests show that the poll descriptor also wakes by itself. A call is
 * dialed first and accepted by the server second, and then data flows. Dial strings are also
 * checked on their own, without a port.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comm/kit/dial_string.h"
#include "comm/kit/port_open.h"
#include "comm/kit/timed.h"
#include "comm/kit/virtual_modem.h"
#include "tests/comm/kit/loopback_server.h"

namespace mvx {

// GoogleTest finds this through argument-dependent lookup, which does not look into an unnamed
// namespace, so it stands before the one below. It makes a failed comparison of target lists
// readable as host and port.
void PrintTo(const DialTarget& t, std::ostream* os) {
    *os << t.host << " port " << t.port;
}

namespace {

// Telnet command bytes as they go on the wire. IAC introduces a command, and a data byte of 255 is
// therefore sent as two.
constexpr uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254;
// Telnet option numbers. ECHO is also a macro in <termios.h>, so including that header above would
// break this line.
constexpr uint8_t BINARY = 0, ECHO = 1, SGA = 3;

// Takes ints so that the constants above, character literals and plain zeros mix in one braced
// list. Each value is cut to its low 8 bits: 255 stays 255, 256 would become 0.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
}

// Looks for the needle as one unbroken run, so a test can check for a single Telnet reply without
// fixing the order in which the replies come.
bool contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

std::vector<uint8_t> all256() {
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return v;
}

// Gives the wire form of binary Telnet data: {1, 255, 2} becomes {1, 255, 255, 2}, and the other
// bytes stay as they are.
std::vector<uint8_t> iacDoubled(const std::vector<uint8_t>& v) {
    std::vector<uint8_t> out;
    for (uint8_t b : v) {
        out.push_back(b);
        if (b == IAC) out.push_back(IAC);
    }
    return out;
}

class Modem : public ::testing::Test {
protected:
    void SetUp() override {
        port = openVirtualModem(57600, [this] { return clockMs; });
        ASSERT_EQ(port->status, 0);
    }
    // The cast is unchecked. It holds because the fixture's port is always one made by
    // openVirtualModem.
    VirtualModem* modem() { return static_cast<VirtualModem*>(port.get()); }
    // Writes by size, so text holding a NUL goes out whole. A failed ASSERT here leaves this
    // helper but not the calling test.
    void type(const std::string& s) {
        ASSERT_EQ(port->writeBuffer(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0);
    }
    void type(const std::vector<uint8_t>& v) {
        ASSERT_EQ(port->writeBuffer(v.data(), v.size()), 0);
    }
    // Everything the host can read now.
    std::string answer() {
        std::string s;
        uint8_t buf[512];
        // Lets the modem do its pending work before the reads. Nothing here waits, so a result
        // that depends on the network may still be missing; such results are read with nextLine or
        // hostReceives.
        port->pump();
        for (long n; (n = port->readBuffer(buf, sizeof buf)) > 0;)
            s.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        return s;
    }
    // Collects up to n bytes and never reads past them, so what follows stays for the next read.
    // The time limit holds for each read, not for the whole; when it runs out the shorter vector
    // is returned and the caller's comparison fails instead of hanging.
    std::vector<uint8_t> hostReceives(size_t n, int ms = 2000) {
        std::vector<uint8_t> v(n);
        size_t got = 0;
        while (got < n) {
            long r = readBufferTimed(port.get(), v.data() + got, n - got, ms);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        v.resize(got);
        return v;
    }
    // Returns the line without its ending. A failed read comes back as its code in angle brackets,
    // such as "<-1>", so a timeout cannot pass for an empty line. A verbose result like
    // "\r\nOK\r\n" takes two calls: the first gives "", the second "OK".
    std::string nextLine(int ms = 2000) {
        char buf[128];
        int r = READSTRINGTIMED(port.get(), buf, sizeof buf, -2, ms);
        return r == 0 ? std::string(buf) : "<" + std::to_string(r) + ">";
    }
    // Dials the server with echo off; the result line is returned.
    std::string dial(const std::string& where) {
        // Echo goes off first, so that the dial command itself puts nothing in front of the
        // result. This line is still echoed, because the setting takes effect when the line is
        // carried out.
        type("ATE0\r");
        EXPECT_EQ(answer(), "ATE0\r\r\nOK\r\n");
        type("ATDT" + where + "\r");
        // The CR LF that opens a verbose result reads as an empty line.
        EXPECT_EQ(nextLine(), "");
        return nextLine(3000);
    }
    // Leaves the modem on line with echo off. CONNECT can come before accept is called, since the
    // kernel completes the handshake for a listening socket and holds the call until it is
    // accepted.
    void goOnline() {
        ASSERT_EQ(dial(server.address()), "CONNECT 57600");
        ASSERT_TRUE(server.accept());
        ASSERT_EQ(GETCD(port.get()), 1);
    }
    // Moves the modem's time in one jump and then pumps, so that a timer which has run out is
    // acted on before the next check.
    void advance(int64_t ms) {
        clockMs += ms;
        port->pump();
    }

    // Milliseconds on the modem's clock. It stands still except in advance, so results do not
    // depend on how fast a test runs. It is declared before port and so destroyed after it, which
    // keeps the clock function valid for the modem's whole life.
    int64_t clockMs = 1'000'000;
    test::LoopbackServer server;
    PortPtr port;
};

TEST_F(Modem, CommandLines) {
    // The answers hold the echo as well as the results. In "ATE0V0\rAT\rATFOO\r" the first line is
    // echoed, as E0 acts only once the line is carried out; then V0 gives bare digits with a CR, 0
    // for each of the two good lines and 4 for the error.
    struct Case {
        std::string typed, answer;
    } cases[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"at\r", "at\r\r\nOK\r\n"},
        {"ATE0\rAT\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
        {"ATE0V0\rAT\rATFOO\r", "ATE0V0\r0\r0\r4\r"},
        {"ATE0Q1\rAT\rATFOO\r", "ATE0Q1\r"},
        {"ATE0\rATFOO\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
        {"ATE0\rATS7?\r", "ATE0\r\r\nOK\r\n\r\n030\r\n\r\nOK\r\n"},
        {"ATE0\rATS12=25S12?\r", "ATE0\r\r\nOK\r\n\r\n025\r\n\r\nOK\r\n"},
        {"ATE0\rATS300=1\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
        {"ATE0\rATE2\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
        {"ATE0\rATZ\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
        {"ATE0Q1\rATZ\rAT\r", "ATE0Q1\r\r\nOK\r\nAT\r\r\nOK\r\n"}, // ATZ restores echo and results
        {"ATE0\rATZ\r\n", "ATE0\r\r\nOK\r\n\r\nOK\r\n\n"},         // the LF after CR is echoed only
        {"ATE0\r+++ATH0\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},         // noise before AT
        {"ATE0\rATQ\b\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},           // backspace edits the line
        {"ATE0\rATO\r", "ATE0\r\r\nOK\r\n\r\nNO CARRIER\r\n"},
        {"ATE0\rATA\r", "ATE0\r\r\nOK\r\n\r\nNO CARRIER\r\n"},
        {"ATE0\rATD\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
        {"ATE0\rATDT555-1234\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"}, // a phone number is no host
        {"ATE0\rATDThost:99999\r", "ATE0\r\r\nOK\r\n\r\nERROR\r\n"},
        {"ATE0\rATH0\rA/", "ATE0\r\r\nOK\r\n\r\nOK\r\n\r\nOK\r\n"},
        {"ATE0\rATL1M0&C1&D2X4\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
        {"ATE0\rATI1\r",
         "ATE0\r\r\nOK\r\n\r\nspeed 57600, E0 V1 Q0 X4, S7=30 S12=50 S40=0\r\n\r\nOK\r\n"},
        {"hello\r", "hello\r"},
    };
    for (const auto& c : cases) {
        // A new modem for each case, since the echo, verbose and quiet settings and the line that
        // A/ repeats would otherwise carry over.
        port = openVirtualModem(57600, [this] { return clockMs; });
        type(c.typed);
        EXPECT_EQ(answer(), c.answer) << c.typed;
        // None of these lines reaches a host, so carrier must stay off.
        EXPECT_EQ(GETCD(port.get()), 0);
    }
}

// A leading T or W may be a dial modifier or the first letter of a host name, so such a string can
// give two targets. Whole lists are compared, so the order counts: "Tbbs.example.org" puts the
// name without its T first, while "telnet.example.org" keeps the full name first. The port is 23
// when none is given; 0 and 65536 are out of range and give an empty list.
TEST(DialString, NamesHostsAndPorts) {
    using T = std::vector<DialTarget>;
    struct Case {
        std::string dial;
        T targets;
    } cases[] = {
        {"127.0.0.1:2323", T{{"127.0.0.1", "2323"}}},
        {"T127.0.0.1:2323", T{{"127.0.0.1", "2323"}}},
        {"T 127.0.0.1 2323", T{{"127.0.0.1", "2323"}}},
        {"bbs.example.org", T{{"bbs.example.org", "23"}}},
        {"Tbbs.example.org", T{{"bbs.example.org", "23"}, {"Tbbs.example.org", "23"}}},
        {"telnet.example.org:23", T{{"telnet.example.org", "23"}, {"elnet.example.org", "23"}}},
        {"www.example.org", T{{"www.example.org", "23"}, {"ww.example.org", "23"}}},
        {"W.example.org", T{}}, // a wait letter, then no host
        {"P,,W[::1]:2323;", T{{"::1", "2323"}}},
        {",,localhost:8023", T{{"localhost", "8023"}}},
        {"555-1234", T{}},
        {"T(555) 123-4567", T{}},
        {"host:0", T{}},
        {"host:65536", T{}},
        {"host:23:24", T{}},
        {"bad/host", T{}},
        {"", T{}},
    };
    for (const auto& c : cases) EXPECT_EQ(dialTargets(c.dial), c.targets) << c.dial;
}

TEST_F(Modem, VerboseModeFromTheKitCall) {
    type("ATE0V0\r");
    // Takes the echo and the digit result away, so that the next answer holds only what the kit
    // call brought about.
    answer();
    EXPECT_EQ(HMSETVERBOSEMODE(port.get(), 1), 0);
    EXPECT_EQ(answer(), "\r\nOK\r\n");
}

TEST_F(Modem, ReadinessShowsOnItsDescriptor) {
    // A poll with no timeout reports the state at that moment. The descriptor must turn quiet
    // again once the answer has been read, or a host waiting on it would wake over and over.
    pollfd p{port->pollFd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    type("AT\r");
    EXPECT_EQ(poll(&p, 1, 0), 1);
    answer();
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

TEST_F(Modem, DialsAndCarriesDataBothWays) {
    goOnline();
    EXPECT_TRUE(modem()->onLine());
    EXPECT_EQ(port->modemStatus() & kModemStatusDcd, kModemStatusDcd);
    server.send("Welcome\r\n");
    EXPECT_EQ(nextLine(), "Welcome");
    // The greeting held no Telnet commands, so the connection still counts as a plain one.
    EXPECT_FALSE(modem()->telnetSpoken());
    type("ATZ\r");
    EXPECT_EQ(server.receiveText(4), "ATZ\r") << "on line, commands are data";
}

TEST_F(Modem, DigitResultsAndConnectCodes) {
    type("ATE0V0\r");
    EXPECT_EQ(answer(), "ATE0V0\r0\r");
    type("ATD" + server.address() + "\r");
    // Digit results have no leading CR LF, so the three bytes are the whole answer. The timed read
    // is needed because the connection is made in the meantime.
    EXPECT_EQ(hostReceives(3), bytes({'1', '8', '\r'})) << "18 is CONNECT 57600";
}

// Guard times, stepped on the modem's clock: only silence, "+++", silence
// returns to command mode.
TEST_F(Modem, EscapeNeedsGuardTimesOnBothSides) {
    // The wait comes before the text. An empty text makes the step a pure wait, which is how the
    // guard after the last byte is passed.
    struct Step {
        int64_t waitBefore;
        std::string text;
    };
    // S12 counts fiftieths of a second and starts at 50, so the guard is 1000 ms. A wait of 1100
    // passes it, while 10, 400 and 500 fall short. Pluses 400 ms apart therefore still form one
    // escape; pluses 1500 ms apart do not.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool escapes;
    } cases[] = {
        {"silence, +++, silence", {{1100, "+++"}, {1100, ""}}, true},
        {"no silence before", {{1100, "x"}, {10, "+++"}, {1100, ""}}, false},
        {"a byte within the guard after", {{1100, "+++"}, {500, "z"}, {1100, ""}}, false},
        {"pluses too far apart", {{1100, "+"}, {1500, "+"}, {1500, "+"}, {1100, ""}}, false},
        {"four pluses", {{1100, "++++"}, {1100, ""}}, false},
        {"spread within the guard", {{1100, "+"}, {400, "+"}, {400, "+"}, {1100, ""}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port = openVirtualModem(57600, [this] { return clockMs; });
        // Drops the connection of the round before, so that goOnline accepts the new modem's call
        // and the later reads come from it.
        server.closePeer();
        goOnline();
        std::string sent;
        for (const auto& s : c.steps) {
            advance(s.waitBefore);
            if (!s.text.empty()) type(s.text);
            sent += s.text;
        }
        EXPECT_EQ(answer(), c.escapes ? "\r\nOK\r\n" : "");
        EXPECT_EQ(modem()->onLine(), !c.escapes);
        EXPECT_EQ(GETCD(port.get()), 1) << "the call stays up";
        // The pluses are sent on as they are typed, whether or not they turn out to be an escape,
        // so the server gets the text of all the steps joined together.
        EXPECT_EQ(server.receiveText(sent.size()), sent) << "escape characters reach the line";
    }
}

TEST_F(Modem, NotQuietYetThenOkAfterTheGuard) {
    goOnline();
    advance(1100);
    type("+++");
    // Half of the 1000 ms guard, so no OK may come yet. The 600 ms below bring the silence to 1100
    // ms.
    advance(500);
    EXPECT_EQ(answer(), "");
    advance(600);
    EXPECT_EQ(answer(), "\r\nOK\r\n");
    // Back on line with ATO; data flows again.
    type("ATO\r");
    EXPECT_EQ(answer(), "\r\nCONNECT 57600\r\n");
    server.send("again");
    EXPECT_EQ(hostReceives(5), bytes({'a', 'g', 'a', 'i', 'n'}));
}

TEST_F(Modem, HangUpDropsCarrier) {
    goOnline();
    advance(1100);
    type("+++");
    advance(1100);
    EXPECT_EQ(answer(), "\r\nOK\r\n");
    type("ATH0\r");
    EXPECT_EQ(answer(), "\r\nOK\r\n");
    EXPECT_EQ(GETCD(port.get()), 0);
    // Reads the "+++" that went out before the hang-up, so that the end of the stream is the next
    // thing the server sees.
    server.receiveText(3);
    EXPECT_TRUE(server.peerClosed());
}

TEST_F(Modem, DialersHangUpLineWithLfBeforeCr) {
    goOnline();
    advance(1100);
    type("+++");
    advance(1100);
    // The LF must not spoil the command. The frame's hang-up sends these same bytes. Two OKs are
    // expected below, one for the escape and one for the hang-up.
    type("ATH0\n\r");
    EXPECT_EQ(answer(), "\r\nOK\r\n\r\nOK\r\n");
    EXPECT_EQ(GETCD(port.get()), 0);
}

TEST_F(Modem, RemoteHangUpGivesNoCarrierAfterItsLastBytes) {
    goOnline();
    server.send("bye");
    server.closePeer();
    // The server has already closed, yet its last bytes must be handed over before the modem
    // reports the lost carrier.
    EXPECT_EQ(hostReceives(3), bytes({'b', 'y', 'e'}));
    EXPECT_EQ(nextLine(), "");
    EXPECT_EQ(nextLine(), "NO CARRIER");
    EXPECT_EQ(GETCD(port.get()), 0);
    EXPECT_FALSE(modem()->onLine());
    type("AT\r");
    EXPECT_EQ(answer(), "\r\nOK\r\n") << "command mode again";
}

TEST_F(Modem, RemoteHangUpWhileInCommandMode) {
    goOnline();
    advance(1100);
    type("+++");
    advance(1100);
    EXPECT_EQ(answer(), "\r\nOK\r\n");
    // The call is still up in command mode, so the modem must notice the close there too and
    // report it without being asked.
    server.closePeer();
    EXPECT_EQ(nextLine(), "");
    EXPECT_EQ(nextLine(), "NO CARRIER");
    EXPECT_EQ(GETCD(port.get()), 0);
}

TEST_F(Modem, RefusedNumberIsBusy) {
    // Copied while the server still listens, because the same number is dialed after it has
    // stopped.
    const std::string where = server.address();
    server.stopListening();
    EXPECT_EQ(dial(where), "BUSY");
    type("ATX0\r");
    answer();
    type("ATD" + where + "\r");
    EXPECT_EQ(answer(), "\r\nNO CARRIER\r\n") << "X0 reports no busy signal";
    // Two commands in one write. Four lines follow: an empty one and OK for ATX4, then an empty
    // one and the result of the dial. The .invalid domain is reserved and never resolves.
    type("ATX4\rATDTno-such-host.invalid\r");
    EXPECT_EQ(nextLine(), "");
    EXPECT_EQ(nextLine(), "OK");
    EXPECT_EQ(nextLine(), "");
    EXPECT_EQ(nextLine(5000), "NO CARRIER") << "a name that does not resolve";
    // Goes through name lookup first and is then refused at the port, so BUSY has to come from
    // this path as well as from a numeric address.
    type("ATDTlocalhost:" + std::to_string(server.port()) + "\r");
    EXPECT_EQ(nextLine(), "");
    EXPECT_EQ(nextLine(5000), "BUSY") << "a name that resolves, refused";
}

// A listener whose queue is full drops further calls unanswered; the wait
// ends after S7 seconds of the modem's clock.
TEST_F(Modem, UnansweredNumberTimesOutAndAKeyAbortsADial) {
    test::LoopbackServer full(0);
    std::vector<int> fillers;
    // These calls fill the queue, as nobody accepts them. They are non-blocking so that connect
    // returns even when unanswered, and they stay open to the end of the test so that the queue
    // stays full for both dials.
    for (int i = 0; i < 4; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(full.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(s);
    }
    // Real time, not the modem's, for the kernel to settle the filling calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    type("ATE0\rATD" + full.address() + "\r");
    EXPECT_EQ(answer(), "ATE0\r\r\nOK\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // S7 starts at 30 seconds: 29000 ms is still within it, and the 1100 ms below bring the wait
    // to 30100.
    advance(29000);
    EXPECT_EQ(answer(), "") << "still dialing";
    advance(1100);
    EXPECT_EQ(answer(), "\r\nNO ANSWER\r\n");
    EXPECT_EQ(GETCD(port.get()), 0);

    // One line sets the register and then dials with it. At 1000 ms the 5 seconds have not passed,
    // so the result that follows comes from the key and not from the timeout.
    type("ATS7=5D" + full.address() + "\r");
    advance(1000);
    EXPECT_EQ(answer(), "");
    type("x");
    EXPECT_EQ(answer(), "\r\nNO CARRIER\r\n");
    for (int s : fillers) close(s);
}

// Telnet with binary mode agreed both ways: every byte value passes
// unchanged, IAC doubled on the wire only.
TEST_F(Modem, TelnetBinaryCarriesAll256ValuesBothWays) {
    goOnline();
    server.send(bytes({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, BINARY}));
    EXPECT_EQ(readBufferTimed(port.get(), nullptr, 0, 0), 0);
    port->pump();
    std::vector<uint8_t> replies = server.receiveFor(200);
    EXPECT_TRUE(contains(replies, bytes({IAC, DO, ECHO})));
    EXPECT_TRUE(contains(replies, bytes({IAC, DO, SGA})));
    EXPECT_TRUE(contains(replies, bytes({IAC, DO, BINARY})));
    EXPECT_TRUE(contains(replies, bytes({IAC, WILL, BINARY})));
    EXPECT_TRUE(modem()->telnetSpoken());
    EXPECT_TRUE(modem()->binaryBothWays());

    std::vector<uint8_t> data = all256();
    // Pairs that NVT rules would treat specially, and a lone CR at the very end that must not be
    // held back for a next byte. That makes 263 bytes of data, or 266 on the wire with the three
    // 255s doubled.
    data.insert(data.end(), {'\r', 0, '\r', '\n', IAC, IAC, '\r'});
    server.send(iacDoubled(data));
    EXPECT_EQ(hostReceives(data.size()), data);
    type(data);
    EXPECT_EQ(server.receive(iacDoubled(data).size()), iacDoubled(data));
    EXPECT_TRUE(server.receiveFor(100).empty()) << "nothing more";
}

// Each direction follows its own mode: binary where the server agreed,
// else the network-virtual-terminal rules that keep a bare CR a single CR
// (CR NUL on the wire). A real telnet server often agrees to receive binary
// but keeps sending NVT text.
TEST_F(Modem, TelnetCrRulesFollowEachDirectionsMode) {
    struct Case {
        // The first is set by the server's DO for our binary offer, the second by its WILL for our
        // request.
        bool weSendBinary, serverSendsBinary;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.weSendBinary) + std::to_string(c.serverSendsBinary));
        port = openVirtualModem(57600, [this] { return clockMs; });
        server.closePeer();
        goOnline();
        // Any negotiation from the server shows that it speaks Telnet. The modem then proposes
        // binary for both directions, which the server answers below.
        server.send(bytes({IAC, WILL, SGA, IAC, WILL, ECHO}));
        port->pump();
        std::vector<uint8_t> proposals = server.receiveFor(150);
        EXPECT_TRUE(contains(proposals, bytes({IAC, WILL, BINARY})));
        EXPECT_TRUE(contains(proposals, bytes({IAC, DO, BINARY})));
        server.send(bytes({IAC, c.weSendBinary ? DO : DONT, BINARY, IAC,
                           c.serverSendsBinary ? WILL : WONT, BINARY}));
        // The length is given because the text holds a NUL, where a plain literal would end. On an
        // NVT direction CR NUL becomes a single CR and CR LF stays as it is.
        server.send(std::string("a\r\0b\r\nc\r", 8));
        server.send(std::string("\0d", 2)); // the NUL of a CR NUL may come in a read of its own
        std::vector<uint8_t> in = c.serverSendsBinary
                                      ? bytes({'a', '\r', 0, 'b', '\r', '\n', 'c', '\r', 0, 'd'})
                                      : bytes({'a', '\r', 'b', '\r', '\n', 'c', '\r', 'd'});
        EXPECT_EQ(hostReceives(in.size()), in);
        EXPECT_EQ(modem()->binaryBothWays(), c.weSendBinary && c.serverSendsBinary);
        // Clears the replies sent so far, so that the comparison below starts at the typed bytes.
        server.receiveFor(50);
        type(bytes({'x', '\r', 'y', '\r', '\n', 'z', '\r', IAC}));
        // Of the 8 typed bytes, binary mode doubles only the IAC, giving 9. NVT mode also puts a
        // NUL after each CR that no LF follows, even the one before the IAC, giving 11.
        std::vector<uint8_t> out =
            c.weSendBinary ? bytes({'x', '\r', 'y', '\r', '\n', 'z', '\r', IAC, IAC})
                           : bytes({'x', '\r', 0, 'y', '\r', '\n', 'z', '\r', 0, IAC, IAC});
        EXPECT_EQ(server.receive(out.size()), out);
    }
}

// A server asking for the terminal type is told ANSI.
TEST_F(Modem, TelnetTerminalTypeIsAnsi) {
    goOnline();
    server.send(bytes({IAC, DO, 24}));
    port->pump();
    EXPECT_TRUE(contains(server.receiveFor(150), bytes({IAC, WILL, 24})));
    // The name is asked for only after the modem has agreed with WILL. In the answer the 0 after
    // the option number marks the name that follows.
    server.send(bytes({IAC, 250, 24, 1, IAC, 240})); // SB TTYPE SEND SE
    port->pump();
    EXPECT_TRUE(
        contains(server.receiveFor(150), bytes({IAC, 250, 24, 0, 'A', 'N', 'S', 'I', IAC, 240})));
}

// A remote end that stops reading: our queue stops at its limit (-9 to
// the writer), input waits without waking the host in vain, and all of
// it moves once the remote end reads again.
TEST_F(Modem, ABlockedConnectionNeitherGrowsNorSpins) {
    goOnline();
    std::vector<uint8_t> chunk(65536, 'q');
    size_t sent = 0;
    int r = 0;
    // Stops at the first refusal. The bound of 1000 chunks, 62.5 MiB, ends the loop even if the
    // queue never fills.
    for (int i = 0; i < 1000 && r == 0; ++i) {
        size_t taken = 0;
        r = port->writeBuffer(chunk.data(), chunk.size(), &taken);
        // The refused write may still have taken part of its chunk, so the accepted bytes are
        // added up for the reader to expect.
        sent += taken;
    }
    ASSERT_EQ(r, kCommQueueFull);
    EXPECT_LE(port->txUsed(), 1024 * 1024 + 65536);
    server.send("hello");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pollfd p{port->pollFd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "no wake-up for input that cannot be taken yet";
    // Reads on its own thread, because the modem moves data only while this thread is inside its
    // calls: the server must be reading while hostReceives and drain run.
    std::thread reader([&] { EXPECT_EQ(server.receive(sent).size(), sent); });
    EXPECT_EQ(hostReceives(5, 5000), bytes({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(port->drain(5000), 0);
    reader.join();
}

// Whatever a hostile server sends (commands, broken subnegotiations, IAC
// at every turn) the modem stays on line and hands the host no more
// bytes than came.
TEST_F(Modem, GarbledTelnetFromTheServerIsSurvived) {
    goOnline();
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(20261222);
    std::vector<uint8_t> noise{IAC, WILL, BINARY};
    const uint8_t specials[] = {IAC, WILL, WONT, DO, DONT, 250, 240, 0, '\r', '\n', 24, 31};
    for (int i = 0; i < 200000; ++i) {
        unsigned r = rng();
        // One byte in four comes from the list of special values, the rest from bits 8 to 15. With
        // r = 8 the low two bits are 0 and 2 % 12 picks WONT.
        noise.push_back((r & 3) == 0 ? specials[(r >> 2) % sizeof specials]
                                     : static_cast<uint8_t>(r >> 8));
    }
    // Sent from a second thread, as the send can block until the modem reads.
    std::thread feeder([&] { server.send(noise); });
    size_t got = 0;
    uint8_t buf[4096];
    for (long n; (n = readBufferTimed(port.get(), buf, sizeof buf, 300)) > 0;)
        got += static_cast<size_t>(n);
    feeder.join();
    EXPECT_GT(got, 0u);
    // Strictly fewer, because at least the opening command is taken out of the data.
    EXPECT_LT(got, noise.size());
    EXPECT_EQ(GETCD(port.get()), 1);
    server.receiveFor(100); // our answers to all that
    type("still here");
    EXPECT_FALSE(server.receiveFor(200).empty());
}

// Reads the process's resident memory in kB from Linux's /proc, or gives -1 when there is no such
// line. The number follows the six characters of the label.
long residentKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A long download read in small pieces while more keeps coming: the
// modem's queues hold what waits, not what has passed.
TEST_F(Modem, MemoryStaysFlatOverALongDownload) {
    goOnline();
    // 24 MiB, sent as 384 chunks of 64 KiB. The growth allowed below is 8 MiB, so a modem that
    // kept all it had passed on would go over it.
    const size_t total = 24 << 20;
    std::thread feeder([&] {
        std::vector<uint8_t> chunk(1 << 16, 'd');
        for (size_t sent = 0; sent < total; sent += chunk.size()) server.send(chunk);
    });
    long before = residentKb();
    size_t got = 0;
    uint8_t buf[1000];
    while (got < total) {
        long n = readBufferTimed(port.get(), buf, sizeof buf, 2000);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    feeder.join();
    EXPECT_EQ(got, total);
    EXPECT_LT(residentKb() - before, 8 * 1024) << "kB more after the download";
}

// A peer that never negotiates is a plain byte stream: IAC means nothing.
TEST_F(Modem, PlainTcpPassesEveryByteAsItIs) {
    goOnline();
    std::vector<uint8_t> data = all256();
    // Here the bytes that look like negotiation come after 256 others, and telnetSpoken stays
    // false. In the binary test the connection opens with them, and it turns true.
    data.insert(data.end(), {IAC, WILL, BINARY, IAC, IAC});
    server.send(data);
    EXPECT_EQ(hostReceives(data.size()), data);
    type(data);
    EXPECT_EQ(server.receive(data.size()), data);
    EXPECT_FALSE(modem()->telnetSpoken());
}

// ATS40=1: what the connection brings reaches the host at a tenth of the
// line's speed in bytes a second, but the modem's own lines at once, and
// everything at once while a file transfer runs.
TEST_F(Modem, S40PacesTheConnectionToTheLineSpeedButNeverATransfer) {
    port = openVirtualModem(2400, [this] { return clockMs; });
    type("ATE0S40=1\r");
    EXPECT_EQ(answer(), "ATE0S40=1\r\r\nOK\r\n");
    type("ATS40?\r");
    EXPECT_EQ(answer(), "\r\n001\r\n\r\nOK\r\n");
    type("ATDT" + server.address() + "\r");
    EXPECT_EQ(nextLine(), "");
    EXPECT_EQ(nextLine(3000), "CONNECT 2400"); // the modem's own line, not paced
    ASSERT_TRUE(server.accept());
    server.send(std::string(1000, 'x'));
    // Waits up to about a second of real time for the network to deliver. The modem's clock stands
    // still meanwhile, so nothing is released.
    for (int i = 0; i < 200 && modem()->waitingForHost() < 1000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        port->pump();
    }
    ASSERT_EQ(modem()->waitingForHost(), 1000u);
    EXPECT_EQ(answer(), ""); // nothing yet: the line has brought nothing
    size_t got = 0;
    // 2400 baud is 240 bytes a second, or 2.4 for each step. The fraction must be carried over: 2
    // bytes a step would give only 200.
    for (int step = 0; step < 100; ++step) { // a second, read every 10 ms
        advance(10);
        got += answer().size();
    }
    EXPECT_EQ(got, 240u);
    {
        // A transfer takes the rest at once, at the network's speed.
        TransferRun transfer(port.get());
        // What is left of the 1000 after the 240 already played.
        EXPECT_EQ(answer().size(), 760u);
    }
    // After it the pace is back, starting afresh.
    server.send(std::string(100, 'y'));
    for (int i = 0; i < 200 && modem()->waitingForHost() < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        port->pump();
    }
    // The time before and during the transfer must give no credit. Only the 100 ms below count,
    // and they release 24 bytes.
    EXPECT_EQ(answer(), "");
    advance(100);
    EXPECT_EQ(answer(), std::string(24, 'y'));
}

TEST_F(Modem, AtiTellsOfThePaceRegister) {
    type("ATE0I\r");
    const std::string a = answer();
    // Just the two phrases about S40 are looked for, so the rest of the answer is free to change.
    EXPECT_NE(a.find("ATS40=1 plays what arrives at the line's speed"), std::string::npos) << a;
    EXPECT_NE(a.find("ATS40=0 at full speed"), std::string::npos) << a;
}

// A modem on the real clock, dialed to server with settings given before
// the D: past the echo and the CONNECT line.
PortPtr dialOnTheRealClock(test::LoopbackServer& server, int32_t baud,
                           const std::string& settings) {
    PortPtr port = openVirtualModem(baud);
    // One command line, carried out from left to right, so the settings are in force before the
    // dial. Accepting the call is left to the caller.
    const std::string dial = "ATE0" + settings + "D" + server.address() + "\r";
    // EXPECT is used throughout because ASSERT does not compile in a function that returns a
    // value.
    EXPECT_EQ(WRITESTRINGTIMED(port.get(), dial.c_str(), -1, 1000), 0);
    char line[64] = "";
    // The echo's CR and the CR LF before the result end in one read, so no empty line comes
    // between this and CONNECT.
    EXPECT_EQ(READSTRINGTIMED(port.get(), line, sizeof line, -2, 2000), 0); // the echo
    EXPECT_EQ(READSTRINGTIMED(port.get(), line, sizeof line, -2, 2000), 0);
    EXPECT_EQ(std::string(line), "CONNECT " + std::to_string(baud));
    return port;
}

// On the real clock the paced bytes wake the host's poll as they come due.
TEST(ModemRealClock, PacedBytesWakeThePollDescriptor) {
    test::LoopbackServer server;
    PortPtr port = dialOnTheRealClock(server, 2400, "S40=1");
    ASSERT_TRUE(server.accept());
    server.send(std::string(96, 'z')); // 0.4 s at 240 bytes a second
    const auto t0 = std::chrono::steady_clock::now();
    size_t got = 0;
    int wakes = 0;
    while (got < 96 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
        pollfd p{port->pollFd(), POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) break;
        ++wakes;
        uint8_t buf[128];
        // A negative result counts as nothing read; cast directly, it would become a huge size.
        got += static_cast<size_t>(std::max(0L, port->readBuffer(buf, sizeof buf)));
    }
    EXPECT_EQ(got, 96u);
    // The bytes need 400 ms; the limit is lower to leave room for what was released before the
    // time was taken.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(350));
    EXPECT_GT(wakes, 10); // woken as the bytes came, not once at the end
}

// On the real clock the modem's descriptor wakes the host when the guard
// after "+++" has passed, without any call in between.
TEST(ModemRealClock, GuardExpiryWakesThePollDescriptor) {
    test::LoopbackServer server;
    PortPtr port = dialOnTheRealClock(server, 57600, "S12=5");
    char line[64];
    // S12=5 makes the guard 100 ms. This silence passes the one needed before the pluses; the poll
    // below waits out the one after them.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(WRITESTRINGTIMED(port.get(), "+++", -1, 1000), 0);
    pollfd p{port->pollFd(), POLLIN, 0};
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    auto waited = std::chrono::steady_clock::now() - t0;
    // Below the 100 ms guard, since the clock is read only after the pluses have been written.
    EXPECT_GE(waited, std::chrono::milliseconds(60));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    ASSERT_EQ(READSTRINGTIMED(port.get(), line, sizeof line, -2, 500), 0);
    ASSERT_EQ(READSTRINGTIMED(port.get(), line, sizeof line, -2, 500), 0);
    EXPECT_STREQ(line, "OK");
    EXPECT_EQ(GETCD(port.get()), 1);
}

TEST(ModemOpen, ModemLineSpecAndBadSpeed) {
    PortPtr port = openLineSpec("modem", 19200);
    ASSERT_EQ(port->status, 0);
    // A refused speed must leave the port usable: the next call sets 38400, and the ATI1 answer
    // reports that speed.
    EXPECT_EQ(port->setParameters(115200, 'N', 8, 1), kCommIllegalBaud);
    EXPECT_EQ(port->setParameters(38400, 'N', 8, 1), 0);
    EXPECT_EQ(WRITESTRINGTIMED(port.get(), "ATE0I1", '\r', 100), 0);
    char line[64];
    READSTRINGTIMED(port.get(), line, sizeof line, -2, 500); // the echo
    EXPECT_EQ(READSTRINGTIMED(port.get(), line, sizeof line, -2, 500), 0);
    EXPECT_EQ(std::string(line).substr(0, 12), "speed 38400,");
}

} // namespace
} // namespace mvx
