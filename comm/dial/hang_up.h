#pragma once
// The frame's hang-up sequence: one step per tick of its 1100 ms timer, so
// that the guard times around "+++" hold without blocking the program
// (guard time, "+++", then "ATH0" with LF CR). HANGUPFLAG is set from the
// start until the last step; the frame refuses Exit meanwhile.

#include <cstdint>
#include <functional>

#include "comm/kit/port.h"

namespace mvx {

class HangUpSequence {
public:
    static constexpr int kTimerId = 100;
    static constexpr int kPeriodMs = 1100;

    // hangUpFlag is the frame's HANGUPFLAG. port is asked at each step, as
    // the port may be replaced between steps.
    HangUpSequence(int16_t& hangUpFlag, std::function<PORT*()> port);

    // Command 602. The caller (re)starts the timer.
    void start();
    // One timer tick; returns true when the sequence has ended and the
    // timer is to be stopped. showOffLine is called with the last step.
    bool tick(const std::function<void()>& showOffLine);

    bool running() const { return HANGUPFLAG != 0; }
    int16_t step() const { return step_; }

private:
    void write(const char* bytes, size_t count);

    int16_t& HANGUPFLAG;
    std::function<PORT*()> port_;
    int16_t step_ = 0;
};

} // namespace mvx
