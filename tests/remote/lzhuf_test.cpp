#include "remote/lzhuf.h"
#include "tests/remote/lzhuf_reference.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace mvx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes packed(const Bytes& plain) {
    Bytes out;
    EXPECT_EQ(packBytes(plain, out), 0);
    return out;
}

Bytes unpacked(const Bytes& packedData) {
    Bytes out;
    EXPECT_EQ(unpackBytes(packedData, out), 0);
    return out;
}

Bytes randomBytes(std::size_t n, unsigned seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(alphabet));
    return b;
}

// Words drawn from a small vocabulary: long matches, many equal candidates.
Bytes wordText(std::size_t n, unsigned seed) {
    static const char* words[] = {"the ",  "remote ",  "menu ",    "area ",   "directory ",
                                  "file ", "image ",   "service ", "and ",    "of ",
                                  "a ",    "list\r\n", "BBS ",     "packed ", "   "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += words[rng() % std::size(words)];
    s.resize(n);
    return bytesOf(s);
}

// Copies of one 64-byte block, each changed at one place by one up or
// down: the match search meets keys that agree for every length from 1 to
// 60, differ in either direction inside and across eight-byte words, and
// tie at equal lengths with many earlier copies.
Bytes nearCopies(std::size_t copies, unsigned seed, int alphabet) {
    std::mt19937 rng(seed);
    Bytes block = randomBytes(64, seed, alphabet);
    Bytes out;
    for (std::size_t n = 0; n < copies; ++n) {
        Bytes copy = block;
        std::size_t at = rng() % 62;
        copy[at] = static_cast<std::uint8_t>(copy[at] + (rng() % 2 ? 1 : -1));
        out.insert(out.end(), copy.begin(), copy.begin() + 61 + static_cast<long>(rng() % 4));
    }
    return out;
}

Bytes referencePacked(const Bytes& plain) {
    Bytes out;
    EXPECT_TRUE(reference::encodeBytes(plain, out));
    return out;
}

// ---- known answers derived by hand -----------------------------------------

TEST(LzhufKnownAnswer, HandDerivedStreams) {
    // 'A' is leaf 65 of the initial tree; walking up through the parents
    // 346, 487, 557, 592, 610, 619, 623, 625 (each 314 + child / 2) gives the
    // bits 1,0,1,1,0,0,1,1,1, sent root side first: 111001101, padded.
    //
    // Three spaces: position 4036 matches the prefilled spaces at 4035 for
    // exactly three bytes (byte 4039 is still zero), so the stream is the
    // code of symbol 256 (8 bits, 10001100), the position 0 (3 bits 000)
    // and its six low bits (000000), padded to three bytes.
    struct Case {
        const char* name;
        Bytes plain;
        Bytes packedData;
    } cases[] = {
        {"one byte", bytesOf("A"), {0x01, 0, 0, 0, 0xE6, 0x80}},
        {"leading spaces", bytesOf("   "), {0x03, 0, 0, 0, 0x8C, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(packed(c.plain), c.packedData);
        EXPECT_EQ(unpacked(c.packedData), c.plain);
        EXPECT_EQ(referencePacked(c.plain), c.packedData);
    }
}

TEST(LzhufKnownAnswer, PositionTablesFollowTheCodeRule) {
    const std::uint8_t firstCodes[] = {0x00, 0x20, 0x30, 0x40, 0x50, 0x58};
    for (int v = 0; v < 6; ++v) EXPECT_EQ(P_CODE[v], firstCodes[v]) << v;
    EXPECT_EQ(P_CODE[47], 0xEE);
    EXPECT_EQ(P_CODE[48], 0xF0);
    EXPECT_EQ(P_CODE[49], 0xF1);
    EXPECT_EQ(P_CODE[63], 0xFF);
    for (int b = 0; b < 256; ++b) {
        int v = D_CODE[b];
        int len = P_LEN[v];
        EXPECT_EQ(D_LEN[b], len) << b;
        // b starts with v's code.
        EXPECT_EQ(b >> (8 - len), P_CODE[v] >> (8 - len)) << b;
    }
}

TEST(LzhufKnownAnswer, LeadingSpacesStartWithAMatchIntoThePrefilledRing) {
    Bytes plain = bytesOf(std::string(100, ' ') + "menu");
    Bytes p = packed(plain);
    // The first symbol is the 60-byte match (symbol 313) at distance 1:
    // far fewer bits than 100 literals.
    EXPECT_LT(p.size(), 4u + 12u);
    EXPECT_EQ(unpacked(p), plain);
    EXPECT_EQ(p, referencePacked(plain));
}

// ---- the coder against the plain reference ---------------------------------

TEST(LzhufAgainstReference, PackedStreamsAreIdentical) {
    struct Case {
        std::string name;
        Bytes plain;
    };
    std::vector<Case> cases;
    for (int b : {0, 0x20, 0x41, 0xFF}) cases.push_back({"byte " + std::to_string(b), Bytes(1, b)});
    for (std::size_t n : {2, 3, 59, 60, 61, 119, 4035, 4036, 4095, 4096, 4097, 4155, 8193})
        cases.push_back({"words " + std::to_string(n), wordText(n, static_cast<unsigned>(n))});
    for (std::size_t n : {5000, 70000}) {
        cases.push_back({"random " + std::to_string(n), randomBytes(n, 7)});
        cases.push_back({"four letters " + std::to_string(n), randomBytes(n, 8, 4)});
        cases.push_back({"zeros " + std::to_string(n), Bytes(n, 0)});
    }
    // Random bytes push the root to 0x8000 again and again: many rebuilds.
    cases.push_back({"random rebuilds", randomBytes(200000, 9)});
    cases.push_back({"words long", wordText(300000, 10)});
    Bytes mixed = wordText(20000, 11);
    Bytes noise = randomBytes(20000, 12);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 5000, ' ');
    cases.push_back({"mixed", mixed});
    // Keys equal far into their length, and bytes 0x00/0xFF beside each
    // other (a comparison taken as signed would go the wrong way).
    cases.push_back({"near copies", nearCopies(3000, 13, 256)});
    cases.push_back({"near copies, three letters", nearCopies(3000, 14, 3)});
    Bytes extremes = randomBytes(30000, 15, 2);
    for (auto& b : extremes) b = b ? 0xFF : 0x00;
    cases.push_back({"0x00 and 0xFF", extremes});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes p = packed(c.plain);
        ASSERT_EQ(p, referencePacked(c.plain));
        ASSERT_EQ(unpacked(p), c.plain);
        Bytes viaReference;
        ASSERT_TRUE(reference::decodeBytes(p, viaReference));
        ASSERT_EQ(viaReference, c.plain);
    }
}

TEST(LzhufAgainstReference, ManySmallRandomInputs) {
    std::mt19937 rng(42);
    for (int round = 0; round < 300; ++round) {
        std::size_t n = 1 + rng() % 3000;
        int alphabet = 2 + static_cast<int>(rng() % 40);
        Bytes plain = randomBytes(n, rng(), alphabet);
        if (round % 3 == 0)
            for (auto& b : plain) b = static_cast<std::uint8_t>(b + ' ');
        SCOPED_TRACE(round);
        Bytes p = packed(plain);
        ASSERT_EQ(p, referencePacked(plain));
        ASSERT_EQ(unpacked(p), plain);
    }
}

// ---- inner operations ------------------------------------------------------

TEST(LzhufMatchSearch, EqualMatchesKeepTheSmallerPosition) {
    // Two earlier copies of "menuX" match the text at r for five bytes;
    // whichever the search meets first, the nearer copy (smaller position)
    // is the result.
    for (bool nearFirst : {false, true}) {
        SCOPED_TRACE(nearFirst);
        auto coder = std::make_unique<Lzhuf>();
        coder->beginRun(nullptr, nullptr);
        coder->INITTREE();
        const int farPos = 100, nearPos = 200, r = 300;
        auto put = [&](int at, const char* s) {
            for (int i = 0; s[i]; ++i) coder->TEXT_BUF[at + i] = static_cast<std::uint8_t>(s[i]);
        };
        put(farPos, "menuXa");
        put(nearPos, "menuXb");
        put(r, "menuXc");
        coder->INSERTNODE(nearFirst ? nearPos : farPos);
        coder->INSERTNODE(nearFirst ? farPos : nearPos);
        coder->INSERTNODE(r);
        EXPECT_EQ(coder->MATCH_LENGTH, 5);
        EXPECT_EQ(coder->MATCH_POSITION, r - nearPos - 1);
    }
}

TEST(LzhufMatchSearch, FullMatchReplacesTheOlderNode) {
    auto coder = std::make_unique<Lzhuf>();
    coder->beginRun(nullptr, nullptr);
    coder->INITTREE();
    std::fill(coder->TEXT_BUF.begin() + 1000, coder->TEXT_BUF.begin() + 1200, 'z');
    coder->INSERTNODE(1000);
    coder->INSERTNODE(1010);
    EXPECT_EQ(coder->MATCH_LENGTH, Lzhuf::F);
    EXPECT_EQ(coder->MATCH_POSITION, 9);
    EXPECT_EQ(coder->DAD[1000], Lzhuf::NIL); // left the tree
    EXPECT_EQ(coder->RSON[Lzhuf::N + 1 + 'z'], 1010);
    coder->DELETENODE(1010);
    EXPECT_EQ(coder->RSON[Lzhuf::N + 1 + 'z'], Lzhuf::NIL);
}

TEST(LzhufHuffman, RebuildKeepsTheTreeConsistent) {
    auto coder = std::make_unique<Lzhuf>();
    coder->beginRun(nullptr, nullptr);
    coder->STARTHUFF();
    std::mt19937 rng(3);
    bool rebuilt = false;
    for (int n = 0; n < 70000; ++n) {
        if (coder->FREQ[Lzhuf::R] == Lzhuf::MAX_FREQ) rebuilt = true;
        coder->UPDATE(static_cast<int>(rng() % 40 == 0 ? rng() % Lzhuf::N_CHAR : rng() % 8));
    }
    EXPECT_TRUE(rebuilt);
    // Frequencies rise with the node number, every node is the sum of its
    // children, and parents and children agree.
    for (int i = 0; i < Lzhuf::T; ++i) {
        EXPECT_LE(coder->FREQ[i], coder->FREQ[i + 1]) << i;
        int s = coder->SON[i];
        if (s >= Lzhuf::T) {
            EXPECT_EQ(coder->PRNT[s], i);
        } else {
            EXPECT_EQ(coder->FREQ[i], coder->FREQ[s] + coder->FREQ[s + 1]) << i;
            EXPECT_EQ(coder->PRNT[s], i);
            EXPECT_EQ(coder->PRNT[s + 1], i);
        }
    }
}

class MemoryIn final : public PackerInput {
public:
    explicit MemoryIn(const Bytes& b) : b_(b) {}
    std::size_t read(std::uint8_t* buf, std::size_t cap) override {
        std::size_t n = std::min(cap, b_.size() - pos_);
        std::copy_n(b_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf);
        pos_ += n;
        return n;
    }
    std::optional<std::uint64_t> length() override { return b_.size(); }
    bool rewind() override {
        pos_ = 0;
        return true;
    }

private:
    const Bytes& b_;
    std::size_t pos_ = 0;
};

class MemoryOut final : public PackerOutput {
public:
    bool write(const std::uint8_t* buf, std::size_t n) override {
        bytes.insert(bytes.end(), buf, buf + n);
        return true;
    }
    Bytes bytes;
};

TEST(LzhufHuffman, CodesLongerThanSixteenBitsSurvive) {
    // Frequencies that grow like the Fibonacci numbers make a skewed tree
    // whose deepest leaves need more than 16 bits.
    auto encoder = std::make_unique<Lzhuf>();
    encoder->beginRun(nullptr, nullptr);
    encoder->STARTHUFF();
    unsigned a = 320, b = 320;
    for (int s = 0; s < 9; ++s) {
        for (unsigned n = 0; n < a; ++n) encoder->UPDATE(s);
        unsigned next = a + b;
        a = b;
        b = next;
    }
    auto depth = [&](const Lzhuf& c, int s) {
        int d = 0;
        for (int k = c.PRNT[s + Lzhuf::T]; k != Lzhuf::R; k = c.PRNT[k]) ++d;
        return d;
    };
    int deepest = 0, deepSymbol = 0;
    for (int s = 0; s < Lzhuf::N_CHAR; ++s)
        if (depth(*encoder, s) > deepest) deepest = depth(*encoder, s), deepSymbol = s;
    ASSERT_GT(deepest, 16);
    ASSERT_LT(encoder->FREQ[Lzhuf::R], Lzhuf::MAX_FREQ);

    auto decoder = std::make_unique<Lzhuf>(*encoder);
    MemoryOut out;
    encoder->PACKEROUTFILE = &out;
    const int symbols[] = {deepSymbol, 0, deepSymbol, 313, deepSymbol};
    for (int s : symbols) encoder->ENCODECHAR(static_cast<unsigned>(s));
    encoder->ENCODEEND();
    ASSERT_TRUE(encoder->flushOutput());

    MemoryIn in(out.bytes);
    decoder->PACKERINFILE = &in;
    for (int s : symbols) EXPECT_EQ(decoder->DECODECHAR(), s);
}

// ---- files and failures ----------------------------------------------------

class LzhufFiles : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_.file(name); }
    void write(const std::string& name, const Bytes& b) const { test::writeFile(path(name), b); }
    Bytes read(const std::string& name) const { return test::readBytes(path(name)); }
    test::ScratchDir dir_;
};

