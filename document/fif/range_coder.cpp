/*
 * Codes bits into bytes by narrowing an interval, held in low_ and range_, in proportion to each
 * bit's modelled probability, and reads them back. Models adapt after each modelled bit, so
 * encoder and decoder must start from equal models and make matching calls in the same order.
 * Encoded bytes leave through shiftLow, and finish comes last to flush what is pending.
 */
#include "document/fif/range_coder.h"

#include <cmath>

namespace mvx::fif {

namespace {
constexpr uint32_t kTop = 1u << 24;
constexpr int kProbBits = 12;
} // namespace

// A top byte of 0xFF is held back, because a later carry could still ripple through it; cacheSize_
// counts the cached byte plus those held. With 0x12 cached and two 0xFF pending, a carry writes
// 0x13 0x00 0x00.
void RangeEncoder::shiftLow() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
        const auto carry = static_cast<uint8_t>(low_ >> 32);
        uint8_t temp = cache_;
        do {
            out_.push_back(static_cast<uint8_t>(temp + carry));
            temp = 0xFF;
        } while (--cacheSize_ != 0);
        cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    ++cacheSize_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
}

void RangeEncoder::encode(BitModel& m, int bit) {
    if (costSink != nullptr) {
        const uint32_t p = bit ? 4096 - m.p0() : m.p0();
        *costSink += 12.0 - std::log2(static_cast<double>(p));
    }
    // Bit 0 takes the lower share of the interval and bit 1 the rest, the same split
    // RangeDecoder::step makes.
    const uint32_t bound = (range_ >> kProbBits) * m.p0();
    if (bit) {
        low_ += bound;
        range_ -= bound;
    } else {
        range_ = bound;
    }
    m.update(bit);
    while (range_ < kTop) {
        range_ <<= 8;
        shiftLow();
    }
}

void RangeEncoder::encodeTree(BitModel* models, int bits, uint32_t value) {
    uint32_t node = 1;
    for (int i = bits - 1; i >= 0; --i) {
        const int bit = static_cast<int>((value >> i) & 1u);
        encode(models[node], bit);
        node = (node << 1) | static_cast<uint32_t>(bit);
    }
}

// For -5 the magnitude is binary 101, so n is 2: flag 1, sign 1, prefix 1 1 0, suffix 0 1.
// Magnitudes must stay below 65536, or n runs past the models.
void RangeEncoder::encodeSigned(BitModel* models, int value) {
    encode(models[0], value != 0);
    if (value == 0) return;
    encode(models[1], value < 0);
    const uint32_t mag = static_cast<uint32_t>(value < 0 ? -value : value);
    int n = 0; // mag has n + 1 significant bits
    while ((mag >> (n + 1)) != 0) ++n;
    for (int i = 0; i < n; ++i) encode(models[2 + i], 1);
    // At n = 15 the decoder stops at its own limit, so no closing 0 is needed.
    if (n < kMaxMagnitudeBits - 1) encode(models[2 + n], 0);
    BitModel* suffix = models + 2 + kMaxMagnitudeBits + n * kMaxMagnitudeBits;
    for (int i = n - 1; i >= 0; --i) {
        // Only the top suffix bits are worth a context of their own.
        const int ctx = n - 1 - i < kMaxMagnitudeBits - 1 ? n - 1 - i : kMaxMagnitudeBits - 1;
        encode(suffix[ctx], static_cast<int>((mag >> i) & 1u));
    }
}

void RangeEncoder::encodeDirect(uint32_t value, int bits) {
    if (costSink != nullptr) *costSink += bits;
    // value must be below 2^bits to stay inside the current interval.
    range_ >>= bits;
    low_ += uint64_t{value} * range_;
    while (range_ < kTop) {
        range_ <<= 8;
        shiftLow();
    }
}

std::vector<uint8_t> RangeEncoder::finish() {
    // Five shifts push out the cached byte and the four bytes of low_.
    for (int i = 0; i < 5; ++i) shiftLow();
    return std::move(out_);
}

RangeDecoder::RangeDecoder(std::span<const uint8_t> in) : in_(in) {
    // The first byte is the encoder's initial zero cache_; it shifts out of the 32-bit code_.
    for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | next();
}

int RangeDecoder::decodeSigned(BitModel* models) {
    State st = state();
    int value = 0;
    if (step(models[0], st)) {
        const bool negative = step(models[1], st) != 0;
        int n = 0;
        while (n < kMaxMagnitudeBits - 1 && step(models[2 + n], st)) ++n;
        BitModel* suffix = models + 2 + kMaxMagnitudeBits + n * kMaxMagnitudeBits;
        uint32_t mag = 1;
        for (int i = n - 1; i >= 0; --i) {
            const int ctx = n - 1 - i < kMaxMagnitudeBits - 1 ? n - 1 - i : kMaxMagnitudeBits - 1;
            mag = (mag << 1) | step(suffix[ctx], st);
        }
        value = negative ? -static_cast<int>(mag) : static_cast<int>(mag);
    }
    store(st);
    return value;
}

} // namespace mvx::fif
