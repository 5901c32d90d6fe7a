#include "comm/kit/virtual_modem.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <libtelnet.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

#include "comm/kit/line_parameters.h"

namespace mvx {

namespace {

constexpr uint8_t kIac = 255;
constexpr size_t kReadChunk = 64 * 1024;

// S registers the modem honours, with their factory values.
enum : int {
    kRegEscape = 2,      // escape character, '+'
    kRegCr = 3,          // end of a command line
    kRegLf = 4,          // line feed of result lines
    kRegBackspace = 5,   // edits the command line
    kRegWaitCarrier = 7, // seconds a dial may take
    kRegGuard = 12,      // guard time around the escape, in 1/50 s
};

const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},  {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO}, // the server echoes
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT}, {-1, 0, 0},
};

// The terminal type we give a server that asks: the terminal is an ANSI one.
constexpr const char* kTerminalType = "ANSI";

void onTelnetEvent(telnet_t*, telnet_event_t* ev, void* user) {
    static_cast<VirtualModem*>(user)->telnetEvent(ev);
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Drops the bytes already taken from the front of a queue that is being
// refilled while never quite empty, so it does not grow with the traffic.
void compactQueue(std::vector<uint8_t>& q, size_t& head) {
    if (head == 0) return;
    if (head == q.size()) {
        q.clear();
        head = 0;
    } else if (head >= kReadChunk) {
        q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
}

bool isLetter(char c) {
    return upper(c) >= 'A' && upper(c) <= 'Z';
}

// A number after a command letter; none counts as 0.
int number(const std::string& s, size_t* i) {
    int n = 0;
    bool any = false;
    while (*i < s.size() && isDigit(s[*i]) && n < 1000) {
        n = n * 10 + (s[*i] - '0');
        ++*i;
        any = true;
    }
    return any ? n : 0;
}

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

namespace {

// The socket addresses of the first reading that resolves (flags as for
// getaddrinfo: AI_NUMERICHOST takes addresses only, without a lookup).
std::vector<std::vector<uint8_t>> resolveTargets(const std::vector<DialTarget>& targets,
                                                 int flags) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& t : targets) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = flags;
        addrinfo* list = nullptr;
        if (getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &list) != 0) continue;
        for (addrinfo* a = list; a; a = a->ai_next) {
            auto* p = reinterpret_cast<const uint8_t*>(a->ai_addr);
            out.emplace_back(p, p + a->ai_addrlen);
        }
        freeaddrinfo(list);
        if (!out.empty()) break;
    }
    return out;
}

} // namespace

struct VirtualModem::NameLookup {
    std::mutex m;
    bool done = false;
    std::vector<std::vector<uint8_t>> addresses;
    int wake = -1; // eventfd, written when done
    ~NameLookup() {
        if (wake >= 0) ::close(wake);
    }
};

VirtualModem::VirtualModem(int32_t baud, ModemClock clock) : baud_(baud), clock_(std::move(clock)) {
    resetSettings();
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    event_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epoll_ < 0 || event_ < 0 || timer_ < 0) {
        status = kCommNoMemory;
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = event_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, event_, &ev);
    ev.data.fd = timer_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &ev);
    status = static_cast<int16_t>(checkLineParameters(baud, 'N', 8, 1));
}

VirtualModem::~VirtualModem() {
    close();
    if (epoll_ >= 0) ::close(epoll_);
    if (event_ >= 0) ::close(event_);
    if (timer_ >= 0) ::close(timer_);
}

int64_t VirtualModem::now() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Guard times are kept with a tenth of slack: a sender driven by a one-second
// timer may tick a little early and still means a full second.
int VirtualModem::guardMs() const {
    return s_[kRegGuard] * 20 * 9 / 10;
}

void VirtualModem::resetSettings() {
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
    xLevel_ = 4;
    s_.fill(0);
    s_[kRegEscape] = '+';
    s_[kRegCr] = '\r';
    s_[kRegLf] = '\n';
    s_[kRegBackspace] = 8;
    s_[6] = 2;
    s_[kRegWaitCarrier] = 30;
    s_[8] = 2;
    s_[9] = 6;
    s_[10] = 14;
    s_[11] = 95;
    s_[kRegGuard] = 50;
    currentRegister_ = 0;
}

