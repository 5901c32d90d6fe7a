// The transfer commands on the offscreen platform against Debian's peers
// on a pty, as they would run on a BBS's line: every receive and send
// protocol, batches, Cancel before and after a file is complete, the same
// file twice, the results and boxes of each command, the automatic
// download from sz with and without a remote request running, and the
// line after it.

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "comm/kermit/kermit.h"
#include "comm/xfer/transfers.h"
#include "remote/remote_request.h"
#include "shell/frame/free_mem_meter.h"
#include "tests/shell/fake_port.h"
#include "tests/shell/qt_test_app.h"
#include "tests/transfer/window/transfer_test_program.h"
#include "transfer/window/elided_field.h"

namespace mvx {
namespace {

using kermit::test::randomBytes;
using kermit::test::textBytes;
using test::Line;
using test::Program;
using test::PtyPeer;
using test::RelayFaults;

const std::string kTool = std::string(MORVALIX_BIN_DIR) + "/morvalix-xfer";
constexpr int kPeerWaitMs = 20000;

bool have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The peers' own switches: quiet, binary, no init files.
const std::vector<std::string> kKermitSend = {"kermit", "-Y", "-q", "-i", "-P", "-s"};
const std::vector<std::string> kKermitReceive = {"kermit", "-Y", "-q", "-i", "-P", "-r"};

std::vector<std::string> with(std::vector<std::string> argv, const std::vector<std::string>& more) {
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

class Transfers : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"sz", "rz", "sb", "rb", "sx", "rx", "kermit"})
            if (!have(p)) GTEST_SKIP() << p << " is not installed";
        savedLimits_ = xferLimits();
        savedKermit_ = kermit::kermitSettings();
        // Shorter waits for a peer that missed a request.
        xferLimits().startIntervalMs = 1000;
        xferLimits().blockTimeoutMs = 5000;
        xferLimits().zmodemTimeoutMs = 5000;
        kermit::kermitSettings().timeoutMs = 3000;
        kermit::kermitSettings().retries = 5;
    }
    void TearDown() override {
        xferLimits() = savedLimits_;
        kermit::kermitSettings() = savedKermit_;
    }

    // A peer program working in the peer's folder, joined to our line: on a
    // pty as on a BBS's line, but for the lrzsz programs, which flush their
    // line on the way out and lose their last words on a pty that nothing
    // reads at once (kermit_harness.h): they get a socket.
    std::unique_ptr<PtyPeer> start(const std::vector<std::string>& argv, RelayFaults faults = {}) {
        // What the last peer left on the line is not the new one's: the
        // main loop would have shown it on the terminal before the command.
        uint8_t stale[4096];
        while (p.state.PORT->readBuffer(stale, sizeof stale) > 0) {
        }
        const bool lrzsz = argv[0].size() == 2 && (argv[0][0] == 's' || argv[0][0] == 'r');
        auto peer = std::make_unique<PtyPeer>(argv, peerDir, p.dir.file("peer.log"),
                                              lrzsz ? PtyPeer::Over::Socket : PtyPeer::Over::Pty);
        line.attach(peer->master(), faults);
        return peer;
    }
    // Waits for the peer to end, then takes it off the line.
    int finish(std::unique_ptr<PtyPeer>& peer) {
        const int status = peer->wait(kPeerWaitMs, false);
        line.detach();
        peer.reset();
        return status;
    }
    std::string received(const std::string& name) const {
        return test::readFile(p.downloads + "/" + name);
    }
    void expectBox(StringId text) {
        ASSERT_EQ(p.boxes.boxes.size(), 1u);
        const MessageBoxRequest& box = p.boxes.boxes[0];
        EXPECT_EQ(box.text.toStdString(), tableString(text).toStdString());
        EXPECT_EQ(box.owner, p.terminal);
        if (text == kStrTransferSucceeded) {
            EXPECT_EQ(box.caption.toStdString(), "Morvalix");
            EXPECT_EQ(box.flags, unsigned{kMbOk});
        } else {
            EXPECT_EQ(box.caption.toStdString(), "");
            EXPECT_EQ(box.flags, unsigned{kMbIconStop});
        }
        p.boxes.boxes.clear();
    }
    // Once the dialog shows bytes moved (or a file complete), Cancel.
    void cancelWhen(std::function<bool(const TransferDialog&)> ready) {
        auto* watch = new QTimer(p.frame.get());
        watch->setInterval(2);
        QObject::connect(watch, &QTimer::timeout, [this, watch, ready] {
            if (!p.dialog || !ready(*p.dialog)) return;
            watch->stop();
            p.dialog->findChild<QPushButton*>(QStringLiteral("id2"))->click();
            cancelled = true;
            stillShownAfterCancel = p.dialog && p.dialog->isVisible();
        });
        watch->start();
    }
    void expectIdle() {
        EXPECT_EQ(p.transfers->TRANSFERMODE, 0);
        EXPECT_EQ(p.state.FILEDOWNLOADINPROGRESS, 0);
        EXPECT_EQ(p.state.FILEUPLOADINPROGRESS, 0);
        EXPECT_EQ(p.state.ABORTTRANSFER, 0);
        EXPECT_EQ(p.transfers->HWNDTRANSFER, nullptr);
        EXPECT_FALSE(p.state.lineInUse);
    }

    Line line;
    Program p{openStreamPort(line.pair.a, line.pair.a, false)};
    std::string peerDir = p.dir.sub("peer");
    bool cancelled = false;
    bool stillShownAfterCancel = true;
    XferLimits savedLimits_;
    kermit::KermitSettings savedKermit_;
};

