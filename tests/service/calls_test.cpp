// Whole calls to morvalix-service: on a pty with lrzsz's rz as the caller's
// transfer side, on TCP with several callers at once, through Debian's
// telnet client, and through the kit's own virtual modem and ZMODEM
// receiver (telnet in binary mode, so every 0xFF of a transfer is doubled).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "../comm/xfer/xfer_test_support.h"
#include "comm/kit/port_open.h"
#include "comm/kit/timed.h"
#include "comm/kit/virtual_modem.h"
#include "comm/xfer/transfers.h"
#include "remote/menu_data.h"
#include "remote/private_temp_dir.h"
#include "service_harness.h"
#include "tests/support/command.h"
#include "tests/support/pty_pair.h"
#include "tools/service/content.h"

namespace mvx {
namespace {

namespace fs = std::filesystem;
using test::readUntil;
using test::TempDir;
using test::writeAll;

// Generous: the first service of a build tree encodes the demo's pictures
// before it answers (a minute under the sanitizers on two cores).
constexpr int kMs = 120000;

// The files the service sends, for comparing what arrived.
struct Expected {
    service::Content content;
    service::Catalogue catalogue;
    Expected() {
        service::scanContent(test::demoContent(), content);
        catalogue.build(content, test::sharedCache());
    }
    std::vector<uint8_t> file(const std::string& name) const {
        auto p = catalogue.find(name);
        return p ? test::readBytes(*p) : std::vector<uint8_t>{};
    }
};

class ServiceCalls : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveProgram("rz")) GTEST_SKIP() << "lrzsz is not installed";
    }
};

// The caller's side of one call: the line's descriptor, rz for transfers.
struct Caller {
    Caller(int line, std::string rzDir) : fd(line), dir(std::move(rzDir)) {}
    int fd;
    std::string dir;     // where rz stores what arrives
    std::string seen;    // what arrived up to the text last expected
    std::string pending; // what arrived after it

    bool expect(const std::string& text, int ms = kMs) {
        size_t at = pending.find(text);
        if (at == std::string::npos) {
            bool found = false;
            pending += readUntil(fd, text, ms, &found);
            at = pending.find(text);
        }
        if (at == std::string::npos) {
            seen = pending;
            return false;
        }
        seen = pending.substr(0, at + text.size());
        pending.erase(0, at + text.size());
        return true;
    }
    void type(const std::string& text) { writeAll(fd, text); }
    // Types text and waits for the reply.
    bool answers(const std::string& text, const std::string& reply, int ms = kMs) {
        type(text);
        return expect(reply, ms);
    }
    // rz takes one ZMODEM session; its exit status.
    int receive() {
        test::PeerProcess rz({"rz", "-q", "-y"}, fd, dir, dir + "/peer.log");
        return rz.wait(kMs);
    }
    // A request answered by a transfer, then its status line.
    std::string request(const std::string& name) {
        pending.clear();
        type(name + "\r");
        int r = receive();
        if (r != 0) return "rz failed with " + std::to_string(r);
        expect("\r\n", 5000);
        return seen.substr(0, seen.find("\r\n"));
    }
    bool loggedIn(const std::string& name) {
        return expect("Name: ") && answers(name + "\r", "Your choice: ");
    }
    // G, and the menu arriving by itself (the start sequence first).
    bool enterGraphics() {
        type("g");
        if (!expect(std::string("**\x18") + "B00")) return false;
        return receive() == 0;
    }
};

