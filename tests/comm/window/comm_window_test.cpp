// The Communications menu through the frame: the Communication Parameters
// dialog and what its OK does to the port, the Dialing Directory and its
// file, the Dial dialog against a scripted modem, and the hang-up.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "comm/kit/timed.h"
#include "comm/window/comm_commands.h"
#include "comm/window/communications_dialog.h"
#include "comm/window/dial_dialog.h"
#include "comm/window/phone_dialog.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/message_box.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"
#include "tests/comm/dial/scripted_modem.h"
#include "tests/shell/captured_boxes.h"
#include "tests/shell/qt_test_app.h"
#include "tests/shell/terminal_frame.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace mvx {
namespace {

using test::ScriptedModem;
using Lines = std::vector<std::string>;

// Runs f on the modal dialog of type T as soon as it is up.
template <typename T> void whenShown(std::function<void(T&)> f) {
    // Must be called before the dialog opens, because opening it blocks the caller in its own
    // event loop, and it is there that this timer fires. If no such dialog comes, the timer runs
    // on and would act on a later one of the same type.
    auto* poll = new QTimer;
    poll->setInterval(2);
    QObject::connect(poll, &QTimer::timeout, [poll, f] {
        if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before f runs, as f may start an event loop of its own in which the timer
            // would otherwise fire again.
            poll->stop();
            poll->deleteLater();
            f(*d);
        }
    });
    poll->start();
}

// Builds a frame with a terminal, a scripted modem as its port and the dialer's commands. Tests
// then work through dispatched commands and the dialogs these open, and look at the modem's calls,
// the status line, the captured message boxes and the files.
class CommWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto port = std::make_unique<ScriptedModem>();
        // Kept before ownership goes to the state. The pointer is good only as long as state.PORT
        // is not replaced, which choosing another port does.
        modem = port.get();
        state.PORT = std::move(port);
        frame = std::make_unique<FrameWindow>(state, test::frameWithTerminal(terminal));
        ASSERT_EQ(frame->onCreate(), 0);
        frame->createStatusLine();
        frame->resize(1000, 700);
        frame->show();
        // Comes after the frame is built, because terminal is null until then.
        auto owner = std::make_unique<CommCommands>(*frame, state, terminal);
        commands = owner.get();
        // Short intervals, so that dialing and hanging up take milliseconds. Tests that need a
        // slow step set their own.
        commands->dialTickMs = 5;
        commands->dialReplyWaitMs = 40;
        commands->hangUpTimer().setInterval(5);
        frame->installCommandOwner(CommandOwner::Dialer, std::move(owner));
        // The function is registered globally and captures the fixture, so TearDown takes it out
        // again before the fixture goes.
        SETPORTIDLEFUNCTIONPTR([this](PORT* p) { return MY_PORT_IDLE_FUNCTION(state, p); });
    }
    void TearDown() override {
        SETPORTIDLEFUNCTIONPTR({});
        frame.reset();
    }
    QString field3() const { return frame->HWNDSTATUSFIELD3->text(); }
    // Runs command 603, doing `choose` in the dialog.
    void lineParameters(const std::function<void(CommunicationsDialog&)>& choose) {
        // Registered first, because the dispatch returns only after the dialog has closed.
        whenShown<CommunicationsDialog>(choose);
        frame->dispatchCommand(kCmdLineParameters);
    }

    test::TempDir dir;
    CapturedBoxes captured;
    // A reference into the member above, which must therefore be declared first.
    std::vector<MessageBoxRequest>& boxes = captured.boxes;
    ShellState state;
    ScriptedModem* modem = nullptr;
    std::unique_ptr<FrameWindow> frame;
    TerminalWindow* terminal = nullptr;
    CommCommands* commands = nullptr;
};

// --- Communication Parameters ----------------------------------------------