TEST_F(Transfers, EveryReceiveProtocolStoresTheFilesAndSaysSo) {
    struct Way {
        const char* what;
        int command;
        std::vector<std::string> peer; // followed by the files
        int files;
    };
    const Way ways[] = {
        {"XMODEM", kCmdReceiveXmodem, {"sx", "-q"}, 1},
        {"YMODEM batch", kCmdReceiveYmodem, {"sb", "-q"}, 2},
        {"YMODEM-G batch", kCmdReceiveYmodemG, {"sb", "-q"}, 2},
        {"ZMODEM batch", kCmdReceiveZmodem, {"sz", "-q"}, 2},
        {"Kermit batch", kCmdReceiveKermit, kKermitSend, 2},
    };
    int round = 0;
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        ++round;
        // XMODEM pads its last block: text has no pad byte of its own.
        const std::string one = textBytes(20000 + round, static_cast<uint32_t>(round));
        const std::string two = randomBytes(9000 + round, static_cast<uint32_t>(round) + 100);
        const std::string first = "first" + std::to_string(round) + ".dat";
        const std::string second = "second" + std::to_string(round) + ".bin";
        test::writeFile(peerDir + "/" + first, one);
        test::writeFile(peerDir + "/" + second, two);
        std::vector<std::string> names = {first};
        if (w.files == 2) names.push_back(second);
        // XMODEM carries no name: the user gives one.
        const std::string named = p.downloads + "/named" + std::to_string(round) + ".dat";
        p.transfers->chooseReceiveFile = [&] { return QString::fromStdString(named); };
        auto peer = start(with(w.peer, names));
        p.shown.clear();
        EXPECT_EQ(p.frame->dispatchCommand(w.command), 0);
        EXPECT_EQ(finish(peer), 0) << test::peerLog(p);
        expectBox(kStrTransferSucceeded);
        ASSERT_EQ(p.shown.size(), 1u);
        EXPECT_EQ(p.shown[0].caption, "Download");
        EXPECT_EQ(p.shown[0].direction, "Receiving:");
        if (w.command == kCmdReceiveXmodem) {
            EXPECT_EQ(test::readFile(named), one);
        } else {
            EXPECT_EQ(received(first), one);
            if (w.files == 2) {
                EXPECT_EQ(received(second), two);
            }
        }
        expectIdle();
        EXPECT_TRUE(p.posted.empty());
    }
}

