// The common case end to end: the program dials a telnet BBS through its
// virtual modem and moves files with the programs the BBS runs on its pty.
// The BBS is Debian's own telnet server, started by the test for one call
// on a loopback port, with a small shell script as its log-in program; so
// the IAC doubling, the binary mode and the CR NUL rule of the virtual
// modem are checked against a telnet we did not write. The file holds every
// byte value, with the sequences telnet treats specially, and goes both ways
// by ZMODEM (the automatic download, and an upload) and by YMODEM, whose
// data travels as it is.

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <thread>

#include "comm/kit/virtual_modem.h"
#include "tests/shell/qt_test_app.h"
#include "tests/support/loopback_listener.h"
#include "tests/transfer/window/transfer_test_program.h"

namespace mvx {
namespace {

const char* const kTelnetServers[] = {"/usr/sbin/telnetd", "/usr/sbin/in.telnetd"};

std::string telnetServer() {
    for (const char* path : kTelnetServers)
        if (::access(path, X_OK) == 0) return path;
    return {};
}

// The BBS: a banner, then a command a line, each running a transfer
// program in the BBS's file area.
const char* const kBbsScript = R"(#!/bin/sh
cd "$(dirname "$0")/area" || exit 1
printf 'Welcome to the Loopback BBS\r\n'
while :; do
    printf 'Command: '
    IFS= read -r cmd || exit 0
    cmd=$(printf '%s' "$cmd" | tr -d '\r')
    case "$cmd" in
        zdown) sz -q every-byte.bin ;;
        ydown) sb -q every-byte.bin ;;
        zup) rz -q -y ;;
        yup) rb -q -y ;;
        bye) printf 'Goodbye\r\n'; exit 0 ;;
    esac
    printf '\r\nDone: %s\r\n' "$cmd"
done
)";

// Every byte value, and what telnet makes of some: IAC alone and doubled,
// IAC with a command after it, CR before NUL, LF and others.
std::string everyByte() {
    using namespace std::literals;
    std::string s;
    for (int round = 0; round < 8; ++round)
        for (int c = 0; c < 256; ++c) s.push_back(static_cast<char>(c));
    for (std::string_view tricky : {"\xff"sv, "\xff\xff"sv, "\xff\xfb\x01"sv, "\xff\xf4"sv,
                                    "\r\0"sv, "\r\n"sv, "\r"sv, "\r\r\0\0"sv, "\n\r"sv})
        s.append(tricky);
    s.append(4000, '\xff');
    return s;
}

