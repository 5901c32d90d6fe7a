#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "comm/kit/device_lock.h"
#include "comm/kit/port_names.h"
#include "comm/kit/port_open.h"
#include "comm/kit/serial_port.h"
#include "comm/kit/timed.h"
#include "comm/kit/tty_speed.h"
#include "tests/support/files.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace mvx {
namespace {

using test::writeFile;

class PortOpen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        setDeviceLockDirectory(dir.path());
    }
    void TearDown() override { setDeviceLockDirectory("/var/lock"); }
    void mapCom2(const std::string& target) { writeFile(kPortsFile, "COM2=" + target + "\n"); }
    test::TempDir dir;
};

TEST_F(PortOpen, ParameterErrorsInTheirOrder) {
    mapCom2("/nonexistent/device");
    struct Case {
        int index;
        int32_t baud;
        char parity;
        int bits, stop;
        int status;
    } cases[] = {
        {4, 19200, 'N', 8, 1, kCommInvalidPort},
        {-1, 19200, 'N', 8, 1, kCommInvalidPort},
        {7, 115200, 'X', 9, 3, kCommInvalidPort},
        {1, 115200, 'N', 8, 1, kCommIllegalBaud},
        {1, 57601, 'N', 8, 1, kCommIllegalBaud},
        {1, 0, 'N', 8, 1, kCommIllegalBaud},
        {1, 115200, 'X', 4, 0, kCommIllegalBaud},
        {1, 19200, 'X', 8, 1, kCommIllegalParity},
        {1, 19200, 'x', 4, 0, kCommIllegalParity},
        {1, 19200, 'N', 4, 1, kCommIllegalWordLength},
        {1, 19200, 'e', 9, 0, kCommIllegalWordLength},
        {1, 19200, 'N', 8, 0, kCommIllegalStopBits},
        {1, 19200, 'N', 8, 3, kCommIllegalStopBits},
        {1, 57600, 's', 5, 2, kCommInvalidPort}, // all good: the device is missing
    };
    for (const auto& c : cases) {
        PortPtr port = PORTOPENMSWINDOWS(c.index, c.baud, c.parity, c.bits, c.stop);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->status, c.status)
            << c.index << " " << c.baud << " " << c.parity << " " << c.bits << " " << c.stop;
        // A failed record answers its operations with failures, not crashes.
        EXPECT_EQ(port->readChar(), kCommNoData);
        EXPECT_LT(port->writeChar('x'), 0);
        EXPECT_EQ(GETCD(port.get()), 0);
        EXPECT_EQ(port->clearStatus(), 0);
        EXPECT_EQ(port->status, 0);
        EXPECT_EQ(port->close(), 0);
    }
}

// A pty keeps no parity or character size, so the line settings are
// checked on the termios record the port would apply.
TEST(LineTermios, ParityDataAndStopBits) {
    struct Case {
        char parity;
        int bits, stop;
        tcflag_t set, clear;
    } cases[] = {
        {'N', 8, 1, CS8, PARENB | CSTOPB},
        {'E', 7, 1, PARENB | CS7, PARODD | CMSPAR},
        {'o', 7, 2, PARENB | PARODD | CS7 | CSTOPB, CMSPAR},
        {'M', 7, 1, PARENB | PARODD | CMSPAR | CS7, 0},
        {'s', 5, 2, PARENB | CMSPAR | CS5 | CSTOPB, PARODD},
        {'N', 6, 1, CS6, PARENB},
    };
    for (const auto& c : cases) {
        termios t{};
        t.c_cflag = CS8 | PARENB | PARODD | CMSPAR | CSTOPB; // leftovers must go
        ASSERT_EQ(setLineTermios(&t, 2400, c.parity, c.bits, c.stop), 0) << c.parity;
        EXPECT_EQ(t.c_cflag & (CSIZE | c.set | c.clear), c.set) << c.parity << c.bits;
    }
    termios t{};
    EXPECT_EQ(setLineTermios(&t, 14400, 'N', 8, 1), 0) << "the device decides about the speed";
    EXPECT_EQ(setLineTermios(&t, 57601, 'N', 8, 1), kCommIllegalBaud);
    EXPECT_EQ(setLineTermios(&t, 57600, 'Q', 8, 1), kCommIllegalParity);
}

TEST_F(PortOpen, NoSerialDeviceIsAnInvalidPortWithItsReason) {
    writeFile("plain-file", "x");
    mapCom2(dir.path() + "/plain-file");
    PortPtr port = PORTOPENMSWINDOWS(1, 19200, 'N', 8, 1);
    EXPECT_EQ(port->status, kCommInvalidPort);
    EXPECT_EQ(commErrorText(*port),
              "Invalid port (" + dir.path() + "/plain-file: not a serial device)");
    mapCom2(dir.path() + "/no-such-tty");
    EXPECT_EQ(commErrorText(*PORTOPENMSWINDOWS(1, 19200, 'N', 8, 1)),
              "Invalid port (" + dir.path() + "/no-such-tty: no such device)");
    EXPECT_NE(access((dir.path() + "/" + deviceLockName(dir.path() + "/plain-file")).c_str(), F_OK),
              0)
        << "no lock is left behind";
}