TEST_F(Transfers, EverySendProtocolDeliversTheChosenFileAndReportsNothing) {
    struct Way {
        const char* what;
        int command;
        std::vector<std::string> peer;
        bool namesTheFile;
    };
    const Way ways[] = {
        {"XMODEM-CRC", kCmdSendXmodem, {"rx", "-q", "-c", "-y"}, false},
        {"XMODEM-1K", kCmdSendXmodem1K, {"rx", "-q", "-c", "-y"}, false},
        {"YMODEM", kCmdSendYmodem, {"rb", "-q", "-y"}, true},
        // lrzsz has no YMODEM-G receiver: our own tool receives.
        {"YMODEM-G", kCmdSendYmodemG, {kTool, "-q", "receive", "ymodem-g"}, true},
        {"ZMODEM", kCmdSendZmodem, {"rz", "-q", "-y"}, true},
        {"Kermit", kCmdSendKermit, kKermitReceive, true},
    };
    int round = 0;
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        if (w.peer[0] == kTool && ::access(kTool.c_str(), X_OK) != 0) continue;
        ++round;
        const std::string data = textBytes(15000 + round, static_cast<uint32_t>(round));
        // A name a pattern would expand is sent as it is.
        const std::string name = "up[" + std::to_string(round) + "].txt";
        const std::string path = p.dir.file(name);
        test::writeFile(path, data);
        p.transfers->chooseSendFile = [&] { return QString::fromStdString(path); };
        auto peer = start(w.namesTheFile ? w.peer : with(w.peer, {"got.txt"}));
        p.shown.clear();
        EXPECT_EQ(p.frame->dispatchCommand(w.command), 0);
        EXPECT_EQ(finish(peer), 0) << test::peerLog(p);
        std::string got = test::readFile(peerDir + "/" + (w.namesTheFile ? name : "got.txt"));
        // XMODEM fills its last block up with ^Z.
        if (!w.namesTheFile && got.size() > data.size() &&
            got.find_first_not_of('\x1a', data.size()) == std::string::npos)
            got.resize(data.size());
        EXPECT_EQ(got, data);
        // The dialog said what it sent from the start; the send says
        // nothing at its end.
        ASSERT_EQ(p.shown.size(), 1u);
        EXPECT_EQ(p.shown[0].direction, "Sending");
        EXPECT_EQ(p.shown[0].file, QString::fromStdString(path));
        EXPECT_EQ(p.shown[0].length, QString::number(data.size()));
        EXPECT_TRUE(p.boxes.boxes.empty());
        expectIdle();
        ::unlink((peerDir + "/got.txt").c_str());
    }
}

TEST_F(Transfers, CancelBeforeTheFileIsCompleteStopsTheSenderAndFails) {
    for (int command : {kCmdReceiveZmodem, kCmdReceiveYmodem}) {
        SCOPED_TRACE(command);
        const std::string data = randomBytes(60000, 7);
        test::writeFile(peerDir + "/slow.bin", data);
        RelayFaults slow;
        slow.bytesPerSecond = 20000;
        auto peer = start({command == kCmdReceiveZmodem ? "sz" : "sb", "-q", "slow.bin"}, slow);
        cancelled = false;
        cancelWhen([](const TransferDialog& d) { return d.fieldText(301).toInt() > 0; });
        p.frame->dispatchCommand(command);
        EXPECT_TRUE(cancelled);
        expectBox(kStrTransferFailed);
        // The cancel reached the sender, which gave up.
        EXPECT_NE(finish(peer), 0);
        EXPECT_FALSE(kermit::test::exists(p.downloads + "/slow.bin"));
        // Nothing is left asking the next exchange to abort.
        expectIdle();
    }
}

TEST_F(Transfers, CancelAfterAFileIsCompleteLetsTheTransferEnd) {
    const std::string small = randomBytes(2000, 8), large = randomBytes(30000, 9);
    test::writeFile(peerDir + "/small.bin", small);
    test::writeFile(peerDir + "/large.bin", large);
    RelayFaults slow;
    slow.bytesPerSecond = 30000;
    auto peer = start({"sz", "-q", "small.bin", "large.bin"}, slow);
    cancelWhen([this](const TransferDialog&) { return p.state.FILERECEIVED == 1; });
    p.frame->dispatchCommand(kCmdReceiveZmodem);
    EXPECT_TRUE(cancelled);
    // The dialog went at once; the transfer went on to its end.
    EXPECT_FALSE(stillShownAfterCancel);
    EXPECT_EQ(finish(peer), 0) << test::peerLog(p);
    EXPECT_EQ(received("small.bin"), small);
    EXPECT_EQ(received("large.bin"), large);
    expectBox(kStrTransferSucceeded);
    expectIdle();
}