// A telnet server for one call, as the super-server would start it: the
// accepted connection on its standard input, output and error.
class TelnetBbs {
public:
    TelnetBbs(const std::string& server, const std::string& script) {
        const test::LoopbackListener l = test::listenOnLoopback();
        listener_ = l.fd;
        port_ = l.port;
        if (listener_ < 0) return;
        thread_ = std::thread([this, server, script] {
            const int call = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (call < 0) return;
            pid_ = fork();
            if (pid_ == 0) {
                for (int fd = 0; fd < 3; ++fd) dup2(call, fd);
                execl(server.c_str(), server.c_str(), "-h", "-E", script.c_str(),
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            ::close(call);
        });
    }
    ~TelnetBbs() {
        if (thread_.joinable()) {
            ::shutdown(listener_, SHUT_RDWR);
            thread_.join();
        }
        if (listener_ >= 0) ::close(listener_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    pid_t pid_ = -1;
    std::thread thread_;
};

using test::Program;

class TelnetBbsCall : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = telnetServer();
        if (server_.empty()) GTEST_SKIP() << "no telnet server installed (inetutils-telnetd)";
        for (const char* p : {"sz", "rz", "sb", "rb"})
            if (std::system((std::string("command -v ") + p + " >/dev/null").c_str()) != 0)
                GTEST_SKIP() << p << " is not installed";
    }

    // Types a line as the user would on the terminal.
    void type(Program& p, const std::string& line) {
        for (char c : line) p.terminal->onChar(static_cast<uint8_t>(c));
        p.terminal->onChar('\r');
    }
    bool screenShows(Program& p, const std::string& text, int ms = 15000) {
        return p.pump([&] { return p.screenText().find(text) != std::string::npos; }, ms);
    }

    std::string server_;
};

TEST_F(TelnetBbsCall, EveryByteValueTravelsBothWaysThroughTheVirtualModem) {
    Program p{openVirtualModem(19200)};
    const std::string bbs = p.dir.sub("bbs");
    const std::string area = p.dir.sub("bbs/area");
    const std::string script = bbs + "/login.sh";
    test::writeFile(script, kBbsScript);
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const std::string data = everyByte();
    test::writeFile(area + "/every-byte.bin", data);
    TelnetBbs telnet(server_, script);
    ASSERT_GT(telnet.port(), 0);
    p.terminal->setPortSource([&] { return p.state.PORT.get(); });
    // The kit's words in each dialog, for a failure's message.
    std::string said;
    QTimer listen;
    listen.setInterval(2);
    QObject::connect(&listen, &QTimer::timeout, [&] {
        if (!p.dialog) return;
        const std::string m = p.dialog->fieldText(303).toStdString();
        if (!m.empty() &&
            (said.size() < m.size() || said.compare(said.size() - m.size(), m.size(), m)))
            said += m + "\n";
    });
    listen.start();

    type(p, "ATD127.0.0.1:" + std::to_string(telnet.port()));
    ASSERT_TRUE(screenShows(p, "Command:")) << p.screenText();
    auto* modem = dynamic_cast<VirtualModem*>(p.state.PORT.get());
    ASSERT_NE(modem, nullptr);
    EXPECT_TRUE(modem->telnetSpoken());
    // What the server agrees to is its own choice: Debian's takes binary
    // from us but sends as a network virtual terminal (IAC doubled, CR as
    // CR NUL), so both of the modem's ways are exercised by what follows.

    // The BBS starts sz: the download starts by itself.
    type(p, "zdown");
    ASSERT_TRUE(p.pump([&] { return !p.boxes.boxes.empty(); })) << p.screenText();
    EXPECT_EQ(p.boxes.boxes[0].text, tableString(kStrTransferSucceeded));
    p.boxes.boxes.clear();
    EXPECT_TRUE(test::readFile(p.downloads + "/every-byte.bin") == data);
    ASSERT_TRUE(screenShows(p, "Done: zdown")) << p.screenText();

    // YMODEM from the BBS: the data is not escaped at all.
    type(p, "ydown");
    ASSERT_TRUE(screenShows(p, "ydown\n"));
    ::unlink((p.downloads + "/every-byte.bin").c_str());
    p.frame->dispatchCommand(kCmdReceiveYmodem);
    ASSERT_EQ(p.boxes.boxes.size(), 1u);
    EXPECT_EQ(p.boxes.boxes[0].text, tableString(kStrTransferSucceeded));
    p.boxes.boxes.clear();
    EXPECT_TRUE(test::readFile(p.downloads + "/every-byte.bin") == data);
    ASSERT_TRUE(screenShows(p, "Done: ydown")) << p.screenText();

    // Uploads, each from the Send menu once the BBS waits for the file.
    const std::string local = p.dir.file("upload.bin");
    test::writeFile(local, data);
    p.transfers->chooseSendFile = [&] { return QString::fromStdString(local); };
    for (const auto& [command, sent] :
         {std::pair{"zup", kCmdSendZmodem}, std::pair{"yup", kCmdSendYmodem}}) {
        SCOPED_TRACE(command);
        ::unlink((area + "/upload.bin").c_str());
        type(p, command);
        ASSERT_TRUE(screenShows(p, std::string(command) + "\n"));
        p.frame->dispatchCommand(sent);
        ASSERT_TRUE(screenShows(p, std::string("Done: ") + command)) << p.screenText() << said;
        EXPECT_TRUE(test::readFile(area + "/upload.bin") == data)
            << test::readFile(area + "/upload.bin").size() << " bytes arrived";
        EXPECT_TRUE(p.boxes.boxes.empty());
    }
    type(p, "bye");
    EXPECT_TRUE(screenShows(p, "Goodbye"));
    // The call ends with the BBS: the modem says so.
    EXPECT_TRUE(screenShows(p, "NO CARRIER")) << p.screenText();
    EXPECT_EQ(p.shown.size(), 4u);
}

} // namespace
} // namespace mvx