// --- the host's side ------------------------------------------------------

// Bytes already waiting are handed out without a system call; the modem
// is moved on when they run out (and by every write and pump()).
int VirtualModem::readChar() {
    if (hostHead_ == host_.size()) service();
    if (hostHead_ == host_.size()) return kCommNoData;
    int c = host_[hostHead_++];
    if (hostHead_ == host_.size()) {
        host_.clear();
        hostHead_ = 0;
        updateSignals();
    }
    return c;
}

int VirtualModem::peekChar() {
    if (hostHead_ == host_.size()) service();
    if (hostHead_ == host_.size()) return kCommNoData;
    return host_[hostHead_];
}

long VirtualModem::readBuffer(uint8_t* buf, size_t count) {
    if (hostHead_ == host_.size()) service();
    size_t n = std::min(count, host_.size() - hostHead_);
    if (n) std::memcpy(buf, host_.data() + hostHead_, n);
    hostHead_ += n;
    if (hostHead_ == host_.size()) host_.clear(), hostHead_ = 0;
    if (n) service(); // room again: take in more from the connection
    updateSignals();
    return static_cast<long>(n);
}

int VirtualModem::writeChar(uint8_t c) {
    return writeBuffer(&c, 1);
}

int VirtualModem::writeBuffer(const uint8_t* buf, size_t count, size_t* written) {
    if (written) *written = 0;
    if (closed_ || status < 0) return kCommGeneralError;
    service();
    size_t i = 0;
    while (i < count) {
        if (mode_ == Mode::OnLine) {
            if (netOut_.size() - netOutHead_ >= kQueueCapacity) break;
            size_t room = kQueueCapacity - (netOut_.size() - netOutHead_);
            size_t n = std::min(room, count - i);
            fromHostOnLine(buf + i, n);
            i += n;
            flushNet();
        } else {
            commandByte(buf[i++]);
        }
    }
    if (written) *written = i;
    updateSignals();
    return i == count ? 0 : kCommQueueFull;
}

void VirtualModem::commandByte(uint8_t c) {
    if (mode_ == Mode::Dialing) {
        // Any key ends a call being set up, as on a real modem; the LF that
        // may follow the dial line's CR is no key.
        if (c == s_[kRegLf]) return;
        dialFailed(kNoCarrier);
        return;
    }
    if (echo_) toHost(&c, 1);
    if (c == s_[kRegCr]) {
        std::string line;
        line.swap(line_);
        executeLine(line);
        return;
    }
    if (c == s_[kRegLf]) return;
    if (c == s_[kRegBackspace]) {
        if (!line_.empty()) line_.pop_back();
        return;
    }
    if (line_.size() < kCommandMax * 2) line_ += static_cast<char>(c);
    // "A/" repeats the last command line at once.
    size_t n = line_.size();
    if (n >= 2 && upper(line_[n - 2]) == 'A' && line_[n - 1] == '/') {
        line_.clear();
        if (echo_) toHost(std::string(1, static_cast<char>(s_[kRegCr])));
        executeLine(lastLine_);
    }
}

