#include "comm/dial/dialer.h"

#include <cstdlib>
#include <cstring>

#include "comm/dial/line_choices.h"
#include "comm/kit/timed.h"

namespace mvx {

namespace {

constexpr int kCmdHangUp = 602;
// The longest number PHONE holds.
constexpr size_t kPhoneMax = 49;
// The connect rate follows "CONNECT".
constexpr size_t kConnectWordLength = 7;

bool equals(const char* reply, const char* word) {
    return std::strcmp(reply, word) == 0;
}

} // namespace

int connectRateCommand(const char* connectLine, int32_t baudRate) {
    if (std::strlen(connectLine) <= kConnectWordLength) return 0;
    const long rate = std::strtol(connectLine + kConnectWordLength, nullptr, 10);
    if (rate == baudRate) return 0;
    for (const LineChoice& c : kBaudChoices) {
        if (c.value == rate) return c.id;
    }
    return 0;
}

Dialer::Dialer(PORT& port, DialView& view, std::string phone, int32_t baudRate, int replyWaitMs)
    : port_(port), view_(view), PHONE(std::move(phone)), baudRate_(baudRate),
      replyWaitMs_(replyWaitMs) {
    if (PHONE.size() > kPhoneMax) PHONE.resize(kPhoneMax);
}

void Dialer::open(std::time_t now) {
    std::string start = std::asctime(std::localtime(&now));
    // asctime ends its text with a line end, which a field does not show.
    while (!start.empty() && start.back() == '\n') start.pop_back();
    view_.setField(kDialFieldStart, start);
    HMSETVERBOSEMODE(&port_, 1);
    countdown_ = kCountdownStart;
    passCounter_ = 0;
    reply_[0] = '\0';
    dialPending_ = true;
    reading_ = false;
    escapeStep_ = 0;
    view_.setField(kDialFieldPhone, PHONE);
    showPass();
    view_.setField(kDialFieldTimeLeft, std::to_string(countdown_));
}

void Dialer::tick() {
    // A tick queued before the dialog closed finds nothing left to do.
    if (ended_) return;
    if (hangUpPending_ || dialPending_) {
        escapeStep();
        return;
    }
    --countdown_;
    view_.setField(kDialFieldTimeLeft, std::to_string(countdown_));
    if (countdown_ == 0) {
        // No final result within the minute: dial again, without hanging up.
        countdown_ = kCountdownStart;
        dialPending_ = true;
        ++passCounter_;
        showPass();
    }
    // The read below lets the window system deliver further ticks; such a
    // tick counts down and may escape, but never starts a second read.
    if (reading_) return;
    reply_[0] = '\0';
    reading_ = true;
    {
        // A Cancel delivered by the wait ends it at once, so that the
        // hang-up's answer shows on the terminal rather than in this read.
        const PortIdleFunction idle = portIdleFunction();
        SETPORTIDLEFUNCTIONPTR([this, &idle](PORT* port) {
            const int r = idle ? idle(port) : 0;
            return r < 0 ? r : ended_ ? int{kCommGeneralError} : 0;
        });
        READSTRINGTIMED(&port_, reply_, kReplySize, -2, replyWaitMs_);
        SETPORTIDLEFUNCTIONPTR(idle);
    }
    reading_ = false;
    // Cancelled while the line was read: the hang-up is on its way and the
    // dialog is gone, so the line means nothing any more.
    if (ended_) return;
    const bool done = classify();
    view_.setField(kDialFieldMessage, reply_);
    if (!done) return;
    finish(1);
    // The final result shows on the terminal.
    for (const char* c = reply_; *c; ++c) view_.putAnsi(static_cast<uint8_t>(*c));
    view_.putAnsi('\r');
}

bool Dialer::classify() {
    if (std::strstr(reply_, "CONNECT")) {
        view_.beep();
        view_.setStatusText("ON LINE");
        // The rate's command is posted for the frame, which does not act
        // on it: the line speed stays as set.
        if (int command = connectRateCommand(reply_, baudRate_)) view_.postCommand(command);
        return true;
    }
    if (equals(reply_, "NO CARRIER")) return passCounter_ == MAXPASSES;
    if (equals(reply_, "BUSY")) {
        if (passCounter_ >= MAXPASSES) return true;
        hangUpPending_ = true;
        dialPending_ = true;
        ++passCounter_;
        countdown_ = kCountdownStart;
        showPass();
        return false;
    }
    return equals(reply_, "NO ANSWER") || equals(reply_, "ERROR") || equals(reply_, "NO DIALTONE");
}

void Dialer::escapeStep() {
    switch (escapeStep_) {
    case 0: escapeStep_ = 1; break; // a second of silence before the escape
    case 1:
        write("+++");
        escapeStep_ = 2;
        break;
    default:
        // With both pending the hang-up goes first; the dial follows after
        // an escape sequence of its own.
        if (hangUpPending_) {
            write("ATH0\r");
            hangUpPending_ = false;
            view_.setStatusText("OFF LINE");
        } else {
            write("ATD" + PHONE + "\r");
            dialPending_ = false;
        }
        escapeStep_ = 0;
        break;
    }
}

void Dialer::cancel() {
    if (ended_) return;
    view_.postCommand(kCmdHangUp);
    finish(0);
}

void Dialer::finish(int result) {
    ended_ = true;
    view_.stopTimer();
    view_.endDialog(result);
}

void Dialer::write(const std::string& bytes) {
    port_.writeBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void Dialer::showPass() {
    view_.setField(kDialFieldPass, std::to_string(passCounter_ + 1));
}

} // namespace mvx
