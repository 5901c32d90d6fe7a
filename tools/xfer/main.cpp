// morvalix-xfer: moves files with the kit's engines, on standard input and
// output (binary, like the classic rz/sz programs) or on a line.

#include <CLI/CLI.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "comm/kermit/kermit.h"
#include "comm/kit/port_open.h"
#include "comm/xfer/transfers.h"
#include "morvalix_version.h"
#include "tools/command_line.h"

namespace {

using namespace mvx;

using BatchSendFn = int (*)(PORT*, const std::vector<std::string>&, XferMessageRoutine,
                            XferIdleRoutine, std::initializer_list<int>);
using SingleSendFn = int (*)(PORT*, const char*, XferMessageRoutine, XferIdleRoutine,
                             std::initializer_list<int>);
using ReceiveFn = int (*)(PORT*, const std::string&, XferMessageRoutine, XferIdleRoutine,
                          std::initializer_list<int>);
using NamedReceiveFn = int (*)(PORT*, const char*, XferMessageRoutine, XferIdleRoutine,
                               std::initializer_list<int>);

// One line per protocol. A batch protocol gives send and receive; one
// without batches gives sendOne (a single file) and receiveInto (the
// receiver names the file, the line carries no name).
struct Protocol {
    const char* name;
    // A null pointer means that the protocol lacks that way of working; main() chooses its branch
    // by testing these.
    BatchSendFn send = nullptr;
    SingleSendFn sendOne = nullptr;
    ReceiveFn receive = nullptr;
    NamedReceiveFn receiveInto = nullptr;
    int option = 0; // an option the protocol always passes (the G variant)
};

// This table also supplies the names the command line accepts, so a new protocol needs only a line
// here. Both XMODEM entries share one receiver, and ymodem-g differs from ymodem only in its
// option.
const Protocol kProtocols[] = {
    {"xmodem", nullptr, XMODEMSENDWITHOPTIONS, nullptr, XMODEMRECEIVEWITHOPTIONS},
    {"xmodem-1k", nullptr, XMODEM1KSENDWITHOPTIONS, nullptr, XMODEMRECEIVEWITHOPTIONS},
    {"ymodem", NEWYMODEMSENDWITHOPTIONS, nullptr, NEWYMODEMRECEIVEWITHOPTIONS},
    {"ymodem-g", NEWYMODEMSENDWITHOPTIONS, nullptr, NEWYMODEMRECEIVEWITHOPTIONS, nullptr,
     kOptYmodemG},
    {"zmodem", NEWZMODEMSENDWITHOPTIONS, nullptr, NEWZMODEMRECEIVEWITHOPTIONS},
    {"kermit", NEWKERMITSENDWITHOPTIONS, nullptr, NEWKERMITRECEIVEWITHOPTIONS},
};

const Protocol* findProtocol(const std::string& name) {
    for (const auto& p : kProtocols)
        if (name == p.name) return &p;
    return nullptr;
}

// Raw mode on a terminal for the run; restored after the output has left.
class RawTerminal {
public:
    RawTerminal() {
        // When input is not a terminal, as in a pipe, active_ stays false and the destructor
        // leaves the settings alone.
        if (!::isatty(0) || ::tcgetattr(0, &saved_) != 0) return;
        termios raw = saved_;
        ::cfmakeraw(&raw);
        // TCSADRAIN lets output already written leave before the mode changes. Only a successful
        // change is marked for undoing.
        active_ = ::tcsetattr(0, TCSADRAIN, &raw) == 0;
    }
    ~RawTerminal() {
        // Never flush: the last bytes of the session are still on their way.
        if (::isatty(1)) ::tcdrain(1);
        if (active_) ::tcsetattr(0, TCSADRAIN, &saved_);
    }

private:
    termios saved_{};
    bool active_ = false;
};

// Shows progress and messages on standard error, since standard output may be carrying the
// protocol itself. The routines it hands out capture this object, so it must outlive the transfer.
class Progress {
public:
    explicit Progress(bool quiet) : quiet_(quiet) {}
    XferIdleRoutine idle() {
        return [this](XFER* x) { show(x); };
    }
    XferMessageRoutine message() {
        // Messages appear even with --quiet, which silences only the progress line and the final
        // success line.
        return [this](const char* text) {
            endLine();
            std::fprintf(stderr, "morvalix-xfer: %s\n", text);
        };
    }
    // open_ is true while a progress line stands without its newline. Ending it first keeps other
    // text from being written onto it.
    void endLine() {
        if (open_) std::fputc('\n', stderr);
        open_ = false;
    }

private:
    void show(XFER* x) {
        if (quiet_ || !x->fileName) return;
        auto now = std::chrono::steady_clock::now();
        // A change of name marks the next file: its progress gets a new line and its rate starts
        // afresh.
        if (name_ != x->fileName) {
            endLine();
            name_ = x->fileName;
            start_ = now;
            // The rate counts from here, so bytes already held in a resumed file do not inflate
            // it. Starting at 40000 and reaching 100000 after 6 seconds gives 60000 / 6 = 10000
            // bytes/s.
            startBytes_ = x->bytesDone;
        }
        double secs = std::chrono::duration<double>(now - start_).count();
        // The first call for a file sees no time elapsed, so the rate is shown as 0 instead of
        // dividing by zero.
        double rate = secs > 0 ? (x->bytesDone - startBytes_) / secs : 0;
        // The carriage return makes each update overwrite the one before.
        std::fprintf(stderr, "\r%s: %ld", name_.c_str(), static_cast<long>(x->bytesDone));
        // The total is left out when the length is not known to be above zero.
        if (x->fileLength > 0) std::fprintf(stderr, "/%ld", static_cast<long>(x->fileLength));
        std::fprintf(stderr, " bytes, %.0f bytes/s, %d errors ", rate, x->errorCount);
        open_ = true;
    }
    bool quiet_;
    bool open_ = false;
    std::string name_;
    std::chrono::steady_clock::time_point start_{};
    int32_t startBytes_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Sends and receives files with XMODEM, XMODEM-1K, YMODEM, YMODEM-G, ZMODEM and Kermit."};
    app.set_version_flag("--version", mvx::versionLine("morvalix-xfer"));
    std::string line;
    int32_t baud = 57600;
    bool quiet = false;
    app.add_option("--line", line, "device path, tcp:HOST:PORT or COMn (default: stdin/stdout)");
    app.add_option("--baud", baud, "line speed for --line");
    app.add_flag("-q,--quiet", quiet, "no progress on standard error");
    std::vector<std::string> names;
    for (const auto& p : kProtocols) names.emplace_back(p.name);

