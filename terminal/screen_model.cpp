#include "terminal/screen_model.h"

#include <algorithm>
#include <cstring>

namespace mvx {

namespace {

constexpr uint8_t kEsc = 27;

constexpr std::array<bool, 256> makeFinalTable() {
    std::array<bool, 256> t{};
    for (const char* p = ScreenModel::ANSICODES; *p; ++p) t[static_cast<uint8_t>(*p)] = true;
    return t;
}
constexpr std::array<bool, 256> kFinal = makeFinalTable();

// Bytes written as characters in the text state: everything except BEL, BS,
// TAB, LF, FF, CR and ESC (NUL and the other control bytes show their glyph).
constexpr std::array<bool, 256> makePlainTable() {
    std::array<bool, 256> t{};
    t.fill(true);
    for (uint8_t c : {7, 8, 9, 10, 12, 13, 27}) t[c] = false;
    return t;
}
constexpr std::array<bool, 256> kPlain = makePlainTable();

// Cursor arithmetic is 16-bit: results wrap the way the stored values do.
constexpr int16_t w16(int v) {
    return static_cast<int16_t>(v);
}

} // namespace

void HeadlessView::lineDown() {
    model_.lineDown();
}

ScreenModel::ScreenModel() {
    INITIALIZEVARIABLES();
    CLEARBUFFERS();
    CLEARSCREEN();
}

int ScreenModel::windowRows() const {
    return std::clamp<int>(WINDOWHEIGHT, 1, SCREENHEIGHT);
}

Rect ScreenModel::cellRect(int x, int y) const {
    return Rect{(x - 1 - HORIZONTALOFFSET) * CXCHAR, (y - 1) * CYCHAR,
                (x - HORIZONTALOFFSET) * CXCHAR, y * CYCHAR};
}

void ScreenModel::invalidateAll(bool erase) {
    if (view_) view_->invalidateAll(erase);
}

void ScreenModel::snapBack() {
    if (TOPLINE != LIVETOPLINE) {
        invalidateAll(true);
        TOPLINE = LIVETOPLINE;
        if (view_) view_->setScrollPos(kVerticalBar, TOPLINE, true);
    }
    if (HORIZONTALOFFSET != 0) {
        invalidateAll(true);
        HORIZONTALOFFSET = 0;
        if (view_) view_->setScrollPos(kHorizontalBar, 0, true);
    }
}

void ScreenModel::PUTANSI(uint8_t b) {
    if (ANSIPOS == 0 && b == kEsc) {
        ANSIBUFF[0] = kEsc;
        ANSIBUFF[1] = 0;
        ANSIPOS = 1;
        return;
    }
    snapBack();
    if (ANSIPOS > 0) {
        if (ANSIPOS + 1 >= kAnsiBuffSize) {
            // No room for this byte and the NUL: the over-long sequence is
            // ended and dropped unexecuted, this byte with it.
            ANSIBUFF[0] = 0;
            ANSIPOS = 0;
            LIVETOPLINE = TOPLINE;
            return;
        }
        ANSIBUFF[ANSIPOS] = b;
        ++ANSIPOS;
        ANSIBUFF[ANSIPOS] = 0;
        if (!kFinal[b] && b != 0) return;
        PROCESSANSI();
        ANSIBUFF[0] = 0;
        ANSIPOS = 0;
    } else {
        switch (b) {
        case 7: break;
        case 8:
            if (WHEREX > 1) {
                WHEREX = w16(WHEREX - 1);
                WRITECHAR(' ');
                WHEREX = w16(WHEREX - 1);
            }
            break;
        case 9:
            for (int n = 8 - (WHEREX % 8); n > 0; --n) WRITECHAR(' ');
            break;
        case 10:
            WHEREY = w16(WHEREY + 1);
            WHEREX = 1;
            if (WHEREY > windowRows()) {
                WHEREY = w16(windowRows());
                SCROLLUP();
            }
            break;
        case 12: FORMFEED(); break;
        case 13:
            WHEREX = 1;
            WRAPFLAG = 1;
            break;
        default: WRITECHAR(b); break;
        }
    }
    LIVETOPLINE = TOPLINE;
}

void ScreenModel::PUTANSI(const uint8_t* bytes, std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        if (ANSIPOS == 0 && kPlain[bytes[i]]) {
            std::size_t j = i + 1;
            while (j < count && kPlain[bytes[j]]) ++j;
            // Per byte the snap-back could only act before the first one:
            // nothing in a run of writes moves TOPLINE away from the live
            // screen again.
            snapBack();
            writeRun(bytes + i, static_cast<int>(j - i));
            LIVETOPLINE = TOPLINE;
            i = j;
        } else {
            PUTANSI(bytes[i++]);
        }
    }
}

