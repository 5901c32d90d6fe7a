#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comm/kit/port_open.h"
#include "comm/kit/timed.h"
#include "tests/support/pty_pair.h"

namespace mvx {
namespace {

std::vector<uint8_t> allBytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xff);
    return v;
}

TEST(StreamPort, ReadCharAndPeekOverPipes) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    PortPtr port = openStreamPort(in[0], out[1], true);
    ASSERT_EQ(port->status, 0);
    EXPECT_EQ(port->readChar(), kCommNoData);
    ASSERT_EQ(write(in[1], "\x00\xff", 2), 2);
    EXPECT_EQ(port->peekChar(), 0x00);
    EXPECT_EQ(port->readChar(), 0x00);
    EXPECT_EQ(port->readChar(), 0xff);
    EXPECT_EQ(port->readChar(), kCommNoData);
    EXPECT_EQ(port->writeChar('A'), 0);
    char c = 0;
    ASSERT_EQ(read(out[0], &c, 1), 1);
    EXPECT_EQ(c, 'A');
    EXPECT_EQ(GETCD(port.get()), 1);
    close(in[1]);
    EXPECT_EQ(port->readChar(), kCommNoData);
    EXPECT_EQ(GETCD(port.get()), 0) << "end of file drops carrier";
    close(out[0]);
}

TEST(StreamPort, PeekBufferShowsABlockThatReadBufferThenTakes) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    PortPtr port = openStreamPort(in[0], out[1], true);
    uint8_t buf[16] = {};
    EXPECT_EQ(port->peekBuffer(buf, sizeof buf), 0);
    ASSERT_EQ(write(in[1], "abcdef", 6), 6);
    ASSERT_EQ(port->peekBuffer(buf, 4), 4);
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
    ASSERT_EQ(port->peekBuffer(buf, sizeof buf), 6); // nothing was taken
    ASSERT_EQ(port->readBuffer(buf, 2), 2);
    ASSERT_EQ(port->peekBuffer(buf, sizeof buf), 4);
    EXPECT_EQ(std::memcmp(buf, "cdef", 4), 0);
    EXPECT_EQ(port->readChar(), 'c');
    close(in[1]);
    close(out[0]);
}

// Once the peer has gone nothing can arrive: the timed reads hand out what
// is still buffered and then end at once instead of running out their time.
TEST(StreamPort, TimedReadsEndAtOnceWhenTheStreamEnds) {
    struct Case {
        const char* name;
        int kind; // 0 pipe, 1 socket, 2 pty
    } cases[] = {{"pipe", 0}, {"socket", 1}, {"pty", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int ours = -1, theirs = -1, writeFd = -1, theirRead = -1;
        std::unique_ptr<test::PtyPair> pty;
        if (c.kind == 0) {
            int in[2], out[2];
            ASSERT_EQ(pipe(in), 0);
            ASSERT_EQ(pipe(out), 0);
            ours = in[0];
            theirs = in[1];
            writeFd = out[1];
            theirRead = out[0];
        } else if (c.kind == 1) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            ours = sv[0];
            theirs = sv[1];
        } else {
            pty = std::make_unique<test::PtyPair>();
            ASSERT_TRUE(pty->ok());
            ours = dup(pty->master);
            theirs = pty->slave;
            pty->slave = -1;
        }
        if (writeFd < 0) writeFd = ours;
        PortPtr port = openStreamPort(ours, writeFd, true);
        ASSERT_EQ(write(theirs, "last\r\n", 6), 6);
        ::close(theirs);
        if (c.kind == 2) usleep(20000);
        auto t0 = std::chrono::steady_clock::now();
        char line[16];
        EXPECT_EQ(READSTRINGTIMED(port.get(), line, sizeof line, -2, 5000), 0);
        EXPECT_STREQ(line, "last");
        EXPECT_EQ(readCharTimed(port.get(), 5000), kCommGeneralError);
        uint8_t b[8];
        EXPECT_EQ(readBufferTimed(port.get(), b, sizeof b, 5000), kCommGeneralError);
        EXPECT_EQ(READSTRINGTIMED(port.get(), line, sizeof line, -2, 5000), kCommGeneralError);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
        EXPECT_TRUE(port->ended());
        EXPECT_EQ(GETCD(port.get()), 0);
        if (theirRead >= 0) ::close(theirRead);
    }
}

TEST(StreamPort, LentDescriptorsStayOpenAndBlocking) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int before = fcntl(sv[0], F_GETFL);
    {
        PortPtr port = openStreamPort(sv[0], sv[0], false);
        EXPECT_EQ(port->writeChar('x'), 0);
    }
    EXPECT_EQ(fcntl(sv[0], F_GETFL), before);
    EXPECT_EQ(write(sv[0], "y", 1), 1);
    char buf[2];
    EXPECT_EQ(read(sv[1], buf, 2), 2);
    close(sv[0]);
    close(sv[1]);
}

TEST(StreamPort, PeerGoneGivesErrorNotSignal) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    PortPtr port = openStreamPort(sv[0], sv[0], true);
    close(sv[1]);
    uint8_t data[16] = {};
    int r = 0;
    for (int i = 0; i < 3 && r == 0; ++i) r = writeBufferTimed(port.get(), data, sizeof data, 200);
    EXPECT_EQ(r, kCommGeneralError);
    EXPECT_EQ(GETCD(port.get()), 0);
}

// Four megabytes through a pty and back, with the peer echoing: every
// byte arrives once, in order, through the queue and the receive buffer.
TEST(StreamPort, LargeTransferOverPtyKeepsEveryByte) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::vector<uint8_t> data = allBytes(4 * 1024 * 1024);
    std::thread echo([&] {
        std::vector<uint8_t> buf(65536);
        size_t total = 0;
        while (total < data.size()) {
            ssize_t n = read(pty.slave, buf.data(), buf.size());
            if (n <= 0) break;
            for (ssize_t off = 0; off < n;) {
                ssize_t w = write(pty.slave, buf.data() + off, static_cast<size_t>(n - off));
                if (w <= 0) return;
                off += w;
            }
            total += static_cast<size_t>(n);
        }
    });
    PortPtr port = openStreamPort(pty.master, pty.master, false);
    std::vector<uint8_t> got;
    got.reserve(data.size());
    size_t sent = 0;
    std::vector<uint8_t> buf(100000);
    while (got.size() < data.size()) {
        if (sent < data.size()) {
            size_t taken = 0;
            port->writeBuffer(data.data() + sent, std::min<size_t>(data.size() - sent, 8192),
                              &taken);
            sent += taken;
        }
        long n = readBufferTimed(port.get(), buf.data(), buf.size(), sent < data.size() ? 0 : 5000);
        if (n == kCommTimeout && sent == data.size()) break;
        if (n > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    echo.join();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST(StreamPort, QueueFullReportsCountTaken) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    PortPtr port = openStreamPort(in[0], out[1], true);
    std::vector<uint8_t> big(4 * 1024 * 1024, 'z');
    size_t taken = 0;
    EXPECT_EQ(port->writeBuffer(big.data(), big.size(), &taken), kCommQueueFull);
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, big.size());
    EXPECT_GT(port->txUsed(), 0);
    EXPECT_EQ(port->txFree() + port->txUsed(), static_cast<long>(1024 * 1024));
    EXPECT_EQ(port->flushTxBuffer(), 0);
    EXPECT_EQ(port->txUsed(), 0);
    close(in[1]);
    close(out[0]);
}

} // namespace
} // namespace mvx