TEST_F(ServiceCalls, OverAPtyEveryRequestKindIsAnsweredAndTheLoneCrLeaves) {
    TempDir dir;
    Expected want;
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    test::ServiceProcess service(test::demoContent(), dir.path(), {}, pty.slave);
    pty.closeSlave();
    Caller caller(pty.master, dir.sub("rx"));

    ASSERT_TRUE(caller.loggedIn("Ada Lovelace")) << caller.seen;
    ASSERT_TRUE(caller.enterGraphics()) << caller.seen;
    // config.bbs arrived packed and masked, and the client's loader reads it.
    EXPECT_EQ(test::readBytes(caller.dir + "/config.bbs"), want.file("config.bbs"));
    MenuDirectories dirs;
    dirs.DATA_DIRECTORY = caller.dir;
    dirs.ownFilesOnly = false; // received by rz
    MenuFiles files(dirs);
    DATALIST list;
    ASSERT_EQ(files.LOADAREA(kConfigFileName, list, kDataListMax), 0);
    EXPECT_EQ(list.AREACOUNT, 3);

    struct Case {
        std::string request;
        std::string status; // start of the status line
        bool file;
    };
    const Case cases[] = {
        {"area.001", "Sent area.001", true},
        {"dir001.000", "Sent dir001.000", true},
        {"mandelbrot.fif", "Sent mandelbrot.fif", true},
        {"mandelbrot.txt", "Sent mandelbrot.txt", true},
        {"camera.txt", "Sent camera.txt", true}, // the item without a description
        {"nosuch.fif", "No such file: nosuch.fif", false},
        {"area.999", "No such file: area.999", false},
        {"hello there", "Not a request: hello there", false},
        {std::string(5000, 'x'), "Not a request: xxxx", false},
        {std::string("\x01\xfe\xff\x7f", 4), "Not a request: \\x01\\xfe\\xff\\x7f", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 40));
        std::string status = caller.request(c.request);
        EXPECT_EQ(status.rfind(c.status, 0), 0u) << status;
        EXPECT_LE(status.size(), 79u);
        if (c.file) {
            EXPECT_EQ(test::readBytes(caller.dir + "/" + c.request), want.file(c.request));
        }
    }
    ASSERT_EQ(files.LOADDIR("area.001", list, kDataListMax), 0);
    EXPECT_EQ(list.DIRCOUNT, 2);
    ASSERT_EQ(files.LOADFILE("dir001.000", list, kDataListMax), 0);
    EXPECT_EQ(list.FILECOUNT, 3);
    EXPECT_EQ(list.FILES[1]->baseName(), "mandelbrot");

    // The lone CR: back to the text menu, whose keys work in either case.
    ASSERT_TRUE(caller.answers("\r", "Your choice: ")) << caller.seen;
    ASSERT_TRUE(caller.answers("x", "Your choice: ")) << caller.seen;
    EXPECT_TRUE(caller.answers("q", "Goodbye")) << caller.seen;
    EXPECT_EQ(service.wait(kMs), 0);
    std::string log = service.log();
    for (const char* line : {"call begins", "logged in as \"Ada Lovelace\"", "sent config.bbs",
                             "request nosuch.fif: no such file", "sent mandelbrot.fif",
                             "lone CR: back to the text menu", "call ends"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(ServiceCalls, FileListAndLoginWithoutAUsersFile) {
    TempDir dir;
    test::PtyPair pty;
    test::ServiceProcess service(test::demoContent(), dir.path(), {}, pty.slave);
    pty.closeSlave();
    Caller caller(pty.master, dir.sub("rx"));
    ASSERT_TRUE(caller.expect("Name: "));
    ASSERT_TRUE(caller.answers("\r", "Name: ")); // an empty name is asked again
    ASSERT_TRUE(caller.answers("Guest\r", "Your choice: "));
    ASSERT_TRUE(caller.answers("F", "-- more")) << caller.seen;
    EXPECT_NE(caller.seen.find("Area 1: Photographs"), std::string::npos);
    EXPECT_NE(caller.seen.find("astronaut"), std::string::npos);
    // A key for each page, until the menu is back.
    std::string all;
    for (int page = 0; page < 50; ++page) {
        if (caller.answers(" ", "Your choice: ", 1000)) break;
        all += caller.seen;
        caller.pending.clear();
    }
    all += caller.seen;
    EXPECT_NE(all.find("Area 3: About this service"), std::string::npos) << all;
    EXPECT_NE(all.find("narrow column"), std::string::npos); // a description's words
    EXPECT_NE(all.find("End of the list."), std::string::npos);
    EXPECT_TRUE(caller.answers("Q", "Goodbye"));
    EXPECT_EQ(service.wait(kMs), 0);
}

TEST_F(ServiceCalls, UsersFileLetsInTheRightPasswordAndEndsTheCallAfterThreeWrongOnes) {
    TempDir dir;
    std::string users = dir.file("users");
    {
        // The password comes on standard input when that is no terminal.
        std::string cmd = std::string(MORVALIX_BIN_DIR "/morvalix-service --add-user Grace "
                                                       "--users ") +
                          users + " <<<'s3cret pass' >/dev/null";
        ASSERT_EQ(std::system(("bash -c \"" + cmd + "\"").c_str()), 0);
    }
    // Without the file to add to, it is a wrong command line.
    const test::CommandOutput wrong = test::runCommand(
        std::string(MORVALIX_BIN_DIR "/morvalix-service --add-user Grace </dev/null"));
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.output.find("--users"), std::string::npos) << wrong.output;
    auto stored = test::readBytes(users);
    std::string text(stored.begin(), stored.end());
    EXPECT_EQ(text.rfind("Grace:$argon2id$", 0), 0u) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(fs::status(users).permissions() & fs::perms::group_all, fs::perms::none);

    {
        test::PtyPair pty;
        test::ServiceProcess service(test::demoContent(), dir.path(), {"--users", users},
                                     pty.slave);
        pty.closeSlave();
        Caller caller(pty.master, dir.sub("rx"));
        ASSERT_TRUE(caller.expect("Name: "));
        ASSERT_TRUE(caller.answers("grace\r", "Password: ")); // names match in any letter case
        ASSERT_TRUE(caller.answers("s3cret pass\r", "Your choice: ")) << caller.seen;
        // The password was not echoed.
        EXPECT_EQ(caller.seen.find("s3cret"), std::string::npos);
        EXPECT_TRUE(caller.answers("q", "Goodbye"));
        EXPECT_EQ(service.wait(kMs), 0);
    }
    {
        test::PtyPair pty;
        test::ServiceProcess service(test::demoContent(), dir.path(), {"--users", users},
                                     pty.slave);
        pty.closeSlave();
        Caller caller(pty.master, dir.sub("rx"));
        for (const char* name : {"Grace", "Nobody", "Grace"}) {
            ASSERT_TRUE(caller.expect("Name: ")) << caller.seen;
            ASSERT_TRUE(caller.answers(std::string(name) + "\r", "Password: "));
            ASSERT_TRUE(caller.answers("wrong\r", "Wrong name or password.")) << caller.seen;
        }
        EXPECT_TRUE(caller.expect("Too many wrong tries"));
        EXPECT_EQ(service.wait(kMs), 0);
        std::string log = service.log();
        EXPECT_NE(log.find("(3 of 3)"), std::string::npos) << log;
        EXPECT_NE(log.find("3 wrong passwords"), std::string::npos) << log;
        EXPECT_EQ(log.find("wrong\""), std::string::npos); // no password in the log
    }
}

// Two callers over raw TCP at once, each fetching pictures while the other
// does; neither waits for the other.
TEST_F(ServiceCalls, TwoCallersAtOnce) {
    TempDir dir;
    Expected want;
    test::ServiceProcess service(test::demoContent(), dir.path(), {"--raw"});
    ASSERT_TRUE(service.started());
    std::atomic<int> good{0};
    auto call = [&](const std::string& name, const std::vector<std::string>& items) {
        int fd = test::connectLoopback(service.port());
        Caller caller(fd, dir.sub(name));
        bool ok = caller.loggedIn(name) && caller.enterGraphics();
        for (const auto& item : items) {
            for (const char* ext : {".fif", ".txt"}) {
                std::string f = item + ext;
                ok = ok && caller.request(f).rfind("Sent " + f, 0) == 0 &&
                     test::readBytes(caller.dir + "/" + f) == want.file(f);
            }
        }
        ok = ok && caller.answers("\r", "Your choice: ");
        ok = ok && caller.answers("q", "Goodbye");
        ::close(fd);
        if (ok) ++good;
    };
    std::thread a(call, "alice", std::vector<std::string>{"astronaut", "coffee", "fern"});
    std::thread b(call, "bob", std::vector<std::string>{"chelsea", "seahorse", "panorama"});
    a.join();
    b.join();
    EXPECT_EQ(good, 2) << service.log();
}

// socat as the caller's end of a raw TCP call: what the caller's program
// types and receives passes through it unchanged, transfers included.
TEST_F(ServiceCalls, RawCallThroughSocat) {
    if (!test::haveProgram("socat")) GTEST_SKIP() << "socat is not installed";
    TempDir dir;
    Expected want;
    test::ServiceProcess service(test::demoContent(), dir.path(), {"--raw"});
    ASSERT_TRUE(service.started());
    test::SocketPair line;
    test::PeerProcess socat({"socat", "STDIO", "TCP:127.0.0.1:" + std::to_string(service.port())},
                            line.b, dir.path(), dir.file("peer.log"));
    line.closeB();
    Caller caller(line.a, dir.sub("rx"));
    ASSERT_TRUE(caller.loggedIn("Ward")) << caller.seen;
    ASSERT_TRUE(caller.enterGraphics()) << caller.seen;
    EXPECT_EQ(test::readBytes(caller.dir + "/config.bbs"), want.file("config.bbs"));
    EXPECT_EQ(caller.request("julia.fif").rfind("Sent julia.fif", 0), 0u);
    EXPECT_EQ(test::readBytes(caller.dir + "/julia.fif"), want.file("julia.fif"));
    ASSERT_TRUE(caller.answers("\r", "Your choice: "));
    EXPECT_TRUE(caller.answers("Q", "Goodbye"));
    EXPECT_EQ(socat.wait(kMs), 0);
}

// Debian's telnet client on a pty as the caller's terminal.
TEST_F(ServiceCalls, TelnetClientLogsInListsAndLogsOff) {
    if (!test::haveProgram("telnet")) GTEST_SKIP() << "telnet is not installed";
    TempDir dir;
    test::ServiceProcess service(test::demoContent(), dir.path(), {});
    ASSERT_TRUE(service.started());
    test::PtyPair pty;
    test::PeerProcess telnet({"telnet", "127.0.0.1", std::to_string(service.port())}, pty.slave,
                             dir.path(), dir.file("peer.log"));
    pty.closeSlave();
    Caller caller(pty.master, dir.path());
    ASSERT_TRUE(caller.expect("Name: ")) << caller.seen;
    // The welcome screen's code page 437 frame arrived as it was sent.
    EXPECT_NE(caller.seen.find("\xC9\xCD\xCD"), std::string::npos);
    ASSERT_TRUE(caller.answers("Linus\r", "Your choice: ")) << caller.seen;
    EXPECT_NE(caller.seen.find("Welcome, Linus."), std::string::npos);
    ASSERT_TRUE(caller.answers("f", "-- more")) << caller.seen;
    ASSERT_TRUE(caller.answers("q", "Your choice: ")) << caller.seen;
    EXPECT_TRUE(caller.answers("q", "Goodbye")) << caller.seen;
    EXPECT_EQ(telnet.wait(kMs), 0);
    service.stop();
    std::string log = service.log();
    EXPECT_NE(log.find("logged in as \"Linus\""), std::string::npos) << log;
    EXPECT_NE(log.find("the caller logged off"), std::string::npos) << log;
    EXPECT_NE(log.find("telnet: binary to the caller yes, from the caller yes"), std::string::npos)
        << log;
}

// Reads the port until text arrives.
bool portExpect(PORT* port, const std::string& text, std::string* seen = nullptr) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMs);
    while (std::chrono::steady_clock::now() < end) {
        int c = readCharTimed(port, 100);
        if (c >= 0) got += static_cast<char>(c);
        if (got.find(text) != std::string::npos) {
            if (seen) *seen = got;
            return true;
        }
    }
    if (seen) *seen = got;
    return false;
}

