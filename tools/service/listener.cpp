/*
 * Takes calls on a TCP socket, or a single call on standard input and output, and runs a Session
 * on each over a telnet or plain stream port. The listener loop polls its socket beside a
 * self-pipe: the signal handlers only set gStop or write a byte to that pipe, and the loop itself
 * collects ended children and forks new ones. In the process of a call the same gStop ends the
 * kit's waits through two callbacks, so installCallSignals has to run before the session does.
 */
#include "tools/service/listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "comm/kit/stream_port.h"
#include "comm/kit/timed.h"
#include "comm/kit/unique_fd.h"
#include "comm/xfer/transfers.h"
#include "tools/service/telnet_port.h"

namespace mvx::service {

namespace {

// Written by a signal handler and read by ordinary code, hence volatile sig_atomic_t. Nothing sets
// it back to 0, so a stop once asked for stays in force.
volatile sig_atomic_t gStop = 0;
// It is -1 where there is no pipe to wake, as in runStdio and in the process of a call; the
// handlers then skip the write.
int gWakeFd = -1; // the write end of the listener's self-pipe

// The byte stays in the pipe, so poll returns at once even when the signal came just before the
// wait began.
void onStopSignal(int) {
    gStop = 1;
    if (gWakeFd >= 0) {
        // write may change errno, which the interrupted code may be about to read.
        int saved = errno;
        char b = 's';
        (void)!::write(gWakeFd, &b, 1);
        errno = saved;
    }
}

// Leaves waitpid to the loop: reaping here could erase a pid before runListener has inserted it,
// and the set would then count a dead process as a busy line.
void onChild(int) {
    if (gWakeFd >= 0) {
        int saved = errno;
        char b = 'c';
        (void)!::write(gWakeFd, &b, 1);
        errno = saved;
    }
}

void setHandler(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // Interrupted reads resume by themselves, but poll returns EINTR in spite of SA_RESTART, and
    // runListener allows for that.
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

// The kit's waits end when the process is asked to stop.
int stopIdle(PORT*) {
    return gStop ? kCommGeneralError : 0;
}
int stopAbort(XFER*) {
    return gStop ? 1 : 0;
}

std::string addressText(const sockaddr_storage& sa) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (sa.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&sa);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (sa.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&sa);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return "unknown";
}

void serveCall(int fd, bool raw, SessionSettings session) {
    int one = 1;
    // Headers and acknowledgements are small and answered at once; the
    // line must not hold them back.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (raw) {
        StreamPort port(fd, fd, true);
        Session(&port, session).run();
        port.close();
    } else {
        TelnetPort port(fd);
        port.negotiate();
        Session(&port, session).run();
        if (session.log)
            session.log->write(session.caller, std::string("telnet: binary to the caller ") +
                                                   (port.sendsBinary() ? "yes" : "no") +
                                                   ", from the caller " +
                                                   (port.receivesBinary() ? "yes" : "no"));
        port.close();
    }
}

} // namespace

// The handlers, callbacks and limits set here are process-wide, so this belongs in a process that
// runs one call: the forked child, or runStdio.
void installCallSignals() {
    setHandler(SIGTERM, onStopSignal);
    setHandler(SIGINT, onStopSignal);
    setHandler(SIGHUP, onStopSignal);
    SETPORTIDLEFUNCTIONPTR(stopIdle);
    SETABORTXFERFUNCTIONPTR(stopAbort);
    // The transfers of a call: ten seconds for an answer, five tries, so a
    // caller that is not a picture client is given up in about a minute.
    xferLimits().zmodemTimeoutMs = 10000;
    xferLimits().retries = 5;
}

// For "[::1]:80" the "]:" is at index 4, which gives host "::1" and port "80". A bare "8000" keeps
// the address already in settings. Nothing is stored until every check has passed, so settings are
// unchanged when this returns false.
bool parseListenAddress(const std::string& text, ListenSettings& settings) {
    std::string host = settings.address, port;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find("]:");
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    } else {
        port = text;
    }
    // Five digits at most keep std::stoi within int; 65536 to 99999 pass here and are refused by
    // the range check.
    if (host.empty() || port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    if (std::stoi(port) > 65535) return false;
    settings.address = host;
    settings.port = port;
    return true;
}

