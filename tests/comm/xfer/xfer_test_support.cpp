/*
 * Makes repeatable test data and runs a sending engine against a receiving one over a socket pair.
 * Each engine is wrapped so that it works on a port made around its own descriptor, and its int
 * result ends up in the PairResult.
 */
#include "xfer_test_support.h"

#include <filesystem>
#include <random>

#include "comm/kit/port_open.h"

namespace mvx::test {

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(size);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    // XMODEM drops trailing padding bytes; keep the last byte clear of it.
    if (!v.empty() && v.back() == 0x1a) v.back() = 0x1b;
    return v;
}

std::vector<uint8_t> textBytes(size_t size) {
    static const char kLine[] = "The quick brown fox jumps over the lazy dog, 0123456789.\r\n";
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(kLine[i % (sizeof kLine - 1)]);
    return v;
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

PortPtr portOn(int fd) {
    return openStreamPort(fd, fd, false);
}

PairResult runPair(const std::function<int(PORT*)>& sender,
                   const std::function<int(PORT*)>& receiver) {
    // The inner lambda keeps the engine by reference, which holds because sender and receiver
    // outlive the runOnSocketPair call. Draining before the port goes gives the last bytes written
    // time to leave.
    const auto onPort = [](const std::function<int(PORT*)>& engine) {
        return [&engine](int fd) {
            auto port = portOn(fd);
            int v = engine(port.get());
            port->drain(1000);
            return v;
        };
    };
    const auto [sent, received] = runOnSocketPair(onPort(sender), onPort(receiver));
    return {sent, received};
}

} // namespace mvx::test