TEST_F(CommWindowTest, OpeningChecksTheButtonOfEachValue) {
    auto checked = [](const CommunicationsDialog& d) {
        std::vector<int> ids;
        for (QRadioButton* b : d.findChildren<QRadioButton*>())
            if (b->isChecked()) ids.push_back(b->objectName().mid(2).toInt());
        // Sorted so that the order in which Qt lists the buttons does not matter. The ids are the
        // digits after the two-character prefix of each object name.
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(checked(CommunicationsDialog(LineParameters{})),
              (std::vector<int>{302, 308, 321, 331, 341, 351}));
    // The port buttons start at 301 and the handshake buttons at 351, both counted from 0: port 3
    // checks 304 and handshake 3 checks 354.
    EXPECT_EQ(checked(CommunicationsDialog(LineParameters{3, 300, 'S', 5, 2, 3})),
              (std::vector<int>{304, 313, 325, 334, 342, 354}));
    EXPECT_EQ(checked(CommunicationsDialog(LineParameters{7, 14400, 'x', 9, 3, 5})),
              std::vector<int>{})
        << "a value outside its list checks nothing";

    CommunicationsDialog d(LineParameters{});
    EXPECT_EQ(d.windowTitle(), "Communication Parameters");
    EXPECT_EQ(d.choiceButton(305)->text(), "115,200");
    EXPECT_EQ(d.choiceButton(353)->text(), "XON/XOFF");
    d.onChoice(309);
    EXPECT_TRUE(d.choiceButton(309)->isChecked());
    EXPECT_FALSE(d.choiceButton(308)->isChecked()) << "one button a group";
    EXPECT_EQ(d.chosen().BAUD_RATE, 9600);
}

TEST_F(CommWindowTest, CancelLeavesThePortAndTheValues) {
    // A copy, to show that choices made in the dialog stay there until it is accepted.
    const LineParameters before = state.line;
    lineParameters([](CommunicationsDialog& d) {
        d.onChoice(303);
        d.onChoice(311);
        d.onChoice(353);
        d.reject();
    });
    EXPECT_EQ(state.line, before);
    EXPECT_EQ(modem->calls, Lines{});
    EXPECT_EQ(field3(), "");
    EXPECT_FALSE(std::filesystem::exists(kLineConfigFile));
}

TEST_F(CommWindowTest, SaveWritesTheValuesShownThenActsAsOk) {
    lineParameters([](CommunicationsDialog& d) { d.onSave(); });
    // The fields are port index, speed, parity, data bits, stop bits and handshake. The index
    // counts from 0, so the status text below shows port 2 for the 1 stored here.
    EXPECT_EQ(test::readFile(kLineConfigFile), "1,19200,N,8,1,0") << "written even when unchanged";
    // Flow control is set before the line parameters, and all three kinds are set each time, so
    // that the one used before is switched off.
    EXPECT_EQ(modem->calls, (Lines{"rtscts 1", "xonxoff 0", "dtrdsr 0", "params 19200 N 8 1"}));
    EXPECT_EQ(field3(), "Comm Port = 2 Baud = 19200 Parity = N Bits = 8 Stop Bits = 1");

    lineParameters([](CommunicationsDialog& d) {
        d.onChoice(311);
        d.onChoice(322);
        d.onChoice(332);
        d.onChoice(342);
        d.onChoice(352);
        d.onSave();
    });
    EXPECT_EQ(test::readFile(kLineConfigFile), "1,2400,E,7,2,1");
    LineParameters back;
    // The file holds handshake 1, yet the value read back is 0; the other values are taken as
    // stored.
    readLineParameters(back);
    EXPECT_EQ(back.BAUD_RATE, 2400);
    EXPECT_EQ(back.HAND_SHAKING, 0) << "start-up always begins with RTS/CTS";
}

TEST_F(CommWindowTest, ANewSpeedKeepsThePort) {
    lineParameters([](CommunicationsDialog& d) {
        d.onChoice(311);
        d.onChoice(353);
        d.onOk();
    });
    // Handshake 2 is XON/XOFF, so RTS/CTS goes off and XON/XOFF on. The port choice is unchanged,
    // so there is no close and no second open.
    EXPECT_EQ(modem->calls, (Lines{"rtscts 0", "xonxoff 1", "dtrdsr 0", "params 2400 N 8 1"}));
    EXPECT_EQ(state.line.BAUD_RATE, 2400);
    EXPECT_EQ(state.line.HAND_SHAKING, 2);
    EXPECT_EQ(state.PORT.get(), modem);
    EXPECT_FALSE(std::filesystem::exists(kLineConfigFile)) << "only Save writes the file";
}

TEST_F(CommWindowTest, ANewPortOpensAtTheOldSpeedThenTakesTheNewOne) {
    Lines calls;
    modem->name = "old";
    // Both modems write to one list under their own names, so the order of calls across the two
    // ports can be checked.
    modem->log_ = &calls;
    ScriptedModem* opened = nullptr;
    commands->openPort = [&](int index, int32_t baud, char parity, int bits, int stop) {
        calls.push_back("open COM" + std::to_string(index + 1) + " " + std::to_string(baud) + " " +
                        parity + " " + std::to_string(bits) + " " + std::to_string(stop));
        auto p = std::make_unique<ScriptedModem>();
        p->name = "new";
        p->log_ = &calls;
        opened = p.get();
        return PortPtr(std::move(p));
    };
    lineParameters([](CommunicationsDialog& d) {
        d.onChoice(304);
        d.onChoice(311);
        d.onChoice(354);
        d.onOk();
    });
    // The old port must be closed before the new one opens. The open uses the former 19200, and
    // 2400 comes with the parameters after it. Choice 354 leaves all three kinds of flow control
    // off.
    EXPECT_EQ(calls, (Lines{"old: close", "open COM4 19200 N 8 1", "new: rtscts 0",
                            "new: xonxoff 0", "new: dtrdsr 0", "new: params 2400 N 8 1"}));
    EXPECT_EQ(state.PORT.get(), opened);
    EXPECT_EQ(state.line.PORTNUMBER, 3);
    EXPECT_EQ(field3(), "Comm Port = 4 Baud = 2400 Parity = N Bits = 8 Stop Bits = 1");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CommWindowTest, APortThatDoesNotOpenIsReportedAndTheValuesStillApply) {
    commands->openPort = [](int, int32_t, char, int, int) {
        auto p = std::make_unique<ScriptedModem>();
        // A failed open still returns a port object; the failure is told by its status alone.
        p->status = kCommInUse;
        return PortPtr(std::move(p));
    };
    frame->HWNDSTATUSFIELD3->setText("before");
    lineParameters([](CommunicationsDialog& d) {
        d.onChoice(301);
        d.onChoice(309);
        d.onOk();
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error opening port: In use\n");
    EXPECT_EQ(boxes[0].caption, "Fatal Error");
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(state.line.PORTNUMBER, 0);
    EXPECT_EQ(state.line.BAUD_RATE, 9600);
    EXPECT_EQ(field3(), "before") << "the failed port took no parameters";
}

TEST_F(CommWindowTest, ARefusedSpeedLeavesThePortAndTheStatusText) {
    frame->HWNDSTATUSFIELD3->setText("before");
    lineParameters([](CommunicationsDialog& d) {
        d.onChoice(305);
        d.onOk();
    });
    // The last call is compared because the flow control calls come before it.
    EXPECT_EQ(modem->calls.back(), "params 115200 N 8 1");
    EXPECT_EQ(field3(), "before");
    EXPECT_EQ(state.line.BAUD_RATE, 115200) << "the chosen value is kept all the same";
    EXPECT_TRUE(boxes.empty());
}

// --- Dialing Directory -----------------------------------------------------

TEST_F(CommWindowTest, TheDirectoryListsTheFileSortedAndSelectionFillsTheFields) {
    // Each entry has the name padded to 20 columns and the number after it. The third line is only
    // spaces and must not become an entry.
    std::ofstream(kDialingDirectoryFile, std::ios::binary)
        << "zeta BBS            5551234\r\n"
        << "Alpha               telnet.bbs.example.org:2323\r\n"
        << "   \r\n";
    PhoneDialog real(false);
    EXPECT_EQ(real.windowTitle(), "Dialing Directory");
    EXPECT_EQ(real.entries(), (Lines{"Alpha               telnet.bbs.example.org:2323",
                                     "zeta BBS            5551234"}));
    // The padded columns line up only in a fixed-pitch font. The second test covers a font whose
    // hint is not set but which resolves to one.
    EXPECT_TRUE(real.list()->font().fixedPitch() || QFontInfo(real.list()->font()).fixedPitch());
    real.list()->setCurrentRow(0);
    // The name comes with its padding, the full 20 columns.
    EXPECT_EQ(real.nameField()->text(), "Alpha               ");
    EXPECT_EQ(real.numberField()->text(), "telnet.bbs.example.o") << "20 characters on a modem";

    // The flag chooses the virtual modem, where a number may be a host with a port and is not cut
    // to 20 characters.
    PhoneDialog virtualModem(true);
    virtualModem.list()->setCurrentRow(0);
    EXPECT_EQ(virtualModem.numberField()->text(), "telnet.bbs.example.org:2323");
}

TEST_F(CommWindowTest, TheNumberFieldRefusesLettersWithABeep) {
    PhoneDialog real(false);
    QTest::keyClicks(real.numberField(), "12AB34");
    EXPECT_EQ(real.numberField()->text(), "1234");
    // One for each refused letter, A and B; the digits around them are kept.
    EXPECT_EQ(real.numberField()->refused(), 2);

    PhoneDialog virtualModem(true);
    QTest::keyClicks(virtualModem.numberField(), "bbs.example.org:23");
    EXPECT_EQ(virtualModem.numberField()->text(), "bbs.example.org:23");
    EXPECT_EQ(virtualModem.numberField()->refused(), 0);
}

TEST_F(CommWindowTest, AddDeleteAndOkWriteTheListWithCrLf) {
    PhoneDialog d(false);
    EXPECT_EQ(d.entries(), Lines{}) << "no file, no entries";
    auto add = [&](const char* name, const char* number) {
        d.nameField()->setText(name);
        d.numberField()->setText(number);
        d.onAdd();
    };
    add("Gamma", "333");
    add("alpha", "111");
    add("Beta", "222");
    add("", "");
    // Nothing is selected at this point, so all four entries must remain.
    d.onDelete();
    EXPECT_EQ(d.entries().size(), 4u) << "Delete with nothing selected does nothing";
    // Sorted without regard to case, the list is the nameless entry, alpha, Beta, Gamma, so row 3
    // is Gamma.
    d.list()->setCurrentRow(3);
    d.onDelete();
    EXPECT_EQ(d.entries(),
              (Lines{std::string(20, ' '), "alpha               111", "Beta                222"}));
    // 60 digits are put in, but the number handed on for dialing is cut to 49.
    d.numberField()->setText(QString(60, '9'));
    d.onOk();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.PHONE(), std::string(49, '9'));
    EXPECT_EQ(test::readFile(kDialingDirectoryFile), std::string(20, ' ') +
                                                         "\r\nalpha               111\r\n"
                                                         "Beta                222\r\n");
    PhoneDialog again(false);
    EXPECT_EQ(again.entries(), (Lines{"alpha               111", "Beta                222"}))
        << "the nameless entry is all spaces, and passed over when read";
}

TEST_F(CommWindowTest, CancelWritesTheListToo) {
    PhoneDialog d(false);
    d.nameField()->setText("Delta");
    d.numberField()->setText("444");
    d.onAdd();
    // Cancel gives up the call, not the edits: only the dialog's result differs from OK.
    d.reject();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(test::readFile(kDialingDirectoryFile), "Delta               444\r\n");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CommWindowTest, AFileThatCannotBeWrittenIsReportedAndKept) {
    std::ofstream(kDialingDirectoryFile, std::ios::binary) << "Old                 1\r\n";
    ::chmod(kDialingDirectoryFile, 0444);
    PhoneDialog d(false);
    d.list()->setCurrentRow(0);
    d.onDelete();
    d.onOk();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("Unable to save the dialing directory in morvalix.trm"))
        << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].flags, kMbIconStop);
    EXPECT_EQ(test::readFile(kDialingDirectoryFile), "Old                 1\r\n");
    EXPECT_EQ(d.result(), QDialog::Accepted) << "the call goes ahead";

    // A directory file that cannot be read is not overwritten with nothing.
    std::filesystem::remove(kDialingDirectoryFile);
    // A directory under the file's name exists but cannot be read as a file, unlike a missing one,
    // which simply gives an empty list.
    std::filesystem::create_directory(kDialingDirectoryFile);
    PhoneDialog unreadable(false);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].text.startsWith("Unable to read the dialing directory"));
    // Cancel normally writes the list. After a failed read it must not try, so no further box
    // appears and the directory stays in place.
    unreadable.reject();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(std::filesystem::is_directory(kDialingDirectoryFile));
}