// The kit's own virtual modem dials the telnet side, and the kit's ZMODEM
// receiver takes the menu and a picture: binary both ways, IACs doubled.
// The service sends each status line right after its transfer: the
// receiver leaves it on the line for the status line's read.
TEST_F(ServiceCalls, VirtualModemAndOurReceiverOverTelnet) {
    TempDir dir;
    Expected want;
    test::ServiceProcess service(test::demoContent(), dir.path(), {"--status-delay", "0"});
    ASSERT_TRUE(service.started());
    PortPtr port = openVirtualModem(57600);
    ASSERT_EQ(port->status, 0);
    auto& modem = static_cast<VirtualModem&>(*port);
    std::string seen;
    ASSERT_EQ(WRITESTRINGTIMED(&modem, ("ATD127.0.0.1:" + std::to_string(service.port())).c_str(),
                               '\r', 1000),
              0);
    ASSERT_TRUE(portExpect(&modem, "Name: ", &seen)) << seen;
    WRITESTRINGTIMED(&modem, "Konrad", '\r', 1000);
    ASSERT_TRUE(portExpect(&modem, "Your choice: ", &seen)) << seen;
    WRITESTRINGTIMED(&modem, "G", -1, 1000);
    ASSERT_TRUE(portExpect(&modem, std::string("**\x18") + "B00", &seen)) << seen;
    std::initializer_list<int> options = {kOptZmodemResume, kOptZmodemPauseForDisk,
                                          kOptAbortOnCarrierLoss, 0};
    ASSERT_EQ(NEWZMODEMRECEIVEWITHOPTIONS(&modem, dir.path(), nullptr, nullptr, options), 1);
    EXPECT_EQ(test::readBytes("config.bbs"), want.file("config.bbs"));
    EXPECT_TRUE(modem.binaryBothWays());

    for (const std::string f : {"astronaut.fif", "astronaut.txt", "dir000.000"}) {
        ASSERT_EQ(WRITESTRINGTIMED(&modem, f.c_str(), '\r', 1000), 0);
        ASSERT_EQ(NEWZMODEMRECEIVEWITHOPTIONS(&modem, dir.path(), nullptr, nullptr, options), 1)
            << f;
        EXPECT_EQ(test::readBytes(f), want.file(f)) << f;
        char line[80];
        ASSERT_EQ(READSTRINGTIMED(&modem, line, sizeof line, -2, 5000), 0) << f;
        EXPECT_EQ(std::string(line),
                  "Sent " + f + ", " + std::to_string(want.file(f).size()) + " bytes.");
    }
    // No file: the session ends at once, with nothing received.
    ASSERT_EQ(WRITESTRINGTIMED(&modem, "missing.fif", '\r', 1000), 0);
    EXPECT_EQ(NEWZMODEMRECEIVEWITHOPTIONS(&modem, dir.path(), nullptr, nullptr, options), 0);
    ASSERT_TRUE(portExpect(&modem, "No such file: missing.fif\r\n", &seen)) << seen;

    WRITECHARTIMED(&modem, '\r', 1000);
    ASSERT_TRUE(portExpect(&modem, "Your choice: ", &seen)) << seen;
    WRITESTRINGTIMED(&modem, "q", -1, 1000);
    EXPECT_TRUE(portExpect(&modem, "Goodbye", &seen)) << seen;
    service.stop();
    EXPECT_NE(service.log().find("telnet: binary to the caller yes, from the caller yes"),
              std::string::npos)
        << service.log();
}

