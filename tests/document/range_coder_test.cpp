#include "document/fif/range_coder.h"

#include <gtest/gtest.h>

#include <random>

namespace mvx::fif {
namespace {

struct Symbols {
    std::vector<int> bits, trees, signedValues;
    std::vector<uint32_t> directs;
    std::vector<int> directBits;
};

Symbols randomSymbols(unsigned seed, int count) {
    std::mt19937 rng(seed);
    Symbols s;
    for (int i = 0; i < count; ++i) {
        s.bits.push_back(rng() % 10 == 0); // skewed, as split flags are
        s.trees.push_back(static_cast<int>(rng() % 64));
        const int mag = static_cast<int>(rng() % 3 == 0 ? rng() % 30000 : rng() % 5);
        s.signedValues.push_back(rng() % 2 ? mag : -mag);
        s.directBits.push_back(1 + static_cast<int>(rng() % 16));
        s.directs.push_back(rng() & ((1u << s.directBits.back()) - 1));
    }
    return s;
}

std::vector<uint8_t> encodeAll(const Symbols& s) {
    RangeEncoder enc;
    BitModel bit, tree[64], sv[kSignedModels];
    for (size_t i = 0; i < s.bits.size(); ++i) {
        enc.encode(bit, s.bits[i]);
        enc.encodeTree(tree, 6, static_cast<uint32_t>(s.trees[i]));
        enc.encodeSigned(sv, s.signedValues[i]);
        enc.encodeDirect(s.directs[i], s.directBits[i]);
    }
    return enc.finish();
}

TEST(RangeCoder, MixedSymbolsRoundTrip) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const Symbols s = randomSymbols(seed, 5000);
        const std::vector<uint8_t> data = encodeAll(s);
        RangeDecoder dec(data);
        BitModel bit, tree[64], sv[kSignedModels];
        for (size_t i = 0; i < s.bits.size(); ++i) {
            ASSERT_EQ(dec.decode(bit), s.bits[i]) << i;
            ASSERT_EQ(static_cast<int>(dec.decodeTree(tree, 6)), s.trees[i]) << i;
            ASSERT_EQ(dec.decodeSigned(sv), s.signedValues[i]) << i;
            ASSERT_EQ(dec.decodeDirect(s.directBits[i]), s.directs[i]) << i;
        }
        EXPECT_FALSE(dec.overrun());
    }
}

TEST(RangeCoder, SkewedBitsCostLittleAndCarriesPropagate) {
    // Long runs of one value drive the probabilities to their limit, where
    // carries into bytes already written are most frequent, and where the
    // rare value shrinks the range the most (down to what one byte of
    // renormalization must restore), for either value being the rare one.
    for (const int common : {0, 1}) {
        SCOPED_TRACE(common);
        const auto bitAt = [&](int i) { return (i % 1000 == 999) != (common == 1) ? 1 : 0; };
        RangeEncoder enc;
        BitModel m;
        for (int i = 0; i < 100000; ++i) enc.encode(m, bitAt(i));
        const std::vector<uint8_t> data = enc.finish();
        EXPECT_LT(data.size(), 2000u);
        RangeDecoder dec(data);
        BitModel d;
        for (int i = 0; i < 100000; ++i) ASSERT_EQ(dec.decode(d), bitAt(i)) << i;
        EXPECT_FALSE(dec.overrun());
    }
}

TEST(RangeCoder, DirectFieldsOfDamagedStreamsStayInTheirWidth) {
    // A code at the top of the range, which no encoder writes, lies beyond
    // the last value of a field when the range is not a multiple of 2^bits.
    const std::vector<uint8_t> ones(64, 0xFF);
    for (int bits : {1, 3, 7, 15}) {
        RangeDecoder dec(ones);
        for (int i = 0; i < 20; ++i) ASSERT_LT(dec.decodeDirect(bits), 1u << bits) << bits;
    }
}

TEST(RangeCoder, ReadingFarPastTheEndIsReported) {
    const std::vector<uint8_t> data = encodeAll(randomSymbols(7, 2000));
    RangeDecoder dec(std::span<const uint8_t>(data).first(data.size() / 4));
    BitModel tree[64];
    for (int i = 0; i < 20000 && !dec.overrun(); ++i) dec.decodeTree(tree, 6);
    EXPECT_TRUE(dec.overrun());
}

} // namespace
} // namespace mvx::fif
