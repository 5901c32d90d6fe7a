#include "comm/kit/dial_string.h"

#include <string_view>

#include "comm/kit/ascii.h"

namespace mvx {

namespace {

using ascii::isDigit;
using ascii::isLetter;
using ascii::upper;

bool validHost(const std::string& h) {
    if (h.empty() || h.size() > 253 || !(isLetter(h[0]) || isDigit(h[0]) || h[0] == ':'))
        return false;
    for (char c : h) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' ||
                  c == '-' || c == '_' || c == ':';
        if (!ok) return false;
    }
    return true;
}

// "host", "host:port", "[v6]:port" or "host port".
bool splitTarget(std::string s, DialTarget* out) {
    // Spaces only separate a port given as a second word.
    size_t sp = s.find(' ');
    if (sp != std::string::npos) {
        std::string host = s.substr(0, sp);
        std::string rest = s.substr(s.find_first_not_of(' ', sp));
        if (rest.find(' ') != std::string::npos || host.find(':') != std::string::npos)
            return false;
        s = host + ":" + rest;
    }
    std::string host, port = "23";
    if (!s.empty() && s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string::npos) return false;
        host = s.substr(1, close - 1);
        std::string tail = s.substr(close + 1);
        if (!tail.empty()) {
            if (tail[0] != ':') return false;
            port = tail.substr(1);
        }
    } else {
        size_t colon = s.find(':');
        if (colon != std::string::npos && s.find(':', colon + 1) != std::string::npos)
            return false; // a bare IPv6 address needs brackets
        host = s.substr(0, colon);
        if (colon != std::string::npos) port = s.substr(colon + 1);
    }
    if (!validHost(host) || port.empty() || port.size() > 5) return false;
    long n = 0;
    for (char c : port) {
        if (!isDigit(c)) return false;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return false;
    // A phone number is no host (digits alone would even resolve as an address).
    if (host.find_first_not_of("0123456789-(),") == std::string::npos) return false;
    out->host = host;
    out->port = port;
    return true;
}

// Collects the readings of s (at most kMaxReadings): punctuation of phone
// numbers in front is dropped; a dial modifier letter (T tone, P pulse,
// W wait) followed by a letter may instead begin a host name, so both
// readings are kept, the likelier first: "ATDTbbs.org" dials bbs.org
// first, "ATDtelnet.org" telnet.org.
constexpr size_t kMaxReadings = 4;
void dialReadings(const std::string& s, size_t i, std::vector<std::string>* out) {
    if (out->size() >= kMaxReadings) return;
    while (i < s.size() && std::string_view(" ,!@-()\";").find(s[i]) != std::string_view::npos) ++i;
    if (i >= s.size()) return;
    char m = upper(s[i]);
    if (m != 'T' && m != 'P' && m != 'W') {
        out->push_back(s.substr(i));
        return;
    }
    if (i + 1 >= s.size() || !isLetter(s[i + 1])) {
        dialReadings(s, i + 1, out); // plainly a modifier
        return;
    }
    bool modifierFirst = s[i] == m && s[i + 1] >= 'a' && s[i + 1] <= 'z';
    if (modifierFirst) dialReadings(s, i + 1, out);
    if (out->size() < kMaxReadings) out->push_back(s.substr(i));
    if (!modifierFirst) dialReadings(s, i + 1, out);
}

} // namespace

std::vector<DialTarget> dialTargets(const std::string& raw) {
    std::string s = raw;
    while (!s.empty() && (s.back() == ' ' || s.back() == ';')) s.pop_back();
    std::vector<std::string> readings;
    dialReadings(s, 0, &readings);
    std::vector<DialTarget> out;
    for (const auto& r : readings) {
        DialTarget t;
        if (!splitTarget(r, &t)) continue;
        bool seen = false;
        for (const auto& o : out) seen = seen || (o.host == t.host && o.port == t.port);
        if (!seen) out.push_back(t);
    }
    return out;
}

} // namespace mvx
