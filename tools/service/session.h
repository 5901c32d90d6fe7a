#pragma once
// One call: the welcome screen, the log-in, the text menu, and graphics
// mode, in which the caller's program fetches the menu files, pictures and
// texts by request lines, each answered by a ZMODEM transfer and a status
// line. A session runs on its own process (or alone, on standard input and
// output) with nothing shared but what it reads, so it may block on its
// caller as long as its time-outs allow.

#include <cstdint>
#include <string>

#include "comm/kit/port.h"
#include "tools/service/content.h"
#include "tools/service/service_log.h"
#include "tools/service/users.h"

namespace mvx::service {

struct SessionSettings {
    const Content* content = nullptr;
    const Catalogue* catalogue = nullptr;
    const Users* users = nullptr; // null: any name is let in
    const ServiceLog* log = nullptr;
    std::string caller;              // the caller's address, for the log
    int32_t idleMs = 10 * 60 * 1000; // silence that ends a call
    int wrongTries = 3;              // wrong passwords that end a call
    // The wait between the end of a transfer and its status line, so that
    // the line never travels with the end of the transfer into a receiver
    // that reads past it and drops it as it ends (lrzsz's rz does; the
    // kit's receivers leave it on the line). 0 when every caller's
    // receiver leaves it there.
    int32_t statusDelayMs = 200;
};

class Session {
public:
    Session(PORT* port, SessionSettings settings);
    // Runs the call to its end (the caller logs off, hangs up, falls silent
    // or fails the log-in). Returns why it ended, as logged.
    std::string run();

private:
    enum class Key : int { Silence = -1000, Gone = -1001 };

    void log(const std::string& text) const;
    bool send(const std::string& text);
    // One byte, or Silence after idleMs, or Gone.
    int key();
    // As key(), but the LF or NUL after a CR is skipped.
    int lineKey();
    // Drops what the caller typed ahead.
    void discardInput();
    // A typed line of at most `max` characters, echoed or not; false when the
    // caller is gone or silent.
    bool readLine(std::string& line, std::size_t max, bool echo);

    bool login();
    bool mainMenu();
    // Graphics mode; false when the call ended in it.
    bool graphics();
    void listing();
    // Answers one request line; false when the call should end.
    bool answer(const std::string& line, bool tooLong);
    // One file (path given) or none by ZMODEM; the number of files sent or
    // a negative error, with the reason in `why` and the size in `bytes`.
    int transfer(const std::string* path, std::string& why, int64_t& bytes);
    void statusLine(const std::string& text);

    PORT* port_;
    SessionSettings s_;
    std::string user_;
    std::string ended_;
    bool afterCr_ = false; // the last byte of a line was a CR
    int failedTransfers_ = 0;
};

} // namespace mvx::service