// Callers that misbehave: one vanishes in the middle of a transfer, one
// never reads, one floods the line with garbage. None holds up a caller
// that comes meanwhile, and the service is still there afterwards.
TEST_F(ServiceCalls, MisbehavingCallersHoldUpNobody) {
    TempDir dir;
    test::ServiceProcess service(test::demoContent(), dir.path(), {"--raw", "--max-callers", "4"});
    ASSERT_TRUE(service.started());

    // Vanishes: asks for the biggest picture and hangs up at its first bytes.
    {
        int fd = test::connectLoopback(service.port());
        Caller c(fd, dir.sub("gone"));
        ASSERT_TRUE(c.loggedIn("gone"));
        c.type("g");
        ASSERT_TRUE(c.expect(std::string("**\x18") + "B00"));
        ::close(fd);
    }
    // Never reads: asks for listings and pictures and leaves them unread.
    int stuck = test::connectLoopback(service.port());
    int small = 4096;
    ::setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    writeAll(stuck, "stuck\rfffffffffffffffff");
    // Floods: garbage without end of line, then garbage with many.
    int flood = test::connectLoopback(service.port());
    writeAll(flood, "flood\r");
    std::string junk(256 * 1024, '\0');
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131) % 251);
    std::thread flooder([&] {
        for (int i = 0; i < 8; ++i) writeAll(flood, junk);
    });

    // Meanwhile a good caller is served as usual.
    {
        int fd = test::connectLoopback(service.port());
        Caller c(fd, dir.sub("good"));
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(c.loggedIn("good")) << c.seen;
        ASSERT_TRUE(c.enterGraphics());
        EXPECT_EQ(c.request("coffee.fif").rfind("Sent coffee.fif", 0), 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        ::close(fd);
    }
    flooder.join();
    ::close(flood);
    ::close(stuck);
    // A full house is told so. Lines come free as the calls above end;
    // take all four, each greeted.
    std::vector<int> calls;
    for (int tries = 0; calls.size() < 4 && tries < 200; ++tries) {
        int fd = test::connectLoopback(service.port());
        bool greeted = false;
        readUntil(fd, "Name: ", kMs, &greeted);
        if (greeted) {
            calls.push_back(fd);
        } else {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ASSERT_EQ(calls.size(), 4u) << service.log();
    int extra = test::connectLoopback(service.port());
    bool busy = false;
    readUntil(extra, "All lines are busy", kMs, &busy);
    EXPECT_TRUE(busy) << service.log();
    ::close(extra);
    for (int fd : calls) ::close(fd);
    EXPECT_EQ(service.stop(), 0);
    EXPECT_NE(service.log().find("refused: all 4 lines are busy"), std::string::npos);
}

} // namespace
} // namespace mvx
