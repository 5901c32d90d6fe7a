#pragma once
// Helpers of the transfer tests: test files, outside peers as child
// processes and a relay that damages the link on purpose. Folders, files
// and socket pairs come from tests/support.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comm/kit/port.h"
#include "tests/support/files.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_dir.h"

namespace mvx::test {

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed);
std::vector<uint8_t> textBytes(size_t size);
bool fileExists(const std::string& path);

// A port over one socket (not owned).
PortPtr portOn(int fd);

// An outside program with its stdin and stdout on fd, stderr to a log file,
// working in dir.
class Child {
public:
    Child(const std::vector<std::string>& argv, int fd, const std::string& dir);
    ~Child();
    // Exit status, or -1 when it had to be killed after timeoutMs.
    int wait(int timeoutMs);
    bool started() const { return pid_ > 0; }

private:
    int pid_ = -1;
    int status_ = -1;
    bool done_ = false;
};

// Whether an outside program is installed.
bool haveProgram(const std::string& name);

// Moves bytes between two descriptors in both directions, damaging one
// of them (a -> b, or b -> a with towardA) as configured.
struct Damage {
    double flipRate = 0;  // per byte
    double dropRate = 0;  // per byte
    double dupRate = 0;   // per byte
    size_t garbageAt = 0; // forward byte count where a burst of noise goes in (0 none)
    size_t garbageLength = 0;
    size_t silentAfter = 0;  // forward bytes after which the relay stops passing anything (0 never)
    long bytesPerSecond = 0; // throttle both directions (0 unthrottled)
    uint32_t seed = 1;
    bool towardA = false;
};

// One step of bytes the relay passed on: when (steady clock, seconds), which
// way (true = from a to b) and how many.
struct WireStep {
    double at = 0;
    bool forward = false;
    size_t bytes = 0;
    std::string head; // the first bytes of the step, for a trace
};

class Relay {
public:
    Relay(int a, int b, Damage damage);
    ~Relay();
    void stop();
    // What passed, in order; read after stop().
    const std::vector<WireStep>& wire() const { return wire_; }

private:
    void run();
    int a_, b_;
    Damage d_;
    std::vector<WireStep> wire_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs two engines on ports over the two ends of a socket pair, each on
// its own thread, and gives their results.
struct PairResult {
    int sender = 0;
    int receiver = 0;
};
PairResult runPair(const std::function<int(PORT*)>& sender,
                   const std::function<int(PORT*)>& receiver);

} // namespace mvx::test