void ScreenModel::writeRun(const uint8_t* bytes, int count) {
    while (count > 0) {
        const int row = TOPLINE + WHEREY - 1;
        if (WHEREX < 1 || WHEREX > SCREENWIDTH || WHEREY > windowRows() || row < 0 ||
            row >= SCREENHEIGHT) {
            // Wrap, scroll or a cursor off the buffer: one byte the long way.
            WRITECHAR(*bytes++);
            LIVETOPLINE = TOPLINE;
            --count;
            continue;
        }
        const int k = std::min(count, SCREENWIDTH + 1 - WHEREX);
        const int at = row * SCREENWIDTH + WHEREX - 1;
        std::memcpy(&TEXTBUFFER[at], bytes, k);
        std::memset(&COLORBUFF[at], static_cast<uint8_t>(TEXTATTR), k);
        if (view_) {
            Rect r = cellRect(WHEREX, WHEREY);
            r.right += (k - 1) * CXCHAR;
            view_->invalidate(r, false);
        }
        WHEREX = w16(WHEREX + k);
        bytes += k;
        count -= k;
    }
}

void ScreenModel::storeCell(uint8_t ch) {
    const int at = (WHEREY + TOPLINE - 1) * SCREENWIDTH + WHEREX - 1;
    // With wrapping off the column runs on into the next row's cells; past
    // the buffer's last cell (or before its first) nothing is written.
    if (at >= 0 && at < kCells) {
        TEXTBUFFER[at] = ch;
        COLORBUFF[at] = static_cast<uint8_t>(TEXTATTR);
        if (view_) view_->invalidate(cellRect(WHEREX, WHEREY), false);
    }
}

void ScreenModel::WRITECHAR(uint8_t ch) {
    if (WHEREX > SCREENWIDTH && WRAPFLAG == 1) {
        WHEREX = 1;
        if (SCROLL) WHEREY = w16(WHEREY + 1);
    }
    if (WHEREY > windowRows()) {
        WHEREY = w16(windowRows());
        if (SCROLL) SCROLLUP();
    }
    storeCell(ch);
    WHEREX = w16(WHEREX + 1);
}

void ScreenModel::GOTOXY(int x, int y) {
    const int16_t x16 = w16(x), y16 = w16(y);
    if (x16 < 1 || x16 > SCREENWIDTH) return;
    WHEREX = x16;
    if (y16 < 1 || y16 > windowRows()) return;
    WHEREY = y16;
    if (view_) view_->invalidate(cellRect(WHEREX, WHEREY), false);
    WRAPFLAG = 1;
}

void ScreenModel::TEXTCOLOR(int ch) {
    TEXTATTR = static_cast<uint16_t>((TEXTATTR & 0xF0) | (ch & 0x0F));
}

void ScreenModel::TEXTBACKGROUND(int ch) {
    TEXTATTR = static_cast<uint16_t>((TEXTATTR & 0x8F) | ((ch & 7) << 4));
}

void ScreenModel::eraseRange(int from, int to, uint8_t attr) {
    from = std::clamp(from, 0, kCells);
    to = std::clamp(to, from, kCells);
    std::memset(&TEXTBUFFER[0] + from, ' ', to - from);
    std::memset(&COLORBUFF[0] + from, attr, to - from);
}

void ScreenModel::shiftUp(int rows) {
    rows = std::clamp<int>(rows, 0, SCREENHEIGHT);
    const int moved = (SCREENHEIGHT - rows) * SCREENWIDTH;
    std::memmove(&TEXTBUFFER[0], &TEXTBUFFER[0] + rows * SCREENWIDTH, moved);
    std::memmove(&COLORBUFF[0], &COLORBUFF[0] + rows * SCREENWIDTH, moved);
    // The rows that come free at the bottom are blank, not stale copies of
    // the rows that moved up.
    eraseRange(moved, kCells, static_cast<uint8_t>(TEXTATTR));
}

bool ScreenModel::lineDown() {
    if (TOPLINE + windowRows() >= SCREENHEIGHT) return false;
    TOPLINE = w16(TOPLINE + 1);
    if (view_) {
        view_->scrollImage(-CYCHAR);
        view_->setScrollPos(kVerticalBar, TOPLINE, true);
    }
    return true;
}

void ScreenModel::SCROLLUP() {
    if (TOPLINE + windowRows() < SCREENHEIGHT) {
        if (view_)
            view_->lineDown();
        else
            lineDown();
        return;
    }
    shiftUp(1);
    if (view_) view_->scrollImage(-CYCHAR);
}

void ScreenModel::FORMFEED() {
    const int rows = windowRows();
    if (TOPLINE + 2 * rows < SCREENHEIGHT)
        TOPLINE = w16(TOPLINE + rows);
    else
        shiftUp(rows);
    CLEARSCREEN();
}

void ScreenModel::CLEARSCREEN() {
    BKGRATTR = TEXTATTR;
    WHEREX = 1;
    WHEREY = 1;
    eraseRange(TOPLINE * SCREENWIDTH, (TOPLINE + windowRows()) * SCREENWIDTH,
               static_cast<uint8_t>(TEXTATTR));
    invalidateAll(true);
}

void ScreenModel::CLEARBUFFERS() {
    TEXTATTR = BKGRATTR = 31;
    eraseRange(0, kCells, 31);
}

