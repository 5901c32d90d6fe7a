/*
 * Sets up and tears down the program that the transfer tests drive, and reads its results back.
 * The constructor installs the kit's callbacks on the shared state, builds the frame around the
 * terminal, hands the frame its command owners and creates the port reader last, since it needs
 * both frame and terminal. From then on each shown transfer dialog is recorded in shown, and
 * forwarded commands land in posted.
 */
#include "tests/transfer/window/transfer_test_program.h"

#include <QLabel>

#include <unistd.h>

#include <gtest/gtest.h>

#include "comm/kit/timed.h"
#include "tests/support/files.h"

namespace mvx::test {

void Line::write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(pair.b, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else
            ::usleep(1000); // a relay made the end non-blocking
    }
}

Program::Program(PortPtr port) {
    state.PORT = std::move(port);
    state.downloadDirectory = downloads;
    // The kit's callbacks, as start-up installs them.
    SETPORTIDLEFUNCTIONPTR([this](PORT* p) { return MY_PORT_IDLE_FUNCTION(state, p); });
    SETABORTXFERFUNCTIONPTR([this](XFER* x) { return MY_ABORT_MODEM_ROUTINE(state, x); });
    frame = std::make_unique<FrameWindow>(state, frameWithTerminal(terminal));
    EXPECT_EQ(frame->onCreate(), 0);
    frame->createStatusLine();
    auto owned = std::make_unique<TransferCommands>(*frame, state, terminal);
    // The raw pointer is taken before the move, because the frame owns the commands from the next
    // line on.
    transfers = owned.get();
    frame->installCommandOwner(CommandOwner::Transfers, std::move(owned));
    frame->installCommandOwner(CommandOwner::RemoteMenu, std::make_unique<RecordingOwner>(posted));
    frame->installCommandOwner(CommandOwner::Documents, std::make_unique<RecordingOwner>(posted));
    QObject::connect(transfers, &TransferCommands::transferShown, [this](TransferDialog* d) {
        auto* direction = d->findChild<QLabel*>(QStringLiteral("id122"));
        // The texts are copied at once, so a test can still check them after the dialog is
        // destroyed.
        shown.push_back({direction ? direction->text() : QString(), d->fieldText(305),
                         d->fieldText(121), d->windowTitle()});
        dialog = d;
        QObject::connect(d, &QObject::destroyed, [this] { dialog = nullptr; });
    });
    reader = std::make_unique<PortReader>(state, *frame, *terminal);
    frame->show();
}

Program::~Program() {
    reader.reset();
    // The frame goes while posted and shown still exist. Left to member destruction, which runs in
    // reverse order of declaration, it would outlive them, though its recording owners refer to
    // posted.
    frame.reset();
    SETPORTIDLEFUNCTIONPTR(nullptr);
    SETABORTXFERFUNCTIONPTR(nullptr);
}

std::string Program::screenText() const {
    const ScreenModel& m = terminal->model();
    std::string text;
    for (int row = 0; row < ScreenModel::SCREENHEIGHT; ++row) {
        std::string line;
        for (int col = 0; col < ScreenModel::SCREENWIDTH; ++col)
            line.push_back(static_cast<char>(m.charAt(row, col)));
        while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.pop_back();
        text += line + "\n";
    }
    return text;
}

std::string peerLog(const Program& p) {
    return readFile(p.dir.file("peer.log"));
}

} // namespace mvx::test
