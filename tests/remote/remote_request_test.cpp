// The request exchange with the service: the request line as it goes on the
// wire, the ZMODEM answer, the status line shown or not, the idle routine's
// meter and its test of a whole file, and the requests that never go out.

#include "comm/files/owned_files.h"
#include "comm/kit/port_open.h"
#include "comm/kit/timed.h"
#include "comm/xfer/transfers.h"
#include "remote/remote_request.h"
#include "tests/shell/fake_port.h"
#include "tests/support/files.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace mvx {
namespace {

namespace fs = std::filesystem;

struct Meter : RequestMeter {
    std::vector<std::string> calls;
    void setRange(int n) override { calls.push_back("range " + std::to_string(n)); }
    void setPosition(int n) override { calls.push_back("pos " + std::to_string(n)); }
    void update() override { calls.push_back("update"); }
};

struct Host : RequestHost {
    std::vector<std::string> said;
    std::vector<std::string> status;
    Meter shownMeter;
    bool meterShown = false;
    int busy = 0;
    void reportNoCarrier() override { said.push_back("no carrier"); }
    void reportNotResponding() override { said.push_back("not responding"); }
    void setBusy(bool b) override { busy += b ? 1 : -1; }
    void showStatusLine(std::string_view line) override { status.emplace_back(line); }
    RequestMeter* meter() override { return meterShown ? &shownMeter : nullptr; }
};

XFER record(const char* name, int32_t done, int32_t length) {
    XFER x;
    x.fileName = name;
    x.bytesDone = done;
    x.fileLength = length;
    return x;
}

TEST(RequestIdle, FirstCallArmsTheMeterWholeFileSetsTheFlag) {
    Host host;
    host.meterShown = true;
    int16_t received = 0;
    RemoteRequests r(host, received);
    r.SEARCH_FILE_TRANSFER_IDLE_ROUTIN(nullptr);
    XFER x = record("pic.fif", 0, 400);
    r.SEARCH_FILE_TRANSFER_IDLE_ROUTIN(&x);
    EXPECT_EQ(host.shownMeter.calls, (std::vector<std::string>{"range 100", "pos 0", "update"}));
    host.shownMeter.calls.clear();
    x.bytesDone = 100;
    r.SEARCH_FILE_TRANSFER_IDLE_ROUTIN(&x);
    x.bytesDone = 399;
    r.SEARCH_FILE_TRANSFER_IDLE_ROUTIN(&x);
    EXPECT_EQ(host.shownMeter.calls,
              (std::vector<std::string>{"pos 25", "update", "pos 99", "update"}));
    EXPECT_EQ(received, 0);
    x.bytesDone = 400;
    r.SEARCH_FILE_TRANSFER_IDLE_ROUTIN(&x);
    EXPECT_EQ(received, 1);

    // A new name starts again: its first report, already whole, only arms;
    // the next counts it.
    received = 0;
    XFER y = record("pic.txt", 50, 50);
    r.SEARCH_FILE_TRANSFER_IDLE_ROUTIN(&y);
    EXPECT_EQ(received, 0);
    r.SEARCH_FILE_TRANSFER_IDLE_ROUTIN(&y);
    EXPECT_EQ(received, 1);

    // A length of 0 never counts as whole; without a meter nothing is drawn.
    host.meterShown = false;
    received = 0;
    XFER z = record("empty.txt", 0, 0);
    for (int i = 0; i < 3; ++i) r.SEARCH_FILE_TRANSFER_IDLE_ROUTIN(&z);
    EXPECT_EQ(received, 0);
}

TEST(Request, NoCarrierSendsNothing) {
    test::FakePort port;
    Host host;
    int16_t received = 0;
    RemoteRequests r(host, received);
    EXPECT_EQ(r.SENDREQUESTDATA(&port, "area.000"), -1);
    EXPECT_EQ(port.written, "");
    EXPECT_EQ(host.said, std::vector<std::string>{"no carrier"});
    EXPECT_EQ(host.busy, 0);
}

TEST(Request, LineThatCannotGoOutIsNotResponding) {
    struct Stuck : test::FakePort {
        int writeBuffer(const uint8_t*, size_t, size_t* done) override {
            if (done) *done = 0;
            return kCommQueueFull;
        }
    } port;
    port.carrierUp = 1;
    Host host;
    int16_t received = 0;
    RemoteRequests r(host, received);
    r.times.writeMs = 30;
    EXPECT_EQ(r.SENDREQUESTDATA(&port, "x.fif"), -1);
    EXPECT_EQ(host.said, std::vector<std::string>{"not responding"});
    EXPECT_EQ(host.busy, 0);
}

// A service of one request on the other end of a socket pair: reads the
// request line byte by byte, sends file (none when empty) by ZMODEM, then
// the status line with CR LF and a marker that must stay on the line.
struct OneRequest {
    std::string wire;
    int sent = 0;
};

TEST(Request, WireFormatTransferAndStatusLine) {
    test::ScratchDir dir;
    const std::string rx = dir.sub("rx");
    test::writeFile(dir.file("area.007"), std::string(3000, 'a'));
    struct Case {
        std::string status;
        bool shown;
    };
    for (const Case& c : {Case{std::string(79, 's'), true}, Case{std::string(80, 's'), false},
                          Case{"", true}, Case{"Sent area.007, 3000 bytes.", true}}) {
        SCOPED_TRACE(c.status.size());
        fs::remove(rx + "/area.007");
        test::SocketPair sp;
        auto service = std::async(std::launch::async, [&] {
            OneRequest got;
            PortPtr p = openStreamPort(sp.b, sp.b, false);
            for (;;) {
                const int ch = readCharTimed(p.get(), 5000);
                if (ch < 0) return got;
                got.wire += static_cast<char>(ch);
                if (ch == '\r') break;
            }
            got.sent =
                NEWZMODEMSENDWITHOPTIONS(p.get(), std::vector<std::string>{dir.file("area.007")},
                                         nullptr, nullptr, {kOptAbortOnCarrierLoss, 0});
            // At once: the line may come in one read with the end of the
            // transfer, and is still the status line's.
            const std::string tail = c.status + "\r\nNEXT";
            writeBufferTimed(p.get(), reinterpret_cast<const uint8_t*>(tail.data()), tail.size(),
                             5000);
            p->drain(2000);
            return got;
        });
        PortPtr port = openStreamPort(sp.a, sp.a, false);
        Host host;
        host.meterShown = true;
        int16_t received = 0;
        RemoteRequests r(host, received, rx);
        EXPECT_EQ(r.SENDREQUESTDATA(port.get(), "area.007"), 1);
        const OneRequest got = service.get();
        EXPECT_EQ(got.wire, "area.007\r");
        EXPECT_EQ(got.sent, 1);
        EXPECT_EQ(received, 1);
        EXPECT_EQ(test::readFile(rx + "/area.007"), std::string(3000, 'a'));
        EXPECT_EQ(host.status,
                  c.shown ? std::vector<std::string>{c.status} : std::vector<std::string>{});
        EXPECT_EQ(host.busy, 0);
        // A line too long to show is taken whole; what follows it stays.
        char rest[8] = {};
        EXPECT_EQ(READSTRINGTIMED(port.get(), rest, sizeof rest, -1, 300), kCommTimeout);
        EXPECT_STREQ(rest, "NEXT");
    }
}

TEST(Request, ServiceWithoutTheFileLeavesTheFlagClear) {
    test::ScratchDir dir;
    test::SocketPair sp;
    auto service = std::async(std::launch::async, [&] {
        PortPtr p = openStreamPort(sp.b, sp.b, false);
        char line[64];
        READSTRINGTIMED(p.get(), line, sizeof line, '\r', 5000);
        zmodemSendNoFile(p.get(), nullptr, nullptr, {kOptAbortOnCarrierLoss, 0});
        const std::string status = "No such file: nosuch.fif\r\n";
        writeBufferTimed(p.get(), reinterpret_cast<const uint8_t*>(status.data()), status.size(),
                         5000);
        p->drain(2000);
        return std::string(line);
    });
    PortPtr port = openStreamPort(sp.a, sp.a, false);
    Host host;
    int16_t received = 0;
    RemoteRequests r(host, received, dir.path());
    EXPECT_EQ(r.SENDREQUESTDATA(port.get(), "nosuch.fif"), 0);
    EXPECT_EQ(service.get(), "nosuch.fif");
    EXPECT_EQ(received, 0);
    // No file arrived: the status line is taken but not shown.
    EXPECT_TRUE(host.status.empty());
    char rest[8] = {};
    EXPECT_EQ(READSTRINGTIMED(port.get(), rest, sizeof rest, -1, 100), kCommTimeout);
    EXPECT_STREQ(rest, "");
}

TEST(Request, FailedFileIsRemovedOnlyWhereItIsOurs) {
    test::ScratchDir dir;
    for (const char* n : {"PIC.FIF", "pic.fif.part", "area.001"}) {
        test::writeFile(dir.file(n), "x");
        ASSERT_TRUE(recordOwnedFile(n, dir.path()));
    }
    test::writeFile(dir.file("Pic.fif"), "the user's own");
    ASSERT_TRUE(recordOwnedFile("gone.txt", dir.path()));
    removeRequestedFile(dir.path(), "pic.fif");
    EXPECT_FALSE(fs::exists(dir.file("PIC.FIF")));
    EXPECT_FALSE(fs::exists(dir.file("pic.fif.part")));
    EXPECT_TRUE(fs::exists(dir.file("Pic.fif")));
    EXPECT_TRUE(fs::exists(dir.file("area.001")));
    EXPECT_EQ(ownedFiles(dir.path()), std::vector<std::string>{"area.001"});

    // A copy stored beside the user's file of the very name goes too.
    test::writeFile(dir.file("pic.fif"), "the user's own too");
    test::writeFile(dir.file("pic.1.fif"), "x");
    ASSERT_TRUE(recordOwnedFile("pic.1.fif", dir.path()));
    removeRequestedFile(dir.path(), "pic.fif");
    EXPECT_FALSE(fs::exists(dir.file("pic.1.fif")));
    EXPECT_EQ(test::readFile(dir.file("pic.fif")), "the user's own too");
    EXPECT_EQ(test::readFile(dir.file("Pic.fif")), "the user's own");
    EXPECT_EQ(ownedFiles(dir.path()), std::vector<std::string>{"area.001"});
}

} // namespace
} // namespace mvx
