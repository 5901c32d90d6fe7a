// Packets, block checks, prefixing, Send-Init and attributes of the Kermit
// engine, without a line.

#include <gtest/gtest.h>

#include <random>

#include "comm/kermit/kermit_attributes.h"
#include "comm/kermit/kermit_init.h"
#include "comm/kermit/kermit_packet.h"
#include "comm/kermit/kermit_prefix.h"
#include "comm/kermit/kermit_protocol.h"

namespace mvx::kermit {
namespace {

std::vector<Packet> readAll(const std::string& wire, int chkt, int* corrupt = nullptr) {
    PacketReader r;
    std::vector<Packet> out;
    size_t pos = 0;
    while (pos < wire.size()) {
        pos += r.feed(reinterpret_cast<const uint8_t*>(wire.data()) + pos, wire.size() - pos);
        if (r.ready()) {
            Packet p;
            if (r.take(chkt, p))
                out.push_back(p);
            else if (corrupt)
                ++*corrupt;
        }
    }
    return out;
}

TEST(KermitCheck, CrcMatchesTheKnownCheckValue) {
    const std::string s = "123456789";
    EXPECT_EQ(crcCcitt(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0x2189);
}

TEST(KermitPacket, KnownPacketsOfThePeersDecode) {
    // Send-Init packets as two peers put them on the line (type 1 check).
    for (const char* wire : {"\x01"
                             "9 S~/ @-#Y3~^>J)0___N\"U1AH\r",
                             "\x01"
                             "9 S~' @-#Y3~*!J*0+++J\"U1AP\r"}) {
        auto ps = readAll(wire, 1);
        ASSERT_EQ(ps.size(), 1u) << wire;
        EXPECT_EQ(ps[0].type, 'S');
        EXPECT_EQ(ps[0].seq, 0);
    }
    SendInit s = parseSendInit("~/ @-#Y3~^>J)0___N\"U1A");
    EXPECT_EQ(s.MAXL, 94);
    EXPECT_EQ(s.TIME, 15);
    EXPECT_EQ(s.EOL, 13);
    EXPECT_EQ(s.QCTL, '#');
    EXPECT_EQ(s.QBIN, 'Y');
    EXPECT_EQ(s.CHKT, '3');
    EXPECT_EQ(s.REPT, '~');
    EXPECT_EQ(s.CAPAS & (CAPAS_LONGPACKETS | CAPAS_WINDOWS | CAPAS_ATTRIBUTES),
              CAPAS_LONGPACKETS | CAPAS_WINDOWS | CAPAS_ATTRIBUTES);
    EXPECT_EQ(s.WINDO, 30);
    EXPECT_EQ(s.longLength(), 3999);
}

TEST(KermitPacket, RoundTripsEveryCheckTypeAndLength) {
    std::mt19937 rng(7);
    for (int chkt = 1; chkt <= 3; ++chkt) {
        for (size_t len : {0u, 1u, 88u, 89u, 90u, 91u, 92u, 500u, 9000u, 9021u}) {
            std::string data(len, '\0');
            for (char& c : data) c = static_cast<char>(33 + rng() % 90);
            Framing f;
            f.chkt = chkt;
            f.npad = 2;
            f.padc = 0;
            std::string wire = encodePacket(17, 'D', data, f);
            auto ps = readAll("junk\r" + wire + wire, chkt);
            ASSERT_EQ(ps.size(), 2u) << chkt << " " << len;
            EXPECT_EQ(ps[0].seq, 17);
            EXPECT_EQ(ps[0].data,
                      data.substr(0, static_cast<size_t>(kMaxLongLen - checkLength(chkt))));
        }
    }
}

TEST(KermitPacket, DamageIsDetectedAndTheNextPacketStillReads) {
    Framing f;
    f.chkt = 3;
    std::string good = encodePacket(5, 'D', std::string(3000, 'x'), f);
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        std::string bad = good;
        size_t at = 1 + rng() % (bad.size() - 2);
        switch (i % 3) {
        case 0: bad[at] = static_cast<char>(bad[at] ^ (1 << (rng() % 7))); break;
        case 1: bad.erase(at, 1); break;
        default: bad.insert(at, 1, bad[at]); break;
        }
        if (static_cast<uint8_t>(bad[at]) == MARK) continue;
        int corrupt = 0;
        auto ps = readAll(bad + encodePacket(6, 'Y', "", f), 3, &corrupt);
        // The damaged packet never comes out as good; the following one does.
        ASSERT_FALSE(ps.empty()) << i;
        EXPECT_EQ(ps.back().seq, 6) << i;
        for (const Packet& p : ps) EXPECT_FALSE(p.seq == 5 && p.data != good.substr(7, 3000));
    }
}

TEST(KermitPacket, ImpossibleLengthsAreSkipped) {
    // LEN 1 and 2 (extra-long forms we do not speak), a damaged long header.
    int corrupt = 0;
    auto ps = readAll(std::string("\x01!\"D\x01\"") + "\x01 #DZZZ" + encodePacket(2, 'Y', "", {}),
                      1, &corrupt);
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].type, 'Y');
}