void VirtualModem::executeLine(const std::string& raw) {
    // Whatever comes before "AT" is noise (a "+++" sent in command mode).
    size_t at = std::string::npos;
    for (size_t i = 0; i + 1 < raw.size(); ++i)
        if (upper(raw[i]) == 'A' && upper(raw[i + 1]) == 'T') {
            at = i;
            break;
        }
    if (at == std::string::npos) return;
    std::string line = raw.substr(at);
    if (line.size() > kCommandMax) {
        result(kError);
        return;
    }
    lastLine_ = line;
    const std::string cmd = line.substr(2);
    size_t i = 0;
    while (i < cmd.size()) {
        char c = upper(cmd[i++]);
        switch (c) {
        case ' ': break;
        case 'D': startDial(cmd.substr(i)); return; // the rest of the line is the number
        case 'A': result(kNoCarrier); return;       // nobody calls a virtual line
        case 'E':
        case 'V':
        case 'Q': {
            int n = number(cmd, &i);
            if (n > 1) return result(kError);
            if (c == 'E') echo_ = n == 1;
            if (c == 'V') verbose_ = n == 1;
            if (c == 'Q') quiet_ = n == 1;
            break;
        }
        case 'X': {
            int n = number(cmd, &i);
            if (n > 4) return result(kError);
            xLevel_ = n;
            break;
        }
        case 'H': {
            int n = number(cmd, &i);
            if (n > 1) return result(kError);
            if (n == 0) hangUp();
            break;
        }
        case 'O': {
            number(cmd, &i);
            if (sock_ < 0) return result(kNoCarrier);
            mode_ = Mode::OnLine;
            lastHostByte_ = now();
            plusCount_ = 0;
            announceConnect();
            return;
        }
        case 'Z': {
            number(cmd, &i);
            hangUp();
            resetSettings();
            result(kOk);
            return; // the rest of the line goes with the reset
        }
        case 'I': {
            // I1 tells the settings; every other number names the modem.
            int n = number(cmd, &i);
            if (n == 1) {
                char text[96];
                std::snprintf(text, sizeof text, "speed %d, E%d V%d Q%d X%d, S7=%d S12=%d",
                              static_cast<int>(baud_), echo_, verbose_, quiet_, xLevel_,
                              s_[kRegWaitCarrier], s_[kRegGuard]);
                info(text);
            } else {
                info("morvalix virtual modem: ATD host:port dials over TCP and telnet");
            }
            break;
        }
        case 'S': {
            int r = number(cmd, &i);
            if (r > 255) return result(kError);
            currentRegister_ = r;
            if (i < cmd.size() && cmd[i] == '=') {
                ++i;
                int v = number(cmd, &i);
                if (v > 255) return result(kError);
                s_[static_cast<size_t>(r)] = static_cast<uint8_t>(v);
            } else if (i < cmd.size() && cmd[i] == '?') {
                ++i;
                char text[8];
                std::snprintf(text, sizeof text, "%03d", s_[static_cast<size_t>(r)]);
                info(text);
            }
            break;
        }
        case '?': {
            char text[8];
            std::snprintf(text, sizeof text, "%03d", s_[static_cast<size_t>(currentRegister_)]);
            info(text);
            break;
        }
        case '&': {
            if (i >= cmd.size()) return result(kError);
            char f = upper(cmd[i++]);
            number(cmd, &i);
            if (f == 'F') resetSettings();
            // &C, &D, &K, &W and the like have nothing to switch here.
            if (f < 'A' || f > 'Z') return result(kError);
            break;
        }
        case 'B':
        case 'C':
        case 'L':
        case 'M':
        case 'N':
        case 'P':
        case 'T':
        case 'W':
        case 'Y': number(cmd, &i); break; // speaker, tone/pulse and the like: nothing to do
        default: return result(kError);
        }
    }
    result(kOk);
}

void VirtualModem::announceConnect() {
    if (quiet_) return;
    int code = kConnect;
    std::string text = connectText(&code);
    const std::string cr(1, static_cast<char>(s_[kRegCr]));
    const std::string lf(1, static_cast<char>(s_[kRegLf]));
    toHost(verbose_ ? cr + lf + text + cr + lf : std::to_string(code) + cr);
}

std::string VirtualModem::connectText(int* code) const {
    if (xLevel_ == 0) {
        *code = kConnect;
        return "CONNECT";
    }
    struct Rate {
        int32_t baud;
        int code;
    } static const rates[] = {{1200, 5},   {2400, 10},  {4800, 11},  {9600, 12},
                              {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19}};
    *code = kConnect;
    for (const auto& r : rates)
        if (r.baud == baud_) *code = r.code;
    return "CONNECT " + std::to_string(baud_);
}

void VirtualModem::result(Result r) {
    if (quiet_) return;
    if (xLevel_ < 3 && (r == kBusy || r == kNoAnswer)) r = kNoCarrier;
    if (xLevel_ < 2 && r == kNoDialtone) r = kNoCarrier;
    static const char* const words[] = {"OK", "CONNECT",     "RING", "NO CARRIER", "ERROR",
                                        "",   "NO DIALTONE", "BUSY", "NO ANSWER"};
    const std::string cr(1, static_cast<char>(s_[kRegCr]));
    const std::string lf(1, static_cast<char>(s_[kRegLf]));
    if (verbose_)
        toHost(cr + lf + words[r] + cr + lf);
    else
        toHost(std::to_string(static_cast<int>(r)) + cr);
}

