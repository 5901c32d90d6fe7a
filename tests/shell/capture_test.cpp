// A capture of the line around a ZMODEM transfer: what the terminal shows
// goes into the file, the transfer's data (from its start sequence to its
// end) does not; the status line says while a capture runs.

#include <QLabel>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "comm/kit/port_open.h"
#include "comm/kit/timed.h"
#include "comm/xfer/transfers.h"
#include "shell/app/capture_indicator.h"
#include "shell/app/port_reader.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"
#include "tests/shell/fake_port.h"
#include "tests/shell/qt_test_app.h"
#include "tests/shell/terminal_frame.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_dir.h"

namespace mvx {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The frame, the terminal and the main loop's reader on a port.
struct Program {
    explicit Program(PortPtr port) {
        state.PORT = std::move(port);
        frame = std::make_unique<FrameWindow>(state, test::frameWithTerminal(terminal));
        EXPECT_EQ(frame->onCreate(), 0);
        frame->createStatusLine();
        indicator = new CaptureIndicator(frame->HWNDSTATUSFIELD3, *terminal);
        reader = std::make_unique<PortReader>(state, *frame, *terminal);
    }
    ShellState state;
    TerminalWindow* terminal = nullptr;
    std::unique_ptr<FrameWindow> frame;
    CaptureIndicator* indicator = nullptr;
    std::unique_ptr<PortReader> reader;
};

// The download command as the transfer commands run it: the receive reads
// the rest of the transfer from the line itself.
struct Download : CommandTarget {
    ShellState& state;
    std::string dir;
    int result = -100;
    Download(ShellState& s, std::string d) : state(s), dir(std::move(d)) {}
    qintptr onCommand(int command, const CommandArgs&) override {
        if (command == kCmdReceiveZmodem)
            result = NEWZMODEMRECEIVEWITHOPTIONS(state.PORT.get(), dir, {}, {}, {0});
        return 0;
    }
};

void send(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(Capture, TheTransferBetweenItsStartAndItsEndStaysOutOfTheFile) {
    for (const CaptureMode mode : {CaptureMode::Raw, CaptureMode::Text}) {
        SCOPED_TRACE(mode == CaptureMode::Raw ? "raw" : "text");
        test::ScratchDir dir;
        test::SocketPair line;
        Program p(openStreamPort(line.a, line.a, false));
        auto* download = new Download(p.state, dir.sub("in"));
        p.frame->installCommandOwner(CommandOwner::Transfers, std::unique_ptr<Download>(download));
        const std::string path = dir.file("session");
        ASSERT_TRUE(p.terminal->startCapture(QString::fromStdString(path), mode));
        EXPECT_TRUE(p.indicator->isVisibleTo(p.frame.get()));
        EXPECT_TRUE(p.indicator->toolTip().contains(QString::fromStdString(path)));

        send(line.b, "\x1b[1;32mWelcome\x1b[0m, caller\r\n** not a start\r\n");
        while (p.reader->drain() > 0) {
        }
        // The BBS sends a file: our sender stands in for it on the other end.
        const std::string file = dir.file("art.ans");
        {
            std::ofstream out(file, std::ios::binary);
            for (int i = 0; i < 3000; ++i)
                out << "\x1b[3" << i % 8 << "m\xDB\xDB line " << i << "\r\n";
        }
        int sent = -100;
        std::thread sender([&] {
            PortPtr bbs = openStreamPort(line.b, line.b, false);
            sent = NEWZMODEMSENDWITHOPTIONS(bbs.get(), file.c_str(), {}, {}, {0});
            // The BBS goes on at once; what it says may come with the end of
            // the transfer, and is the terminal's all the same.
            WRITESTRINGTIMED(bbs.get(), "\r\nGoodbye", -2, 1000);
        });
        // The reader finds the start sequence and runs the download inside.
        for (int turns = 0; download->result == -100 && turns < 2000; ++turns) {
            p.reader->drain();
            QTest::qWait(5);
        }
        sender.join();
        EXPECT_EQ(sent, 1);
        EXPECT_EQ(download->result, 1);
        EXPECT_EQ(slurp(dir.sub("in") + "/art.ans"), slurp(file));
        while (p.reader->drain() > 0) {
        }
        p.terminal->stopCapture();
        EXPECT_FALSE(p.indicator->isVisibleTo(p.frame.get()));
        // After it stopped, nothing more is written.
        send(line.b, "after the capture");
        while (p.reader->drain() > 0) {
        }
        const std::string captured = slurp(path);
        if (mode == CaptureMode::Raw) {
            // The sender's "rz\r" comes before its start sequence: the
            // terminal shows it, so the capture has it.
            EXPECT_EQ(captured,
                      "\x1b[1;32mWelcome\x1b[0m, caller\r\n** not a start\r\nrz\r\r\nGoodbye\r\n");
        } else {
            EXPECT_EQ(captured, "Welcome, caller\n** not a start\nrz\n\nGoodbye\n");
        }
    }
}

TEST(Capture, AStartSequenceSplitOverReadsIsHeldBackUntilItBreaks) {
    test::ScratchDir dir;
    auto* port = new test::FakePort;
    Program p{PortPtr(port)};
    const std::string path = dir.file("split");
    ASSERT_TRUE(p.terminal->startCapture(QString::fromStdString(path), CaptureMode::Raw));
    // "**\x18B" then a byte that is not the start's last: all of it shows,
    // so all of it is captured, in its order.
    for (const char* piece : {"ab*", "*", "\x18", "B", "9cd"}) {
        port->queue(piece);
        p.reader->drain();
    }
    p.terminal->stopCapture();
    EXPECT_EQ(slurp(path), "ab**\x18"
                           "B9cd");
}

} // namespace
} // namespace mvx
