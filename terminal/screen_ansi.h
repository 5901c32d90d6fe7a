#pragma once
// The rows the window shows, written back as an ANSI file: replayed on a
// cleared screen (by this terminal, by a viewer or by a BBS) it draws the
// same characters in the same colours.

#include <string>

#include "terminal/screen_model.h"

namespace mvx {

// The window rows from TOPLINE on (model.windowRows() of them; rows past
// the end of the buffer are left out) as code page 437 bytes with colour
// sequences: each attribute change as one complete SGR sequence, each row
// all 80 cells, rows separated by CR LF.
std::string screenAsAnsi(const ScreenModel& model);

// The SGR sequence that gives attribute attr from any attribute: reset,
// bold for the bright foreground, then both colours.
std::string sgrOf(uint8_t attr);

} // namespace mvx
