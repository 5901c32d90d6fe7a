/*
 * Starts a program with fork and exec on a given descriptor and tracks its end through one cached
 * status. On top of that, a pty or socket pair is made, the program gets one end, and this process
 * then closes its own copy of that end. Both waits poll for the exit until a deadline, then kill
 * the child.
 */
#include "tests/support/peer_process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mvx::test {

bool haveProgram(const std::string& name) {
    return ::access(("/usr/bin/" + name).c_str(), X_OK) == 0;
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv, int line, const std::string& dir,
                         const Options& options) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    // Only the child goes on from here. A failed chdir or exec therefore shows up later as exit
    // status 126 or 127, not as an error from the constructor.
    if (pid_ != 0) return;
    // This has to precede TIOCSCTTY below, since only a session leader without a controlling
    // terminal can acquire one.
    if (options.ownSession) ::setsid();
    ::dup2(line, 0);
    ::dup2(line, 1);
    if (options.ownSession && ::isatty(0)) ::ioctl(0, TIOCSCTTY, 0);
    // Opened before the chdir, so a relative log path is resolved against the test's directory,
    // not dir.
    const int err = options.log.empty()
                        ? ::open("/dev/null", O_WRONLY)
                        : ::open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) ::dup2(err, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (options.homeInDir) ::setenv("HOME", dir.c_str(), 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

PeerProcess::~PeerProcess() {
    kill();
}

std::optional<int> PeerProcess::exited() {
    // A child can be reaped only once, so the first result is kept and later calls return it
    // without another waitpid.
    if (pid_ <= 0 || status_) return status_;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_)
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

void PeerProcess::kill() {
    if (pid_ <= 0 || exited()) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Tells a child killed here from one that a signal ended by itself, which exited() reports as,
    // say, 128 + 15 = 143 for SIGTERM.
    status_ = -1;
}

int PeerProcess::wait(int ms) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!exited()) {
        if (std::chrono::steady_clock::now() >= end) {
            kill();
            break;
        }
        ::usleep(5000);
    }
    return *status_;
}

PtyPeer::PtyPeer(const std::vector<std::string>& argv, const std::string& dir,
                 const std::string& log, Over over) {
    int line = -1;
    if (over == Over::Socket) {
        socket_ = std::make_unique<SocketPair>();
        master_ = socket_->a;
        line = socket_->b;
    } else {
        pty_ = std::make_unique<PtyPair>();
        if (!pty_->ok()) throw std::runtime_error("pty");
        master_ = pty_->master;
        line = pty_->slave;
    }
    process_ = std::make_unique<PeerProcess>(
        argv, line, dir, PeerProcess::Options{log, /*ownSession=*/true, /*homeInDir=*/true});
    // The program's end is its own now: the line hangs up when it ends.
    if (pty_)
        pty_->closeSlave();
    else
        socket_->closeB();
}

int PtyPeer::wait(int ms, bool drain) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!process_->exited()) {
        if (std::chrono::steady_clock::now() >= end) {
            process_->kill();
            break;
        }
        if (!drain) {
            ::usleep(20000);
            continue;
        }
        char buf[4096];
        pollfd p{master_, POLLIN, 0};
        // The 20 ms limit brings the loop back to check for the exit and the deadline even when
        // the program writes nothing.
        if (::poll(&p, 1, 20) == 1 && (p.revents & POLLIN)) {
            if (::read(master_, buf, sizeof buf) < 0) {
            }
        }
    }
    return *process_->exited();
}

} // namespace mvx::test
