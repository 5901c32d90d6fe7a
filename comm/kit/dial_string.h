#pragma once
// What the virtual modem's ATD dials: the rest of the command line read as
// a host and a port, the way users type them after years of phone numbers.

#include <string>
#include <vector>

namespace mvx {

// A place to dial: host name or address, and port.
struct DialTarget {
    std::string host;
    std::string port;
    bool operator==(const DialTarget&) const = default;
};

// What a dial string (the rest of an ATD line) may name, likeliest first:
// "host", "host:port", "[v6]:port" or "host port" (port 23 when none),
// after the tone, pulse and wait letters and the punctuation of phone
// numbers in front. Empty when it names no host (a phone number).
std::vector<DialTarget> dialTargets(const std::string& dialString);

} // namespace mvx
