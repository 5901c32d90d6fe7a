/*
 * Steps a Dialer tick by tick against a scripted modem and a recording view, then checks what was
 * written, shown and posted. No clock runs: a tick is one step of the countdown, and a test sets
 * what the modem says by queueing lines before a tick or from a callback during a read. The dial
 * goes out on tick 3, so tick 4 is the first to read a line, and dialed() brings a test to that
 * point.
 */
#include "comm/dial/dialer.h"

#include "comm/kit/timed.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/comm/dial/scripted_modem.h"

namespace mvx {
namespace {

using test::ScriptedModem;
using Write = ScriptedModem::Write;

class DialerTest : public ::testing::Test {
protected:
    // Reads end at once when nothing waits; the modem's whenEmpty stands
    // for whatever the wait would have let happen.
    ScriptedModem modem;
    test::RecordingDialView view;
    Dialer dialer{modem, view, "5551234", 19200, 0};

    void open() {
        dialer.open(0);
        modem.writes.clear();
    }
    void tick() {
        // Moved on first, so that a write made inside dialer.tick() bears the number of that tick;
        // the writes of open() bear 0.
        ++modem.tick;
        dialer.tick();
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }
    // The writes of the ticks after `since`.
    std::vector<Write> writesAfter(int since) const {
        std::vector<Write> w;
        for (const Write& x : modem.writes)
            if (x.tick > since) w.push_back(x);
        return w;
    }
    // Opens and dials: the ATD goes out on tick 3.
    void dialed() {
        open();
        ticks(3);
        ASSERT_EQ(modem.writes.back(), (Write{3, "ATD5551234\r"}));
    }
};

TEST_F(DialerTest, OpeningSetsTheFieldsAndAsksForWordResults) {
    dialer.open(0);
    EXPECT_EQ(modem.writes, (std::vector<Write>{{0, "ATV1\r"}}));
    EXPECT_EQ(view.fields[kDialFieldPhone], "5551234");
    EXPECT_EQ(view.fields[kDialFieldPass], "1");
    // The C library's asctime form, without its line end.
    const std::time_t zero = 0;
    char expected[64];
    // %e pads the day with a space as asctime does, and local time on both sides lets the test
    // hold in any time zone.
    std::strftime(expected, sizeof expected, "%a %b %e %H:%M:%S %Y", std::localtime(&zero));
    EXPECT_EQ(view.fields[kDialFieldStart], expected);
    EXPECT_TRUE(dialer.dialPending());
    EXPECT_EQ(dialer.countdown(), 60);
}

TEST_F(DialerTest, FirstDialGoesOutOnTheThirdTick) {
    open();
    tick();
    EXPECT_TRUE(modem.writes.empty()) << "tick 1 is the guard time";
    tick();
    EXPECT_EQ(modem.writes, (std::vector<Write>{{2, "+++"}}));
    tick();
    EXPECT_EQ(modem.writes.back(), (Write{3, "ATD5551234\r"}));
    EXPECT_FALSE(dialer.dialPending());
    EXPECT_EQ(modem.emptyReads, 0) << "no line is read while escaping";
    EXPECT_EQ(dialer.countdown(), 60) << "nor does the countdown run";
    tick();
    EXPECT_EQ(modem.emptyReads, 1);
    EXPECT_EQ(dialer.countdown(), 59);
    EXPECT_EQ(view.fields[kDialFieldTimeLeft], "59");
}

TEST_F(DialerTest, BusyNeedsSixTicksToHangUpAndRedial) {
    dialed();
    modem.queue("BUSY\r\n");
    tick(); // 4: reads BUSY
    EXPECT_TRUE(dialer.hangUpPending());
    EXPECT_EQ(dialer.passCounter(), 1);
    EXPECT_EQ(view.fields[kDialFieldPass], "2");
    EXPECT_EQ(view.fields[kDialFieldMessage], "BUSY");
    // Ticks 5 to 7 are guard time, escape and ATH0; ticks 8 to 10 are guard time, escape and dial.
    // Nothing is read or counted down in them, so the countdown stands at its full 60 when the new
    // call goes out.
    ticks(6);
    EXPECT_EQ(writesAfter(4), (std::vector<Write>{
                                  {6, "+++"},
                                  {7, "ATH0\r"},
                                  {9, "+++"},
                                  {10, "ATD5551234\r"},
                              }));
    EXPECT_EQ(view.statusTexts, std::vector<std::string>{"OFF LINE"});
    EXPECT_EQ(dialer.countdown(), 60);
    EXPECT_FALSE(dialer.ended());
    EXPECT_EQ(modem.emptyReads, 0);
}

// A modem that sends CR LF before and after its result gives an empty line
// first; the result is read on the next tick.
TEST_F(DialerTest, AnEmptyLineComesFirst) {
    dialed();
    modem.queue("\r\nCONNECT 57600\r\n");
    tick();
    EXPECT_FALSE(dialer.ended());
    EXPECT_EQ(view.fields[kDialFieldMessage], "");
    tick();
    EXPECT_TRUE(dialer.ended());
    EXPECT_EQ(view.results, std::vector<int>{1});
    EXPECT_EQ(view.timerStops, 1);
    EXPECT_EQ(view.beeps, 1);
    EXPECT_EQ(view.statusTexts, std::vector<std::string>{"ON LINE"});
    EXPECT_EQ(view.fields[kDialFieldMessage], "CONNECT 57600");
    EXPECT_EQ(view.terminal, "CONNECT 57600\r");
    // The rate is posted as the 57,600 button's id; the frame ignores it.
    EXPECT_EQ(view.posted, std::vector<int>{306});
    tick();
    EXPECT_EQ(modem.emptyReads, 0) << "a tick after the end does nothing";
}

TEST_F(DialerTest, ResultLines) {
    struct Case {
        const char* line;
        bool final;
        int beeps;
    };
    // CONNECT counts wherever it stands in the line, but letter case matters for NO ANSWER. The
    // terminal gets a line just when that line ends the dialer, so the echoed ATD does not show up
    // there.
    for (const Case& c : {
             Case{"CONNECT", true, 1},
             Case{"xCONNECTx", true, 1},
             Case{"NO ANSWER", true, 0},
             Case{"ERROR", true, 0},
             Case{"NO DIALTONE", true, 0},
             Case{"NO CARRIER", false, 0},
             Case{"OK", false, 0},
             Case{"ATD5551234\r", false, 0}, // the modem's echo
             Case{"BUSY ", false, 0},
             Case{"no answer", false, 0},
         }) {
        SCOPED_TRACE(c.line);
        ScriptedModem m;
        test::RecordingDialView v;
        Dialer d(m, v, "5551234", 19200, 0);
        d.open(0);
        for (int i = 0; i < 3; ++i) d.tick();
        m.queue(std::string(c.line) + "\r\n");
        d.tick();
        EXPECT_EQ(d.ended(), c.final);
        EXPECT_EQ(v.beeps, c.beeps);
        EXPECT_EQ(v.terminal, c.final ? std::string(c.line) + "\r" : "");
        EXPECT_TRUE(v.posted.empty()) << "no rate to post";
    }
}

TEST_F(DialerTest, ConnectRates) {
    EXPECT_EQ(connectRateCommand("CONNECT 2400", 19200), 311);
    EXPECT_EQ(connectRateCommand("CONNECT 115200", 57600), 305);
    EXPECT_EQ(connectRateCommand("CONNECT 19200", 19200), 0) << "the line's own speed";
    EXPECT_EQ(connectRateCommand("CONNECT 14400", 19200), 0) << "not offered";
    EXPECT_EQ(connectRateCommand("CONNECT", 19200), 0);
    // These digits exceed a 64-bit integer, and must give 0 rather than some rate.
    EXPECT_EQ(connectRateCommand("CONNECT 99999999999999999999", 19200), 0);
}

TEST_F(DialerTest, NoCarrierBeforeTheLastPassWaitsForTheCountdown) {
    dialed();
    modem.queue("NO CARRIER\r\n");
    tick(); // 4
    EXPECT_FALSE(dialer.ended());
    EXPECT_EQ(dialer.countdown(), 59);
    // Tick 4 left 59, so 58 more bring it to 1 and tick 63 to 0. The redial then takes guard time
    // on 64, the escape on 65 and the dial on 66.
    ticks(58); // 5..62: the countdown reaches 1
    EXPECT_FALSE(dialer.dialPending());
    tick(); // 63: 0, so redial, without hanging up
    EXPECT_TRUE(dialer.dialPending());
    EXPECT_FALSE(dialer.hangUpPending());
    EXPECT_EQ(dialer.passCounter(), 1);
    EXPECT_EQ(view.fields[kDialFieldPass], "2");
    ticks(3);
    EXPECT_EQ(writesAfter(63), (std::vector<Write>{{65, "+++"}, {66, "ATD5551234\r"}}));
}

// Passes after BUSY are limited: at the last one BUSY, and NO CARRIER,
// are final.
TEST_F(DialerTest, TheLastPassEndsOnBusyOrNoCarrier) {
    dialed();
    // A round is seven ticks: the first reads BUSY and raises the counter, the other six hang up
    // and dial again. After MAXPASSES rounds the counter is at its limit with a call out, and the
    // field shows one more.
    for (int pass = 1; pass <= Dialer::MAXPASSES; ++pass) {
        modem.queue("BUSY\r\n");
        ticks(7);
        ASSERT_EQ(dialer.passCounter(), pass);
    }
    EXPECT_EQ(view.fields[kDialFieldPass], "1001");
    modem.queue("NO CARRIER\r\n");
    tick();
    EXPECT_TRUE(dialer.ended());
    EXPECT_EQ(view.terminal, "NO CARRIER\r");

    ScriptedModem m;
    test::RecordingDialView v;
    Dialer d(m, v, "1", 19200, 0);
    d.open(0);
    // Here BUSY comes at the end of a round; in the first one the dial goes out on the third tick
    // and three reads find nothing. One BUSY more than MAXPASSES is queued, and that last one ends
    // the dialer.
    for (int pass = 0; pass <= Dialer::MAXPASSES; ++pass) {
        for (int i = 0; i < 6; ++i) d.tick();
        m.queue("BUSY\r\n");
        d.tick();
    }
    EXPECT_TRUE(d.ended());
    // BUSY gives 1 as CONNECT does: the value tells an end by a result line from a cancel, not
    // success from failure.
    EXPECT_EQ(v.results, std::vector<int>{1});
}

// A tick that the read lets through counts down but reads nothing itself.
TEST_F(DialerTest, ATickDuringTheReadCountsDownWithoutReading) {
    dialed();
    int nested = 0;
    modem.whenEmpty = [&] {
        // The countdown steps before the read: the outer tick takes it from 60 to 59, this inner
        // one to 58.
        if (nested++ == 0) {
            tick();
            EXPECT_TRUE(dialer.reading());
            EXPECT_EQ(dialer.countdown(), 58);
            modem.queue("BUSY\r\n"); // arrives while the outer read waits
        }
    };
    tick();
    EXPECT_EQ(modem.emptyReads, 1) << "the inner tick did not read";
    EXPECT_TRUE(dialer.hangUpPending()) << "the outer read got the line";
}

TEST_F(DialerTest, CancelDuringTheReadStillHangsUp) {
    dialed();
    modem.whenEmpty = [&] {
        modem.whenEmpty = nullptr;
        dialer.cancel();
        modem.queue("CONNECT 2400\r\n"); // too late: the user has cancelled
    };
    // CONNECT is waiting for the read when cancel() returns, so the dialer must notice that it has
    // ended before it acts on the line; otherwise it would beep, show ON LINE and give a second
    // result.
    tick();
    EXPECT_TRUE(dialer.ended());
    EXPECT_EQ(view.posted, std::vector<int>{602});
    EXPECT_EQ(view.results, std::vector<int>{0});
    EXPECT_EQ(view.timerStops, 1);
    EXPECT_EQ(view.beeps, 0);
    EXPECT_TRUE(view.statusTexts.empty());
    EXPECT_EQ(view.terminal, "");
    EXPECT_EQ(writesAfter(3), std::vector<Write>{}) << "the frame hangs up, not the dialer";
}

// Cancel comes through the kit's idle function while the line is read; the
// read ends there instead of waiting out its time.
TEST(DialerWait, CancelEndsTheReadAtOnce) {
    ScriptedModem modem;
    test::RecordingDialView view;
    Dialer dialer(modem, view, "5551234", 19200, 2000);
    dialer.open(0);
    for (int i = 0; i < 3; ++i) dialer.tick();
    int idleCalls = 0;
    // Installed after the dialing ticks, so the calls counted are those of the read on tick 4. The
    // second call cancels, and the read must stop there although its wait is 2000.
    SETPORTIDLEFUNCTIONPTR([&](PORT*) {
        if (++idleCalls == 2) dialer.cancel();
        return 0;
    });
    dialer.tick();
    EXPECT_EQ(modem.emptyReads, 2) << "the read ended with the Cancel";
    EXPECT_EQ(view.results, std::vector<int>{0});
    EXPECT_EQ(idleCalls, 2);
    ASSERT_TRUE(portIdleFunction()) << "the program's idle function is back";
    portIdleFunction()(&modem);
    EXPECT_EQ(idleCalls, 3);
    // The function holds references to locals of this test while the setting outlives it, so it is
    // cleared before they go.
    SETPORTIDLEFUNCTIONPTR({});
}

TEST_F(DialerTest, CancelWhileEscaping) {
    open();
    tick();
    // Tick 1 was guard time, so the escape due on tick 2 must not go out. The second cancel()
    // posts nothing and gives no second result.
    dialer.cancel();
    dialer.cancel();
    tick();
    EXPECT_EQ(view.posted, std::vector<int>{602});
    EXPECT_EQ(view.results, std::vector<int>{0});
    EXPECT_TRUE(modem.writes.empty());
}

TEST_F(DialerTest, LongNumbersAreCutToWhatPhoneHolds) {
    ScriptedModem m;
    test::RecordingDialView v;
    Dialer d(m, v, std::string(60, '7'), 19200, 0);
    d.open(0);
    for (int i = 0; i < 3; ++i) d.tick();
    EXPECT_EQ(m.writes.back().bytes, "ATD" + std::string(49, '7') + "\r");
}

} // namespace
} // namespace mvx