// --- Dial and hang-up -------------------------------------------------------

TEST_F(CommWindowTest, DialingAnEntryConnects) {
    // Answers only the dial command; the writes before it get no reply, and dialing goes on after
    // the short reply wait.
    modem->onWrite = [this](const std::string& bytes) {
        if (bytes.rfind("ATD", 0) == 0) modem->queue("\r\nCONNECT 2400\r\n");
    };
    // Something on the screen beforehand, so that the check at the end can tell a cleared screen
    // from an empty one.
    terminal->model().PUTANSI(reinterpret_cast<const uint8_t*>("old text"), 8);
    // Starts at a value the flag does not take here, so a callback that never ran would show.
    int16_t downloadFlagInside = -1;
    whenShown<PhoneDialog>([&](PhoneDialog& d) {
        downloadFlagInside = state.FILEDOWNLOADINPROGRESS;
        EXPECT_EQ(d.parentWidget(), terminal);
        d.numberField()->setText("5551234");
        d.onOk();
        // Set up from inside the first callback. This is in time although onOk has been called,
        // because the first dialog's loop cannot return, and the dial dialog cannot open, until
        // this callback ends.
        whenShown<DialDialog>([](DialDialog& dial) {
            EXPECT_EQ(dial.windowTitle(), "Dial");
            EXPECT_EQ(dial.field(kDialFieldPhone)->text(), "5551234");
        });
    });
    frame->dispatchCommand(kCmdDialPhone);
    // The flag is raised while the dialogs are up and must be cleared again when the command
    // returns.
    EXPECT_EQ(downloadFlagInside, 1);
    EXPECT_EQ(state.FILEDOWNLOADINPROGRESS, 0);
    std::vector<std::string> written;
    for (const auto& w : modem->writes) written.push_back(w.bytes);
    EXPECT_EQ(written, (Lines{"ATV1\r", "+++", "ATD5551234\r"}));
    EXPECT_EQ(field3(), "ON LINE");
    const auto& text = terminal->model().TEXTBUFFER;
    EXPECT_EQ(std::string(text.begin(), text.begin() + 12), "CONNECT 2400")
        << "the screen was cleared, then the result shown";
    EXPECT_EQ(terminal->model().WHEREX, 1) << "followed by a carriage return";
    EXPECT_TRUE(std::filesystem::exists(kDialingDirectoryFile));
}

