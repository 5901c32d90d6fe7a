#pragma once
// What the Kermit tests run transfers in besides the folders, files and
// socket pairs of tests/support: a peer program on a pty (as it would run
// on a serial line), a relay that damages or slows the bytes between two
// ends, and files of known content.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "comm/kit/port.h"
#include "tests/comm/kit/pty_pair.h"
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
//
// Over a socket instead (as a relay program hands a line to what it runs),
// the program has no terminal: a pty loses what its slave wrote last when
// the program flushes its line on the way out, as the lrzsz programs do.
class PtyPeer {
public:
    enum class Over { Pty, Socket };
    // log: where the program's standard error goes (none when empty).
    PtyPeer(const std::vector<std::string>& argv, const std::string& dir,
            const std::string& log = {}, Over over = Over::Pty);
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
    std::unique_ptr<mvx::test::PtyPair> pty_;
    int master_ = -1; // the pty's master, or our end of the socket pair
    int status_ = -1;
};

// Copies bytes between two descriptors in both directions until stopped,
// damaging those going either way at the given rates (per byte), holding
// each direction to bytesPerSecond when that is non-zero and delaying every
// byte by latencyMs on its way (a long round trip).
struct RelayFaults {
    double flip = 0, drop = 0, dup = 0;
    double burst = 0; // per byte: a burst of 10 to 50 random bytes goes in after it
    long bytesPerSecond = 0;
    int latencyMs = 0; // one way
    uint32_t seed = 1;
    bool silent = false;   // carries nothing at all
    long silentAfter = 0;  // carries nothing more once this many bytes passed either way (0 never)
    bool sevenBit = false; // clears the eighth bit of every byte
    std::string trace;     // when set: what went each way lands in trace.0 and trace.1
};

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

private:
    void run();
    int a_, b_;
    RelayFaults f_;
    std::atomic<bool> stop_{false};
    std::atomic<long> damaged_{0};
    std::atomic<std::chrono::steady_clock::time_point> first_{};
    std::atomic<std::chrono::steady_clock::time_point> silenced_{};
    std::atomic<std::chrono::steady_clock::duration> longestQuiet_{};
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
    mvx::test::PtyPair pty_;
    std::unique_ptr<Relay> relay_;
};

// One end of a transfer between two programs: what runs, where, and on
// what kind of line (see PtyPeer).
struct Program {
    std::vector<std::string> argv;
    std::string dir;
    PtyPeer::Over over = PtyPeer::Over::Pty;
};

// The two programs on line ends of their own, joined by a relay with the
// given faults: the seconds from the first byte on the line to the end of
// both, or a negative value when either failed (exit status not 0, or
// still running after timeoutMs).
double runPrograms(const Program& sender, const Program& receiver, const RelayFaults& faults,
                   int timeoutMs = 600000);

// For the benchmarks: one file from one program to another, each in a
// folder of its own under root, the file (named file) in the sender's.
struct Pairing {
    std::string what;
    std::vector<std::string> sender, receiver; // the receiver's argv without the file
    PtyPeer::Over senderOver = PtyPeer::Over::Pty, receiverOver = PtyPeer::Over::Pty;
    std::string baseline; // the pairing this one is compared with ("" none)
    double seconds = -1;  // after a run: as runPrograms, and -1 when the file differs
};

// Runs every pairing over a relay with the given faults, all at once when
// together (each in its own relay: a long line's pace is not the
// machine's), else one after the other; each gets the file at path. The
// best of runs runs counts.
void runPairings(std::vector<Pairing>& pairings, const std::string& path, const std::string& root,
                 const RelayFaults& faults, bool together, int runs = 1);
// One line a pairing: seconds, bytes/s divided by perSecond (the line's
// rate: an efficiency) or MB/s when 0, and the ratio to the baseline.
void printPairings(const std::vector<Pairing>& pairings, size_t bytes, double perSecond);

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
