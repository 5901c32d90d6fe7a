// Runs the built morvalix-ansi program as a user would.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Result = mvx::test::CommandOutput;

// Runs the program with args through the shell (arguments are fixed strings
// of this test), standard error folded into the output.
Result run(const std::string& args) {
    return mvx::test::runCommand(std::string(MORVALIX_BIN_DIR) + "/morvalix-ansi " + args);
}

class AnsiToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir_ + "/in.ans", std::ios::binary) << "\x1b[1;33;41mHi\x1b[0m\r\nA\x1b[5";
    }
    mvx::test::ScratchDir scratch_;
    const std::string& dir_ = scratch_.path();
};

TEST_F(AnsiToolTest, DumpFormat) {
    const Result r = run("--dump " + dir_ + "/in.ans");
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "2 2 0 0 31 31 1 3");
    std::getline(lines, line);
    ASSERT_EQ(line.size(), 321u);
    EXPECT_EQ(line.substr(0, 6), "486920");
    EXPECT_EQ(line.substr(161, 6), "4e4e1f");
    int rows = 1;
    while (std::getline(lines, line)) {
        ++rows;
        EXPECT_EQ(line.size(), 321u);
        EXPECT_EQ(line.find_first_not_of("0123456789abcdef "), std::string::npos);
    }
    EXPECT_EQ(rows, 96);
}

TEST_F(AnsiToolTest, StandardInputAndWindowHeight) {
    const Result r = run("--dump --window-height 3 < " + dir_ + "/in.ans");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "2 2 0 0 31 31 1 3");
    std::string lf;
    for (int i = 0; i < 5; ++i) lf += "\r\n";
    std::ofstream(dir_ + "/lf.ans", std::ios::binary) << lf;
    const Result s = run("--dump --window-height 3 - < " + dir_ + "/lf.ans");
    EXPECT_EQ(s.output.substr(0, s.output.find('\n')), "1 3 3 3 31 31 1 0");
}

TEST_F(AnsiToolTest, PngHasTheWindowSize) {
    const Result r = run("--png " + dir_ + "/out.png --window-height 10 " + dir_ + "/in.ans");
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream png(dir_ + "/out.png", std::ios::binary);
    std::string head(24, '\0');
    png.read(head.data(), 24);
    EXPECT_EQ(head.substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto be32 = [&](int at) {
        return (uint8_t(head[at]) << 24) | (uint8_t(head[at + 1]) << 16) |
               (uint8_t(head[at + 2]) << 8) | uint8_t(head[at + 3]);
    };
    EXPECT_EQ(be32(16), 640);
    EXPECT_EQ(be32(20), 160);
}

TEST_F(AnsiToolTest, TextShowsCp437AsUtf8) {
    std::ofstream(dir_ + "/box.ans", std::ios::binary) << "\xc9\xcd\xbb";
    const Result r = run("--text --window-height 1 " + dir_ + "/box.ans");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"), std::string::npos); // ╔═╗
    EXPECT_NE(r.output.find("\x1b[38;2;255;255;255;48;2;0;0;128m"), std::string::npos);
}

TEST_F(AnsiToolTest, FailuresAreReportedWithNonZeroExit) {
    struct Case {
        std::string args;
        const char* message;
        int status; // 2 for a wrong command line, 1 for a file that fails
    };
    for (const Case& c :
         {Case{"--dump " + dir_ + "/missing.ans", "cannot open", 1},
          Case{"--png " + dir_ + "/no/such/dir/out.png " + dir_ + "/in.ans", "cannot write", 1},
          Case{"--dump --window-height 0 " + dir_ + "/in.ans", "window-height", 2},
          Case{"--dump --window-height many " + dir_ + "/in.ans", "window-height", 2},
          Case{"--dump --bogus " + dir_ + "/in.ans", "--bogus", 2},
          Case{dir_ + "/in.ans", "Exactly 1 option", 2},
          Case{"--dump --text " + dir_ + "/in.ans", "Exactly 1 option", 2},
          Case{"--dump " + dir_, "cannot read", 1}}) {
        SCOPED_TRACE(c.args);
        const Result r = run(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

// The input is fed to the model as it arrives: 128 MiB on a pipe take no
// more memory than a few KiB would, and what came last is on the screen.
TEST_F(AnsiToolTest, LongInputIsFedAsItArrives) {
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const std::string tool = std::string(MORVALIX_BIN_DIR) + "/morvalix-ansi";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execl(tool.c_str(), tool.c_str(), "--dump", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::thread writer([fd = in[1]] {
        const std::vector<char> zeros(1 << 20, '\0');
        for (int i = 0; i < 128; ++i)
            if (write(fd, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size())) break;
        const std::string last = "\x1b[2J\x1b[HHello";
        (void)!write(fd, last.data(), last.size());
        close(fd);
    });
    std::string dump;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        dump.append(buf, static_cast<size_t>(n));
    close(out[0]);
    writer.join();
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(dump.find("48656c6c6f"), std::string::npos) << "the last bytes were fed";
    EXPECT_LT(usage.ru_maxrss, 80 * 1024) << "KiB at most: the input is not held whole";
}

} // namespace
