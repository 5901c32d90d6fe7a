#include "shell/core/zmodem_tail.h"

namespace mvx {

namespace {

constexpr uint8_t ZPAD = '*';
constexpr uint8_t ZDLE = 0x18; // also CAN, of which the cancel sequence is made
constexpr uint8_t ZHEX = 'B';
constexpr uint8_t XON = 0x11;
constexpr uint8_t BS = 0x08;
// A hex header: ZPAD ZPAD ZDLE 'B', the type and four bytes in 14 hex
// digits, then CR, LF (either may carry the eighth bit) and, after most
// types, XON.
constexpr size_t kHexDigits = 14;

bool isHexDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

} // namespace

void ZmodemTail::begin(int64_t nowMs) {
    running_ = true;
    began_ = lastByte_ = nowMs;
    leadingOs_ = 2;
    state_ = State::Text;
    held_.clear();
    afterCancel_ = false;
}

bool ZmodemTail::running(int64_t nowMs, std::vector<uint8_t>& out) {
    if (!running_) return false;
    if (nowMs - lastByte_ < kQuietMs && nowMs - began_ < kLongestMs) return true;
    running_ = false;
    out.insert(out.end(), held_.begin(), held_.end());
    held_.clear();
    return false;
}

void ZmodemTail::take(const uint8_t* bytes, size_t count, int64_t nowMs,
                      std::vector<uint8_t>& out) {
    if (count > 0) lastByte_ = nowMs;
    for (size_t i = 0; i < count; ++i) feed(bytes[i], out);
}

bool ZmodemTail::continuesHeader(uint8_t c) const {
    const size_t n = held_.size();
    // "*" then an optional second "*", ZDLE, 'B', then the digits.
    const size_t pads = n >= 2 && held_[1] == ZPAD ? 2 : 1;
    if (n == 1) return c == ZPAD || c == ZDLE;
    if (n < pads + 1) return c == ZDLE;
    if (n == pads + 1) return c == ZHEX;
    return isHexDigit(c);
}

void ZmodemTail::feed(uint8_t c, std::vector<uint8_t>& out) {
    switch (state_) {
    case State::Header:
        if (continuesHeader(c)) {
            held_.push_back(static_cast<char>(c));
            const size_t pads = held_[1] == ZPAD ? 2 : 1;
            if (held_.size() == pads + 2 + kHexDigits) {
                held_.clear();
                state_ = State::Trailer;
                trailer_ = 0;
            }
            return;
        }
        // Not a header after all: what was held shows, and this byte is
        // looked at afresh.
        out.insert(out.end(), held_.begin(), held_.end());
        held_.clear();
        leadingOs_ = 0;
        state_ = State::Text;
        break;
    case State::Trailer:
        // CR, LF, XON, each at most once and in that order.
        if (trailer_ < 1 && (c & 0x7F) == '\r') {
            trailer_ = 1;
            return;
        }
        if (trailer_ < 2 && (c & 0x7F) == '\n') {
            trailer_ = 2;
            return;
        }
        state_ = State::Text;
        if (c == XON) return;
        break;
    case State::Text: break;
    }
    if (c == ZPAD) {
        held_.push_back(static_cast<char>(c));
        state_ = State::Header;
        return;
    }
    // The cancel sequence: CANs, and the backspaces that rub them out.
    if (c == ZDLE || (afterCancel_ && c == BS)) {
        afterCancel_ = true;
        return;
    }
    afterCancel_ = false;
    // The "OO" that ends a session comes before any text (after a header
    // the sender repeated, maybe).
    if (c == 'O' && leadingOs_ > 0) {
        --leadingOs_;
        return;
    }
    leadingOs_ = 0;
    out.push_back(c);
}

} // namespace mvx