void ScreenModel::INITIALIZEVARIABLES() {
    COLORTABLE = kPalette;
    WHEREX = WHEREY = 1;
    TEXTATTR = BKGRATTR = 31;
    SCROLL = 1;
    HORIZONTALOFFSET = 0;
    TOPLINE = 0;
    LIVETOPLINE = 0;
}

void ScreenModel::PROCESSANSI() {
    if (ANSIPOS < 2) return; // nothing beyond the two skipped bytes
    std::array<int16_t, kMaxParams> p{};
    int n = 0;
    auto first = [&] { return static_cast<int>(p[0]); };
    auto count = [&] { return first() == 0 ? 1 : first(); };
    for (int i = 2; i < kAnsiBuffSize && ANSIBUFF[i] != 0;) {
        const uint8_t c = ANSIBUFF[i];
        if (c >= '0' && c <= '9') {
            uint16_t v = 0;
            while (i < kAnsiBuffSize && ANSIBUFF[i] >= '0' && ANSIBUFF[i] <= '9')
                v = static_cast<uint16_t>(v * 10 + (ANSIBUFF[i++] - '0'));
            if (n < kMaxParams) p[n++] = static_cast<int16_t>(v); // further ones are dropped
            continue;
        }
        ++i;
        if (!kFinal[c]) continue;
        const int rowStart = (WHEREY + TOPLINE - 1) * SCREENWIDTH;
        switch (c) {
        case 'A': GOTOXY(WHEREX, WHEREY - count()); break;
        case 'B': GOTOXY(WHEREX, WHEREY + count()); break;
        // The sum is a 16-bit one before it is held to the limit: a huge
        // count wraps past it and the move is refused (or lands on the
        // limit) exactly as the stored widths give.
        case 'C':
            if (first() == 0)
                GOTOXY(WHEREX + 1, WHEREY);
            else
                GOTOXY(std::min<int>(w16(WHEREX + first()), SCREENWIDTH), WHEREY);
            break;
        case 'D':
            if (first() == 0)
                GOTOXY(WHEREX - 1, WHEREY);
            else
                GOTOXY(std::max<int>(w16(WHEREX - first()), 1), WHEREY);
            break;
        case 'H':
        case 'f': GOTOXY(p[1] == 0 ? 1 : p[1], p[0] == 0 ? 1 : p[0]); break;
        case 'J': {
            const uint8_t attr = static_cast<uint8_t>(TEXTATTR);
            if (first() == 0) {
                eraseRange(rowStart + WHEREX - 1, kCells, attr);
                invalidateAll(false);
            } else if (first() == 1) {
                eraseRange(rowStart, kCells, attr);
                invalidateAll(false);
            } else if (first() == 2) {
                eraseRange(0, kCells, attr);
                invalidateAll(false);
                GOTOXY(1, 1);
            }
            break;
        }
        case 'K': {
            const int row = WHEREY + TOPLINE - 1;
            if (row < 0 || row >= SCREENHEIGHT || first() < 0 || first() > 2) break;
            const int cursorLeft = (WHEREX - 1 - HORIZONTALOFFSET) * CXCHAR;
            int from = rowStart, to = rowStart + SCREENWIDTH;
            Rect strip{0, (WHEREY - 1) * CYCHAR, SCREENWIDTH * CXCHAR, WHEREY * CYCHAR};
            if (first() == 0) {
                from = rowStart + WHEREX - 1;
                strip.left = cursorLeft;
            } else if (first() == 1) {
                to = rowStart + WHEREX - 1;
                strip.right = cursorLeft;
            }
            from = std::clamp(from, 0, kCells);
            to = std::clamp(to, from, kCells);
            std::memset(&TEXTBUFFER[0] + from, ' ', to - from);
            if (view_) view_->invalidate(strip, false);
            break;
        }
        case 'm': {
            if (n == 0) break;
            int f = TEXTATTR & 7, g = (TEXTATTR >> 4) & 7;
            int bold = TEXTATTR & 8, blink = TEXTATTR & 128;
            static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
            for (int k = 0; k < n; ++k) {
                const int v = p[k];
                if (v == 0) {
                    f = 15;
                    g = 1;
                    bold = blink = 0;
                } else if (v == 1) {
                    bold = 8;
                } else if (v == 5) {
                    blink = 128;
                } else if (v == 7) {
                    std::swap(f, g);
                } else if (v == 8) {
                    f = g;
                } else if (v >= 30 && v <= 37) {
                    f = kAnsiToPc[v - 30];
                } else if (v >= 40 && v <= 47) {
                    g = kAnsiToPc[v - 40];
                }
            }
            TEXTCOLOR(f | bold | blink);
            TEXTBACKGROUND(g);
            break;
        }
        case 's':
            SAVEX = WHEREX;
            SAVEY = WHEREY;
            break;
        case 'u': GOTOXY(SAVEX, SAVEY); break;
        case 'h':
            if (first() == 7) WRAPFLAG = 1;
            break;
        case 'l':
            if (first() == 7) WRAPFLAG = 0;
            break;
        }
    }
}

} // namespace mvx
