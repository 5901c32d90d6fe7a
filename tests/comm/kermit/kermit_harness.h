#pragma once
// What the Kermit tests run transfers in besides the folders, files and
// socket pairs of tests/support: a peer program on a pty (as it would run
// on a serial line), a relay that damages or slows the bytes between two
// ends, and files of known content.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "comm/kit/port.h"
#include "tests/support/files.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_dir.h"

namespace mvx::kermit::test {

using mvx::test::readFile;
using mvx::test::SocketPair;
using mvx::test::TempDir;
using mvx::test::writeFile;

// A program run with a pty slave as its controlling terminal, stdin and
// stdout: the line a remote Kermit talks on. master() is our end.
class PtyPeer {
public:
    PtyPeer(const std::vector<std::string>& argv, const std::string& dir);
    ~PtyPeer(); // kills the peer if it still runs
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;
    int master() const { return master_; }
    // Waits up to ms for the peer to end; its exit status, or -1 if it runs
    // on. Unless something else reads master(), what the peer still writes
    // is drained meanwhile, so it never blocks on a full pty.
    int wait(int ms, bool drain = true);

private:
    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
};

// Copies bytes between two descriptors in both directions until stopped,
// damaging those going either way at the given rates (per byte) and
// holding each direction to bytesPerSecond when that is non-zero.
struct RelayFaults {
    double flip = 0, drop = 0, dup = 0;
    long bytesPerSecond = 0;
    uint32_t seed = 1;
    bool silent = false;   // carries nothing at all
    bool sevenBit = false; // clears the eighth bit of every byte
    std::string trace;     // when set: what went each way lands in trace.0 and trace.1
};

class Relay {
public:
    Relay(int a, int b, RelayFaults faults);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    long damaged() const { return damaged_; }
    // When the first byte went through (either way); for timing a sender
    // that waits a while before it starts.
    std::chrono::steady_clock::time_point firstByte() const { return first_.load(); }

private:
    void run();
    int a_, b_;
    RelayFaults f_;
    std::atomic<bool> stop_{false};
    std::atomic<long> damaged_{0};
    std::atomic<std::chrono::steady_clock::time_point> first_{};
    std::thread thread_;
};

// Our port on one end of a socket pair, the relay from its other end to a
// peer's descriptor (a pty master).
class RelayedLine {
public:
    RelayedLine(int peerFd, RelayFaults faults);
    PORT* port() const { return port_.get(); }
    const Relay& relay() const { return relay_; }

private:
    SocketPair pair_;
    Relay relay_;
    PortPtr port_;
};

std::string randomBytes(size_t n, uint32_t seed);
std::string textBytes(size_t n, uint32_t seed); // lines of words ended by LF
bool exists(const std::string& path);
// Names in dir other than those starting with a dot.
std::vector<std::string> listDir(const std::string& dir);
std::vector<std::string> hiddenFiles(const std::string& dir);

} // namespace mvx::kermit::test