int runListener(const ListenSettings& settings, const SessionSettings& session,
                const ServiceLog& log) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int e = getaddrinfo(settings.address.c_str(), settings.port.c_str(), &hints, &found);
        e != 0) {
        log.write("service", "cannot listen on " + settings.address + ": " + gai_strerror(e));
        return 1;
    }
    UniqueFd listener(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    // Lets a restarted service bind again while old connections on the port are still in
    // TIME_WAIT.
    if (listener) ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool ok = listener && ::bind(listener.get(), found->ai_addr, found->ai_addrlen) == 0 &&
              ::listen(listener.get(), 128) == 0;
    freeaddrinfo(found);
    if (!ok) {
        log.write("service", "cannot listen on " + settings.address + ":" + settings.port + ": " +
                                 std::strerror(errno));
        return 1;
    }
    // The port is read back from the socket because with port 0 the kernel picked it at bind.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &len);
    std::string where = addressText(bound);
    int port = std::stoi(where.substr(where.rfind(':') + 1));
    log.write("service", "listening on " + where + (settings.raw ? " (raw TCP)" : " (telnet)") +
                             ", at most " + std::to_string(settings.maxCallers) + " callers");
    if (settings.listening) settings.listening(settings.address, port);

    int pipeFds[2];
    // Neither end may block: a handler must not stall on a full pipe, and the draining loop ends
    // when read finds nothing more.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    UniqueFd wakeRead(pipeFds[0]), wakeWrite(pipeFds[1]);
    // Set before the handlers are installed, so the first signal they catch can already wake poll.
    gWakeFd = wakeWrite.get();
    setHandler(SIGTERM, onStopSignal);
    setHandler(SIGINT, onStopSignal);
    setHandler(SIGHUP, onStopSignal);
    setHandler(SIGCHLD, onChild);
    std::signal(SIGPIPE, SIG_IGN);

    std::set<pid_t> calls;
    // Several children may end behind one SIGCHLD, since pending signals of one kind merge; hence
    // the loop until waitpid has no more to report.
    auto reap = [&] {
        for (;;) {
            int status = 0;
            pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid <= 0) break;
            calls.erase(pid);
            if (WIFSIGNALED(status))
                log.write("service", "the process of a call (" + std::to_string(pid) +
                                         ") ended by signal " + std::to_string(WTERMSIG(status)));
        }
    };

    while (!gStop) {
        pollfd p[2] = {{listener.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
        int n = ::poll(p, 2, 1000);
        // After EINTR the revents are still the zeros set above, so this pass reaps and goes round
        // again.
        if (n < 0 && errno != EINTR) break;
        if (p[1].revents & POLLIN) {
            char buf[64];
            while (::read(wakeRead.get(), buf, sizeof buf) > 0) {
            }
        }
        reap();
        if (gStop || !(p[0].revents & POLLIN)) continue;
        sockaddr_storage peer{};
        socklen_t plen = sizeof peer;
        UniqueFd call(
            ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC));
        if (!call) continue;
        std::string caller = addressText(peer);
        // Reaping came first, so lines freed since the last pass are free here. With maxCallers at
        // 2, a third caller is refused while two pids are in the set.
        if (static_cast<int>(calls.size()) >= settings.maxCallers) {
            log.write(caller,
                      "refused: all " + std::to_string(settings.maxCallers) + " lines are busy");
            static const char kBusy[] = "\r\nAll lines are busy. Please call again later.\r\n";
            ::send(call.get(), kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            continue;
        }
        pid_t pid = ::fork();
        if (pid < 0) {
            log.write(caller,
                      std::string("refused: cannot start a process: ") + std::strerror(errno));
            continue;
        }
        if (pid == 0) {
            // A call that kept the listening socket would hold the port after the service closed
            // its own copy, and its signals must not write into the parent's pipe.
            listener.reset();
            wakeRead.reset();
            wakeWrite.reset();
            gWakeFd = -1;
            setHandler(SIGCHLD, SIG_DFL);
            installCallSignals();
            SessionSettings mine = session;
            mine.caller = caller;
            serveCall(call.release(), settings.raw, mine);
            // The catalogue and the rest belong to the service: leave
            // without running its destructors.
            ::_exit(0);
        }
        calls.insert(pid); // the call's own process holds it now; ours closes here
    }

    log.write("service", "stopping; " + std::to_string(calls.size()) + " calls in progress end");
    // No new call can come in while the others are being ended.
    listener.reset();
    for (pid_t pid : calls) ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls instead of blocking in waitpid, which could not keep to the five seconds.
    while (!calls.empty() && std::chrono::steady_clock::now() < deadline) {
        reap();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (pid_t pid : calls) ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait has no time limit.
    while (!calls.empty()) {
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, 0);
        if (pid <= 0) break;
        calls.erase(pid);
    }
    gWakeFd = -1; // before the pipe closes: a late signal must not write to it
    log.write("service", "stopped");
    return 0;
}

int runStdio(const SessionSettings& session) {
    installCallSignals();
    std::signal(SIGPIPE, SIG_IGN);
    termios saved{};
    bool tty = ::isatty(0) && ::tcgetattr(0, &saved) == 0;
    if (tty) {
        termios raw = saved;
        // Turns off echo, line editing and the signal keys, so a Ctrl-C typed by the caller
        // arrives as a byte of data.
        cfmakeraw(&raw);
        ::tcsetattr(0, TCSANOW, &raw);
    }
    SessionSettings mine = session;
    // A socket on standard input names the caller by its peer address, a terminal by its device,
    // anything else is "stdio".
    if (mine.caller.empty()) {
        sockaddr_storage peer{};
        socklen_t plen = sizeof peer;
        if (::getpeername(0, reinterpret_cast<sockaddr*>(&peer), &plen) == 0)
            mine.caller = addressText(peer);
        else if (const char* name = tty ? ::ttyname(0) : nullptr)
            mine.caller = name;
        else
            mine.caller = "stdio";
    }
    {
        StreamPort port(0, 1, false);
        Session(&port, mine).run();
        port.close();
    }
    // TCSADRAIN lets output already written leave in raw mode before the old settings return.
    if (tty) ::tcsetattr(0, TCSADRAIN, &saved);
    return 0;
}

} // namespace mvx::service