void VirtualModem::info(const std::string& text) {
    const std::string crlf = std::string(1, static_cast<char>(s_[kRegCr])) +
                             std::string(1, static_cast<char>(s_[kRegLf]));
    toHost(verbose_ ? crlf + text + crlf : text + crlf);
}

// --- dialing ---------------------------------------------------------------

void VirtualModem::startDial(const std::string& dialString) {
    if (sock_ >= 0) hangUp(); // a new call ends the one kept in command mode
    std::vector<DialTarget> targets = dialTargets(dialString);
    if (targets.empty()) return result(kError);
    refusedSeen_ = false;
    mode_ = Mode::Dialing;
    dialDeadline_ = now() + static_cast<int64_t>(s_[kRegWaitCarrier]) * 1000;
    armTimer(static_cast<int64_t>(s_[kRegWaitCarrier]) * 1000);
    addresses_ = resolveTargets(targets, AI_NUMERICHOST);
    if (!addresses_.empty()) return tryNextAddress();
    // A name may take the resolver seconds: it is looked up on a thread of
    // its own so the program's loop runs on, and the dial time-out and a
    // key still end the call meanwhile.
    lookup_ = std::make_shared<NameLookup>();
    lookup_->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (lookup_->wake < 0) {
        lookup_.reset();
        return dialFailed(kNoCarrier);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = lookup_->wake;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, lookup_->wake, &ev);
    std::thread([lookup = lookup_, targets] {
        auto found = resolveTargets(targets, 0);
        std::lock_guard<std::mutex> g(lookup->m);
        lookup->addresses = std::move(found);
        lookup->done = true;
        uint64_t one = 1;
        if (::write(lookup->wake, &one, sizeof one) < 0) {
        }
    }).detach();
}

void VirtualModem::endLookup() {
    if (!lookup_) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, lookup_->wake, nullptr);
    lookup_.reset(); // a lookup still running finishes on its own
}

void VirtualModem::tryNextAddress() {
    while (!addresses_.empty()) {
        std::vector<uint8_t> addr = std::move(addresses_.front());
        addresses_.erase(addresses_.begin());
        auto* sa = reinterpret_cast<const sockaddr*>(addr.data());
        int s = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) continue;
        if (::connect(s, sa, static_cast<socklen_t>(addr.size())) == 0 || errno == EINPROGRESS) {
            sock_ = s;
            return;
        }
        if (errno == ECONNREFUSED) refusedSeen_ = true;
        ::close(s);
    }
    dialFailed(refusedSeen_ ? kBusy : kNoCarrier);
}

void VirtualModem::closeSocket() {
    if (sock_ >= 0) {
        if (sockInEpoll_) epoll_ctl(epoll_, EPOLL_CTL_DEL, sock_, nullptr);
        ::close(sock_);
    }
    sock_ = -1;
    sockInEpoll_ = false;
    sockEvents_ = 0;
}

void VirtualModem::dialFailed(Result r) {
    endLookup();
    closeSocket();
    addresses_.clear();
    mode_ = Mode::Command;
    armTimer(0);
    result(r);
}

void VirtualModem::connected() {
    int one = 1;
    setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    addresses_.clear();
    armTimer(0);
    mode_ = Mode::OnLine;
    net_ = Net::Undecided;
    localBinary_ = remoteBinary_ = netCrPending_ = false;
    plusCount_ = 0;
    lastHostByte_ = now();
    announceConnect();
}

void VirtualModem::hangUp() {
    if (telnet_) telnet_free(telnet_);
    telnet_ = nullptr;
    endLookup();
    closeSocket();
    addresses_.clear();
    netOut_.clear();
    netOutHead_ = 0;
    net_ = Net::Undecided;
    plusCount_ = 0;
    mode_ = Mode::Command;
    armTimer(0);
}

void VirtualModem::carrierLost() {
    hangUp();
    result(kNoCarrier);
}

// --- on line -----------------------------------------------------------------

