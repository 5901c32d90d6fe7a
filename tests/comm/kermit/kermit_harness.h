#pragma once
// What the Kermit tests run transfers in besides what tests/support has
// (folders, files, socket pairs, peer programs, the relay): our port
// relayed to a peer, two programs joined by a relay, the benchmarks'
// pairings, and files of known content.

#include <cstdint>
#include <string>
#include <vector>

#include "comm/kit/port.h"
#include "tests/support/files.h"
#include "tests/support/peer_process.h"
#include "tests/support/relay.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_dir.h"

namespace mvx::kermit::test {

using mvx::test::PtyPeer;
using mvx::test::readFile;
using mvx::test::Relay;
using mvx::test::RelayFaults;
using mvx::test::SocketPair;
using mvx::test::TempDir;
using mvx::test::TtyLine;
using mvx::test::writeFile;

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
