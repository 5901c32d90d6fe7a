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
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

#include "comm/kit/dial_string.h"
#include "comm/kit/line_parameters.h"
#include "comm/kit/steady_ms.h"

namespace mvx {

namespace {

constexpr uint8_t kIac = 255;
constexpr size_t kReadChunk = 64 * 1024;

using Reg = ModemCommands::Register;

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
    UniqueFd wake; // eventfd, written when done
};

namespace {

bool watchReadable(int epoll, int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

} // namespace

VirtualModem::VirtualModem(int32_t baud, ModemClock clock)
    : baud_(baud), clock_(std::move(clock)), commands_(*this), epoll_(epoll_create1(EPOLL_CLOEXEC)),
      event_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      timer_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      paceTimer_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    // Without its readiness descriptors the modem could not wake the
    // program's loop: such a port is refused rather than left deaf.
    if (!epoll_ || !event_ || !timer_ || !paceTimer_ ||
        !watchReadable(epoll_.get(), event_.get()) || !watchReadable(epoll_.get(), timer_.get()) ||
        !watchReadable(epoll_.get(), paceTimer_.get())) {
        status = kCommNoMemory;
        epoll_.reset();
        return;
    }
    status = static_cast<int16_t>(checkLineParameters(baud, 'N', 8, 1));
}

VirtualModem::~VirtualModem() {
    close();
}

int64_t VirtualModem::now() const {
    return clock_ ? clock_() : steadyMs();
}

// --- the host's side ------------------------------------------------------

// Bytes already waiting are handed out without a system call; the modem
// is moved on when they run out (and by every write and pump()).
int VirtualModem::readChar() {
    if (readable() == 0) service();
    if (readable() == 0) return kCommNoData;
    int c = host_[hostHead_++];
    taken(1);
    if (hostHead_ == host_.size()) {
        host_.clear();
        hostHead_ = 0;
    }
    if (hostHead_ == 0 || pacing_) updateSignals();
    return c;
}

int VirtualModem::peekChar() {
    if (readable() == 0) service();
    if (readable() == 0) return kCommNoData;
    return host_[hostHead_];
}

long VirtualModem::readBuffer(uint8_t* buf, size_t count) {
    if (readable() == 0) service();
    size_t n = std::min(count, readable());
    if (n) std::memcpy(buf, host_.data() + hostHead_, n);
    hostHead_ += n;
    taken(n);
    if (hostHead_ == host_.size()) host_.clear(), hostHead_ = 0;
    if (n) service(); // room again: take in more from the connection
    updateSignals();
    return static_cast<long>(n);
}

long VirtualModem::peekBuffer(uint8_t* buf, size_t count) {
    if (readable() == 0) service();
    const size_t n = std::min(count, readable());
    if (n) std::memcpy(buf, host_.data() + hostHead_, n);
    return static_cast<long>(n);
}

bool VirtualModem::pacing() {
    const bool on = mode_ == Mode::OnLine && transfers_ == 0 && commands_.reg(Reg::kRegPace) != 0;
    // Each paced stretch starts from nothing: what came at full speed
    // before is no head start.
    if (on && !pacing_) pacer_.start(baud_, now());
    pacing_ = on;
    return on;
}

size_t VirtualModem::waitingFromNet() const {
    const size_t waiting = host_.size() - hostHead_;
    return waiting > ownBytes_ ? waiting - ownBytes_ : 0;
}

size_t VirtualModem::readable() {
    const size_t waiting = host_.size() - hostHead_;
    if (!pacing()) return waiting;
    const size_t own = std::min(ownBytes_, waiting);
    return own + pacer_.allowance(now(), waiting - own);
}

void VirtualModem::taken(size_t n) {
    const size_t own = std::min(n, ownBytes_);
    ownBytes_ -= own;
    if (pacing_) pacer_.took(n - own);
}

void VirtualModem::arriving() {
    // Bytes behind others keep the line busy; after a quiet spell the line
    // starts on them now.
    if (pacing()) pacer_.arrived(now(), waitingFromNet());
}

void VirtualModem::setTransferRunning(bool running) {
    // A transfer never waits for the pace: whatever is held goes at once.
    transfers_ = std::max(0, transfers_ + (running ? 1 : -1));
    updateSignals();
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
        if (c == commands_.reg(Reg::kRegLf)) return;
        dialFailed(ModemCommands::kNoCarrier);
        return;
    }
    commands_.take(c);
}

