// morvalix-service: the picture service that the remote menu mode calls.
//
//   morvalix-service [--content DIR] [--listen [ADDRESS:]PORT] [--raw] [--users FILE]
//                    [--log FILE] [--cache DIR] [--max-callers N] [--idle-minutes N]
//   morvalix-service --stdio --content DIR [...]
//   morvalix-service --add-user NAME --users FILE

#include "morvalix_version.h"
#include "tools/command_line.h"
#include "tools/service/content.h"
#include "tools/service/listener.h"
#include "tools/service/service_log.h"
#include "tools/service/users.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace mvx::service;

// The demo content installed beside the program (share/morvalix/...), found
// from where this program lies so that an installed tree serves it wherever
// it was installed or moved to; empty when there is none (the build tree).
std::string installedContent() {
#ifdef MORVALIX_CONTENT_FROM_BIN
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link counts as no installed content, and main then asks for --content.
    if (ec) return {};
    const std::filesystem::path dir = exe.parent_path() / MORVALIX_CONTENT_FROM_BIN;
    // The folder counts only if it holds an "areas" directory; lexically_normal then takes the
    // ".." steps out of the path by text alone, for the help and the log.
    if (std::filesystem::is_directory(dir / "areas", ec)) return dir.lexically_normal().string();
#endif
    return {};
}

// XDG_CACHE_HOME wins, then HOME, then /tmp; a variable set to nothing counts as unset. With
// HOME=/home/me alone the result is /home/me/.cache/morvalix-service. The path is only put
// together here, not created.
std::string defaultCache() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/morvalix-service";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.cache/morvalix-service";
}

// A password typed on the terminal without echo, or one line of standard
// input when that is no terminal (scripts).
bool readPassword(const std::string& prompt, std::string& out) {
    // False means that input ended before a line could be read; an empty line is still a success
    // with an empty password.
    out.clear();
    if (!::isatty(0)) return static_cast<bool>(std::getline(std::cin, out));
    termios saved{};
    ::tcgetattr(0, &saved);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // The prompt goes to standard error, which leaves standard output to the command's result.
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    ::tcsetattr(0, TCSAFLUSH, &quiet);
    // Echo is already off here, and TCSAFLUSH has thrown away what was typed before the prompt.
    // The settings are put back whether or not a line came.
    bool ok = static_cast<bool>(std::getline(std::cin, out));
    ::tcsetattr(0, TCSAFLUSH, &saved);
    // The Enter key was not echoed either, so the cursor is still on the prompt's line.
    std::fprintf(stderr, "\n");
    return ok;
}

// Returns the program's exit code: kUsageError for a missing --users, 1 when the password or the
// saving fails, 0 when the user is saved.
int addUserCommand(const std::string& name, const std::string& usersFile) {
    if (usersFile.empty()) {
        std::fprintf(stderr, "morvalix-service: --add-user needs --users FILE\n");
        return mvx::kUsageError;
    }
    std::string password, again;
    if (!readPassword("Password for " + name + ": ", password)) {
        std::fprintf(stderr, "morvalix-service: no password given\n");
        return 1;
    }
    // Only typed passwords are asked for twice, since typing without echo hides mistakes; a script
    // supplies one line.
    if (::isatty(0)) {
        if (!readPassword("The same password again: ", again) || again != password) {
            std::fprintf(stderr, "morvalix-service: the two passwords differ; nothing saved\n");
            return 1;
        }
    }
    // getline leaves the CR of a CR LF line in place, and it would become part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // An empty string from addUser means success; anything else is the reason, printed below.
    std::string why = addUser(usersFile, name, password);
    std::fill(password.begin(), password.end(), '\0');
    std::fill(again.begin(), again.end(), '\0');
    if (!why.empty()) {
        std::fprintf(stderr, "morvalix-service: %s\n", why.c_str());
        return 1;
    }
    std::printf("%s saved in %s\n", name.c_str(), usersFile.c_str());
    return 0;
}

// Catalogue::build gets this as a plain function pointer, so the log travels through `user`; main
// passes &log there, and the cast depends on it.
void logProgress(const std::string& line, void* user) {
    static_cast<ServiceLog*>(user)->write("service", line);
}

void announce(const std::string& address, int port) {
    // The first line on standard output: scripts and tests read the port
    // that "PORT 0" got here.
    std::printf("morvalix-service: listening on %s:%d\n", address.c_str(), port);
    // Standard output to a pipe is buffered in full, so without the flush a waiting script would
    // not see the line while the service runs.
    std::fflush(stdout);
}

} // namespace

