#include "comm/kit/modem_commands.h"

#include <cstdio>

#include "comm/kit/ascii.h"

namespace mvx {

namespace {

using ascii::isDigit;
using ascii::upper;

// A number after a command letter; none counts as 0.
int number(const std::string& s, size_t* i) {
    int n = 0;
    bool any = false;
    while (*i < s.size() && isDigit(s[*i]) && n < 1000) {
        n = n * 10 + (s[*i] - '0');
        ++*i;
        any = true;
    }
    return any ? n : 0;
}

} // namespace

void ModemCommands::reset() {
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
    xLevel_ = 4;
    s_.fill(0);
    s_[kRegEscape] = '+';
    s_[kRegCr] = '\r';
    s_[kRegLf] = '\n';
    s_[kRegBackspace] = 8;
    s_[kRegWaitDialtone] = 2;
    s_[kRegWaitCarrier] = 30;
    s_[kRegCommaPause] = 2;
    s_[kRegCarrierDetect] = 6;
    s_[kRegCarrierLoss] = 14;
    s_[kRegToneDuration] = 95;
    s_[kRegGuard] = 50;
    s_[kRegPace] = 0; // full speed, as a network connection comes
    currentRegister_ = 0;
}

// Guard times are kept with a tenth of slack: a sender driven by a one-second
// timer may tick a little early and still means a full second.
int ModemCommands::guardMs() const {
    return s_[kRegGuard] * 20 * 9 / 10;
}

void ModemCommands::take(uint8_t c) {
    if (echo_) actions_.toHost(std::string(1, static_cast<char>(c)));
    if (c == s_[kRegCr]) {
        std::string line;
        line.swap(line_);
        executeLine(line);
        return;
    }
    if (c == s_[kRegLf]) return;
    if (c == s_[kRegBackspace]) {
        if (!line_.empty()) line_.pop_back();
        return;
    }
    if (line_.size() < kCommandMax * 2) line_ += static_cast<char>(c);
    // "A/" repeats the last command line at once.
    size_t n = line_.size();
    if (n >= 2 && upper(line_[n - 2]) == 'A' && line_[n - 1] == '/') {
        line_.clear();
        if (echo_) actions_.toHost(std::string(1, static_cast<char>(s_[kRegCr])));
        executeLine(lastLine_);
    }
}

void ModemCommands::executeLine(const std::string& raw) {
    // Whatever comes before "AT" is noise (a "+++" sent in command mode).
    size_t at = std::string::npos;
    for (size_t i = 0; i + 1 < raw.size(); ++i)
        if (upper(raw[i]) == 'A' && upper(raw[i + 1]) == 'T') {
            at = i;
            break;
        }
    if (at == std::string::npos) return;
    std::string line = raw.substr(at);
    if (line.size() > kCommandMax) {
        result(kError);
        return;
    }
    lastLine_ = line;
    const std::string cmd = line.substr(2);
    size_t i = 0;
    while (i < cmd.size()) {
        char c = upper(cmd[i++]);
        switch (c) {
        case ' ': break;
        case 'D': actions_.dial(cmd.substr(i)); return; // the rest of the line is the number
        case 'A': result(kNoCarrier); return;           // nobody calls a virtual line
        case 'E':
        case 'V':
        case 'Q': {
            int n = number(cmd, &i);
            if (n > 1) return result(kError);
            if (c == 'E') echo_ = n == 1;
            if (c == 'V') verbose_ = n == 1;
            if (c == 'Q') quiet_ = n == 1;
            break;
        }
        case 'X': {
            int n = number(cmd, &i);
            if (n > 4) return result(kError);
            xLevel_ = n;
            break;
        }
        case 'H': {
            int n = number(cmd, &i);
            if (n > 1) return result(kError);
            if (n == 0) actions_.hangUp();
            break;
        }
        case 'O': {
            number(cmd, &i);
            if (!actions_.resumeCall()) return result(kNoCarrier);
            announceConnect();
            return;
        }
        case 'Z': {
            number(cmd, &i);
            actions_.hangUp();
            reset();
            result(kOk);
            return; // the rest of the line goes with the reset
        }
        case 'I': {
            // I1 tells the settings; every other number names the modem.
            int n = number(cmd, &i);
            if (n == 1) {
                char text[96];
                std::snprintf(text, sizeof text, "speed %d, E%d V%d Q%d X%d, S7=%d S12=%d S40=%d",
                              static_cast<int>(actions_.baud()), echo_, verbose_, quiet_, xLevel_,
                              s_[kRegWaitCarrier], s_[kRegGuard], s_[kRegPace]);
                info(text);
            } else {
                info("morvalix virtual modem: ATD host:port dials over TCP and telnet" + crlf() +
                     "ATS40=1 plays what arrives at the line's speed (speed/10 bytes a second," +
                     crlf() + "never during file transfers); ATS40=0 at full speed");
            }
            break;
        }
        case 'S': {
            int r = number(cmd, &i);
            if (r > 255) return result(kError);
            currentRegister_ = r;
            if (i < cmd.size() && cmd[i] == '=') {
                ++i;
                int v = number(cmd, &i);
                if (v > 255) return result(kError);
                s_[static_cast<size_t>(r)] = static_cast<uint8_t>(v);
            } else if (i < cmd.size() && cmd[i] == '?') {
                ++i;
                char text[8];
                std::snprintf(text, sizeof text, "%03d", s_[static_cast<size_t>(r)]);
                info(text);
            }
            break;
        }
        case '?': {
            char text[8];
            std::snprintf(text, sizeof text, "%03d", s_[static_cast<size_t>(currentRegister_)]);
            info(text);
            break;
        }
        case '&': {
            if (i >= cmd.size()) return result(kError);
            char f = upper(cmd[i++]);
            number(cmd, &i);
            if (f == 'F') reset();
            // &C, &D, &K, &W and the like have nothing to switch here.
            if (f < 'A' || f > 'Z') return result(kError);
            break;
        }
        case 'B':
        case 'C':
        case 'L':
        case 'M':
        case 'N':
        case 'P':
        case 'T':
        case 'W':
        case 'Y': number(cmd, &i); break; // speaker, tone/pulse and the like: nothing to do
        default: return result(kError);
        }
    }
    result(kOk);
}

void ModemCommands::announceConnect() {
    if (quiet_) return;
    int code = kConnect;
    std::string text = connectText(&code);
    const std::string cr(1, static_cast<char>(s_[kRegCr]));
    const std::string lf(1, static_cast<char>(s_[kRegLf]));
    actions_.toHost(verbose_ ? cr + lf + text + cr + lf : std::to_string(code) + cr);
}

std::string ModemCommands::connectText(int* code) const {
    if (xLevel_ == 0) {
        *code = kConnect;
        return "CONNECT";
    }
    struct Rate {
        int32_t baud;
        int code;
    } static const rates[] = {{1200, 5},   {2400, 10},  {4800, 11},  {9600, 12},
                              {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19}};
    *code = kConnect;
    for (const auto& r : rates)
        if (r.baud == actions_.baud()) *code = r.code;
    return "CONNECT " + std::to_string(actions_.baud());
}

void ModemCommands::result(Result r) {
    if (quiet_) return;
    if (xLevel_ < 3 && (r == kBusy || r == kNoAnswer)) r = kNoCarrier;
    if (xLevel_ < 2 && r == kNoDialtone) r = kNoCarrier;
    static const char* const words[] = {"OK", "CONNECT",     "RING", "NO CARRIER", "ERROR",
                                        "",   "NO DIALTONE", "BUSY", "NO ANSWER"};
    const std::string cr(1, static_cast<char>(s_[kRegCr]));
    const std::string lf(1, static_cast<char>(s_[kRegLf]));
    if (verbose_)
        actions_.toHost(cr + lf + words[r] + cr + lf);
    else
        actions_.toHost(std::to_string(static_cast<int>(r)) + cr);
}

std::string ModemCommands::crlf() const {
    return std::string(1, static_cast<char>(s_[kRegCr])) +
           std::string(1, static_cast<char>(s_[kRegLf]));
}

void ModemCommands::info(const std::string& text) {
    actions_.toHost(verbose_ ? crlf() + text + crlf() : text + crlf());
}

} // namespace mvx