bool VirtualModem::resumeCall() {
    if (!sock_.valid()) return false;
    mode_ = Mode::OnLine;
    lastHostByte_ = now();
    plusCount_ = 0;
    return true;
}

// --- dialing ---------------------------------------------------------------

void VirtualModem::dial(const std::string& dialString) {
    if (sock_.valid()) hangUp(); // a new call ends the one kept in command mode
    std::vector<DialTarget> targets = dialTargets(dialString);
    if (targets.empty()) return commands_.result(ModemCommands::kError);
    refusedSeen_ = false;
    mode_ = Mode::Dialing;
    dialDeadline_ = now() + static_cast<int64_t>(commands_.reg(Reg::kRegWaitCarrier)) * 1000;
    armTimer(static_cast<int64_t>(commands_.reg(Reg::kRegWaitCarrier)) * 1000);
    addresses_ = resolveTargets(targets, AI_NUMERICHOST);
    if (!addresses_.empty()) return tryNextAddress();
    // A name may take the resolver seconds: it is looked up on a thread of
    // its own so the program's loop runs on, and the dial time-out and a
    // key still end the call meanwhile.
    lookup_ = std::make_shared<NameLookup>();
    lookup_->wake.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!lookup_->wake || !watchReadable(epoll_.get(), lookup_->wake.get())) {
        lookup_.reset();
        return dialFailed(ModemCommands::kNoCarrier);
    }
    std::thread([lookup = lookup_, targets] {
        auto found = resolveTargets(targets, 0);
        std::lock_guard<std::mutex> g(lookup->m);
        lookup->addresses = std::move(found);
        lookup->done = true;
        uint64_t one = 1;
        if (::write(lookup->wake.get(), &one, sizeof one) < 0) {
        }
    }).detach();
}

void VirtualModem::endLookup() {
    if (!lookup_) return;
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, lookup_->wake.get(), nullptr);
    lookup_.reset(); // a lookup still running finishes on its own
}

void VirtualModem::tryNextAddress() {
    while (!addresses_.empty()) {
        std::vector<uint8_t> addr = std::move(addresses_.front());
        addresses_.erase(addresses_.begin());
        auto* sa = reinterpret_cast<const sockaddr*>(addr.data());
        UniqueFd s(::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!s) continue;
        if (::connect(s.get(), sa, static_cast<socklen_t>(addr.size())) == 0 ||
            errno == EINPROGRESS) {
            sock_ = std::move(s);
            return;
        }
        if (errno == ECONNREFUSED) refusedSeen_ = true;
    }
    dialFailed(refusedSeen_ ? ModemCommands::kBusy : ModemCommands::kNoCarrier);
}

void VirtualModem::closeSocket() {
    if (sock_ && sockInEpoll_) epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, sock_.get(), nullptr);
    sock_.reset();
    sockInEpoll_ = false;
    sockEvents_ = 0;
}

void VirtualModem::dialFailed(ModemCommands::Result r) {
    endLookup();
    closeSocket();
    addresses_.clear();
    mode_ = Mode::Command;
    armTimer(0);
    commands_.result(r);
}