struct PrefixCase {
    const char* what;
    uint8_t qbin, rept;
    bool all;
};

TEST(KermitPrefix, EveryByteRoundTripsUnderEveryEncoding) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    std::string runs = all + std::string(300, 'a') + std::string(5, '#') + std::string(200, '\0') +
                       std::string(3, '~') + std::string(2, '\xfe') + "x";
    for (PrefixCase c :
         {PrefixCase{"plain", 0, 0, true}, PrefixCase{"8-bit", '&', 0, true},
          PrefixCase{"repeat", 0, '~', true}, PrefixCase{"8-bit+repeat", '&', '~', true},
          PrefixCase{"link controls", 0, '~', false}, PrefixCase{"link+8-bit", '&', '~', false}}) {
        Prefixing p;
        p.qbin = c.qbin;
        p.rept = c.rept;
        if (c.all)
            p.prefixAllControls();
        else
            p.prefixLinkControls(CR);
        for (size_t cap : {5u, 20u, 91u, 4000u}) {
            std::string decoded;
            size_t pos = 0;
            while (pos < runs.size()) {
                std::string field;
                size_t next = encodeData(p, runs, pos, cap, field);
                ASSERT_GT(next, pos) << c.what;
                ASSERT_LE(field.size(), cap) << c.what;
                for (char ch : field) {
                    uint8_t u = static_cast<uint8_t>(ch);
                    // With every control prefixed, only printable characters travel.
                    if (c.all) {
                        ASSERT_FALSE(isControl(u)) << c.what;
                    }
                    ASSERT_NE(u & 0x7F, MARK) << c.what; // never a bare MARK
                    ASSERT_NE(u & 0x7F, CR) << c.what;
                    if (c.qbin) {
                        ASSERT_LT(u, 0x80) << c.what;
                    }
                }
                ASSERT_TRUE(decodeData(p, field, decoded)) << c.what;
                pos = next;
            }
            EXPECT_EQ(decoded, runs) << c.what << " cap " << cap;
        }
    }
}

TEST(KermitPrefix, OnAnEightBitLineOnlyNeededControlsAreEscaped) {
    Prefixing p;
    p.prefixLinkControls(CR);
    std::string field = encodeField(p, std::string("a\nb\tc\x1b", 6));
    EXPECT_EQ(field, std::string("a\nb\tc\x1b", 6)); // LF, TAB, ESC go bare
    EXPECT_EQ(encodeField(p, std::string("\x01\r\x03\x11\x13\x91", 6)), "#A#M#C#Q#S#\xd1");
    // The peer may send any control character bare or prefixed.
    std::string out;
    EXPECT_TRUE(decodeData(p, "#J\n#?", out));
    EXPECT_EQ(out, "\n\n\x7f");
}

TEST(KermitPrefix, FieldsEndingInsideAUnitAreRejected) {
    Prefixing p;
    p.qbin = '&';
    p.rept = '~';
    std::string out;
    for (const char* bad : {"#", "&", "~", "~\"", "~\"&", "ab&#"}) {
        out.clear();
        EXPECT_FALSE(decodeData(p, bad, out)) << bad;
    }
}