TEST_F(LzhufFiles, PackAndUnpackFiles) {
    Bytes plain = wordText(50000, 5);
    write("plain", plain);
    ASSERT_EQ(PACK(path("plain"), path("packed")), 0);
    EXPECT_EQ(read("packed"), referencePacked(plain));
    ASSERT_EQ(UNPACK(path("copy"), path("packed")), 0);
    EXPECT_EQ(read("copy"), plain);
}

TEST_F(LzhufFiles, MissingInputCreatesNothing) {
    EXPECT_EQ(UNPACK(path("plain"), path("absent")), -1);
    EXPECT_FALSE(fs::exists(path("plain")));
    EXPECT_EQ(PACK(path("absent"), path("packed")), -1);
    EXPECT_FALSE(fs::exists(path("packed")));
}

TEST_F(LzhufFiles, EmptyPlainFileWritesZeroHeaderAndFails) {
    write("empty", {});
    EXPECT_EQ(PACK(path("empty"), path("packed")), -1);
    EXPECT_EQ(read("packed"), Bytes(4, 0));
}

TEST_F(LzhufFiles, NoHeaderOrZeroLengthLeavesAnEmptyPlainFile) {
    const Bytes cases[] = {{}, {0x05}, {0x05, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0xE6, 0x80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size());
        write("packed", c);
        write("plain", bytesOf("old contents"));
        EXPECT_EQ(UNPACK(path("plain"), path("packed")), -1);
        ASSERT_TRUE(fs::exists(path("plain")));
        EXPECT_EQ(fs::file_size(path("plain")), 0u);
    }
}