// Goes from the cheapest checks to the dearest: options, the password library, the address and the
// log come before the content is scanned and encoded. The users file is read last, and then one of
// the two run functions takes over until the end of the service.
int main(int argc, char** argv) {
    CLI::App app{"morvalix-service: the picture service of the remote menu mode"};
    app.set_version_flag("--version", mvx::versionLine("morvalix-service"));
    // These values are the defaults that capture_default_str puts in the help, so they have to be
    // set before the options are added.
    std::string content = installedContent(), listen = "127.0.0.1:2323", users, logFile,
                cache = defaultCache(), addName;
    bool stdio = false, raw = false;
    int maxCallers = 64, idleMinutes = 10, statusDelayMs = SessionSettings{}.statusDelayMs;
    app.add_option("--content", content,
                   "the content folder (areas/NN-name/NN-dirname/...); the installed demo "
                   "content when not given")
        ->capture_default_str();
    app.add_option("--listen", listen, "[ADDRESS:]PORT to listen on (loopback when no address)")
        ->capture_default_str();
    app.add_flag("--raw", raw, "plain TCP instead of telnet");
    app.add_flag("--stdio", stdio, "serve one caller on standard input and output");
    app.add_option("--users", users, "the users file; without it any name is let in");
    app.add_option("--log", logFile, "append the log to FILE instead of standard error");
    app.add_option("--cache", cache, "where encoded pictures are kept")->capture_default_str();
    app.add_option("--max-callers", maxCallers, "calls at once")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    app.add_option("--idle-minutes", idleMinutes, "silence that ends a call")
        ->check(CLI::Range(1, 24 * 60))
        ->capture_default_str();
    app.add_option("--status-delay", statusDelayMs,
                   "ms between a transfer and its status line, for receivers that read past "
                   "the end of a transfer")
        ->check(CLI::Range(0, 5000))
        ->capture_default_str();
    app.add_option("--add-user", addName, "add or replace user NAME in --users FILE and exit");
    // A status here means the program is to end now with that code.
    if (auto status = mvx::parseCommandLine(app, argc, argv)) return *status;

    if (!startCrypto()) {
        std::fprintf(stderr, "morvalix-service: the password library does not start\n");
        return 1;
    }
    // Handled before the content check, so users can be added where there is no content, and after
    // startCrypto, which the password work needs.
    if (!addName.empty()) return addUserCommand(addName, users);

    if (content.empty()) {
        std::fprintf(stderr, "morvalix-service: --content DIR is needed: no demo content is "
                             "installed beside the program (see --help)\n");
        return mvx::kUsageError;
    }
    ListenSettings listenSettings;
    listenSettings.raw = raw;
    listenSettings.maxCallers = maxCallers;
    listenSettings.listening = announce;
    // With --stdio the address is not used and so not checked. "--listen 8000" has no address part
    // and keeps the loopback default of ListenSettings.
    if (!stdio && !parseListenAddress(listen, listenSettings)) {
        std::fprintf(stderr, "morvalix-service: --listen %s: expected PORT or ADDRESS:PORT\n",
                     listen.c_str());
        return mvx::kUsageError;
    }

    ServiceLog log;
    // Opened before the catalogue is built, because the build reports its progress to this log.
    if (!logFile.empty() && !log.open(logFile)) {
        std::fprintf(stderr, "morvalix-service: cannot open the log %s\n", logFile.c_str());
        return 1;
    }

    Content tree;
    auto problems = scanContent(content, tree);
    Catalogue catalogue;
    // Built only from a tree that scanned without problems. Either step may leave several, and all
    // are printed so that they can be mended in one go.
    if (problems.empty()) problems = catalogue.build(tree, cache, logProgress, &log);
    if (!problems.empty()) {
        for (const auto& p : problems) std::fprintf(stderr, "morvalix-service: %s\n", p.c_str());
        std::fprintf(stderr, "morvalix-service: the content of %s cannot be served\n",
                     content.c_str());
        return 1;
    }
    // The encoder's working memory is not needed again; every call's
    // process starts from what is left.
    ::malloc_trim(0);

    // Loaded before the service listens, so each forked call starts with the complete list; a
    // later change to the file needs a restart to be seen.
    Users userList;
    if (!users.empty()) {
        if (std::string why = userList.load(users); !why.empty()) {
            std::fprintf(stderr, "morvalix-service: %s\n", why.c_str());
            return 1;
        }
    }

    size_t items = 0, dirs = 0;
    for (const auto& a : tree.areas) {
        dirs += a.dirs.size();
        for (const auto& d : a.dirs) items += d.items.size();
    }
    log.write("service", "serving " + tree.root + ": " + std::to_string(tree.areas.size()) +
                             " areas, " + std::to_string(dirs) + " directories, " +
                             std::to_string(items) + " pictures" +
                             (users.empty() ? ", any name let in"
                                            : ", " + std::to_string(userList.size()) + " users"));

    // The session holds plain pointers to locals of main. They stay valid because main does not
    // return before runStdio or runListener does, and a forked call leaves by _exit.
    SessionSettings session;
    session.content = &tree;
    session.catalogue = &catalogue;
    // A null pointer stands for "no users file", which is not the same as a file without users.
    session.users = users.empty() ? nullptr : &userList;
    session.log = &log;
    // Ten minutes give 600000 ms; the upper limit of 1440 minutes gives 86400000, well within int.
    session.idleMs = idleMinutes * 60 * 1000;
    session.statusDelayMs = statusDelayMs;

    if (stdio) return runStdio(session);
    return runListener(listenSettings, session, log);
}
