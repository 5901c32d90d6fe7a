#include "comm/kit/port_names.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>

namespace mvx {

namespace {

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Each malformed line is told once per run, however often ports are opened.
void reportOnce(const std::string& file, int lineNo, const std::string& line) {
    static std::mutex m;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> g(m);
    std::string key = file + ":" + std::to_string(lineNo) + ":" + line;
    if (!told.insert(key).second) return;
    std::fprintf(
        stderr, "%s:%d: ignored malformed line \"%s\" (expected COMn=device|modem|tcp:host:port)\n",
        file.c_str(), lineNo, line.c_str());
}

} // namespace

int comPortIndex(const std::string& name) {
    auto is = [&](size_t i, char c) { return name[i] == c || name[i] == c - 'A' + 'a'; };
    if (name.size() != 4 || !is(0, 'C') || !is(1, 'O') || !is(2, 'M')) return -1;
    return name[3] >= '1' && name[3] <= '4' ? name[3] - '1' : -1;
}

bool parseTcpSpec(const std::string& spec, std::string* host, std::string* port) {
    if (spec.rfind("tcp:", 0) != 0) return false;
    std::string rest = spec.substr(4);
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string h = rest.substr(0, colon);
    std::string p = rest.substr(colon + 1);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h.empty() || p.empty() || p.size() > 5) return false;
    for (char c : h)
        if (c <= ' ' || c == '/' || c == 0x7f) return false;
    long n = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return false;
    if (host) *host = h;
    if (port) *port = p;
    return true;
}

bool validLineSpec(const std::string& text) {
    if (text == "modem") return true;
    if (text.rfind("tcp:", 0) == 0) return parseTcpSpec(text, nullptr, nullptr);
    return text.size() > 1 && text[0] == '/';
}

std::string portLineSpec(int index, const std::string& portsFile) {
    std::string spec = "/dev/ttyS" + std::to_string(index);
    std::ifstream in(portsFile);
    if (!in) return spec;
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? line : trim(line.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
        int keyIndex = comPortIndex(key);
        if (eq == std::string::npos || keyIndex < 0 || !validLineSpec(value)) {
            reportOnce(portsFile, lineNo, line);
            continue;
        }
        if (keyIndex == index) spec = value;
    }
    return spec;
}

} // namespace mvx