TEST_F(CommWindowTest, CancelDuringTheReadHangsUpThroughTheFrame) {
    // Long enough that the read cannot end by itself within the time checked below; only the
    // Cancel can cut it short.
    commands->dialReplyWaitMs = 30000;
    int countdownAtCancel = 0;
    whenShown<PhoneDialog>([&](PhoneDialog& d) {
        d.numberField()->setText("5551234");
        d.onOk();
        whenShown<DialDialog>([&](DialDialog& dial) {
            // Ticks go on while the line is read; Cancel comes in the middle.
            auto* watch = new QTimer(&dial);
            watch->setInterval(1);
            QObject::connect(watch, &QTimer::timeout, &dial, [&dial, watch, &countdownAtCancel] {
                // Both conditions are needed: the read must be under way, and the countdown must
                // have moved, which proves that timers still run during it.
                if (dial.dialer().reading() && dial.dialer().countdown() <= 56) {
                    watch->stop();
                    countdownAtCancel = dial.dialer().countdown();
                    dial.reject();
                }
            });
            watch->start();
        });
    });
    QElapsedTimer clock;
    clock.start();
    frame->dispatchCommand(kCmdDialPhone);
    EXPECT_LT(clock.elapsed(), 20000) << "the read ended with the Cancel, not after its time";
    EXPECT_LE(countdownAtCancel, 56) << "the ticks went on during the read";
    // The hang-up runs on a timer after the command has returned, so events must be processed
    // until its flag is cleared and its two writes have followed the three of the dial.
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return frame->HANGUPFLAG == 0 && modem->writes.size() >= 5; }));
    std::vector<std::string> written;
    for (const auto& w : modem->writes) written.push_back(w.bytes);
    EXPECT_EQ(written, (Lines{"ATV1\r", "+++", "ATD5551234\r", "+++", std::string("ATH0\n\r")}));
    EXPECT_EQ(frame->HWNDSTATUSFIELD1->text(), "OFF LINE");
    EXPECT_EQ(field3(), "");
}

TEST_F(CommWindowTest, ExitIsRefusedWhileTheHangUpRuns) {
    // Slower than the fixture's 5 ms, so that the hang-up is surely unfinished when Exit is
    // dispatched right after it.
    commands->hangUpTimer().setInterval(50);
    frame->dispatchCommand(kCmdHangUpPhone);
    EXPECT_EQ(frame->HANGUPFLAG, 1);
    frame->dispatchCommand(kCmdExit);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, tableString(kStrCannotExitNow));
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([this] { return frame->HANGUPFLAG == 0; }));
    // The timer must stop itself at the end; otherwise more would be written to the line than the
    // escape and the hang-up command counted below.
    EXPECT_FALSE(commands->hangUpTimer().isActive());
    ASSERT_EQ(modem->writes.size(), 2u);
    EXPECT_EQ(modem->writes[0].bytes, "+++");
    EXPECT_EQ(modem->writes[1].bytes, std::string("ATH0\n\r"));
    EXPECT_EQ(frame->HWNDSTATUSFIELD1->text(), "OFF LINE");
}

} // namespace
} // namespace mvx
