// Feeds arbitrary bytes through PUTANSI, byte by byte and in blocks, and
// checks the model's invariants after every step. The first byte chooses
// the window height (including the out-of-range ones a minimised or
// oversized window gives); ASan watches every buffer access.

#include "terminal/screen_dump.h"
#include "terminal/screen_model.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// columnMayRunOn: wrapping has been off at some point, so the column may
// have run past the row (CSI 7 h turns wrapping on again without moving it).
void checkInvariants(const mvx::ScreenModel& m, bool columnMayRunOn) {
    using mvx::ScreenModel;
    check(m.ANSIPOS >= 0 && m.ANSIPOS < ScreenModel::kAnsiBuffSize);
    check(m.ANSIPOS == 0 || m.ANSIBUFF[m.ANSIPOS] == 0);
    check(m.TOPLINE >= 0 && m.TOPLINE + m.windowRows() <= ScreenModel::SCREENHEIGHT);
    check(m.TOPLINE == m.LIVETOPLINE);
    check(m.WHEREY >= 1 && m.WHEREY <= m.windowRows());
    // The column runs past the row only once wrapping has been off.
    if (!columnMayRunOn) check(m.WHEREX >= 1 && m.WHEREX <= ScreenModel::SCREENWIDTH + 1);
    check(m.WRAPFLAG == 0 || m.WRAPFLAG == 1);
    check((m.TEXTATTR & 0xFF00) == 0 && (m.TEXTATTR & 0x80) == 0);
    check(m.HORIZONTALOFFSET == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const int16_t heights[] = {24, 1, 0, -5, 96, 97, 300, 25, 50, 2};
    mvx::ScreenModel a, b;
    mvx::HeadlessView va(a), vb(b);
    a.setView(&va);
    b.setView(&vb);
    a.WINDOWHEIGHT = b.WINDOWHEIGHT = heights[data[0] % std::size(heights)];
    ++data;
    --size;
    bool columnMayRunOn = false;
    for (size_t i = 0; i < size; ++i) {
        a.PUTANSI(data[i]);
        columnMayRunOn = columnMayRunOn || a.WRAPFLAG == 0;
        checkInvariants(a, columnMayRunOn);
    }
    b.PUTANSI(data, size);
    checkInvariants(b, columnMayRunOn);
    // The block path must end in the very state the byte path does.
    check(mvx::screenDump(a) == mvx::screenDump(b));
    return 0;
}
