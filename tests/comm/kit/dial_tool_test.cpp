/*
 * Runs morvalix-dial as a child process and checks what it prints, what it sends and how it exits.
 * DialTool does this over pipes: type feeds the input, readUntil gathers output in a buffer that
 * only grows, and exitCode reaps the child and drains what is left. A loopback server plays the
 * called side where a connection is needed. The last test uses a pseudo-terminal instead, since
 * terminal modes cannot be checked through a pipe.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "tests/comm/kit/loopback_server.h"
#include "tests/support/pty_pair.h"

namespace mvx {
namespace {

// morvalix-dial as a child with its standard input and output on pipes.
class DialTool {
public:
    explicit DialTool(std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        // The child has to close its copy of the input pipe's write end: while it held one,
        // closeInput in the parent could not give it an end of file.
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // Standard error shares the output pipe, so error messages turn up in readUntil as
            // well.
            dup2(out[1], 2);
            ::close(in[1]);
            ::close(out[0]);
            std::string path = std::string(MORVALIX_BIN_DIR) + "/morvalix-dial";
            std::vector<char*> argv{path.data()};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            // Reached only when execv fails. _exit skips the test program's exit handlers and does
            // not flush its copied buffers a second time.
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~DialTool() {
        closeInput();
        if (fromChild_ >= 0) ::close(fromChild_);
        // Once reaped, the pid may belong to another process, so it must not be signalled again.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void type(const std::string& s) {
        ASSERT_EQ(write(toChild_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void closeInput() {
        if (toChild_ >= 0) ::close(toChild_);
        toChild_ = -1;
    }
    // Output until text appears (or ms pass); all output so far.
    std::string readUntil(const std::string& text, int ms = 5000) {
        // The search covers everything read so far, so text that came with an earlier chunk is
        // found without waiting.
        while (output_.find(text) == std::string::npos) {
            pollfd p{fromChild_, POLLIN, 0};
            // ms limits each wait for more output, not the whole call: every chunk that arrives
            // starts it afresh.
            if (poll(&p, 1, ms) != 1) break;
            char buf[4096];
            ssize_t n = read(fromChild_, buf, sizeof buf);
            if (n <= 0) break;
            output_.append(buf, static_cast<size_t>(n));
        }
        return output_;
    }
    // The exit status once the child ends (-1 if it does not within ms).
    int exitCode(int ms = 5000) {
        for (int waited = 0; waited < ms; waited += 10) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                reaped_ = true;
                // The child may have left output in the pipe. Asking for text that is not expected
                // reads on to the end of file, so a later readUntil returns the full output.
                readUntil("\x01never", 100);
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            usleep(10000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string output_;
};

TEST(DialTool, TypesAtCommandsToTheModemAndDialsALoopbackServer) {
    test::LoopbackServer server;
    DialTool tool({"--lf-cr", "--quit-on-hangup", "-w", "300", "modem"});
    tool.type("ATE0\nATDT" + server.address() + "\n");
    ASSERT_TRUE(server.accept());
    // ATE0 turns the modem's echo off, so the answer to the dial command follows the first OK
    // directly, with no ATDT between them.
    EXPECT_NE(tool.readUntil("CONNECT 57600").find("\r\nOK\r\n\r\nCONNECT 57600\r\n"),
              std::string::npos);
    server.send("Welcome\r\n");
    EXPECT_NE(tool.readUntil("Welcome").find("Welcome"), std::string::npos);
    tool.type("ping\n");
    // With --lf-cr the typed line feed reaches the server as a carriage return, still five bytes.
    EXPECT_EQ(server.receiveText(5), "ping\r");
    server.closePeer();
    EXPECT_NE(tool.readUntil("NO CARRIER").find("NO CARRIER"), std::string::npos);
    EXPECT_EQ(tool.exitCode(), 0) << "hang-up ends it";
}

TEST(DialTool, EndsQuietlyAfterTheInputAndReportsBadLines) {
    {
        DialTool tool({"-w", "200", "-c", "ATE0", "modem"});
        tool.type("AT\r");
        tool.closeInput();
        EXPECT_EQ(tool.exitCode(), 0);
        // The ATE0 given with -c is still echoed ("ATE0\r") before its OK; the typed AT comes
        // after echo is off and yields only its OK. The exact comparison also shows that nothing
        // else was printed, on standard error either.
        EXPECT_EQ(tool.readUntil("never"), "ATE0\r\r\nOK\r\n\r\nOK\r\n");
    }
    {
        DialTool tool({"COM9"});
        EXPECT_EQ(tool.exitCode(), 1);
        EXPECT_NE(tool.readUntil("Invalid port").find("cannot open COM9: Invalid port"),
                  std::string::npos);
    }
    // A wrong command line: status 2 and what is wrong.
    for (const auto& [args, says] : {std::pair<std::vector<std::string>, std::string>{{}, "line"},
                                     {{"--bogus", "modem"}, "--bogus"},
                                     {{"-b", "fast", "modem"}, "fast"}}) {
        SCOPED_TRACE(says);
        DialTool tool(args);
        EXPECT_EQ(tool.exitCode(), 2);
        EXPECT_NE(tool.readUntil(says).find(says), std::string::npos);
    }
}

// On a terminal the keys go out one by one, unchanged, and Ctrl-] quits;
// the terminal is handed back as it was.
TEST(DialTool, OnATerminalKeysGoOutRawAndCtrlBracketQuits) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    termios before{};
    tcgetattr(pty.slave, &before);
    // Both modes are set beforehand so that the check at the end means something: had they been
    // off, finding them unrestored would prove nothing.
    before.c_lflag |= ICANON | ECHO;
    tcsetattr(pty.slave, TCSANOW, &before);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pty.slave, 0);
        dup2(pty.slave, 1);
        dup2(pty.slave, 2);
        std::string path = std::string(MORVALIX_BIN_DIR) + "/morvalix-dial";
        execl(path.c_str(), path.c_str(), "modem", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string out;
    auto readFor = [&](const std::string& text) {
        while (out.find(text) == std::string::npos) {
            pollfd p{pty.master, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) break;
            char buf[256];
            ssize_t n = read(pty.master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out.find(text) != std::string::npos;
    };
    // Waits for the greeting, so that the keys are not written before the program is running.
    ASSERT_TRUE(readFor("Ctrl-] quits"));
    ASSERT_EQ(write(pty.master, "AT\r", 3), 3); // no line end from the terminal: raw keys
    EXPECT_TRUE(readFor("AT\r\r\nOK\r\n")) << out;
    // Ctrl-] is byte 0x1d: the code of ], 0x5d, with only its low five bits kept.
    ASSERT_EQ(write(pty.master, "\x1d", 1), 1);
    EXPECT_TRUE(readFor("closed")) << out;
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    termios after{};
    tcgetattr(pty.slave, &after);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO))
        << "the terminal's modes come back";
}

} // namespace
} // namespace mvx
