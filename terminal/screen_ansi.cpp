#include "terminal/screen_ansi.h"

#include <algorithm>

namespace mvx {

namespace {

// The PC colour order (blue is 1) to the ANSI one (red is 1) and back: the
// same swap of bits 0 and 2 both ways.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

} // namespace

std::string sgrOf(uint8_t attr) {
    // The reset comes first: after it a viewer's default colours and this
    // terminal's bright white on blue are both overridden by what follows.
    std::string s = "\x1b[0;";
    if (attr & 8) s += "1;";
    s += std::to_string(30 + kPcToAnsi[attr & 7]);
    s += ';';
    s += std::to_string(40 + kPcToAnsi[(attr >> 4) & 7]);
    s += 'm';
    return s;
}

std::string screenAsAnsi(const ScreenModel& m) {
    std::string out = "\x1b[0m\x1b[2J\x1b[1;1H";
    const int first = std::max<int>(m.TOPLINE, 0);
    const int end = std::min(first + m.windowRows(), int{ScreenModel::SCREENHEIGHT});
    int current = -1;
    for (int row = first; row < end; ++row) {
        if (row != first) out += "\r\n";
        for (int col = 0; col < ScreenModel::SCREENWIDTH; ++col) {
            // Bit 7 is not shown and the interpreter never sets it.
            const int attr = m.attrAt(row, col) & 0x7F;
            if (attr != current) {
                out += sgrOf(static_cast<uint8_t>(attr));
                current = attr;
            }
            const uint8_t c = m.charAt(row, col);
            // Bytes the interpreter would act on instead of showing (and
            // NUL, which shows as a blank) go out as blanks: the replay
            // must not move the cursor or open a sequence.
            const bool control =
                c == 0 || c == 7 || c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 27;
            out += control ? ' ' : static_cast<char>(c);
        }
    }
    out += "\x1b[0m";
    return out;
}

} // namespace mvx
