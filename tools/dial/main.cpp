// morvalix-dial: relays standard input to a line and the line to standard
// output. On a terminal, keys go out one by one (raw mode) and Ctrl-]
// quits; from a pipe, the input is sent as it comes and the program ends
// once the line has been quiet for --wait milliseconds after the input ran
// out.

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "comm/kit/port_open.h"
#include "comm/kit/timed.h"
#include "morvalix_version.h"
#include "tools/command_line.h"

namespace {

constexpr unsigned char kQuitKey = 0x1d; // Ctrl-]

// Raw mode for the person's terminal while the program runs.
class RawTerminal {
public:
    // When fd is not a terminal, or its settings cannot be read, active_ stays false and nothing
    // is changed or later restored.
    explicit RawTerminal(int fd) : fd_(fd) {
        if (!isatty(fd_) || tcgetattr(fd_, &saved_) != 0) return;
        termios t = saved_;
        cfmakeraw(&t); // the line's bytes reach the screen as they are
        active_ = tcsetattr(fd_, TCSANOW, &t) == 0;
    }
    // Runs on every return from main after the object is built, so the person's shell gets its
    // settings back.
    ~RawTerminal() {
        if (active_) tcsetattr(fd_, TCSANOW, &saved_);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    bool active() const { return active_; }

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// A short write moves p on and the loop sends the rest; an interrupted call is repeated. False
// means that some of the bytes were not written.
bool writeAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Opens a line and relays the terminal to it: type AT commands to a modem and "
                 "see its answers. Ctrl-] quits on a terminal."};
    app.set_version_flag("--version", mvx::versionLine("morvalix-dial"));
    std::string line;
    int32_t baud = 57600;
    bool lfToCr = false;
    bool quitOnCarrierLoss = false;
    int waitMs = 1000;
    std::vector<std::string> commands;
    app.add_option("line", line,
                   "COM1..COM4 (through morvalix.ports), modem, tcp:HOST:PORT or a device")
        ->required();
    app.add_option("-b,--baud", baud, "line speed (at most 57600)")->capture_default_str();
    app.add_option("-c,--command", commands,
                   "a line to send before the input (a CR is added); may be repeated");
    app.add_flag("--lf-cr", lfToCr, "send each LF of the input as CR (for scripts)");
    app.add_flag("--quit-on-hangup", quitOnCarrierLoss, "end when a carrier that was up drops");
    app.add_option("-w,--wait", waitMs,
                   "after the input ends, quiet time of the line before ending (ms)")
        ->capture_default_str();
    if (auto status = mvx::parseCommandLine(app, argc, argv)) return *status;

    mvx::PortPtr port = mvx::openLineSpec(line, baud);
    // A failed open still gives a port object: the negative status marks the failure, and the
    // error text is taken from the object.
    if (port->status < 0) {
        std::fprintf(stderr, "morvalix-dial: cannot open %s: %s\n", line.c_str(),
                     mvx::commErrorText(*port).c_str());
        return 1;
    }
    for (const auto& c : commands) {
        if (mvx::WRITESTRINGTIMED(port.get(), c.c_str(), '\r', 5000) != 0) {
            std::fprintf(stderr, "morvalix-dial: the line takes no more input\n");
            return 1;
        }
    }

    RawTerminal raw(STDIN_FILENO);
    if (raw.active())
        std::fprintf(stderr, "morvalix-dial: %s open, Ctrl-] quits\r\n", line.c_str());

    bool inputOpen = true;
    // Remembers whether a carrier was ever seen, so that --quit-on-hangup does not end the program
    // before a call is up.
    bool hadCarrier = mvx::GETCD(port.get()) > 0;
    auto lastLineByte = std::chrono::steady_clock::now();
    std::vector<unsigned char> buf(65536);
    for (;;) {
        // The port has slot 0 and standard input, while open, slot 1. Once the input has ended,
        // slot 1 may hold the port's write descriptor, which is why the test of fds[1] below also
        // asks for inputOpen.
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = {port->pollFd(), POLLIN, 0};
        if (inputOpen) fds[n++] = {STDIN_FILENO, POLLIN, 0};
        if (int w = port->pollWriteFd(); w >= 0) fds[n++] = {w, POLLOUT, 0};
        ::poll(fds, n, 50);
        // Runs on every pass, also when poll timed out after 50 ms, so the port is served without
        // any descriptor being ready.
        port->pump();

        for (long got; (got = port->readBuffer(buf.data(), buf.size())) > 0;) {
            if (!writeAll(STDOUT_FILENO, buf.data(), static_cast<size_t>(got))) return 1;
            lastLineByte = std::chrono::steady_clock::now();
        }

        // A pipe whose writer has gone can report POLLHUP without POLLIN; the read is then still
        // needed to find the end of the input.
        if (inputOpen && n > 1 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t r = ::read(STDIN_FILENO, buf.data(), 4096);
            if (r <= 0) {
                inputOpen = false;
                // The quiet time counts from the later of the last line byte and the end of the
                // input. With --wait 1000, a last byte at 3 s and input ending at 5 s, the program
                // ends at about 6 s.
                lastLineByte = std::chrono::steady_clock::now();
            } else {
                size_t len = static_cast<size_t>(r);
                // The quit key counts just in raw mode, so a 0x1d byte in piped data is sent like
                // any other. Bytes read together with the key, even those before it, are not sent.
                if (raw.active())
                    for (size_t i = 0; i < len; ++i)
                        if (buf[i] == kQuitKey) {
                            port->close();
                            std::fprintf(stderr, "\r\nmorvalix-dial: closed\r\n");
                            return 0;
                        }
                if (lfToCr)
                    for (size_t i = 0; i < len; ++i)
                        if (buf[i] == '\n') buf[i] = '\r';
                if (mvx::writeBufferTimed(port.get(), buf.data(), len, 10000) != 0) {
                    std::fprintf(stderr, "morvalix-dial: the line takes no more input\n");
                    return 1;
                }
            }
        }

        bool carrier = mvx::GETCD(port.get()) > 0;
        if (carrier) hadCarrier = true;
        // Leaving by break, not by return, lets the drain after the loop write out what the port
        // still holds.
        if (quitOnCarrierLoss && hadCarrier && !carrier) break;
        if (!inputOpen) {
            auto quiet = std::chrono::steady_clock::now() - lastLineByte;
            if (quiet >= std::chrono::milliseconds(waitMs)) break;
        }
    }
    // Drain whatever is still waiting for standard output.
    for (long got; (got = port->readBuffer(buf.data(), buf.size())) > 0;)
        writeAll(STDOUT_FILENO, buf.data(), static_cast<size_t>(got));
    port->close();
    return 0;
}
