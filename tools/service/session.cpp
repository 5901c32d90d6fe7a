/*
 * Runs one call from the welcome screen to the goodbye: run() logs the caller in, then repeats the
 * text menu, which leads to the file listing or to the request loop of graphics mode. The state
 * that ties this together is ended_: it is empty while the call lives and otherwise holds the
 * reason it is over. Once it is set, send() and key() give up at once, so the loops unwind and
 * run() logs the reason. A farewell must therefore be sent before ended_ is set.
 */
#include "tools/service/session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

#include "comm/kit/timed.h"
#include "comm/xfer/transfers.h"
#include "remote/menu_data.h"
#include "tools/service/screens.h"

namespace mvx::service {

namespace {

constexpr int32_t kWriteMs = 30000;
// A request line is a short file name; anything longer is not one.
constexpr std::size_t kMaxRequest = 64;
// Transfers in a row that the caller did not take before the call ends:
// a caller that sends lines but never receives is not a picture client.
constexpr int kMaxFailedTransfers = 3;
// The longest status line the client shows (before its CR LF).
constexpr std::size_t kStatusWidth = 79;
constexpr int kListingPage = 20;

using Clock = std::chrono::steady_clock;

// Whole milliseconds, with the fraction cut off. The steady clock keeps durations right when the
// system's time is set during a call.
long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

} // namespace

// The port and the objects the settings point to are borrowed, so they must outlive the session.
// content and catalogue are used without a null check; users and log may be null.
Session::Session(PORT* port, SessionSettings settings) : port_(port), s_(std::move(settings)) {}

void Session::log(const std::string& text) const {
    if (s_.log) s_.log->write(s_.caller, text);
}

// The first failure records its reason in ended_ and later calls return false without writing.
// That is why many callers ignore the result: their next key() reports Gone.
bool Session::send(const std::string& text) {
    if (!ended_.empty()) return false;
    int r = writeBufferTimed(port_, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                             kWriteMs);
    if (r != 0) {
        ended_ = r == kCommTimeout ? "the caller stopped reading" : "the caller hung up";
        return false;
    }
    return true;
}

// Returns a byte as a value of 0 or more, or one of the negative Key values, so callers need only
// test for c < 0.
int Session::key() {
    if (!ended_.empty()) return static_cast<int>(Key::Gone);
    int c = readCharTimed(port_, s_.idleMs);
    if (c >= 0) return c;
    if (c == kCommTimeout) {
        // This goes out before ended_ is set, because send() writes nothing afterwards. With the
        // default idleMs of 600000 the logged reason reads "no key for 600 s".
        send("\r\n\r\nNo key for a long while: the call ends. Goodbye.\r\n");
        ended_ = "no key for " + std::to_string(s_.idleMs / 1000) + " s";
        return static_cast<int>(Key::Silence);
    }
    ended_ = "the caller hung up";
    return static_cast<int>(Key::Gone);
}

int Session::lineKey() {
    for (;;) {
        // afterCr_ lives across calls, so an LF that arrives after its line was already handled is
        // still skipped. Only one byte is dropped per CR: CR LF LF yields CR and then LF.
        int c = key();
        // A line ended by CR LF or CR NUL (a telnet program's) ends at the CR.
        bool skip = afterCr_ && (c == '\n' || c == 0);
        afterCr_ = c == '\r';
        if (!skip) return c;
    }
}

// Reads until the port has nothing more to hand over; bytes that arrive later are kept.
void Session::discardInput() {
    uint8_t buf[512];
    while (port_->readBuffer(buf, sizeof buf) > 0) {
    }
}

bool Session::readLine(std::string& line, std::size_t max, bool echo) {
    line.clear();
    for (;;) {
        int c = lineKey();
        if (c < 0) return false;
        if (c == '\r' || c == '\n') {
            send("\r\n");
            return true;
        }
        // Backspace and DEL both erase. The echo steps back, overwrites the character with a space
        // and steps back again; on an empty line nothing is sent, so the prompt stays intact.
        if (c == 8 || c == 0x7f) {
            if (!line.empty()) {
                line.pop_back();
                if (echo) send("\b \b");
            }
            continue;
        }
        // Control bytes are dropped, and so is anything past max, without an echo. The line can
        // still be corrected or ended when it is full.
        if (c < 0x20 || line.size() >= max) continue;
        line += static_cast<char>(c);
        if (echo) send(std::string(1, static_cast<char>(c)));
    }
}

std::string Session::run() {
    auto start = Clock::now();
    log("call begins");
    const std::string& welcome = s_.content->welcome;
    // The result is not needed: if the caller is already gone, the first readLine() in login()
    // returns false.
    send(welcome.empty() ? welcomeScreen(s_.content->name) : welcome);
    if (login()) {
        while (mainMenu()) {
        }
    }
    // Covers the paths that return false without giving a reason, so the log line and the result
    // are never blank.
    if (ended_.empty()) ended_ = "the call ended";
    // The goodbye may still be queued in the port, so it gets up to two seconds to leave.
    port_->drain(2000);
    log("call ends after " + std::to_string(msSince(start) / 1000) + " s: " + ended_);
    return ended_;
}

// Only a failed password check counts towards wrongTries. An empty or unusable name just brings
// the prompt back.
bool Session::login() {
    int wrong = 0;
    while (wrong < s_.wrongTries) {
        send("\r\n" + colour(7, true) + "Name: " + kReset);
        std::string name;
        if (!readLine(name, 30, true)) return false;
        // For a name of nothing but spaces find_first_not_of() gives npos, and erase() then clears
        // the whole string, which the empty check below catches.
        name.erase(0, name.find_first_not_of(' '));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name.empty()) continue;
        if (!isValidUserName(name)) {
            send("That name cannot be used here.\r\n");
            continue;
        }
        if (!s_.users) {
            user_ = name;
            log("logged in as \"" + printable(name) + "\" (no users file)");
            return send("\r\nWelcome, " + name + ".\r\n");
        }
        send(colour(7, true) + "Password: " + kReset);
        std::string password;
        if (!readLine(password, 64, false)) return false;
        bool ok = s_.users->verify(name, password);
        std::fill(password.begin(), password.end(), '\0');
        if (ok) {
            user_ = name;
            log("logged in as \"" + printable(name) + "\"");
            return send("\r\nWelcome back, " + name + ".\r\n");
        }
        ++wrong;
        log("wrong name or password for \"" + printable(name) + "\" (" + std::to_string(wrong) +
            " of " + std::to_string(s_.wrongTries) + ")");
        // A pause makes guessing slow; what came meanwhile is dropped.
        PORTKILLTIME(port_, 1000);
        discardInput();
        send("Wrong name or password.\r\n");
    }
    send("\r\nToo many wrong tries. Goodbye.\r\n");
    ended_ = std::to_string(s_.wrongTries) + " wrong passwords";
    return false;
}

