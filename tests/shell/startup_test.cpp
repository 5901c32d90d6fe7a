// Start-up against the real kit: the built-in line parameters, the file's
// parameters, a port that will not open, a port another program holds, and
// the main loop's drain with the start-sequence detector.

#include <QLabel>
#include <QMdiSubWindow>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/files/owned_files.h"
#include "comm/kit/device_lock.h"
#include "comm/kit/port_open.h"
#include "comm/kit/timed.h"
#include "shell/app/download_directory.h"
#include "shell/app/port_reader.h"
#include "shell/app/shell.h"
#include "shell/frame/message_box.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"
#include "tests/shell/captured_boxes.h"
#include "tests/shell/fake_port.h"
#include "tests/shell/qt_test_app.h"
#include "tests/shell/terminal_frame.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace mvx {
namespace {

using test::TempDir;

std::string screenText(const ScreenModel& m, int row) {
    std::string s(reinterpret_cast<const char*>(&m.TEXTBUFFER[row * 80]), 80);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

bool screenShows(const ScreenModel& m, const std::string& text) {
    for (int row = 0; row < ScreenModel::SCREENHEIGHT; ++row) {
        if (screenText(m, row) == text) return true;
    }
    return false;
}

FrameOptions quietFrame() {
    FrameOptions o;
    o.displayResolution = 1 << 24;
    return o;
}

// Start-up ends with exit code 0 after the port error with the kit's text
// (and the system's reason in brackets, when there is one), shown without
// owner under the caption "Fatal Error" with the stop icon.
void expectPortErrorAtStart(const std::string& kitText) {
    CapturedBoxes boxes;
    ShellState state;
    Shell shell(state, quietFrame());
    const auto code = shell.start();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              QString("Error opening port: %1\n").arg(QString::fromStdString(kitText)));
    EXPECT_EQ(boxes.boxes[0].caption, "Fatal Error");
    EXPECT_EQ(boxes.boxes[0].flags, unsigned{kMbIconStop});
    EXPECT_EQ(boxes.boxes[0].owner, nullptr);
    EXPECT_EQ(state.PORT, nullptr);
}

TEST(Startup, WithoutConfigurationCom2At19200OnTheModem) {
    TempDir cwd;
    test::writeFile(cwd.file("morvalix.ports"), "COM2=modem\n");
    CapturedBoxes boxes;
    ShellState state;
    Shell shell(state, quietFrame());
    ASSERT_FALSE(shell.start().has_value());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(shell.frame()->HWNDSTATUSFIELD1->text(), "COM2:19200,N,8,1");
    EXPECT_EQ(shell.frame()->HWNDSTATUSFIELD2->position(), 100);
    EXPECT_GT(state.FREESPACEATSTART, 0u);
    // The kit's callbacks answer from this shell's state.
    ASSERT_TRUE(portIdleFunction() && abortXferFunction());
    EXPECT_EQ(abortXferFunction()(nullptr), 0);
    state.ABORTTRANSFER = 1;
    EXPECT_EQ(abortXferFunction()(nullptr), -1);
    state.ABORTTRANSFER = 0;
    ASSERT_NE(shell.terminal(), nullptr);
    const ScreenModel& m = shell.terminal()->model();
    // The modem's answer to ATZ arrives through the main loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenShows(m, "OK"); }, 3000));
    // What the user types is answered: the modem echoes and replies.
    for (char c : std::string("ATI3\r")) shell.terminal()->onChar(static_cast<uint8_t>(c));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screenShows(m, "ATI3"); }, 3000));
    shell.shutDown();
    EXPECT_EQ(state.PORT, nullptr);
    EXPECT_FALSE(portIdleFunction());
    EXPECT_FALSE(abortXferFunction());
}

TEST(Startup, ParametersFromTheFileKeepTheHandshake) {
    TempDir cwd;
    test::writeFile(cwd.file("morvalix.ports"), "COM1=modem\n");
    test::writeFile(cwd.file("morvalix.cfg"), "0,2400,E,7,1,2");
    CapturedBoxes boxes;
    ShellState state;
    Shell shell(state, quietFrame());
    ASSERT_FALSE(shell.start().has_value());
    EXPECT_EQ(shell.frame()->HWNDSTATUSFIELD1->text(), "COM1:2400,E,7,1");
    EXPECT_EQ(state.line.HAND_SHAKING, 0);
}

TEST(Startup, IllegalParityEndsWithThePortError) {
    TempDir cwd;
    test::writeFile(cwd.file("morvalix.ports"), "COM2=modem\n");
    test::writeFile(cwd.file("morvalix.cfg"), "1,19200,X,8,1,0");
    expectPortErrorAtStart("Illegal parity");
}

TEST(Startup, MissingDeviceSaysSo) {
    TempDir cwd;
    test::writeFile(cwd.file("morvalix.ports"), "COM2=/dev/morvalix-no-such-tty\n");
    expectPortErrorAtStart("Invalid port (/dev/morvalix-no-such-tty: no such device)");
}

