#pragma once
// The command mode of the virtual modem: its settings (E, V, Q, X and the
// S registers), the command line being typed, the AT commands and the
// result codes in words or digits. What a command does to the call (dial,
// hang up, go back on line) it asks of the modem through Actions.

#include <array>
#include <cstdint>
#include <string>

namespace mvx {

class ModemCommands {
public:
    // Hayes result codes (ATV0 digits).
    enum Result : int {
        kOk = 0,
        kConnect = 1,
        kRing = 2,
        kNoCarrier = 3,
        kError = 4,
        kNoDialtone = 6,
        kBusy = 7,
        kNoAnswer = 8,
    };

    // The S registers, with their factory values beside them in reset().
    enum Register : int {
        kRegAutoAnswer = 0,    // rings before answering (0: never)
        kRegRingCount = 1,     // rings so far
        kRegEscape = 2,        // escape character, '+'
        kRegCr = 3,            // end of a command line
        kRegLf = 4,            // line feed of result lines
        kRegBackspace = 5,     // edits the command line
        kRegWaitDialtone = 6,  // seconds before blind dialing
        kRegWaitCarrier = 7,   // seconds a dial may take
        kRegCommaPause = 8,    // seconds a comma pauses a dial
        kRegCarrierDetect = 9, // carrier must last this long to count, in 1/10 s
        kRegCarrierLoss = 10,  // carrier may drop this long before a hang-up, in 1/10 s
        kRegToneDuration = 11, // length of a dialed tone, in ms
        kRegGuard = 12,        // guard time around the escape, in 1/50 s
        kRegPace = 40,         // 1: received data at the line's speed, not the network's
    };

    // What the commands ask of the modem.
    struct Actions {
        virtual ~Actions() = default;
        virtual void toHost(const std::string& text) = 0;
        virtual void dial(const std::string& dialString) = 0;
        virtual void hangUp() = 0;
        // ATO: back on line with the call kept; false when there is none.
        virtual bool resumeCall() = 0;
        virtual int32_t baud() const = 0;
    };

    explicit ModemCommands(Actions& actions) : actions_(actions) { reset(); }

    // The factory settings (ATZ, AT&F).
    void reset();
    // A byte typed in command mode (echoed when E1).
    void take(uint8_t c);
    // Reports a result code as the settings say (words or digits, or not
    // at all when quiet).
    void result(Result r);
    // The CONNECT line of a call that is up.
    void announceConnect();

    uint8_t reg(Register r) const { return s_[r]; }
    // The escape guard time in ms, with a tenth of slack.
    int guardMs() const;

private:
    void executeLine(const std::string& line);
    void info(const std::string& text);
    // The line end of result lines: S3 and S4.
    std::string crlf() const;
    std::string connectText(int* code) const;

    static constexpr size_t kCommandMax = 255;

    Actions& actions_;
    bool echo_ = true;
    bool verbose_ = true;
    bool quiet_ = false;
    int xLevel_ = 4;
    std::array<uint8_t, 256> s_{};
    int currentRegister_ = 0;
    std::string line_;     // command line being typed
    std::string lastLine_; // for A/
};

} // namespace mvx