void VirtualModem::connected() {
    int one = 1;
    setsockopt(sock_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A telnet server marks a flush of its output (a program on its pty
    // ending) with IAC DM sent as urgent data; out of band, one of the two
    // would leave the stream and the other be taken for data or eat the
    // byte after it. In the stream, the telnet state reads the pair.
    setsockopt(sock_.get(), SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
    addresses_.clear();
    armTimer(0);
    mode_ = Mode::OnLine;
    net_ = Net::Undecided;
    nvt_ = TelnetNvt{};
    plusCount_ = 0;
    lastHostByte_ = now();
    commands_.announceConnect();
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
    commands_.result(ModemCommands::kNoCarrier);
}

// --- on line -----------------------------------------------------------------

void VirtualModem::fromHostOnLine(const uint8_t* buf, size_t count) {
    const int64_t t = now();
    const int guard = commands_.guardMs();
    const uint8_t esc = commands_.reg(Reg::kRegEscape);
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
    if (plusCount_ == 3) armTimer(commands_.reg(Reg::kRegGuard) * 20);
    // The escape characters go to the line too, as a real modem sends them.
    toNet(buf, count);
}

void VirtualModem::toNet(const uint8_t* buf, size_t count) {
    compactQueue(netOut_, netOutHead_);
    if (net_ != Net::Telnet) {
        netOut_.insert(netOut_.end(), buf, buf + count);
        return;
    }
    nvt_.send(telnet_, buf, count);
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
    if (net_ == Net::Raw) {
        arriving();
        toHost(buf, count);
    } else if (telnet_)
        telnet_recv(telnet_, reinterpret_cast<const char*>(buf), count);
}

void VirtualModem::telnetEvent(telnet_event_t* ev) {
    switch (ev->type) {
    case TELNET_EV_DATA:
        arriving();
        compactQueue(host_, hostHead_);
        nvt_.received(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size, host_);
        break;
    case TELNET_EV_SEND:
        compactQueue(netOut_, netOutHead_);
        netOut_.insert(netOut_.end(), reinterpret_cast<const uint8_t*>(ev->data.buffer),
                       reinterpret_cast<const uint8_t*>(ev->data.buffer) + ev->data.size);
        break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
    case TELNET_EV_DO:
    case TELNET_EV_DONT: nvt_.negotiation(ev); break;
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
    while (sock_.valid() && mode_ != Mode::Dialing && netOutHead_ < netOut_.size()) {
        ssize_t n = ::send(sock_.get(), netOut_.data() + netOutHead_, netOut_.size() - netOutHead_,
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
    if (closed_ || !epoll_) return;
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
                dialFailed(ModemCommands::kNoCarrier); // no such host: nobody there
            else
                tryNextAddress();
        } else if (now() >= dialDeadline_) {
            dialFailed(ModemCommands::kNoAnswer);
        }
    } else if (mode_ == Mode::Dialing) {
        pollfd p{sock_.get(), POLLOUT, 0};
        if (sock_.valid() && ::poll(&p, 1, 0) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(sock_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == 0 && (p.revents & POLLOUT)) {
                connected();
            } else {
                if (err == ECONNREFUSED) refusedSeen_ = true;
                closeSocket();
                tryNextAddress();
            }
        } else if (now() >= dialDeadline_) {
            dialFailed(ModemCommands::kNoAnswer);
        }
    }
    if (mode_ == Mode::OnLine && plusCount_ == 3 && now() - lastPlus_ >= commands_.guardMs()) {
        // Silence after "+++": back to command mode, the call stays up.
        plusCount_ = 0;
        mode_ = Mode::Command;
        armTimer(0);
        commands_.result(ModemCommands::kOk);
    }
    if (sock_.valid() && mode_ != Mode::Dialing) {
        flushNet();
        if (sock_.valid() && mode_ == Mode::OnLine) {
            uint8_t buf[kReadChunk];
            // Input waits while the program or the connection is behind:
            // neither queue grows without bound, whatever the remote sends.
            while (sock_.valid() && mode_ == Mode::OnLine &&
                   host_.size() - hostHead_ < kReadChunk &&
                   netOut_.size() - netOutHead_ < kQueueCapacity) {
                ssize_t n = ::recv(sock_.get(), buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    fromNet(buf, static_cast<size_t>(n));
                    flushNet(); // negotiation answers
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
                carrierLost(); // the remote end hung up
                break;
            }
        } else if (sock_.valid()) {
            // In command mode the call's input waits, but its end is noticed.
            pollfd p{sock_.get(), POLLRDHUP, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                carrierLost();
        }
    }
    updateSignals();
}

void VirtualModem::armTimer(int64_t ms) {
    if (!timer_) return;
    itimerspec spec{};
    if (ms > 0) {
        spec.it_value.tv_sec = static_cast<time_t>(ms / 1000);
        spec.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    }
    timerfd_settime(timer_.get(), 0, &spec, nullptr);
    if (timerArmed_) {
        uint64_t expirations;
        while (::read(timer_.get(), &expirations, sizeof expirations) > 0) {
        }
    }
    timerArmed_ = ms > 0;
}

void VirtualModem::updateSignals() {
    if (!epoll_) return;
    const size_t ready = readable();
    bool want = ready > 0;
    if (want != eventSet_) {
        uint64_t v = 1;
        if (want) {
            if (::write(event_.get(), &v, sizeof v) == sizeof v) eventSet_ = true;
        } else {
            if (::read(event_.get(), &v, sizeof v) == sizeof v || errno == EAGAIN)
                eventSet_ = false;
        }
    }
    // A fired timer is cleared here: its work (the guard, the dial time-out)
    // was just done or is not due by the modem's own clock.
    uint64_t expirations;
    if (timerArmed_ && ::read(timer_.get(), &expirations, sizeof expirations) > 0)
        timerArmed_ = false;
    // Paced bytes that wait but may not go yet wake the host when the next
    // one may; the timer is armed afresh each time, so a fired one never
    // leaves the descriptor readable.
    const bool held = pacing_ && ready == 0 && hostHead_ < host_.size();
    if (held || paceArmed_) {
        itimerspec spec{};
        if (held) {
            const int64_t ms = std::max<int64_t>(1, pacer_.msUntilNext(now(), waitingFromNet()));
            spec.it_value.tv_sec = static_cast<time_t>(ms / 1000);
            spec.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
        }
        timerfd_settime(paceTimer_.get(), 0, &spec, nullptr);
        while (::read(paceTimer_.get(), &expirations, sizeof expirations) > 0) {
        }
        paceArmed_ = held;
    }
    uint32_t events = 0;
    if (sock_.valid()) {
        if (mode_ == Mode::Dialing || netOutHead_ < netOut_.size()) events |= EPOLLOUT;
        // Input is taken only while both queues have room (see service());
        // otherwise a readable socket would wake the host for nothing.
        if (mode_ == Mode::OnLine && host_.size() - hostHead_ < kReadChunk &&
            netOut_.size() - netOutHead_ < kQueueCapacity)
            events |= EPOLLIN;
        if (mode_ == Mode::Command) events |= EPOLLRDHUP;
    }
    if (sock_.valid() && (!sockInEpoll_ || events != sockEvents_)) {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = sock_.get();
        if (epoll_ctl(epoll_.get(), sockInEpoll_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, sock_.get(),
                      &ev) == 0) {
            sockInEpoll_ = true;
            sockEvents_ = events;
        }
    }
}

// --- the rest of the port record ---------------------------------------------

int VirtualModem::close() {
    if (closed_) return 0;
    if (sock_.valid() && mode_ != Mode::Dialing) drain(1000);
    hangUp();
    closed_ = true;
    host_.clear();
    hostHead_ = 0;
    ownBytes_ = 0;
    updateSignals();
    return 0;
}

int VirtualModem::setParameters(int32_t baud, char parity, int dataBits, int stopBits) {
    if (int r = checkLineParameters(baud, parity, dataBits, stopBits); r != 0) return r;
    baud_ = baud;
    return 0;
}

// Dropping DTR hangs up, as with &D2 on a real modem.
int VirtualModem::setDtr(int on) {
    service();
    if (!on && sock_.valid()) carrierLost();
    updateSignals();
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
    return static_cast<long>(readable());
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
                 "modem: %s, %s (binary out %d, in %d), carrier %d, %zu for the host (%s), %zu "
                 "for the line\n",
                 mode,
                 net_ == Net::Telnet ? "telnet"
                 : net_ == Net::Raw  ? "plain TCP"
                                     : "-",
                 nvt_.localBinary, nvt_.remoteBinary,
                 sock_.valid() && mode_ != Mode::Dialing ? 1 : 0, host_.size() - hostHead_,
                 pacing_ ? "at the line's pace" : "at once", netOut_.size() - netOutHead_);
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

int VirtualModem::pollFd() const {
    return epoll_.get();
}
int VirtualModem::pollWriteFd() const {
    return sock_.valid() && mode_ != Mode::Dialing && netOutHead_ < netOut_.size() ? sock_.get()
                                                                                   : -1;
}

void VirtualModem::pump() {
    service();
}

int VirtualModem::drain(int ms) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        service();
        if (!sock_.valid() || mode_ == Mode::Dialing || netOutHead_ == netOut_.size()) return 0;
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
        if (ms >= 0 && spent >= ms) return kCommTimeout;
        pollfd p{sock_.get(), POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
}

int VirtualModem::carrier() {
    service();
    return sock_.valid() && mode_ != Mode::Dialing ? 1 : 0;
}

} // namespace mvx