// True means that run() shows the menu again, false that the call is over. Keys are read with
// key(), which does not echo, so the replies to G, F and Q begin with the letter itself.
bool Session::mainMenu() {
    if (!send(menuScreen(s_.content->name, user_))) return false;
    for (;;) {
        int c = key();
        if (c < 0) return false;
        // Line ends and the NUL of a telnet CR NUL are no choice.
        if (c == '\r' || c == '\n' || c == 0) continue;
        switch (std::toupper(c)) {
        case 'G': log("key G: graphics mode"); return graphics();
        case 'F':
            log("key F: list of files");
            listing();
            return ended_.empty();
        case 'Q':
            log("key Q: log off");
            send("Q\r\n\r\nThank you for calling, " + user_ + ". Goodbye.\r\n");
            ended_ = "the caller logged off";
            return false;
        default:
            // Whatever else came with this key (the rest of an escape
            // sequence, a paste) gets one redraw, not one each.
            discardInput();
            return true;
        }
    }
}

bool Session::graphics() {
    send("G\r\n\r\n" + colour(2, true) +
         "Graphics mode: your terminal program receives the menu now." + kReset +
         "\r\n(Ctrl-X five times cancels.)\r\n");
    std::string why;
    int64_t bytes = 0;
    auto start = Clock::now();
    std::string config = kConfigFileName;
    auto path = s_.catalogue->find(config);
    int r = path ? transfer(&*path, why, bytes) : -1;
    // Zero means that the caller's program skipped the file. Without the menu graphics mode cannot
    // go on, so this is handled like an error, but the caller returns to the text menu if still
    // connected.
    if (r <= 0) {
        log("config.bbs not sent: " + why);
        if (!ended_.empty()) return false;
        // As in statusLine(), the pause and the discard keep this text apart from the tail of the
        // transfer and drop the receiver's leftovers, which the menu would otherwise take for
        // keys.
        PORTKILLTIME(port_, s_.statusDelayMs);
        discardInput();
        send("\r\nThe menu could not be sent (" + why +
             "). Graphics mode needs a terminal program that receives it.\r\n");
        return true;
    }
    log("sent config.bbs, " + std::to_string(bytes) + " bytes in " +
        std::to_string(msSince(start)) + " ms");

    // Request lines until the lone CR.
    for (;;) {
        std::string line;
        bool tooLong = false;
        for (;;) {
            int c = lineKey();
            if (c < 0) return false;
            if (c == '\r') break;
            // An overlong line is still read up to its CR, so that its tail is not taken for the
            // next request. Of 70 bytes, 64 are kept and the other 6 only set tooLong.
            if (line.size() < kMaxRequest)
                line += static_cast<char>(c);
            else
                tooLong = true;
        }
        if (line.empty() && !tooLong) {
            log("lone CR: back to the text menu");
            return true;
        }
        if (!answer(line, tooLong)) return false;
    }
}