    std::string protocol;
    std::vector<std::string> files;
    auto* send = app.add_subcommand("send", "send files");
    send->add_option("PROTOCOL", protocol)->required()->check(CLI::IsMember(names));
    send->add_option("FILE", files)->required();

    bool resume = false;
    bool pauseForDisk = false;
    std::string into;
    std::string dir = ".";
    auto* receive =
        app.add_subcommand("receive", "receive files (into the current directory unless --dir)");
    receive->add_option("-d,--dir", dir, "the folder to store received files in");
    receive->add_option("PROTOCOL", protocol)->required()->check(CLI::IsMember(names));
    receive->add_flag("--resume", resume,
                      "ZMODEM: continue NAME.part or a shorter NAME, when the sender's CRC of "
                      "the part held agrees");
    receive->add_flag("--pause-for-disk", pauseForDisk,
                      "ZMODEM: hold the sender while the file is written");
    receive->add_option("FILE", into, "the file to store (protocols that carry no name)");
    app.require_subcommand(1);
    // A value here means that the run ends now with that exit status; otherwise parsing has filled
    // the variables above.
    if (auto status = mvx::parseCommandLine(app, argc, argv)) return *status;

    const Protocol* p = findProtocol(protocol);
    if (!p) return mvx::kUsageError;
    // A write to a closed pipe then fails with an error instead of killing the process, so the
    // terminal settings are still restored and the failure is reported.
    std::signal(SIGPIPE, SIG_IGN);

    PortPtr port;
    if (line.empty())
        port = openStreamPort(0, 1, false);
    else
        port = openLineSpec(line, baud);
    if (!port || port->status < 0) {
        std::fprintf(stderr, "morvalix-xfer: cannot open %s: %s\n",
                     line.empty() ? "standard input and output" : line.c_str(),
                     port ? commErrorText(*port).c_str() : COMMERRORNAME(kCommGeneralError));
        return 1;
    }

    Progress progress(quiet);
    int result;
    bool complete;
    {
        // The inner scope restores the terminal before the summary is printed; in raw mode a
        // newline would not return the cursor to the left edge.
        RawTerminal raw;
        // At most three places are used and the rest stay 0. For example, receiving with ymodem-g
        // and --resume gives kOptYmodemG, kOptZmodemResume, 0, 0 and the closing 0.
        int opts[4] = {0, 0, 0, 0};
        int n = 0;
        if (p->option) opts[n++] = p->option;
        if (resume) opts[n++] = kOptZmodemResume;
        if (pauseForDisk) opts[n++] = kOptZmodemPauseForDisk;
        // A named list keeps its backing array until the end of this scope, which covers the
        // engine call.
        std::initializer_list<int> options = {opts[0], opts[1], opts[2], opts[3], 0};
        if (send->parsed()) {
            if (p->send) {
                result = p->send(port.get(), files, progress.message(), progress.idle(), options);
            } else if (files.size() != 1) {
                // Refused before anything goes out on the line; the negative result leads to the
                // failure report below.
                progress.message()("this protocol sends one file at a time");
                result = kXferProtocolError;
            } else {
                result = p->sendOne(port.get(), files[0].c_str(), progress.message(),
                                    progress.idle(), options);
            }
            // Sending counts as complete only if every named file went: 2 of 3 gives the "not all"
            // message and exit status 1.
            complete = result == static_cast<int>(files.size());
        } else if (p->receive) {
            result = p->receive(port.get(), dir, progress.message(), progress.idle(), options);
            // The receiver cannot know how many files to expect, so one or more is success and
            // none is a failure.
            complete = result > 0;
        } else if (into.empty()) {
            progress.message()("this protocol carries no file name: give the FILE to store");
            result = kXferFileError;
            complete = false;
        } else {
            // A relative FILE lies in the folder given.
            if (into[0] != '/' && dir != ".") into = dir + "/" + into;
            // By now FILE is joined to the folder where needed: "a.bin" with --dir out becomes
            // "out/a.bin", while an absolute path is used as given.
            result = p->receiveInto(port.get(), into.c_str(), progress.message(), progress.idle(),
                                    options);
            complete = result > 0;
        }
        // The order matters: queued output gets up to five seconds to leave, then the port closes,
        // and only then does the end of the scope restore the terminal.
        port->drain(5000);
        port.reset();
    }
    progress.endLine();
    if (!complete) {
        // A negative result is an error code with a name; zero or more is the number of files that
        // did get through. Both cases exit with 1.
        if (result < 0)
            std::fprintf(stderr, "morvalix-xfer: failed: %s (%d)\n", xferErrorName(result), result);
        else
            std::fprintf(stderr, "morvalix-xfer: %d file(s) moved, not all\n", result);
        return 1;
    }
    if (!quiet) std::fprintf(stderr, "morvalix-xfer: %d file(s) moved\n", result);
    return 0;
}
