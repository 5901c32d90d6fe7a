#pragma once
// Outside programs a test runs as the other end of a line (lrzsz, the
// Kermits, socat, telnet, our own tools): a child process with its standard
// input and output on the line, killed if it still runs when the test lets
// it go.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/pty_pair.h"
#include "tests/support/socket_pair.h"

namespace mvx::test {

// Whether an outside program is installed.
bool haveProgram(const std::string& name);

class PeerProcess {
public:
    struct Options {
        std::string log; // where standard error is appended (/dev/null when empty)
        // A session of its own, in which a line that is a terminal becomes
        // the controlling terminal, as a program on a serial line has it.
        bool ownSession = false;
        bool homeInDir = false; // HOME is its folder: no user's init files
    };
    // argv in dir, its standard input and output on line.
    PeerProcess(const std::vector<std::string>& argv, int line, const std::string& dir,
                const Options& options);
    // The same, standard error appended to log.
    PeerProcess(const std::vector<std::string>& argv, int line, const std::string& dir,
                const std::string& log)
        : PeerProcess(argv, line, dir, Options{log}) {}
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Its exit status (128 + the signal when one ended it) once it has
    // ended, without waiting.
    std::optional<int> exited();
    // Waits up to ms for it to end: its exit status, or -1 when it was
    // still running and has been killed.
    int wait(int ms);
    void kill();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A program on a line of its own, as a remote peer runs on a serial line:
// a pty whose slave is its controlling terminal, stdin and stdout. master()
// is our end.
//
// Over a socket instead (as a relay program hands a line to what it runs),
// the program has no terminal: a pty loses what its slave wrote last when
// the program flushes its line on the way out, as the lrzsz programs do.
class PtyPeer {
public:
    enum class Over { Pty, Socket };
    // log: where the program's standard error goes (none when empty).
    PtyPeer(const std::vector<std::string>& argv, const std::string& dir,
            const std::string& log = {}, Over over = Over::Pty);
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;
    int master() const { return master_; }
    // Waits up to ms for the peer to end; its exit status, or -1 when it ran
    // on and has been killed. Unless something else reads master(), what
    // the peer still writes is drained meanwhile, so it never blocks on a
    // full line.
    int wait(int ms, bool drain = true);

private:
    // The line (the one the kind of line asks for) before the program,
    // which is killed before the line closes.
    std::unique_ptr<PtyPair> pty_;
    std::unique_ptr<SocketPair> socket_;
    int master_ = -1;
    std::unique_ptr<PeerProcess> process_;
};

} // namespace mvx::test
