#pragma once
// What a ZMODEM sender may still send once our receive has ended: its "OO"
// after the closing ZFIN, hex headers it repeats (ZFIN, ZRQINIT, ZEOF) when
// an answer of ours crossed them, and its own cancel sequence. The main
// loop passes the bytes of this tail through here instead of the start
// detector: they never start another download, and those leftovers are
// dropped, so the terminal shows only the remote's text after a transfer.
//
// The tail lasts until the line has been quiet for kQuietMs, and no longer
// than kLongestMs after the transfer: a new transfer the remote starts after
// that is found again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mvx {

class ZmodemTail {
public:
    static constexpr int64_t kQuietMs = 1000;
    static constexpr int64_t kLongestMs = 10000;

    // A ZMODEM receive ended at nowMs (monotonic milliseconds).
    void begin(int64_t nowMs);
    // Whether bytes arriving at nowMs still belong to the tail. Once it has
    // ended, what it held back (the start of a header that never finished)
    // is handed to out.
    bool running(int64_t nowMs, std::vector<uint8_t>& out);
    // Bytes of the tail that arrived at nowMs; what the terminal is to show
    // is appended to out. A header's bytes are held back until it is whole
    // (dropped) or broken (shown).
    void take(const uint8_t* bytes, size_t count, int64_t nowMs, std::vector<uint8_t>& out);

private:
    enum class State { Text, Header, Trailer };
    void feed(uint8_t c, std::vector<uint8_t>& out);
    // Whether c goes on the header held so far.
    bool continuesHeader(uint8_t c) const;

    bool running_ = false;
    int64_t began_ = 0;
    int64_t lastByte_ = 0;
    int leadingOs_ = 0; // "O"s still taken as the sender's "OO"
    State state_ = State::Text;
    std::string held_; // the header so far
    int trailer_ = 0;  // how much of a header's line end has come
    bool afterCancel_ = false;
};

} // namespace mvx
