// Adaptive binary range coder for the parameters of a FIF image.
#pragma once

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
    // Written as selections rather than branches: the bits of a picture
    // are close to random, and mispredicted jumps would dominate decoding.
    void update(int bit) {
        const uint16_t f1 = fast - (fast >> 4), f0 = fast + ((4096 - fast) >> 4);
        const uint16_t s1 = slow - (slow >> 7), s0 = slow + ((4096 - slow) >> 7);
        fast = bit ? f1 : f0;
        slow = bit ? s1 : s0;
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
        const uint32_t bound = (range_ >> 12) * m.p0();
        const int bit = code_ >= bound;
        range_ = bit ? range_ - bound : bound;
        code_ -= bit ? bound : 0;
        m.update(bit);
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            code_ = (code_ << 8) | next();
        }
        return bit;
    }
    uint32_t decodeTree(BitModel* models, int bits);
    int decodeSigned(BitModel* models);
    // True once the decoder has read well past the end of its input: the
    // stream was truncated or damaged.
    bool overrun() const { return pos_ > in_.size() + 8; }

private:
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
