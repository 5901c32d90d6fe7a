#pragma once
// The program as the transfer tests run it: the frame with its terminal,
// the transfer commands, the main loop's port reader, message boxes
// answered and recorded, recording owners in place of the remote menu and
// the documents (which get 205 and 108), and a line whose far end a test
// hands to a peer program or writes to itself.

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "comm/kit/port_open.h"
#include "shell/app/port_reader.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"
#include "tests/comm/kermit/kermit_harness.h"
#include "tests/shell/captured_boxes.h"
#include "tests/shell/terminal_frame.h"
#include "tests/support/peer_process.h"
#include "tests/support/relay.h"
#include "transfer/window/transfer_commands.h"
#include "transfer/window/transfer_dialog.h"

namespace mvx::test {

// Our port on one end of a socket pair; the other end is relayed to a
// peer's descriptor while one is attached, and a test may write to it.
struct Line {
    SocketPair pair;
    std::unique_ptr<Relay> relay;
    void attach(int peerFd, RelayFaults faults = {}) {
        relay = std::make_unique<Relay>(pair.b, peerFd, faults);
    }
    void detach() { relay.reset(); }
    void write(const std::string& bytes);
};

// Commands the remote menu and the documents would carry out.
struct RecordingOwner : CommandTarget {
    std::vector<std::pair<int, QString>>& log;
    explicit RecordingOwner(std::vector<std::pair<int, QString>>& l) : log(l) {}
    qintptr onCommand(int command, const CommandArgs& args) override {
        log.emplace_back(command, args.text);
        return 0;
    }
};

struct Program {
    explicit Program(PortPtr port);
    ~Program();

    // Runs the main loop's reader until done() or ms passed.
    template <class Done> bool pump(Done done, int ms = 30000) {
        for (int waited = 0; waited < ms; waited += 5) {
            if (done()) return true;
            reader->drain();
            QTest::qWait(5);
        }
        return done();
    }
    // The terminal's text, rows joined by line ends (history included).
    std::string screenText() const;

    ScratchDir dir;
    std::string downloads = dir.sub("downloads");
    ShellState state;
    TerminalWindow* terminal = nullptr;
    std::unique_ptr<FrameWindow> frame;
    TransferCommands* transfers = nullptr;
    std::unique_ptr<PortReader> reader;
    CapturedBoxes boxes;
    std::vector<std::pair<int, QString>> posted; // 205 and 108
    // Each dialog as it started its transfer: the direction, file and length shown.
    struct Shown {
        QString direction, file, length, caption;
    };
    std::vector<Shown> shown;
    TransferDialog* dialog = nullptr; // the one open now
};

// The peer programs' standard error, for a failure's message.
std::string peerLog(const Program& p);

} // namespace mvx::test
