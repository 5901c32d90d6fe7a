#include "comm/dial/hang_up.h"

namespace mvx {

HangUpSequence::HangUpSequence(int16_t& hangUpFlag, std::function<PORT*()> port)
    : HANGUPFLAG(hangUpFlag), port_(std::move(port)) {}

void HangUpSequence::start() {
    HANGUPFLAG = 1;
    step_ = 0;
}

bool HangUpSequence::tick(const std::function<void()>& showOffLine) {
    if (!HANGUPFLAG) return false;
    switch (step_) {
    case 0: step_ = 1; return false; // guard time before the escape
    case 1:
        write("+++", 3);
        step_ = 2;
        return false;
    default:
        // LF before CR: the modem passes over the LF, and the CR ends the
        // command.
        write("ATH0\n\r", 6);
        if (showOffLine) showOffLine();
        HANGUPFLAG = 0;
        step_ = 0;
        return true;
    }
}

void HangUpSequence::write(const char* bytes, size_t count) {
    if (PORT* p = port_ ? port_() : nullptr) {
        p->writeBuffer(reinterpret_cast<const uint8_t*>(bytes), count);
    }
}

} // namespace mvx