// Each request gets a transfer and then a status line, even when it is refused: an empty transfer
// takes the place of the file, so the caller's program sees the same sequence every time.
bool Session::answer(const std::string& line, bool tooLong) {
    std::string shown = printable(line, 40);
    std::string why;
    int64_t bytes = 0;
    auto start = Clock::now();
    if (tooLong || !isRequestShape(line)) {
        log("request \"" + shown + (tooLong ? "\" (too long)" : "\"") + ": not a request");
        int r = transfer(nullptr, why, bytes);
        log("empty transfer: " + (r < 0 ? why : std::string("done")));
        statusLine("Not a request: " + shown);
        return ended_.empty() && failedTransfers_ < kMaxFailedTransfers;
    }
    auto path = s_.catalogue->find(line);
    if (!path) {
        log("request " + line + ": no such file");
        int r = transfer(nullptr, why, bytes);
        log("empty transfer: " + (r < 0 ? why : std::string("done")));
        statusLine("No such file: " + line);
        return ended_.empty() && failedTransfers_ < kMaxFailedTransfers;
    }
    log("request " + line);
    int r = transfer(&*path, why, bytes);
    // Taken before statusLine(), whose own delay would otherwise count as transfer time.
    long long ms = msSince(start);
    if (r > 0) {
        log("sent " + line + ", " + std::to_string(bytes) + " bytes in " + std::to_string(ms) +
            " ms");
        statusLine("Sent " + line + ", " + std::to_string(bytes) + " bytes.");
    } else {
        log("transfer of " + line + " failed after " + std::to_string(ms) + " ms: " + why);
        statusLine(line + " not sent: " + why);
    }
    if (failedTransfers_ >= kMaxFailedTransfers) {
        log("the caller took none of the last " + std::to_string(kMaxFailedTransfers) +
            " transfers");
        // Set after the status line has been sent, since statusLine() is silent once the call has
        // ended.
        ended_ = "the caller does not take transfers";
    }
    return ended_.empty();
}

