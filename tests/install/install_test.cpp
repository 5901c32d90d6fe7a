// The installed tree: cmake --install into a scratch DESTDIR puts the
// program and the tools, the desktop entry, the icon theme's files, a
// manual page each and the service's demo content in their usual places,
// and each works from there, whatever the current directory.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "morvalix_version.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/temp_dir.h"

namespace mvx {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kPrograms = {"morvalix",        "morvalix-xfer", "morvalix-dial",
                                            "morvalix-ansi",   "morvalix-pack", "morvalix-fif",
                                            "morvalix-service"};

using Output = test::CommandOutput;

using test::runCommand;
using test::shellQuoted;

class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        const Output out =
            runCommand("DESTDIR=" + shellQuoted(dest.path()) + " " + MORVALIX_CMAKE +
                       " --install " + shellQuoted(MORVALIX_BUILD_DIR) + " --prefix /usr");
        ASSERT_EQ(out.status, 0) << out.output;
    }
    std::string path(const std::string& rest) const { return prefix + "/" + rest; }

    test::ScratchDir dest;
    const std::string prefix = dest.path() + "/usr";
    test::ScratchDir elsewhere; // a current directory of no importance
};

TEST_F(Installed, EveryProgramAnswersItsVersionAndHelpFromAnyDirectory) {
    for (const std::string& name : kPrograms) {
        SCOPED_TRACE(name);
        const std::string bin = path("bin/" + name);
        ASSERT_EQ(::access(bin.c_str(), X_OK), 0);
        const std::string in = "cd " + shellQuoted(elsewhere.path()) + " && env -u DISPLAY ";
        const Output version = runCommand(in + shellQuoted(bin) + " --version");
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.output, versionLine(name) + "\n");
        const Output help = runCommand(in + shellQuoted(bin) + " --help");
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;
        // Every tool ends a wrong command line alike (the window program
        // leaves unknown arguments to Qt).
        if (name != "morvalix") {
            const Output wrong = runCommand(in + shellQuoted(bin) + " --no-such-option");
            EXPECT_EQ(wrong.status, 2);
            EXPECT_NE(wrong.output.find("Run with --help"), std::string::npos) << wrong.output;
        }
    }
    // Build tools and the generator of the documentation's pictures stay
    // in the build tree.
    for (const char* name : {"morvalix-icons", "morvalix-screenshot", "morvalix-demo-fractals"})
        EXPECT_FALSE(fs::exists(path(std::string("bin/") + name))) << name;
}

TEST_F(Installed, TheDesktopEntryIsValidAndNamesTheProgramAndItsIcon) {
    const std::string entry = path("share/applications/morvalix.desktop");
    const Output check = runCommand("desktop-file-validate " + shellQuoted(entry));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output, "");
    const std::string text = test::readFile(entry);
    EXPECT_NE(text.find("\nExec=morvalix\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=morvalix\n"), std::string::npos);
}

TEST_F(Installed, TheIconThemeHasEverySizeAndTheScalableIcon) {
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const std::string png = path("share/icons/hicolor/" + std::to_string(size) + "x" +
                                     std::to_string(size) + "/apps/morvalix.png");
        const std::vector<uint8_t> b = test::readBytes(png);
        ASSERT_GE(b.size(), 26u);
        EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 4), "PNG");
        // The header chunk: width and height, big-endian, then 8 bits of
        // RGBA (colour type 6), for the transparent corners.
        auto word = [&](size_t at) {
            return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 |
                   b[at + 3];
        };
        EXPECT_EQ(word(16), static_cast<uint32_t>(size));
        EXPECT_EQ(word(20), static_cast<uint32_t>(size));
        EXPECT_EQ(b[24], 8);
        EXPECT_EQ(b[25], 6);
    }
    const std::string svg = test::readFile(path("share/icons/hicolor/scalable/apps/morvalix.svg"));
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(svg.find("viewBox=\"0 0 32 32\""), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST_F(Installed, EachProgramHasAManualPageThatRendersWithoutWarnings) {
    for (const std::string& name : kPrograms) {
        SCOPED_TRACE(name);
        const std::string page = path("share/man/man1/" + name + ".1");
        ASSERT_TRUE(fs::is_regular_file(page));
        const Output warnings = runCommand("groff -man -Tutf8 -ww -z " + shellQuoted(page));
        EXPECT_EQ(warnings.status, 0);
        EXPECT_EQ(warnings.output, "");
        const Output shown = runCommand("groff -man -Tascii -P-cbou " + shellQuoted(page));
        // The NAME section begins with the program's name.
        EXPECT_NE(shown.output.find("NAME\n       " + name + " "), std::string::npos)
            << shown.output;
        EXPECT_NE(shown.output.find(versionLine("morvalix")), std::string::npos);
    }
}

TEST_F(Installed, TheServiceServesTheInstalledDemoContentByDefault) {
    const std::string content = path("share/morvalix/service-demo");
    // The copy holds the files themselves, not links into the source tree.
    size_t pictures = 0;
    for (const auto& e : fs::recursive_directory_iterator(content)) {
        EXPECT_FALSE(e.is_symlink()) << e.path();
        if (e.path().extension() == ".png") {
            ++pictures;
            EXPECT_GT(e.file_size(), 1000u) << e.path();
        }
    }
    EXPECT_EQ(pictures, 10u);
    const Output help = runCommand(shellQuoted(path("bin/morvalix-service")) + " --help");
    EXPECT_NE(help.output.find(fs::path(content).lexically_normal().string()), std::string::npos)
        << help.output;
}

// A loopback listener on a free port, for the line the program opens.
struct Listener {
    const test::LoopbackListener l = test::listenOnLoopback();
    const int fd = l.fd;
    const int port = l.port;
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    // What the first caller sends within ms milliseconds.
    std::string firstBytes(int ms) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return {};
        const int c = ::accept(fd, nullptr, nullptr);
        std::string got;
        pollfd q{c, POLLIN, 0};
        char buf[256];
        while (got.find('\n') == std::string::npos && ::poll(&q, 1, ms) == 1) {
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        ::close(c);
        return got;
    }
};

TEST_F(Installed, TheProgramWorksInTheDirectoryItIsStartedIn) {
    // Its port map there puts COM2 (the built-in line) on a loopback port,
    // and a stale image it had received waits for the clean-up.
    Listener line;
    ASSERT_GT(line.port, 0);
    test::writeFile(elsewhere.file("morvalix.ports"),
                    "COM2=tcp:127.0.0.1:" + std::to_string(line.port) + "\n");
    test::writeFile(elsewhere.file("old.fif"), "x");
    test::writeFile(elsewhere.file(".morvalix-files"), "old.fif\n");
    test::writeFile(elsewhere.file("mine.fif"), "the user's own");
    test::ScratchDir config;
    const std::string bin = path("bin/morvalix");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(elsewhere.path().c_str()) != 0) ::_exit(126);
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ::setenv("TMPDIR", config.path().c_str(), 1);
        ::execl(bin.c_str(), bin.c_str(), "-platform", "offscreen", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The modem reset of a start that went all the way.
    EXPECT_EQ(line.firstBytes(20000), "ATZ\r\n");
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "ended with status " << status;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
    EXPECT_FALSE(fs::exists(elsewhere.file("old.fif")));
    EXPECT_EQ(test::readFile(elsewhere.file("mine.fif")), "the user's own");
}

} // namespace
} // namespace mvx