void VirtualModem::fromHostOnLine(const uint8_t* buf, size_t count) {
    const int64_t t = now();
    const int guard = guardMs();
    const uint8_t esc = s_[kRegEscape];
    for (size_t i = 0; i < count; ++i) {
        if (esc <= 127 && buf[i] == esc) {
            if (plusCount_ > 0 && plusCount_ < 3 && t - lastPlus_ < guard)
                ++plusCount_;
            else if (t - lastHostByte_ >= guard)
                plusCount_ = 1; // the first after a guard time of silence
            else
                plusCount_ = 0; // a fourth, or none before it was quiet: data
            lastPlus_ = t;
        } else {
            plusCount_ = 0;
        }
        lastHostByte_ = t;
    }
    if (plusCount_ == 3) armTimer(s_[kRegGuard] * 20);
    // The escape characters go to the line too, as a real modem sends them.
    toNet(buf, count);
}

void VirtualModem::toNet(const uint8_t* buf, size_t count) {
    compactQueue(netOut_, netOutHead_);
    if (net_ != Net::Telnet) {
        netOut_.insert(netOut_.end(), buf, buf + count);
        return;
    }
    if (localBinary_) {
        telnet_send(telnet_, reinterpret_cast<const char*>(buf), count);
        return;
    }
    // Network virtual terminal: a bare CR goes as CR NUL so the other end
    // neither loses it nor takes the next byte for part of a line end.
    std::vector<char> out;
    out.reserve(count + 8);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<char>(buf[i]));
        if (buf[i] == '\r' && !(i + 1 < count && buf[i + 1] == '\n')) out.push_back('\0');
    }
    telnet_send(telnet_, out.data(), out.size());
}

void VirtualModem::fromNet(const uint8_t* buf, size_t count) {
    if (count == 0) return;
    if (net_ == Net::Undecided) {
        // A telnet server opens with a negotiation; anything else is a plain
        // byte stream and stays one, so no byte value is ever taken for IAC.
        if (buf[0] == kIac) {
            net_ = Net::Telnet;
            telnet_ = telnet_init(kTelopts, onTelnetEvent, 0, this);
            if (!telnet_) {
                carrierLost();
                return;
            }
            telnet_recv(telnet_, reinterpret_cast<const char*>(buf), count);
            telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
            telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
            telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
            return;
        }
        net_ = Net::Raw;
    }
    if (net_ == Net::Raw)
        toHost(buf, count);
    else if (telnet_)
        telnet_recv(telnet_, reinterpret_cast<const char*>(buf), count);
}

void VirtualModem::telnetEvent(telnet_event_t* ev) {
    switch (ev->type) {
    case TELNET_EV_DATA: {
        auto* p = reinterpret_cast<const uint8_t*>(ev->data.buffer);
        if (remoteBinary_) {
            toHost(p, ev->data.size);
            break;
        }
        for (size_t i = 0; i < ev->data.size; ++i) {
            bool dropNul = netCrPending_ && p[i] == 0; // CR NUL is a bare CR
            netCrPending_ = p[i] == '\r';
            if (!dropNul) toHost(p + i, 1);
        }
        break;
    }
    case TELNET_EV_SEND:
        compactQueue(netOut_, netOutHead_);
        netOut_.insert(netOut_.end(), reinterpret_cast<const uint8_t*>(ev->data.buffer),
                       reinterpret_cast<const uint8_t*>(ev->data.buffer) + ev->data.size);
        break;
    case TELNET_EV_WILL:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) remoteBinary_ = true;
        break;
    case TELNET_EV_WONT:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) remoteBinary_ = false;
        break;
    case TELNET_EV_DO:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) localBinary_ = true;
        break;
    case TELNET_EV_DONT:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) localBinary_ = false;
        break;
    case TELNET_EV_TTYPE:
        if (ev->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet_, kTerminalType);
        break;
    default: break; // GA, NOP, warnings: nothing for the host
    }
}

void VirtualModem::toHost(const uint8_t* buf, size_t count) {
    compactQueue(host_, hostHead_);
    host_.insert(host_.end(), buf, buf + count);
}