TEST_F(PortOpen, PtyDeviceCarriesBytesAndSettings) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    mapCom2(pty.slaveName);
    PortPtr port = PORTOPENMSWINDOWS(1, 19200, 'N', 8, 1);
    ASSERT_EQ(port->status, 0);
    EXPECT_EQ(port->setParameters(115200, 'N', 8, 1), kCommIllegalBaud);
    // Every speed up to the kit's limit, the modem speeds without a
    // historical code among them.
    for (int32_t baud : {300, 14400, 28800, 31250, 57600, 2400}) {
        EXPECT_EQ(port->setParameters(baud, 'E', 7, 2), 0) << baud;
        EXPECT_EQ(ttySpeed(port->pollFd()), baud);
    }
    termios t{};
    ASSERT_EQ(tcgetattr(port->pollFd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400)) << "a standard speed keeps its code";
    EXPECT_EQ(port->useRtsCts(1), 0);
    EXPECT_EQ(port->useXonXoff(0), 0);
    EXPECT_EQ(port->useDtrDsr(0), 0);
    // Bytes both ways through the device.
    EXPECT_EQ(port->writeBuffer(reinterpret_cast<const uint8_t*>("ATZ\r\n"), 5), 0);
    EXPECT_EQ(port->drain(1000), 0);
    char buf[8] = {};
    ASSERT_EQ(read(pty.master, buf, 5), 5);
    EXPECT_STREQ(buf, "ATZ\r\n");
    ASSERT_EQ(write(pty.master, "OK\r\n", 4), 4);
    char line[8];
    EXPECT_EQ(READSTRINGTIMED(port.get(), line, sizeof line, -2, 1000), 0);
    EXPECT_STREQ(line, "OK");
    EXPECT_EQ(GETCD(port.get()), 1);
}

TEST_F(PortOpen, OpenedAt14400FromThePortsFile) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    mapCom2(pty.slaveName);
    PortPtr port = PORTOPENMSWINDOWS(1, 14400, 'N', 8, 1);
    ASSERT_EQ(port->status, 0) << commErrorText(*port);
    EXPECT_EQ(ttySpeed(port->pollFd()), 14400);
}

// A tty opened by its path reads nothing while nothing waits: that is no
// end of the line. Its end is the hang-up when the other side goes.
TEST_F(PortOpen, DeviceThatIsQuietStaysOpenUntilItHangsUp) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    PortPtr port = openLineSpec(pty.slaveName, 19200);
    ASSERT_EQ(port->status, 0) << commErrorText(*port);
    // A device opened as a serial line may lose bytes; the same pty handed
    // over as a descriptor (a program's terminal) does not.
    EXPECT_FALSE(port->reliable());
    EXPECT_TRUE(openStreamPort(pty.master, pty.master, false)->reliable());
    pty.closeSlave(); // only our descriptor holds the device now
    EXPECT_EQ(readCharTimed(port.get(), 200), kCommTimeout);
    EXPECT_EQ(GETCD(port.get()), 1);
    EXPECT_FALSE(port->ended());
    ASSERT_EQ(write(pty.master, "Z", 1), 1);
    EXPECT_EQ(readCharTimed(port.get(), 1000), 'Z');
    EXPECT_EQ(readCharTimed(port.get(), 100), kCommTimeout);
    ::close(pty.master);
    pty.master = -1;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readCharTimed(port.get(), 5000), kCommGeneralError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(GETCD(port.get()), 0);
    EXPECT_TRUE(port->ended());
}

