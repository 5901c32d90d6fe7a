// Adaptive binary range coder for the parameters of a FIF image.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mvx::fif {

// Probability that the next bit is 0, in units of 1/4096, adapted after
// every bit. Two rates are mixed: a fast one follows local statistics, a
// slow one keeps the long-run estimate.
struct BitModel {
    uint16_t fast = 2048;
    uint16_t slow = 2048;
    uint32_t p0() const { return (uint32_t{fast} + slow) >> 1; }
    // Both outcomes are worked out and one is picked by a mask: the bits of
    // a picture are close to random, and a mispredicted jump costs more than
    // the arithmetic (compilers turn a plain ?: here back into a jump).
    void update(int bit) {
        const uint32_t mask = 0u - static_cast<uint32_t>(bit);
        const uint32_t f = fast, s = slow;
        const uint32_t f1 = f - (f >> 4), f0 = f + ((4096 - f) >> 4);
        const uint32_t s1 = s - (s >> 7), s0 = s + ((4096 - s) >> 7);
        fast = static_cast<uint16_t>(f0 ^ ((f0 ^ f1) & mask));
        slow = static_cast<uint16_t>(s0 ^ ((s0 ^ s1) & mask));
    }
};

class RangeEncoder {
public:
    void encode(BitModel& m, int bit);
    // A value of `bits` bits, most significant first, through a binary tree
    // of models (models must hold 1 << bits entries).
    void encodeTree(BitModel* models, int bits, uint32_t value);
    // Signed value: zero flag, sign, then an Elias-gamma magnitude whose
    // prefix and suffix bits are modelled (models must hold kSignedModels).
    void encodeSigned(BitModel* models, int value);
    // A value of up to 16 equally likely bits with no model, in one step of
    // 1 / 2^bits of the range: for fields whose values are close to
    // uniform, where a model gains little and costs the decoder most.
    void encodeDirect(uint32_t value, int bits);
    std::vector<uint8_t> finish();
    size_t bytesSoFar() const { return out_.size() + cacheSize_; }
    // When set, the information content of every coded bit is added here
    // (the encoder's estimate of what its choices cost).
    double* costSink = nullptr;

private:
    void shiftLow();
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t cacheSize_ = 1;
    std::vector<uint8_t> out_;
};

class RangeDecoder {
public:
    explicit RangeDecoder(std::span<const uint8_t> in);
    int decode(BitModel& m) {
        State st = state();
        const int bit = static_cast<int>(step(m, st));
        store(st);
        return bit;
    }
    // A value of `bits` bits through a binary tree of models, as written by
    // RangeEncoder::encodeTree.
    uint32_t decodeTree(BitModel* models, int bits) {
        State st = state();
        uint32_t node = 1;
        for (int i = 0; i < bits; ++i) node = (node << 1) | step(models[node], st);
        store(st);
        return node - (1u << bits);
    }
    int decodeSigned(BitModel* models);
    // A value written by RangeEncoder::encodeDirect. A damaged stream may
    // point past the last value; it reads as the last one.
    uint32_t decodeDirect(int bits) {
        State st = state();
        st.range >>= bits;
        const uint32_t value = std::min(st.code / st.range, (1u << bits) - 1);
        st.code -= value * st.range;
        // At least 2^24 / 2^16 is left: two bytes renormalize.
        renormalize(st);
        renormalize(st);
        store(st);
        return value;
    }
    // True once the decoder has read well past the end of its input: the
    // stream was truncated or damaged.
    bool overrun() const { return pos_ > in_.size() + 8; }

private:
    // The coder's registers, copied into locals for a run of decisions so
    // that they stay out of memory between them.
    struct State {
        uint32_t range, code;
        size_t pos;
    };
    State state() const { return {range_, code_, pos_}; }
    void store(const State& st) {
        range_ = st.range;
        code_ = st.code;
        pos_ = st.pos;
    }
    // One decision without a data-dependent jump. A model's probability
    // stays within 71 .. 4025 of 4096 (the fast estimate within 15 .. 4081,
    // the slow one within 127 .. 3969), so a decision leaves at least
    // 2^24 * 71 / 4096 > 2^18 of the range: one byte always renormalizes.
    uint32_t step(BitModel& m, State& st) const {
        const uint32_t bound = (st.range >> 12) * m.p0();
        const uint32_t bit = st.code >= bound;
        const uint32_t mask = 0u - bit;
        st.code -= bound & mask;
        st.range = bound + ((st.range - 2 * bound) & mask);
        m.update(static_cast<int>(bit));
        renormalize(st);
        return bit;
    }
    void renormalize(State& st) const {
        const uint32_t renorm = st.range < (1u << 24);
        const uint32_t shift = renorm << 3;
        const uint32_t byte = st.pos < in_.size() ? in_[st.pos] : 0;
        st.range <<= shift;
        st.code = (st.code << shift) | (byte & (0u - renorm));
        st.pos += renorm;
    }
    uint8_t next() { return pos_ < in_.size() ? in_[pos_++] : (pos_++, 0); }
    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint32_t code_ = 0;
};

// Models used by encodeSigned/decodeSigned: zero, sign, 16 prefix bits,
// 16 x 16 suffix bits.
inline constexpr int kMaxMagnitudeBits = 16;
inline constexpr int kSignedModels = 2 + kMaxMagnitudeBits + kMaxMagnitudeBits * kMaxMagnitudeBits;

} // namespace mvx::fif
