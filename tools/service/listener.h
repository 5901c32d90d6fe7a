#pragma once
// The service on a TCP address: one process per call.
//
// Why processes and not threads: the kit's transfer engines report through
// process-wide callbacks (the port idle function, the abort poll) and read
// process-wide limits, and a session blocks on its caller for as long as its
// time-outs allow. In a process of its own each call has all of that to
// itself, a fault on one call cannot reach another, and the memory a call
// used goes back when it ends. The service forks after accept, at most
// `maxCallers` calls at once; a caller beyond that is told the lines are
// busy and hung up on. The content and its files are read-only once the
// service listens, so the calls share them without locks.

#include <string>

#include "tools/service/session.h"

namespace mvx::service {

struct ListenSettings {
    std::string address = "127.0.0.1";
    std::string port = "2323";
    bool raw = false; // plain TCP instead of telnet
    int maxCallers = 64;
    // Called once the socket listens, with the address and port it got
    // (port 0 asks for any free port).
    void (*listening)(const std::string& address, int port) = nullptr;
};

// "PORT", "ADDRESS:PORT" or "[V6ADDRESS]:PORT" into settings; false when
// it is none of these.
bool parseListenAddress(const std::string& text, ListenSettings& settings);

// Serves until SIGTERM, SIGINT or SIGHUP; then the calls in progress are
// ended. Returns the program's exit code.
int runListener(const ListenSettings& settings, const SessionSettings& session,
                const ServiceLog& log);

// One call on standard input and output (a pty, a getty or socat); the
// terminal, if it is one, is put in raw mode for the call.
int runStdio(const SessionSettings& session);

// What makes a call's waits end early: SIGTERM, SIGINT or SIGHUP in the
// process running it.
void installCallSignals();

} // namespace mvx::service