TEST_F(LzhufFiles, StreamCutShortFailsAndRemovesThePlainFile) {
    Bytes plain = wordText(20000, 6);
    Bytes full = packed(plain);
    struct Case {
        const char* name;
        Bytes packedData;
    } cases[] = {
        {"cut in half", Bytes(full.begin(), full.begin() + static_cast<long>(full.size() / 2))},
        {"last byte missing", Bytes(full.begin(), full.end() - 1)},
        {"header only", Bytes(full.begin(), full.begin() + 4)},
        // A header that claims 4 GB in front of a one-byte stream.
        {"huge header", {0xFF, 0xFF, 0xFF, 0xFF, 0xE6, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("packed", c.packedData);
        EXPECT_EQ(UNPACK(path("plain"), path("packed")), -1);
        EXPECT_FALSE(fs::exists(path("plain")));
        Bytes out;
        EXPECT_EQ(unpackBytes(c.packedData, out), -1);
    }
    // The whole stream, padding included, is enough.
    write("packed", full);
    EXPECT_EQ(UNPACK(path("plain"), path("packed")), 0);
    EXPECT_EQ(read("plain"), plain);
}

TEST(LzhufRobustness, DamagedStreamsStayInBoundsAndStopAtTheLength) {
    // Garbage after a plausible header: the decoder produces exactly the
    // header's length, the same bytes as the plain reference reading the
    // same bits, or fails because the bits ran out; it never leaves its
    // arrays (checked by the sanitizer builds).
    std::mt19937 rng(77);
    int decoded = 0;
    for (int round = 0; round < 400; ++round) {
        Bytes data = randomBytes(4 + rng() % 600, rng());
        data[1] &= 0x07;
        data[2] = data[3] = 0;
        Bytes out;
        if (unpackBytes(data, out) != 0) continue;
        ++decoded;
        ASSERT_EQ(out.size(), data[0] | (data[1] << 8));
        Bytes viaReference;
        ASSERT_TRUE(reference::decodeBytes(data, viaReference));
        ASSERT_EQ(out, viaReference) << round;
    }
    EXPECT_GT(decoded, 20);
    // A flipped bit in a sound stream decodes to the right length.
    Bytes plain = wordText(3000, 1);
    Bytes p = packed(plain);
    p[p.size() / 2] ^= 0x10;
    Bytes out;
    if (unpackBytes(p, out) == 0) {
        EXPECT_EQ(out.size(), plain.size());
    }
}

TEST(LzhufState, EveryRunStartsFresh) {
    Bytes first = randomBytes(9000, 1);
    Bytes second = wordText(9000, 2);
    Bytes alone = packed(second);
    packed(first);
    EXPECT_EQ(packed(second), alone);
    Bytes p = packed(first);
    unpacked(alone);
    EXPECT_EQ(unpacked(p), first);
}

} // namespace
} // namespace mvx
