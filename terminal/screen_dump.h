#pragma once
// The text dump of a screen model that tools and tests compare against:
// line 1 holds WHEREX WHEREY TOPLINE LIVETOPLINE TEXTATTR BKGRATTR WRAPFLAG
// ANSIPOS as decimals; then one line per buffer row from row 0: the 80
// character bytes as 160 lowercase hex digits, a space, the 80 attribute
// bytes likewise.

#include "terminal/screen_model.h"

#include <string>

namespace mvx {

std::string screenDump(const ScreenModel& model);

} // namespace mvx