TEST_F(Transfers, TheSameFileTwiceSucceedsBothTimes) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::string data = randomBytes(5000, static_cast<uint32_t>(round) + 20);
        test::writeFile(peerDir + "/same.bin", data);
        auto peer = start({"sb", "-q", "same.bin"});
        p.frame->dispatchCommand(kCmdReceiveYmodem);
        EXPECT_EQ(finish(peer), 0) << test::peerLog(p);
        expectBox(kStrTransferSucceeded);
        // Ours from the last time: replaced, not kept beside.
        EXPECT_EQ(received("same.bin"), data);
        EXPECT_FALSE(kermit::test::exists(p.downloads + "/same.1.bin"));
    }
}

TEST_F(Transfers, ZmodemDownloadsOfTheMenuFileAndOfImagesOpenThem) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::pair<int, QString>> posted;
        bool terminalHidden;
    };
    const Case cases[] = {
        {{"config.bbs"}, {{kCmdActivateMenu, QString()}}, false},
        {{"Picture.FIF"}, {{kCmdOpenImage, QString()}}, true},
        // Both in one batch: the menu wins.
        {{"one.fif", "CONFIG.BBS"}, {{kCmdActivateMenu, QString()}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files[0]);
        for (const std::string& f : c.files)
            test::writeFile(peerDir + "/" + f, randomBytes(3000, 3));
        auto peer = start(with({"sz", "-q"}, c.files));
        p.posted.clear();
        p.frame->dispatchCommand(kCmdReceiveZmodem);
        EXPECT_EQ(finish(peer), 0) << test::peerLog(p);
        // No box: the result is a posted command, run after this one.
        EXPECT_TRUE(p.boxes.boxes.empty());
        EXPECT_TRUE(p.posted.empty());
        QCoreApplication::processEvents();
        auto expected = c.posted;
        if (expected[0].first == kCmdOpenImage)
            expected[0].second = QString::fromStdString(p.downloads + "/" + c.files[0]);
        EXPECT_EQ(p.posted, expected);
        auto* sub = qobject_cast<QWidget*>(p.terminal->parentWidget());
        EXPECT_EQ(sub->isHidden(), c.terminalHidden);
        sub->showMaximized();
    }
}

TEST_F(Transfers, KermitPrefixesTheEighthBitOnASevenBitLine) {
    const std::string data = randomBytes(6000, 11); // every byte value
    test::writeFile(peerDir + "/eight.bin", data);
    p.state.line.BITS = 7;
    p.state.line.PARITY = 'E';
    RelayFaults sevenBit;
    sevenBit.sevenBit = true;
    std::vector<std::string> argv = kKermitSend;
    argv.insert(argv.end() - 1, {"-p", "e"});
    argv.push_back("eight.bin");
    auto peer = start(argv, sevenBit);
    p.frame->dispatchCommand(kCmdReceiveKermit);
    EXPECT_EQ(finish(peer), 0) << test::peerLog(p);
    EXPECT_FALSE(kermit::kermitSettings().eightBitLine);
    expectBox(kStrTransferSucceeded);
    EXPECT_EQ(received("eight.bin"), data);
    // Back on an 8-bit line the bit goes through as it is.
    p.state.line.BITS = 8;
    p.state.line.PARITY = 'N';
    test::writeFile(peerDir + "/again.bin", data);
    peer = start(with(kKermitSend, {"again.bin"}));
    p.frame->dispatchCommand(kCmdReceiveKermit);
    EXPECT_EQ(finish(peer), 0) << test::peerLog(p);
    EXPECT_TRUE(kermit::kermitSettings().eightBitLine);
    expectBox(kStrTransferSucceeded);
}

