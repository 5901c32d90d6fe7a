#pragma once
// The dialer behind the Dial dialog: one step per one-second tick. While a
// hang-up or a dial is pending each tick advances the escape sequence
// (guard time, "+++", the command); otherwise it counts down to the next
// redial and reads one result line from the modem. The window code owns
// the timer and the fields and calls tick() each second; tests call it
// directly against a scripted modem.

#include <cstdint>
#include <ctime>
#include <string>

#include "comm/kit/port.h"

namespace mvx {

// Value fields of the Dial dialog.
enum DialField : int {
    kDialFieldPhone = 102,
    kDialFieldStart = 111,
    kDialFieldTimeLeft = 112,
    kDialFieldMessage = 113,
    kDialFieldPass = 138,
};

// What the dialer does outside itself; the Dial dialog implements it.
struct DialView {
    virtual ~DialView() = default;
    virtual void setField(int id, const std::string& text) = 0;
    // The third field of the frame's status line.
    virtual void setStatusText(const std::string& text) = 0;
    virtual void beep() = 0;
    virtual void stopTimer() = 0;
    // Closes the dialog with its result: 1 after a final modem result,
    // 0 when cancelled.
    virtual void endDialog(int result) = 0;
    // One byte through the terminal's interpreter.
    virtual void putAnsi(uint8_t b) = 0;
    // Posts a command to the frame (602 on Cancel; a rate's radio id).
    virtual void postCommand(int command) = 0;
};

class Dialer {
public:
    static constexpr int16_t MAXPASSES = 1000;
    static constexpr int16_t kCountdownStart = 60;
    static constexpr int kReplyWaitMs = 5000;
    static constexpr int kReplySize = 80;

    // baudRate is the line speed (BAUD_RATE), compared with a CONNECT rate.
    Dialer(PORT& port, DialView& view, std::string phone, int32_t baudRate,
           int replyWaitMs = kReplyWaitMs);

    // The dialog's opening: start time, verbose results, the counters and
    // fields. The caller then starts the one-second timer.
    void open(std::time_t now);
    // One timer tick. May run inside an earlier tick's line read.
    void tick();
    // The Cancel button: hang up through the frame, stop, result 0.
    void cancel();

    bool ended() const { return ended_; }
    int16_t passCounter() const { return passCounter_; }
    int16_t countdown() const { return countdown_; }
    bool dialPending() const { return dialPending_; }
    bool hangUpPending() const { return hangUpPending_; }
    bool reading() const { return reading_; }
    const char* replyLine() const { return reply_; }

private:
    void escapeStep();
    // Sets done for a final result; may arrange a redial.
    bool classify();
    void finish(int result);
    void write(const std::string& bytes);
    void showPass();

    PORT& port_;
    DialView& view_;
    std::string PHONE;
    int32_t baudRate_;
    int replyWaitMs_;

    int16_t countdown_ = kCountdownStart;
    int16_t passCounter_ = 0;
    bool dialPending_ = false;
    bool hangUpPending_ = false;
    int16_t escapeStep_ = 0;
    char reply_[kReplySize] = {};
    bool reading_ = false;
    bool ended_ = false;
};

// The rate of a CONNECT line (the number after its first seven characters)
// as the command id of its speed button in the Communication Parameters
// dialog, when it is one of the speeds offered there and differs from
// baudRate; else 0.
int connectRateCommand(const char* connectLine, int32_t baudRate);

} // namespace mvx
