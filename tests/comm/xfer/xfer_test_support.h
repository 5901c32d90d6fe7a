#pragma once
// Helpers of the transfer tests: test files, ports on sockets and a pair
// of engines run against each other. Folders, files, socket pairs, outside
// peers and the relay that damages the link come from tests/support.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comm/kit/port.h"
#include "tests/support/files.h"
#include "tests/support/peer_process.h"
#include "tests/support/relay.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_dir.h"

namespace mvx::test {

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed);
std::vector<uint8_t> textBytes(size_t size);
bool fileExists(const std::string& path);

// A port over one socket (not owned).
PortPtr portOn(int fd);

// Runs two engines on ports over the two ends of a socket pair, each on
// its own thread, and gives their results.
struct PairResult {
    int sender = 0;
    int receiver = 0;
};
PairResult runPair(const std::function<int(PORT*)>& sender,
                   const std::function<int(PORT*)>& receiver);

} // namespace mvx::test
