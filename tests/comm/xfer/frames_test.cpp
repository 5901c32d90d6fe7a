// Block checks, ZMODEM framing and YMODEM block 0, byte for byte.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "comm/xfer/crc.h"
#include "comm/xfer/xfer_session.h"
#include "comm/xfer/ymodem_header.h"
#include "comm/xfer/zmodem.h"
#include "comm/xfer/zmodem_frames.h"
#include "xfer_test_support.h"

namespace mvx {
namespace {

using namespace zmodem;

TEST(XferCrc, KnownCheckValues) {
    const std::string check = "123456789";
    auto* d = reinterpret_cast<const uint8_t*>(check.data());
    EXPECT_EQ(crc16(d, check.size()), 0x31C3);
    EXPECT_EQ(crc32Update(0, d, check.size()), 0xCBF43926u);
    // Running updates equal one pass.
    EXPECT_EQ(crc16Update(crc16(d, 4), d + 4, 5), 0x31C3);
    EXPECT_EQ(checksum8(d, check.size()), static_cast<uint8_t>(0x31 * 9 + 36));
}

TEST(XferCrc, FastCrc16EqualsTheBitwiseDefinitionAtEveryLength) {
    auto data = test::randomBytes(300, 4);
    for (size_t n = 0; n <= data.size(); ++n) {
        uint16_t slow = 0;
        for (size_t i = 0; i < n; ++i) {
            slow ^= static_cast<uint16_t>(data[i] << 8);
            for (int b = 0; b < 8; ++b)
                slow = static_cast<uint16_t>((slow & 0x8000) ? (slow << 1) ^ 0x1021 : slow << 1);
        }
        ASSERT_EQ(crc16(data.data(), n), slow) << n;
    }
}

TEST(ZmodemFrames, HexHeaderOfZrqinitIsTheWellKnownString) {
    ZmodemEncoder enc;
    std::vector<uint8_t> out;
    enc.hexHeader(out, ZRQINIT, {});
    std::string s(out.begin(), out.end());
    EXPECT_EQ(s, std::string("**\x18"
                             "B00000000000000\r\x8a\x11"));
    out.clear();
    enc.hexHeader(out, ZFIN, {});
    // No XON after ZFIN: the session ends.
    EXPECT_EQ(out.back(), 0x8a);
}

// Feeds bytes through a socket into a session and reads frames back.
class FrameLoop : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = test::portOn(pair_.b);
        session_ = std::make_unique<XferSession>(port_.get(), nullptr, nullptr,
                                                 std::initializer_list<int>{0});
        reader_ = std::make_unique<ZmodemReader>(*session_);
    }
    void feed(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::write(pair_.a, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    test::SocketPair pair_;
    PortPtr port_;
    std::unique_ptr<XferSession> session_;
    std::unique_ptr<ZmodemReader> reader_;
};

TEST_F(FrameLoop, EveryByteValueSurvivesEscapingInEveryHeaderAndCheckKind) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    for (bool ctl : {false, true}) {
        for (bool crc32 : {false, true}) {
            ZmodemEncoder enc;
            enc.setEscapeControls(ctl);
            std::vector<uint8_t> out;
            enc.binaryHeader(out, ZDATA, zPosHeader(0x13111018), crc32);
            enc.subpacket(out, all.data(), all.size(), ZCRCW, crc32);
            // Nothing a modem or flow control would eat goes out bare.
            for (size_t i = 0; i < out.size(); ++i) {
                uint8_t c = out[i];
                if (c == ZDLE) {
                    ++i;
                    continue;
                }
                bool trailingXon = i + 1 == out.size() && c == XON;
                EXPECT_TRUE(trailingXon ||
                            ((c & 0x7f) != XON && (c & 0x7f) != XOFF && (c & 0x7f) != DLE))
                    << "bare byte " << int(c) << " at " << i;
                if (ctl && !trailingXon) {
                    EXPECT_NE(c & 0x60, 0) << "control byte " << int(c);
                }
            }
            feed(out);
            ZHeader h{};
            ASSERT_EQ(reader_->readHeader(h, 1000), ZDATA);
            EXPECT_EQ(zHeaderPos(h), 0x13111018);
            EXPECT_EQ(reader_->lastCrc32(), crc32);
            std::vector<uint8_t> got(1024);
            size_t n = 0;
            ASSERT_EQ(reader_->readData(got.data(), got.size(), &n, crc32, 1000), ZCRCW);
            got.resize(n);
            EXPECT_EQ(got, all);
        }
    }
}

TEST_F(FrameLoop, CarriageReturnAfterAtSignIsEscaped) {
    ZmodemEncoder enc;
    std::vector<uint8_t> out;
    const uint8_t data[] = {'@', '\r', 'A', '\r', 0xc0, 0x8d};
    enc.subpacket(out, data, sizeof data, ZCRCE, false);
    std::vector<uint8_t> expect = {'@', ZDLE, '\r' ^ 0x40, 'A', '\r', 0xc0, ZDLE, 0x8d ^ 0x40};
    ASSERT_GE(out.size(), expect.size());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(expect.size())),
              expect);
}