TEST(KermitInit, NegotiationTakesWhatBothSidesCanDo) {
    SendInit we; // an 8-bit line, everything offered
    we.CAPAS = CAPAS_LONGPACKETS | CAPAS_WINDOWS | CAPAS_ATTRIBUTES;
    we.WINDO = 31;
    we.setLongLength(9024);
    we.QBIN = 'Y';

    SendInit ck = parseSendInit("~/ @-#Y3~^>J)0___N\"U1A");
    Negotiated n = negotiate(we, ck);
    EXPECT_TRUE(n.longPackets);
    EXPECT_TRUE(n.attributes);
    EXPECT_EQ(n.window, 30);
    EXPECT_EQ(n.sendMaxLen, 3999);
    EXPECT_EQ(n.chkt, 3);
    EXPECT_EQ(n.rept, '~');
    EXPECT_EQ(n.qbin, 0); // both say Y: the line is 8-bit
    EXPECT_EQ(n.timeoutSec, 15);

    SendInit gk = parseSendInit("~' @-#Y3~*!J*0+++J\"U1A");
    n = negotiate(we, gk);
    EXPECT_EQ(n.window, 1); // no windows on that side
    EXPECT_EQ(n.sendMaxLen, 4000);

    // A 7-bit line asks for 8-bit prefixing; a peer's Y agrees.
    SendInit seven = we;
    seven.QBIN = '&';
    EXPECT_EQ(negotiate(seven, ck).qbin, '&');
    EXPECT_EQ(negotiate(seven, parseSendInit("~/ @-#N3")).qbin, 0);
    // A bare old peer: defaults for all it leaves out.
    n = negotiate(we, parseSendInit("p"));
    EXPECT_EQ(n.sendMaxLen, 80);
    EXPECT_EQ(n.chkt, 1);
    EXPECT_EQ(n.rept, 0);
    EXPECT_FALSE(n.longPackets);
    EXPECT_EQ(n.window, 1);
}

// Streaming is taken only when both WHATAMI fields offer it: the peers'
// own Send-Init data (C-Kermit's "J" and G-Kermit's "N" both do), ours
// with and without the offer, and a peer without the field.
TEST(KermitInit, StreamingWhenBothOfferIt) {
    SendInit offering, plain;
    offering.WHATAMI = WHATAMI_VALID | WHATAMI_STREAMING;
    plain.WHATAMI = WHATAMI_VALID;
    struct Case {
        const SendInit& mine;
        const char* theirs;
        bool streaming;
    } cases[] = {
        {offering, "~/ @-#Y3~^>J)0___J\"U1A", true},
        {offering, "~' @-#Y3~*!J*0+++N\"U1A", true},
        {plain, "~/ @-#Y3~^>J)0___J\"U1A", false},
        {offering, "~/ @-#Y3~^>J)0___B\"U1A", false}, // valid, no streaming
        {offering, "~/ @-#Y3~^>J)0___(", false},      // streaming without the valid bit
        {offering, "~/ @-#Y3~^>J)", false},           // no such field
    };
    for (const Case& c : cases)
        EXPECT_EQ(negotiate(c.mine, parseSendInit(c.theirs)).streaming, c.streaming) << c.theirs;
    // Ours goes out after the checkpointing fields, and reads back.
    EXPECT_EQ(parseSendInit(buildSendInit(offering)).WHATAMI, offering.WHATAMI);
    EXPECT_EQ(buildSendInit(SendInit{}).size(), 13u) << "no WHATAMI without its valid bit";
}

TEST(KermitInit, AnswerAgreesAndRoundTrips) {
    SendInit mine;
    mine.CAPAS = CAPAS_LONGPACKETS | CAPAS_WINDOWS | CAPAS_ATTRIBUTES;
    mine.WINDO = 31;
    mine.setLongLength(9024);
    SendInit theirs = parseSendInit("~/ @-#&2~*");
    SendInit a = answerSendInit(mine, theirs);
    EXPECT_EQ(a.QBIN, '&');
    EXPECT_EQ(a.CHKT, '2');
    EXPECT_EQ(a.REPT, '~');
    EXPECT_EQ(a.CAPAS, CAPAS_LONGPACKETS | CAPAS_ATTRIBUTES);
    SendInit back = parseSendInit(buildSendInit(a));
    EXPECT_EQ(back.QBIN, '&');
    EXPECT_EQ(back.CHKT, '2');
    EXPECT_EQ(back.CAPAS, a.CAPAS);
    EXPECT_EQ(back.longLength(), 9024);
    EXPECT_EQ(back.WINDO, 31);
    Negotiated both = negotiate(a, theirs);
    EXPECT_EQ(both.qbin, '&');
    EXPECT_EQ(both.chkt, 2);
}