// The automatic download as a BBS starts it: sz on the remote end, the
// main loop's reader finding its start among the terminal's text.
TEST_F(Transfers, SzOnTheRemoteEndDownloadsByItselfAndTheTerminalStaysAsItWas) {
    // A screen and more of history before the transfer.
    std::string before;
    for (int i = 1; i <= 40; ++i) before += "history line " + std::to_string(i) + "\r\n";
    before += "\x1b[1;33mWelcome to the board\x1b[0m\r\n$ sz -q art.ans\r\n";
    line.write(before);
    ASSERT_TRUE(p.pump([&] { return p.reader->bytesTaken() >= qint64(before.size()); }));
    const std::string art = randomBytes(12000, 12);
    test::writeFile(peerDir + "/art.ans", art);
    auto peer = start({"sz", "-q", "art.ans"});
    ASSERT_TRUE(p.pump([&] { return !p.boxes.boxes.empty(); }));
    EXPECT_EQ(finish(peer), 0) << test::peerLog(p);
    expectBox(kStrTransferSucceeded);
    EXPECT_EQ(received("art.ans"), art);
    ASSERT_EQ(p.shown.size(), 1u);

    // What a sender may still send: a ZFIN repeated, its "OO", a ZRQINIT
    // repeated, then the BBS's prompt. None of it starts a second download.
    line.write("**\x18"
               "B0800000000022d\r\x8a"
               "OO**\x18"
               "B00000000000000\r\x8a\x11"
               "\r\nBack at the board\r\n$ ");
    p.pump([] { return false; }, 600);
    EXPECT_EQ(p.shown.size(), 1u);
    EXPECT_TRUE(p.boxes.boxes.empty());
    const std::string screen = p.screenText();
    EXPECT_NE(screen.find("Welcome to the board"), std::string::npos) << screen;
    EXPECT_NE(screen.find("history line 1\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("history line 40\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nBack at the board\n$"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("B08"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("OO"), std::string::npos) << screen;

    // Once the line has been quiet, the next sz downloads again.
    QTest::qWait(int(ZmodemTail::kQuietMs) + 100);
    const std::string more = randomBytes(4000, 13);
    test::writeFile(peerDir + "/more.bin", more);
    peer = start({"sz", "-q", "more.bin"});
    ASSERT_TRUE(p.pump([&] { return !p.boxes.boxes.empty(); }));
    EXPECT_EQ(finish(peer), 0) << test::peerLog(p);
    expectBox(kStrTransferSucceeded);
    EXPECT_EQ(received("more.bin"), more);
    EXPECT_EQ(p.shown.size(), 2u);
}

TEST_F(Transfers, ACancelledAutomaticDownloadStartsNoOtherFromWhatFollows) {
    const std::string data = randomBytes(40000, 14);
    test::writeFile(peerDir + "/big.bin", data);
    RelayFaults slow;
    slow.bytesPerSecond = 40000;
    auto peer = start({"sz", "-q", "big.bin"}, slow);
    cancelWhen([](const TransferDialog& d) { return d.fieldText(301).toInt() > 0; });
    ASSERT_TRUE(p.pump([&] { return !p.boxes.boxes.empty(); }));
    expectBox(kStrTransferFailed);
    // The sender heard the abort sequence and stopped; what it had on its
    // way meanwhile (the rest of its stream, its headers) starts nothing.
    p.pump([] { return false; }, 1500 + int(ZmodemTail::kQuietMs));
    EXPECT_NE(finish(peer), 0);
    EXPECT_EQ(p.shown.size(), 1u);
    EXPECT_TRUE(p.boxes.boxes.empty());
    expectIdle();
}

// What the user sees of a request: nothing here but the status line.
struct QuietHost : RequestHost {
    std::string status;
    void reportNoCarrier() override { ADD_FAILURE() << "no carrier"; }
    void reportNotResponding() override { ADD_FAILURE() << "not responding"; }
    void setBusy(bool) override {}
    void showStatusLine(std::string_view line) override { status = line; }
    RequestMeter* meter() override { return nullptr; }
};

TEST_F(Transfers, ARemoteRequestReceivesItsFileWithoutADialog) {
    const std::string data = randomBytes(8000, 15);
    test::writeFile(peerDir + "/item.fif", data);
    // A line slow enough for the window events to be seen meanwhile.
    RelayFaults slow;
    slow.bytesPerSecond = 40000;
    auto peer = start({"sz", "-q", "item.fif"}, slow);
    // The remote menu's image request, as it makes one: the line held, the
    // request marked running, window events dispatched while the kit waits.
    QuietHost host;
    RemoteRequests requests(host, p.state.FILERECEIVED, p.downloads);
    requests.times.statusMs = 200; // sz sends none
    int events = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++events;
        p.reader->drain(); // the main loop takes nothing meanwhile
    });
    tick.start();
    int result = 0;
    {
        LineClaim claim(p.state);
        ASSERT_TRUE(claim);
        p.state.MENUREQUESTINPROGRESS = 1;
        p.state.FILEDOWNLOADINPROGRESS = 1;
        p.state.FILERECEIVED = 0;
        result = requests.SENDREQUESTDATA(p.state.PORT.get(), "item.fif");
        p.state.FILEDOWNLOADINPROGRESS = 0;
        p.state.MENUREQUESTINPROGRESS = 0;
    }
    tick.stop();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(p.state.FILERECEIVED, 1);
    EXPECT_GT(events, 0) << "window events went on during the request";
    EXPECT_EQ(finish(peer), 0) << test::peerLog(p);
    EXPECT_EQ(received("item.fif"), data);
    EXPECT_TRUE(p.shown.empty());
    EXPECT_TRUE(p.boxes.boxes.empty());

    // A start sequence found while a request is marked running opens no
    // dialog; the download clears the mark.
    p.state.MENUREQUESTINPROGRESS = 1;
    EXPECT_EQ(p.frame->dispatchCommand(kCmdReceiveZmodem), 0);
    EXPECT_TRUE(p.shown.empty());
    EXPECT_TRUE(p.boxes.boxes.empty());
    EXPECT_EQ(p.state.MENUREQUESTINPROGRESS, 0);
    EXPECT_EQ(p.state.FILEDOWNLOADINPROGRESS, 0);
}