TEST_F(FrameLoop, DamagedNoisyAndCancelledInput) {
    ZmodemEncoder enc;
    std::vector<uint8_t> good;
    enc.hexHeader(good, ZRINIT, {0, 0, 0, CANFDX});
    // Noise before a header is skipped.
    std::vector<uint8_t> noisy;
    noisy.reserve(64);
    for (int c : {int('x'), 0x11, int('*'), int('q'), 0x13, 0x91})
        noisy.push_back(static_cast<uint8_t>(c));
    for (uint8_t c : good) noisy.push_back(c);
    feed(noisy);
    ZHeader h{};
    EXPECT_EQ(reader_->readHeader(h, 1000), ZRINIT);
    EXPECT_EQ(h[ZF0], CANFDX);
    // A flipped bit in a header is reported as damage, not taken.
    std::vector<uint8_t> bad = good;
    bad[6] ^= 0x01;
    feed(bad);
    EXPECT_EQ(reader_->readHeader(h, 1000), kZBadCrc);
    session_->purge(50);
    // A damaged subpacket.
    std::vector<uint8_t> sub;
    const uint8_t data[] = {1, 2, 3, 4};
    enc.subpacket(sub, data, sizeof data, ZCRCG, true);
    sub[1] ^= 0x20;
    feed(sub);
    std::vector<uint8_t> buf(16);
    size_t n = 0;
    EXPECT_EQ(reader_->readData(buf.data(), buf.size(), &n, true, 1000), kZBadCrc);
    // A subpacket longer than the buffer stops at the buffer.
    sub.clear();
    std::vector<uint8_t> big(64, 'a');
    enc.subpacket(sub, big.data(), big.size(), ZCRCG, true);
    feed(sub);
    EXPECT_EQ(reader_->readData(buf.data(), buf.size(), &n, true, 1000), kZOverlong);
    session_->purge(50);
    // Five CANs cancel, both between frames and inside data.
    const std::vector<uint8_t> cancel(5, ZDLE);
    feed(cancel);
    EXPECT_EQ(reader_->readHeader(h, 1000), kXferCancelled);
    std::vector<uint8_t> dataCancel(6, ZDLE);
    dataCancel[0] = 'a';
    feed(dataCancel);
    EXPECT_EQ(reader_->readData(buf.data(), buf.size(), &n, true, 1000), kXferCancelled);
    // Silence ends a wait in time.
    EXPECT_EQ(reader_->readHeader(h, 100), kXferTimeout);
}

TEST_F(FrameLoop, GarbageWithoutHeadersEndsTheHunt) {
    std::vector<uint8_t> noise(9000, 'z');
    feed(noise);
    ZHeader h{};
    EXPECT_EQ(reader_->readHeader(h, 2000), kZGarbage);
}

TEST(YmodemHeader, BuildAndParse) {
    struct Case {
        YmodemHeader h;
        size_t size;
    } cases[] = {
        {{"foo.c", 1234, 0x5f000000, 0644}, 128},
        {{std::string(200, 'n'), 1, 1, 0600}, 1024},
        {{std::string(2000, 'n'), 1, 1, 0600}, 1024},
        {{"", -1, -1, 0}, 128},
    };
    for (const auto& c : cases) {
        auto data = buildYmodemHeader(c.h);
        ASSERT_EQ(data.size(), c.size);
        auto back = parseYmodemHeader(data.data(), data.size());
        ASSERT_TRUE(back);
        if (c.h.name.size() < 1000) {
            EXPECT_EQ(back->name, c.h.name);
        } else {
            EXPECT_EQ(back->name.size(), 1023u); // capped, still terminated
        }
        if (!c.h.name.empty() && c.h.name.size() < 1000) {
            EXPECT_EQ(back->length, c.h.length);
            EXPECT_EQ(back->mtime, c.h.mtime);
            EXPECT_EQ(back->mode, c.h.mode);
        }
    }
    // Only a name; a block without a terminating NUL is refused; numbers
    // that overflow are dropped.
    std::vector<uint8_t> only(128, 0);
    std::memcpy(only.data(), "a.txt", 5);
    auto h = parseYmodemHeader(only.data(), only.size());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->length, -1);
    std::vector<uint8_t> unterminated(128, 'x');
    EXPECT_FALSE(parseYmodemHeader(unterminated.data(), unterminated.size()));
    std::vector<uint8_t> huge(128, 0);
    std::string text = std::string("b") + '\0' + "99999999999999999999999 1";
    std::memcpy(huge.data(), text.data(), text.size());
    h = parseYmodemHeader(huge.data(), huge.size());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->length, -1);
}

} // namespace
} // namespace mvx