TEST_F(PortOpen, SecondOpenOfAHeldDeviceIsInUse) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    mapCom2(pty.slaveName);
    const std::string lockFile = dir.path() + "/" + deviceLockName(pty.slaveName);
    {
        PortPtr first = PORTOPENMSWINDOWS(1, 19200, 'N', 8, 1);
        ASSERT_EQ(first->status, 0);
        EXPECT_EQ(access(lockFile.c_str(), F_OK), 0);
        PortPtr second = PORTOPENMSWINDOWS(1, 19200, 'N', 8, 1);
        EXPECT_EQ(second->status, kCommInUse);
        EXPECT_STREQ(COMMERRORNAME(second->status), "In use");
        // The lock file alone keeps it too (a program that skips flock).
        first->close();
        EXPECT_NE(access(lockFile.c_str(), F_OK), 0) << "close removes the lock";
    }
    struct Case {
        std::string content;
        int status;
    } cases[] = {
        {"     " + std::to_string(getppid()) + "\n", kCommInUse}, // a live program
        {"1999999999\n", 0},                                      // stale: no such process
        {"garbage\n", 0},                                         // no PID at all
    };
    for (const auto& c : cases) {
        writeFile(lockFile, c.content);
        PortPtr port = PORTOPENMSWINDOWS(1, 19200, 'N', 8, 1);
        EXPECT_EQ(port->status, c.status) << c.content;
        if (c.status == kCommInUse) {
            EXPECT_EQ(test::readFile(lockFile), c.content) << "another program's lock stays";
            unlink(lockFile.c_str());
        }
    }
    // A link to the device locks the device itself.
    const std::string link = dir.path() + "/modem-link";
    ASSERT_EQ(symlink(pty.slaveName.c_str(), link.c_str()), 0);
    mapCom2(link);
    {
        PortPtr viaLink = PORTOPENMSWINDOWS(1, 19200, 'N', 8, 1);
        ASSERT_EQ(viaLink->status, 0);
        EXPECT_EQ(access(lockFile.c_str(), F_OK), 0);
    }
    mapCom2(pty.slaveName);
    // flock alone also refuses: a program that holds the device without a
    // lock file.
    int holder = open(pty.slaveName.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    EXPECT_EQ(PORTOPENMSWINDOWS(1, 19200, 'N', 8, 1)->status, kCommInUse);
    EXPECT_NE(access(lockFile.c_str(), F_OK), 0) << "a refused open leaves no lock file";
    close(holder);
}

TEST_F(PortOpen, PortsFileMapsAndReportsMalformedLinesOnce) {
    writeFile(kPortsFile, "# our lines\n"
                          "COM1=modem\n"
                          "\n"
                          "COM2 = tcp:127.0.0.1:2323\n"
                          "COM5=/dev/ttyS9\n"
                          "COM3=tcp:host:99999\n"
                          "com4=/dev/ttyUSB0\n"
                          "nonsense\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(portLineSpec(0), "modem");
    EXPECT_EQ(portLineSpec(1), "tcp:127.0.0.1:2323");
    EXPECT_EQ(portLineSpec(2), "/dev/ttyS2");
    EXPECT_EQ(portLineSpec(3), "/dev/ttyUSB0");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("morvalix.ports:5:"), std::string::npos) << err;
    EXPECT_NE(err.find("morvalix.ports:6:"), std::string::npos) << err;
    EXPECT_NE(err.find("morvalix.ports:8:"), std::string::npos) << err;
    EXPECT_EQ(err.find("morvalix.ports:7:"), std::string::npos) << err;
    size_t lines = static_cast<size_t>(std::count(err.begin(), err.end(), '\n'));
    EXPECT_EQ(lines, 3u) << "each malformed line is told once: " << err;
    unlink(kPortsFile);
    EXPECT_EQ(portLineSpec(1), "/dev/ttyS1");
}

TEST_F(PortOpen, TcpLineSpec) {
    int lis = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lis, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lis, 4), 0);
    socklen_t len = sizeof a;
    getsockname(lis, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string spec = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    mapCom2(spec);
    PortPtr port = openLineSpec("COM2", 19200);
    ASSERT_EQ(port->status, 0);
    int peer = accept(lis, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(WRITESTRINGTIMED(port.get(), "hi", -2, 1000), 0);
    char buf[4] = {};
    ASSERT_EQ(recv(peer, buf, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(buf, 4), "hi\r\n");
    EXPECT_EQ(GETCD(port.get()), 1);
    close(peer);
    EXPECT_EQ(GETCD(port.get()), 0) << "the remote end closed";
    EXPECT_EQ(readCharTimed(port.get(), 5000), kCommGeneralError);
    close(lis);
    // Nobody listens there any more.
    // Each failure says what happened, under the kit's code.
    struct Case {
        std::string spec, text;
    } cases[] = {
        {spec, "Invalid port (" + spec + ": Connection refused)"},
        // An empty label: refused before any name server is asked.
        {"tcp:no..host:23", "Invalid port (tcp:no..host:23: the host no..host does not resolve"},
        {"tcp:nohost", "Invalid port (tcp:nohost: not HOST:PORT"},
        {"relative/path", "Invalid port (\"relative/path\" is no device path"},
    };
    for (const auto& c : cases) {
        PortPtr failed = openLineSpec(c.spec, 19200);
        EXPECT_EQ(failed->status, kCommInvalidPort) << c.spec;
        EXPECT_EQ(commErrorText(*failed).rfind(c.text, 0), 0u) << commErrorText(*failed);
    }
}

} // namespace
} // namespace mvx