TEST(TransferChoices, ACancelledChoiceSendsABreakAndNothingElse) {
    auto* port = new test::FakePort;
    Program p{PortPtr(port)};
    for (int command : {kCmdSendXmodem, kCmdSendYmodem, kCmdSendZmodem, kCmdSendKermit,
                        kCmdSendXmodem1K, kCmdSendYmodemG}) {
        SCOPED_TRACE(command);
        p.transfers->chooseSendFile = [] { return QString(); };
        port->breaks.clear();
        EXPECT_EQ(p.frame->dispatchCommand(command), 0);
        EXPECT_EQ(port->breaks, std::vector<int>{5000});
        EXPECT_TRUE(port->written.empty());
        EXPECT_TRUE(p.shown.empty());
        EXPECT_TRUE(p.boxes.boxes.empty());
    }
    // XMODEM's receive without a file to store into starts nothing at all.
    p.transfers->chooseReceiveFile = [] { return QString(); };
    port->breaks.clear();
    EXPECT_EQ(p.frame->dispatchCommand(kCmdReceiveXmodem), 0);
    EXPECT_TRUE(port->breaks.empty());
    EXPECT_TRUE(port->written.empty());
    EXPECT_TRUE(p.shown.empty());
    EXPECT_TRUE(p.boxes.boxes.empty());
}

TEST(TransferChoices, AFailedReceiveSaysSoAndNamesOfAnyLengthShowWhole) {
    // A line on which nothing answers: the receive gives up.
    auto* port = new test::FakePort;
    port->carrierUp = 1;
    Program p{PortPtr(port)};
    const XferLimits saved = xferLimits();
    xferLimits().startIntervalMs = 20;
    xferLimits().startTries = 2;
    p.frame->dispatchCommand(kCmdReceiveYmodem);
    xferLimits() = saved;
    ASSERT_EQ(p.boxes.boxes.size(), 1u);
    EXPECT_EQ(p.boxes.boxes[0].text, tableString(kStrTransferFailed));
    EXPECT_EQ(p.boxes.boxes[0].flags, unsigned{kMbIconStop});
    // It asked twice, then told the sender to give up.
    EXPECT_EQ(port->written.substr(0, 2), "CC");
    EXPECT_NE(port->written.find(std::string(8, '\x18')), std::string::npos);

    // A send of a file with a long path: kept whole, shortened where shown.
    const std::string name = std::string(120, 'n') + ".txt";
    const std::string path = p.dir.file(name);
    test::writeFile(path, "short");
    TransferDialog d(p.state, path, p.frame.get());
    EXPECT_EQ(d.fieldText(305), QString::fromStdString(path));
    EXPECT_EQ(d.fieldText(121), "5");
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("id122"))->text(), "Sending");
    auto* field = d.findChild<ElidedField*>(QStringLiteral("id305"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->shownText().contains(QChar(0x2026)));
    EXPECT_EQ(field->toolTip(), QString::fromStdString(path));
    // Looking up id 110 finds the meter, though the label shares its id.
    EXPECT_NE(d.findChild<PercentMeter*>(QStringLiteral("id110")), nullptr);
    EXPECT_EQ(d.findChild<QWidget*>(QStringLiteral("id110")), d.meter());
}

} // namespace
} // namespace mvx
