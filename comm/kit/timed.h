#pragma once
// Timed calls of the kit and the two program-wide callbacks. While a call
// waits it sleeps in poll() on the port (at most 10 ms at a time) and calls
// the port idle function; a negative result of that function ends the wait
// with that result. Times are in ms, -1 meaning no limit.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "comm/kit/port.h"
#include "comm/kit/xfer.h"

namespace mvx {

// The callbacks are installed by the program with the state they answer
// from bound in; an empty one is not called.
using PortIdleFunction = std::function<int(PORT* port)>;
using AbortXferFunction = std::function<int(XFER* xfer)>;

void SETPORTIDLEFUNCTIONPTR(PortIdleFunction f);
void SETABORTXFERFUNCTIONPTR(AbortXferFunction g);
const PortIdleFunction& portIdleFunction();
const AbortXferFunction& abortXferFunction();

// One line into buffer (size bytes with the terminating NUL), ended by CR
// LF (terminator -2, neither stored; a lone CR is data) or by the
// terminator character: 0, kCommTimeout (buffer holds what came),
// kCommBufferTooSmall when the line does not fit (the rest stays on the
// line), or the idle function's negative result.
int READSTRINGTIMED(PORT* port, char* buffer, int size, int terminator, int32_t ms);
// text, then the terminator character (-1 none, -2 CR LF): as writeBufferTimed.
int WRITESTRINGTIMED(PORT* port, const char* text, int terminator, int32_t ms);
int WRITECHARTIMED(PORT* port, int c, int32_t ms);
// Waits ms, moving queued output on: 0, or the idle function's negative result.
int PORTKILLTIME(PORT* port, int32_t ms);
// 1 while carrier is up, else 0.
int GETCD(PORT* port);
// Sends "ATV1" (or "ATV0") and CR: the modem answers in words (digits).
int HMSETVERBOSEMODE(PORT* port, int on);
// What ISWHAT is asked: a UART with a receive FIFO.
inline constexpr int kWhatFifo = 24;
// The 16550's FIFO control value: FIFO on, receive trigger at 14 bytes.
inline constexpr int kFifoTrigger14 = 0xC1;
// 1 when the port index has a UART with a receive FIFO (what kWhatFifo).
// Named without the leading underscore of the old kit's name, which C++
// reserves.
int ISWHAT(int index, int what);
// The FIFO control value; the line discipline keeps its own FIFO, so this
// only answers 0.
int SET16550TRIGGERLEVEL(int value);

// Building blocks the transfer engines use.
// The timed reads (these two and READSTRINGTIMED) end at once with
// kCommGeneralError when the line has ended (PORT::ended(): a stream closed
// by its peer) and nothing waits.
// One byte within ms: 0..255, kCommTimeout, or the idle function's negative result.
int readCharTimed(PORT* port, int32_t ms);
// Up to count bytes within ms, at least one unless the time runs out: the
// count read, kCommTimeout, or the idle function's negative result.
long readBufferTimed(PORT* port, uint8_t* buf, size_t count, int32_t ms);
// All of buf within ms: 0, kCommTimeout, the idle function's negative result,
// or kCommGeneralError when the line has gone (a stream closed by its peer).
int writeBufferTimed(PORT* port, const uint8_t* buf, size_t count, int32_t ms);
// As readBufferTimed, but the bytes stay waiting (PORT::peekBuffer). A
// reader that looks ahead this way and takes (takeWaiting) only the bytes it
// has used leaves whatever follows its part on the line for the next reader.
long peekBufferTimed(PORT* port, uint8_t* buf, size_t count, int32_t ms);
// Takes count of the bytes that wait, as a peek showed them, and drops them.
void takeWaiting(PORT* port, size_t count);

} // namespace mvx
