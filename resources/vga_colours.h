#pragma once
// The 16 colours of a VGA display; the program's own pictures use nothing
// else.

#include <QColor>

namespace mvx::vga {

inline const QColor black(0, 0, 0);
inline const QColor navy(0, 0, 128);
inline const QColor green(0, 128, 0);
inline const QColor teal(0, 128, 128);
inline const QColor maroon(128, 0, 0);
inline const QColor olive(128, 128, 0);
inline const QColor silver(192, 192, 192);
inline const QColor gray(128, 128, 128);
inline const QColor blue(0, 0, 255);
inline const QColor lime(0, 255, 0);
inline const QColor aqua(0, 255, 255);
inline const QColor red(255, 0, 0);
inline const QColor yellow(255, 255, 0);
inline const QColor white(255, 255, 255);

} // namespace mvx::vga
