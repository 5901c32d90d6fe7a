#pragma once
// A relay between two ends of a line that damages, slows, delays or
// silences the bytes on their way, for the transfer tests and benchmarks;
// and a pty standing for the line of a serial device, joined to a peer by
// such a relay.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_pair.h"

namespace mvx::test {

// What the relay does to the bytes. Rates are per byte.
struct RelayFaults {
    double flip = 0;  // a bit of the byte flipped
    double drop = 0;  // the byte lost
    double dup = 0;   // the byte twice
    double burst = 0; // a burst of 10 to 50 random bytes after it
    // A burst of garbageLength random bytes before the garbageAt-th byte
    // (counted as silentAfter counts them; 0 none).
    size_t garbageAt = 0;
    size_t garbageLength = 0;
    long bytesPerSecond = 0; // the line's pace each way (0: as fast as the ends go)
    int latencyMs = 0;       // the delay of every byte, one way (a long round trip)
    uint32_t seed = 1;
    bool silent = false; // carries nothing at all
    // Carries nothing more, either way, once this many bytes passed the
    // damaged way (0 never).
    long silentAfter = 0;
    // Which way the damage goes (flip, drop, dup, burst, garbage) and which
    // bytes silentAfter and garbageAt count: a to b, b to a, or both.
    enum class Way { Both, AToB, BToA };
    Way damaged = Way::Both;
    bool sevenBit = false; // clears the eighth bit of every byte, both ways
    // The end of a stream read on one side shuts the other side for
    // writing once what was held for it has gone, as a socket's hang-up
    // reaches its peer. Otherwise an end is silence (a serial line).
    bool passEnd = false;
    std::string trace{}; // when set: what went each way lands in trace.0 and trace.1
};

// A stretch of the wire, up to 10 ms of bytes passed on one way: when it
// began (steady clock, seconds), which way (true: a to b), how many bytes
// and the first of them, for a trace.
struct WireStep {
    double at = 0;
    bool forward = false;
    size_t bytes = 0;
    std::string head;
};

// Copies bytes between two descriptors in both directions on a thread of
// its own until stopped, doing to them what the faults say.
class Relay {
public:
    Relay(int a, int b, RelayFaults faults);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    // Ends the copying (the destructor does it too).
    void stop();
    long damaged() const { return damaged_; }
    // When the first byte went through (either way); for timing a sender
    // that waits a while before it starts.
    std::chrono::steady_clock::time_point firstByte() const { return first_.load(); }
    // When the line fell silent (silentAfter), or the zero time point.
    std::chrono::steady_clock::time_point silencedAt() const { return silenced_.load(); }
    // The longest time between two bytes passed on (either way) so far: how
    // long both sides were waiting at once.
    std::chrono::steady_clock::duration longestQuiet() const { return longestQuiet_.load(); }
    // What passed, in order; read after stop().
    const std::vector<WireStep>& wire() const { return wire_; }

private:
    void run();
    void record(bool forward, const char* bytes, size_t n,
                std::chrono::steady_clock::time_point at);
    int a_, b_;
    RelayFaults f_;
    std::atomic<bool> stop_{false};
    std::atomic<long> damaged_{0};
    std::atomic<std::chrono::steady_clock::time_point> first_{};
    std::atomic<std::chrono::steady_clock::time_point> silenced_{};
    std::atomic<std::chrono::steady_clock::duration> longestQuiet_{};
    std::vector<WireStep> wire_;
    std::thread thread_;
};

// A second pty stands for the line of a user's serial device: our side
// opens path() (the slave) as a device, and the relay carries the bytes
// between its master and a peer's descriptor (the peer's pty master), as a
// null-modem cable between two serial ports would.
class TtyLine {
public:
    TtyLine(int peerFd, RelayFaults faults);
    ~TtyLine();
    TtyLine(const TtyLine&) = delete;
    TtyLine& operator=(const TtyLine&) = delete;
    const std::string& path() const { return pty_.slaveName; }
    const Relay& relay() const { return *relay_; }
    // The cable is pulled: the relay stops and the device hangs up.
    void hangUp();

private:
    // Its slave stays open here, so the device never hangs up while nobody
    // else has it open.
    PtyPair pty_;
    std::unique_ptr<Relay> relay_;
};

} // namespace mvx::test