TEST(KermitAttributes, LengthDateAndTypeRoundTrip) {
    const int64_t t = 1700000000;
    FileAttributes a = parseAttributes(buildAttributes(1048576, t));
    ASSERT_TRUE(a.length);
    EXPECT_EQ(*a.length, 1048576);
    ASSERT_TRUE(a.date);
    EXPECT_EQ(*a.date, t);
    EXPECT_FALSE(a.text);
    a = parseAttributes(std::string("\"!A") + "1#123" + "#&991231");
    EXPECT_TRUE(a.text);
    EXPECT_EQ(*a.length, 123);
    EXPECT_TRUE(a.date);
    // Cut or nonsense values leave the attribute unknown.
    a = parseAttributes("1*12");
    EXPECT_FALSE(a.length);
    a = parseAttributes("1#1x3#(20231399");
    EXPECT_FALSE(a.length);
    EXPECT_FALSE(a.date);
}

TEST(KermitParsers, StayInsideTheirInputWhateverTheyAreGiven) {
    // Random and half-valid bytes through every parser of line input: each
    // must take only what it was given and answer within the protocol's
    // ranges (run under the sanitizers, a read outside the input fails too).
    std::mt19937 rng(99);
    Prefixing p;
    p.qbin = '&';
    p.rept = '~';
    Framing f;
    f.chkt = 3;
    int packets = 0;
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        std::string s(rng() % 300, '\0');
        for (char& c : s) c = static_cast<char>(rng() % 4 == 0 ? "\x01 #&~!\"'"[rng() % 8] : rng());
        if (i % 3 == 0) s = encodePacket(static_cast<int>(rng() % 64), 'D', s, f) + s;

        PacketReader r;
        for (size_t at = 0; at < s.size();) {
            const size_t taken =
                r.feed(reinterpret_cast<const uint8_t*>(s.data()) + at, s.size() - at);
            ASSERT_GE(taken, 1u);
            ASSERT_LE(taken, s.size() - at);
            at += taken;
            Packet pk;
            if (r.ready() && r.take(static_cast<int>(1 + rng() % 3), pk)) {
                ++packets;
                EXPECT_GE(pk.seq, 0);
                EXPECT_LT(pk.seq, 64);
                EXPECT_LE(pk.data.size(), s.size());
                EXPECT_LE(pk.data.size(), static_cast<size_t>(kMaxLongLen));
            }
        }

        // A repeat unit takes three bytes and repeats its byte at most
        // unchar(255) = 223 times.
        std::string out;
        decodeData(p, s, out);
        EXPECT_LE(out.size(), 223 * s.size() / 3 + 1);

        const SendInit init = parseSendInit(s);
        EXPECT_TRUE(init.MAXL >= 10 && init.MAXL <= kMaxNormalLen) << init.MAXL;
        EXPECT_TRUE(init.WINDO >= 1 && init.WINDO <= kMaxWindow) << init.WINDO;
        EXPECT_TRUE(init.longLength() >= 1 && init.longLength() <= kMaxLongLen);
        EXPECT_TRUE(init.EOL >= 1 && init.EOL <= 31);
        EXPECT_TRUE(init.CHKT >= '1' && init.CHKT <= '3');
        EXPECT_TRUE(init.TIME >= 0 && init.NPAD >= 0);

        const FileAttributes attrs = parseAttributes(s);
        EXPECT_GE(attrs.length.value_or(0), 0);
        EXPECT_GE(attrs.lengthK.value_or(0), 0);
        parseKermitDate(s);
    }
    // Some inputs hold a whole packet that passes its check, so the bounds
    // of a taken packet were checked too.
    EXPECT_GT(packets, 0);
}

} // namespace
} // namespace mvx::kermit