TEST(Startup, SecondInstanceOnAHeldPortIsToldItIsInUse) {
    TempDir cwd;
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    test::writeFile(cwd.file("morvalix.ports"), std::string("COM2=") + name + "\n");
    setDeviceLockDirectory(cwd.sub("lock"));
    // The first instance holds the line.
    PortPtr first = PORTOPENMSWINDOWS(1, 19200, 'N', 8, 1);
    ASSERT_EQ(first->status, 0) << COMMERRORNAME(first->status);

    expectPortErrorAtStart("In use (" + std::string(name) +
                           ": held by another program (its lock file))");
    first->close();
    first.reset();
    ::close(slave);
    ::close(master);
    setDeviceLockDirectory("/var/lock");
}

// A download directory named in the settings, for as long as it lives.
class DownloadSetting {
public:
    explicit DownloadSetting(const QString& value) {
        settings().setValue(QLatin1String(kDownloadDirectoryKey), value);
    }
    ~DownloadSetting() { settings().remove(QLatin1String(kDownloadDirectoryKey)); }

private:
    static QSettings settings() {
        return QSettings(QStringLiteral("morvalix"), QStringLiteral("morvalix"));
    }
};

// Whether the start-up clean-up ran in dir: a stale image the program had
// received there is gone.
void leaveStaleImage(const std::string& dir) {
    test::writeFile(dir + "/stale.fif", "old");
    ASSERT_TRUE(recordOwnedFile("stale.fif", dir));
}

TEST(Startup, TheSettingsNameTheDownloadDirectoryWhichIsMadeWhenMissing) {
    TempDir cwd;
    test::writeFile(cwd.file("morvalix.ports"), "COM2=modem\n");
    test::ScratchDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    struct Case {
        QString setting;
        std::string expected; // the folder it names
        bool exists;          // else it is made
    };
    const Case cases[] = {
        {QString::fromStdString(cwd.file("new/downloads")), cwd.file("new/downloads"), false},
        {QStringLiteral("~/bbs"), home.file("bbs"), true},
        {QStringLiteral(" relative/../here "), cwd.file("here"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.toStdString());
        if (c.exists) {
            std::filesystem::create_directories(c.expected);
            leaveStaleImage(c.expected);
        }
        leaveStaleImage(cwd.path());
        DownloadSetting setting(c.setting);
        CapturedBoxes boxes;
        ShellState state;
        Shell shell(state, quietFrame());
        ASSERT_FALSE(shell.start().has_value());
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(state.downloadDirectory, c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(c.expected));
        EXPECT_EQ(shell.frame()->directories.DATA_DIRECTORY, c.expected);
        // The clean-up works in the named folder, not where the program
        // was started.
        EXPECT_FALSE(std::filesystem::exists(c.expected + "/stale.fif"));
        EXPECT_TRUE(std::filesystem::exists(cwd.file("stale.fif")));
        shell.shutDown();
    }
    qputenv("HOME", savedHome);

    // Without the setting the current directory is the download directory.
    CapturedBoxes boxes;
    ShellState state;
    Shell shell(state, quietFrame());
    ASSERT_FALSE(shell.start().has_value());
    EXPECT_EQ(state.downloadDirectory, ".");
    EXPECT_EQ(shell.frame()->directories.DATA_DIRECTORY, ".");
    EXPECT_FALSE(std::filesystem::exists(cwd.file("stale.fif")));
}

TEST(Startup, ADownloadDirectoryThatCannotBeUsedIsReportedAndTheCurrentOneTaken) {
    TempDir cwd;
    test::writeFile(cwd.file("morvalix.ports"), "COM2=modem\n");
    test::writeFile(cwd.file("notes"), "the user's own file");
    DownloadSetting setting(QString::fromStdString(cwd.file("notes")));
    CapturedBoxes boxes;
    ShellState state;
    Shell shell(state, quietFrame());
    ASSERT_FALSE(shell.start().has_value());
    EXPECT_EQ(state.downloadDirectory, ".");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              QStringLiteral("The download directory of the settings cannot be used: %1 is not a "
                             "folder. Received files go to the current directory.")
                  .arg(QString::fromStdString(cwd.file("notes"))));
    EXPECT_EQ(boxes.boxes[0].flags, unsigned{kMbIconExclamation});
    EXPECT_EQ(boxes.boxes[0].owner, shell.frame());
    EXPECT_EQ(test::readFile(cwd.file("notes")), "the user's own file");
}

