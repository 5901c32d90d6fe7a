#pragma once
// The program's icon: a terminal on its stand, a prompt and the stroke of
// the line on its screen, in the 16 colours of the period's displays.
//
// It is pixel art drawn on three grids, 16, 24 and 32 pixels, each laid out
// for its size rather than shrunk from a larger one (a 1-pixel outline
// survives at 16). A size that is a multiple of a grid gets that grid
// scaled whole, so every pixel stays sharp; 22 is the 24 grid without its
// empty border. Other sizes get the 32 grid smoothly scaled. The same 32
// grid written as SVG is the scalable icon.

#include <QImage>

#include <string>

namespace mvx {

// The icon at size x size pixels (a null image for size <= 0).
QImage drawProgramIcon(int size);

// The icon as an SVG document (the 32 grid, 32 x 32 user units).
std::string programIconSvg();

// The sizes installed for desktops, which the window icon carries as well.
inline constexpr int kProgramIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

} // namespace mvx
