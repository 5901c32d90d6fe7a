#pragma once
// Line speeds of a tty as plain numbers. The standard termios calls know
// only the historical speed codes (no 14,400 or 28,800); Linux takes any
// speed through termios2, which cannot share a file with <termios.h>.

#include <cstdint>

namespace mvx {

// Sets both directions of the tty fd to baud bits per second, with the
// control and input flags given (their speed bits are ignored): 0 when the
// device runs within 2 % of that speed afterwards (what a UART's divisor
// gets close to), else -1 with the previous setting back and errno telling
// why (EINVAL when the device took another speed). A device that keeps
// no character frame (a pty ignores parity and size) is no failure.
int setTtyLine(int fd, int32_t baud, uint32_t cflag, uint32_t iflag);
// The tty's output speed in bits per second, or -1.
int32_t ttySpeed(int fd);

} // namespace mvx