// The engine reports through the two callbacks: the last message becomes the reason for a failure,
// and the idle routine keeps bytes at the latest count. bytes is not reset here, so callers pass
// it in as 0.
int Session::transfer(const std::string* path, std::string& why, int64_t& bytes) {
    std::string last;
    auto message = [&last](const char* text) { last = text; };
    auto idle = [&bytes](XFER* x) {
        if (x) bytes = x->bytesDone;
    };
    int r = path ? NEWZMODEMSENDWITHOPTIONS(port_, std::vector<std::string>{*path}, message, idle,
                                            {kOptAbortOnCarrierLoss, 0})
                 : zmodemSendNoFile(port_, message, idle, {kOptAbortOnCarrierLoss, 0});
    // Three outcomes matter to the failure count. An error raises it, a file the caller skipped
    // leaves it unchanged, and a sent file or a completed empty transfer sets it back to 0.
    if (r < 0) {
        why = last.empty() ? xferErrorName(r) : last;
        ++failedTransfers_;
        // With the carrier lost, setting ended_ keeps the status line from being sent and makes
        // the request loop stop.
        if (port_->carrier() <= 0) ended_ = "the caller hung up during a transfer";
    } else if (path && r == 0) {
        why = last.empty() ? "the caller skipped it" : last;
    } else {
        failedTransfers_ = 0;
    }
    return r;
}

void Session::statusLine(const std::string& text) {
    if (!ended_.empty()) return;
    PORTKILLTIME(port_, s_.statusDelayMs);
    // What the caller sent since the transfer ended (a receiver's repeated
    // last frame) is no request: the caller's program sends the next one
    // only after it has this line.
    discardInput();
    std::string line = text.substr(0, kStatusWidth);
    send(line + "\r\n");
}

// The whole list is built in memory first, including the text files, and only then sent page by
// page.
void Session::listing() {
    send("F\r\n\r\n");
    std::vector<std::string> lines;
    const auto& content = *s_.content;
    for (size_t a = 0; a < content.areas.size(); ++a) {
        const auto& area = content.areas[a];
        lines.push_back(colour(3, true) + "Area " + std::to_string(a + 1) + ": " + area.text +
                        kReset);
        for (size_t d = 0; d < area.dirs.size(); ++d) {
            const auto& dir = area.dirs[d];
            lines.push_back("  " + colour(6, true) + "Directory " + std::to_string(a + 1) + "." +
                            std::to_string(d + 1) + ": " + dir.text + kReset);
            for (const auto& item : dir.items) {
                std::string name = item.name;
                // Pads short names to 12 columns so that the texts line up; a longer name is kept
                // whole.
                name.resize(std::max<size_t>(name.size(), 12), ' ');
                lines.push_back("    " + colour(7, true) + name + kReset + " " + item.text);
                if (item.textPath.empty()) continue;
                std::ifstream in(item.textPath, std::ios::binary);
                // A file that cannot be opened gives an empty text, so the item simply shows no
                // body.
                std::string text((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
                // The first line is the title, already shown as the item's
                // text when no index names it.
                size_t eol = text.find('\n');
                std::string body = eol == std::string::npos ? std::string() : text.substr(eol + 1);
                std::istringstream wrapped(wrapText(body, 70, 8));
                std::string l;
                while (std::getline(wrapped, l)) {
                    if (!l.empty() && l.back() == '\r') l.pop_back();
                    lines.push_back(colour(7) + l + kReset);
                }
            }
        }
    }
    int onPage = 0;
    for (const auto& l : lines) {
        if (!send(l + "\r\n")) return;
        if (++onPage == kListingPage) {
            onPage = 0;
            send(colour(7) + "-- more: any key, Q stops --" + kReset);
            int c = key();
            // Returns to the start of the line and erases it, so the next list line takes the
            // prompt's place.
            send("\r\x1b[K");
            if (c < 0) return;
            discardInput();
            if (std::toupper(c) == 'Q') return;
        }
    }
    send("\r\nEnd of the list.\r\n");
}

} // namespace mvx::service
