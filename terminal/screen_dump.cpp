#include "terminal/screen_dump.h"

namespace mvx {

std::string screenDump(const ScreenModel& m) {
    std::string out = std::to_string(m.WHEREX) + ' ' + std::to_string(m.WHEREY) + ' ' +
                      std::to_string(m.TOPLINE) + ' ' + std::to_string(m.LIVETOPLINE) + ' ' +
                      std::to_string(m.TEXTATTR) + ' ' + std::to_string(m.BKGRATTR) + ' ' +
                      std::to_string(m.WRAPFLAG) + ' ' + std::to_string(m.ANSIPOS) + '\n';
    static constexpr char kHex[] = "0123456789abcdef";
    auto hex = [&](const uint8_t* p) {
        for (int c = 0; c < ScreenModel::SCREENWIDTH; ++c) {
            out += kHex[p[c] >> 4];
            out += kHex[p[c] & 15];
        }
    };
    out.reserve(out.size() + ScreenModel::SCREENHEIGHT * (4 * ScreenModel::SCREENWIDTH + 2));
    for (int r = 0; r < ScreenModel::SCREENHEIGHT; ++r) {
        hex(&m.TEXTBUFFER[r * ScreenModel::SCREENWIDTH]);
        out += ' ';
        hex(&m.COLORBUFF[r * ScreenModel::SCREENWIDTH]);
        out += '\n';
    }
    return out;
}

} // namespace mvx