void VirtualModem::flushNet() {
    while (sock_ >= 0 && mode_ != Mode::Dialing && netOutHead_ < netOut_.size()) {
        ssize_t n = ::send(sock_, netOut_.data() + netOutHead_, netOut_.size() - netOutHead_,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            netOutHead_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        carrierLost();
        return;
    }
    if (netOutHead_ == netOut_.size()) {
        netOut_.clear();
        netOutHead_ = 0;
    }
}

// --- moving things on --------------------------------------------------------

void VirtualModem::service() {
    if (closed_ || epoll_ < 0) return;
    if (mode_ == Mode::Dialing && lookup_) {
        bool done = false;
        {
            std::lock_guard<std::mutex> g(lookup_->m);
            done = lookup_->done;
            if (done) addresses_ = std::move(lookup_->addresses);
        }
        if (done) {
            endLookup();
            if (addresses_.empty())
                dialFailed(kNoCarrier); // no such host: nobody there
            else
                tryNextAddress();
        } else if (now() >= dialDeadline_) {
            dialFailed(kNoAnswer);
        }
    } else if (mode_ == Mode::Dialing) {
        pollfd p{sock_, POLLOUT, 0};
        if (sock_ >= 0 && ::poll(&p, 1, 0) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(sock_, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == 0 && (p.revents & POLLOUT)) {
                connected();
            } else {
                if (err == ECONNREFUSED) refusedSeen_ = true;
                closeSocket();
                tryNextAddress();
            }
        } else if (now() >= dialDeadline_) {
            dialFailed(kNoAnswer);
        }
    }
    if (mode_ == Mode::OnLine && plusCount_ == 3 && now() - lastPlus_ >= guardMs()) {
        // Silence after "+++": back to command mode, the call stays up.
        plusCount_ = 0;
        mode_ = Mode::Command;
        armTimer(0);
        result(kOk);
    }
    if (sock_ >= 0 && mode_ != Mode::Dialing) {
        flushNet();
        if (sock_ >= 0 && mode_ == Mode::OnLine) {
            uint8_t buf[kReadChunk];
            // Input waits while the program or the connection is behind:
            // neither queue grows without bound, whatever the remote sends.
            while (sock_ >= 0 && mode_ == Mode::OnLine && host_.size() - hostHead_ < kReadChunk &&
                   netOut_.size() - netOutHead_ < kQueueCapacity) {
                ssize_t n = ::recv(sock_, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    fromNet(buf, static_cast<size_t>(n));
                    flushNet(); // negotiation answers
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
                carrierLost(); // the remote end hung up
                break;
            }
        } else if (sock_ >= 0) {
            // In command mode the call's input waits, but its end is noticed.
            pollfd p{sock_, POLLRDHUP, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                carrierLost();
        }
    }
    updateSignals();
}

void VirtualModem::armTimer(int64_t ms) {
    if (timer_ < 0) return;
    itimerspec spec{};
    if (ms > 0) {
        spec.it_value.tv_sec = static_cast<time_t>(ms / 1000);
        spec.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    }
    timerfd_settime(timer_, 0, &spec, nullptr);
    if (timerArmed_) {
        uint64_t expirations;
        while (::read(timer_, &expirations, sizeof expirations) > 0) {
        }
    }
    timerArmed_ = ms > 0;
}

void VirtualModem::updateSignals() {
    if (epoll_ < 0) return;
    bool want = hostHead_ < host_.size();
    if (want != eventSet_) {
        uint64_t v = 1;
        if (want) {
            if (::write(event_, &v, sizeof v) == sizeof v) eventSet_ = true;
        } else {
            if (::read(event_, &v, sizeof v) == sizeof v || errno == EAGAIN) eventSet_ = false;
        }
    }
    // A fired timer is cleared here: its work (the guard, the dial time-out)
    // was just done or is not due by the modem's own clock.
    uint64_t expirations;
    if (timerArmed_ && ::read(timer_, &expirations, sizeof expirations) > 0) timerArmed_ = false;
    uint32_t events = 0;
    if (sock_ >= 0) {
        if (mode_ == Mode::Dialing || netOutHead_ < netOut_.size()) events |= EPOLLOUT;
        // Input is taken only while both queues have room (see service());
        // otherwise a readable socket would wake the host for nothing.
        if (mode_ == Mode::OnLine && host_.size() - hostHead_ < kReadChunk &&
            netOut_.size() - netOutHead_ < kQueueCapacity)
            events |= EPOLLIN;
        if (mode_ == Mode::Command) events |= EPOLLRDHUP;
    }
    if (sock_ >= 0 && (!sockInEpoll_ || events != sockEvents_)) {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = sock_;
        if (epoll_ctl(epoll_, sockInEpoll_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, sock_, &ev) == 0) {
            sockInEpoll_ = true;
            sockEvents_ = events;
        }
    }
}

// --- the rest of the port record ---------------------------------------------

int VirtualModem::close() {
    if (closed_) return 0;
    if (sock_ >= 0 && mode_ != Mode::Dialing) drain(1000);
    hangUp();
    closed_ = true;
    host_.clear();
    hostHead_ = 0;
    updateSignals();
    return 0;
}

int VirtualModem::setParameters(int32_t baud, char parity, int dataBits, int stopBits) {
    if (int r = checkLineParameters(baud, parity, dataBits, stopBits); r != 0) return r;
    baud_ = baud;
    return 0;
}

int VirtualModem::useXonXoff(int) {
    return 0;
}
int VirtualModem::useRtsCts(int) {
    return 0;
}
int VirtualModem::useDtrDsr(int) {
    return 0;
}

// Dropping DTR hangs up, as with &D2 on a real modem.
int VirtualModem::setDtr(int on) {
    service();
    if (!on && sock_ >= 0) carrierLost();
    updateSignals();
    return 0;
}

int VirtualModem::setRts(int) {
    return 0;
}

long VirtualModem::txUsed() {
    service();
    return static_cast<long>(netOut_.size() - netOutHead_);
}
long VirtualModem::txFree() {
    long free = static_cast<long>(kQueueCapacity) - txUsed();
    return free > 0 ? free : 0;
}
long VirtualModem::rxUsed() {
    service();
    return static_cast<long>(host_.size() - hostHead_);
}
long VirtualModem::rxFree() {
    long free = static_cast<long>(kQueueCapacity) - rxUsed();
    return free > 0 ? free : 0;
}

int VirtualModem::flushTxBuffer() {
    netOut_.clear();
    netOutHead_ = 0;
    return 0;
}

int VirtualModem::dumpStatus() {
    const char* mode = mode_ == Mode::OnLine    ? "on line"
                       : mode_ == Mode::Dialing ? "dialing"
                                                : "command";
    std::fprintf(stderr,
                 "modem: %s, %s (binary out %d, in %d), carrier %d, %zu for the host, %zu for "
                 "the line\n",
                 mode,
                 net_ == Net::Telnet ? "telnet"
                 : net_ == Net::Raw  ? "plain TCP"
                                     : "-",
                 localBinary_, remoteBinary_, sock_ >= 0 && mode_ != Mode::Dialing ? 1 : 0,
                 host_.size() - hostHead_, netOut_.size() - netOutHead_);
    return 0;
}

int VirtualModem::sendBreak(int) {
    service();
    if (telnet_ && mode_ == Mode::OnLine) {
        telnet_iac(telnet_, TELNET_BREAK);
        flushNet();
    }
    updateSignals();
    return 0;
}

int VirtualModem::modemStatus() {
    return kModemStatusCts | kModemStatusDsr | (carrier() > 0 ? kModemStatusDcd : 0);
}
int VirtualModem::lineStatus() {
    return 0;
}
int VirtualModem::clearLineStatus() {
    return 0;
}

int VirtualModem::pollFd() const {
    return epoll_;
}
int VirtualModem::pollWriteFd() const {
    return sock_ >= 0 && mode_ != Mode::Dialing && netOutHead_ < netOut_.size() ? sock_ : -1;
}

void VirtualModem::pump() {
    service();
}

int VirtualModem::drain(int ms) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        service();
        if (sock_ < 0 || mode_ == Mode::Dialing || netOutHead_ == netOut_.size()) return 0;
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
        if (ms >= 0 && spent >= ms) return kCommTimeout;
        pollfd p{sock_, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
}

int VirtualModem::carrier() {
    service();
    return sock_ >= 0 && mode_ != Mode::Dialing ? 1 : 0;
}

} // namespace mvx
