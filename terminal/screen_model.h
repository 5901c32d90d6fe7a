#pragma once
// The terminal's screen model and ANSI interpreter: every byte from the line
// goes through PUTANSI, which writes it into an 80 x 96 buffer of character
// and attribute cells (the visible rows plus history above them), executes it
// as a control character, or collects it into an escape sequence.
//
// The model reaches the window that shows it only through ScreenView. It
// never allocates after construction and never sends anything to the line.

#include "terminal/screen_view.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace mvx {

struct ScreenModel {
    static constexpr int16_t SCREENWIDTH = 80;
    static constexpr int16_t SCREENHEIGHT = 96; // 4 x 24: visible rows plus history
    static constexpr int kCells = SCREENWIDTH * SCREENHEIGHT;
    static constexpr int kAnsiBuffSize = 128; // sequence bytes plus the NUL
    static constexpr int kMaxParams = 32;
    static constexpr int kHorizontalBar = 0;
    static constexpr int kVerticalBar = 1;
    // The letters that end an escape sequence.
    static constexpr const char* ANSICODES = "ABCDfHJKmlsuh";
    // Palette entries as Windows colour values: 0x00BBGGRR.
    static constexpr std::array<uint32_t, 16> kPalette = {
        0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
        0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

    // Cell (row r, column c), both 0-based, is byte r * SCREENWIDTH + c.
    std::array<uint8_t, kCells> TEXTBUFFER{};
    std::array<uint8_t, kCells> COLORBUFF{};
    std::array<uint32_t, 16> COLORTABLE{};

    int16_t WINDOWHEIGHT = 24; // rows visible in the window
    int16_t TOPLINE = 0;       // buffer row shown in the window's first row
    int16_t LIVETOPLINE = 0;   // TOPLINE as the interpreter last left it
    int16_t WHEREX = 1;        // cursor column, 1-based; SCREENWIDTH + 1 = wrap pending
    int16_t WHEREY = 1;        // cursor row, 1-based, counted from TOPLINE
    int16_t SAVEX = 0, SAVEY = 0;
    uint16_t TEXTATTR = 0x1F; // low byte: bits 0-3 foreground, 4-6 background
    uint16_t BKGRATTR = 0x1F; // its background colours the erased window
    int16_t SCROLL = 1;
    int16_t HORIZONTALOFFSET = 0;    // first buffer column shown
    int16_t CXCHAR = 8, CYCHAR = 16; // cell size in window pixels
    int16_t WRAPFLAG = 1;
    std::array<uint8_t, kAnsiBuffSize> ANSIBUFF{}; // the open sequence, NUL-terminated
    int16_t ANSIPOS = 0;                           // 0 = no sequence open

    // A fresh model as the terminal window has it after creation:
    // INITIALIZEVARIABLES, CLEARBUFFERS, CLEARSCREEN.
    ScreenModel();

    // The view to report to (not owned; may be null: then line-down is
    // carried out by lineDown() and nothing else is reported).
    void setView(ScreenView* view) { view_ = view; }
    ScreenView* view() const { return view_; }

    void PUTANSI(uint8_t b);
    // The same as PUTANSI on each byte in turn, with a fast path for runs of
    // printable bytes.
    void PUTANSI(const uint8_t* bytes, std::size_t count);
    void PROCESSANSI();
    void WRITECHAR(uint8_t ch);
    void GOTOXY(int x, int y);
    void TEXTCOLOR(int ch);
    void TEXTBACKGROUND(int ch);
    void SCROLLUP();
    void FORMFEED();
    void CLEARSCREEN();
    void CLEARBUFFERS();
    void INITIALIZEVARIABLES();

    // The window's line-down scroll action: if TOPLINE + WINDOWHEIGHT <
    // SCREENHEIGHT, TOPLINE + 1, the image moves up one row and the vertical
    // bar follows. Returns whether TOPLINE changed.
    bool lineDown();

    // The rows the model works with: WINDOWHEIGHT held to 1..SCREENHEIGHT, so
    // a minimised or oversized window never sends writes outside the buffer.
    int windowRows() const;
    // The repaint rectangle of the cell in window row y, buffer column x
    // (both 1-based).
    Rect cellRect(int x, int y) const;
    uint8_t charAt(int row, int col) const { return TEXTBUFFER[row * SCREENWIDTH + col]; }
    uint8_t attrAt(int row, int col) const { return COLORBUFF[row * SCREENWIDTH + col]; }

private:
    void snapBack();
    void storeCell(uint8_t ch);
    void writeRun(const uint8_t* bytes, int count);
    void invalidateAll(bool erase);
    void eraseRange(int from, int to, uint8_t attr); // cells [from, to)
    void shiftUp(int rows);

    ScreenView* view_ = nullptr;
};

} // namespace mvx