// The drain of the main loop, on a port the test feeds.
class DrainTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = new test::FakePort;
        state.PORT.reset(port);
        frame = std::make_unique<FrameWindow>(state, test::frameWithTerminal(terminal));
        ASSERT_EQ(frame->onCreate(), 0);
        frame->installCommandOwner(CommandOwner::Transfers, std::make_unique<Downloads>());
        reader = std::make_unique<PortReader>(state, *frame, *terminal);
        downloads = 0;
        leftAtDownload.clear();
        current = this;
    }
    struct Downloads : CommandTarget {
        qintptr onCommand(int command, const CommandArgs&) override {
            if (command != kCmdReceiveZmodem) return 0;
            ++downloads;
            leftAtDownload.push_back(current->port->incoming.size());
            // Bytes that come while the command runs are not the loop's.
            if (current->reader->drain() != 0) ++drainsInside;
            return 0;
        }
    };

    ShellState state;
    test::FakePort* port = nullptr;
    TerminalWindow* terminal = nullptr;
    std::unique_ptr<FrameWindow> frame;
    std::unique_ptr<PortReader> reader;
    static inline int downloads = 0;
    static inline int drainsInside = 0;
    static inline std::vector<size_t> leftAtDownload;
    static inline DrainTest* current = nullptr;
};

TEST_F(DrainTest, StartSequenceSendsTheDownloadCommandAndStops) {
    port->queue("rz\r**\x18"
                "B" +
                std::string(14, '0'));
    EXPECT_EQ(reader->drain(), 8);
    EXPECT_EQ(downloads, 1);
    // The first zero after the B started the download; the other thirteen
    // are left for the transfer.
    ASSERT_EQ(leftAtDownload.size(), 1u);
    EXPECT_EQ(leftAtDownload[0], 13u);
    EXPECT_EQ(drainsInside, 0);
    // Everything up to the zero reached the terminal (the CR went back to
    // the start of the row, so the sequence covers "rz").
    EXPECT_EQ(screenText(terminal->model(), 0), "**\x18"
                                                "B0");
}

TEST_F(DrainTest, SequenceSpreadOverTwoReadsIsFound) {
    port->queue("**\x18"
                "B");
    EXPECT_EQ(reader->drain(), 4);
    EXPECT_EQ(terminal->REPAINT, 1);
    EXPECT_EQ(downloads, 0);
    port->queue("0");
    reader->drain();
    EXPECT_EQ(downloads, 1);
}

TEST_F(DrainTest, ThirdAsteriskOrMismatchBreaksTheMatch) {
    port->queue("***\x18"
                "B0");
    reader->drain();
    EXPECT_EQ(downloads, 0);
    port->queue("**\x18"
                "B1**\x18"
                "B0");
    reader->drain();
    EXPECT_EQ(downloads, 1);
}

TEST_F(DrainTest, AReceiversHeaderStartsNoDownload) {
    // A remote rz asks for a file with ZRINIT (type 01), whose header begins
    // as a sender's does: the digit after the sequence tells them apart.
    const std::string zrinit = "**\x18"
                               "B0100000023be50\r\x8a\x11";
    port->queue("rz waiting\r\n" + zrinit);
    EXPECT_EQ(reader->drain(), static_cast<int>(12 + zrinit.size()));
    EXPECT_EQ(downloads, 0);
    // A sender's ZRQINIT right after it does.
    port->queue("**\x18"
                "B00000000000000\r\x8a\x11");
    reader->drain();
    EXPECT_EQ(downloads, 1);
}

TEST_F(DrainTest, AFloodIsTakenInTurnsThatLeaveTheLoopFree) {
    // More than any drain takes in its time: the first returns with bytes
    // left, and the rest is taken on later turns of the loop without
    // another readiness of the descriptor (the fake port has none).
    std::string flood;
    for (int i = 0; flood.size() < 8u << 20; ++i)
        flood += "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\r\n";
    flood += "last";
    port->queue(flood);
    const int first = reader->drain();
    EXPECT_GT(first, 0);
    EXPECT_LT(static_cast<size_t>(first), flood.size());
    bool otherEventRan = false;
    QTimer::singleShot(0, [&] { otherEventRan = port->incoming.size() > 0; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return port->incoming.empty(); }, 60000));
    EXPECT_TRUE(otherEventRan);
    EXPECT_EQ(reader->bytesTaken(), static_cast<qint64>(flood.size()));
    const ScreenModel& m = terminal->model();
    EXPECT_EQ(screenText(m, m.TOPLINE + m.WHEREY - 1), "last");
}

TEST_F(DrainTest, NothingIsReadWhilePollingIsOffOrTheLineIsClaimed) {
    state.PORTPOLLING = 0;
    port->queue("hello");
    EXPECT_EQ(reader->drain(), 0);
    EXPECT_EQ(port->incoming.size(), 5u);
    state.PORTPOLLING = 1;
    {
        LineClaim request(state);
        EXPECT_EQ(reader->drain(), 0);
    }
    EXPECT_EQ(reader->drain(), 5);
    EXPECT_EQ(screenText(terminal->model(), 0), "hello");
}

} // namespace
} // namespace mvx
