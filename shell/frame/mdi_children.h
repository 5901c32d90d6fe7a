#pragma once
// Arranging the frame's MDI children and changing their window style, as
// the period's MDI client did it.

#include <cstdint>

class QMdiArea;
class QMdiSubWindow;

namespace mvx {

// Window style bits of MDI children.
enum : uint32_t {
    kWsMaximize = 0x01000000,
    kWsCaption = 0x00C00000,
    kWsSysMenu = 0x00080000,
    kWsThickFrame = 0x00040000,
    kWsMinimizeBox = 0x00020000,
    kWsMaximizeBox = 0x00010000,
};
// A child with caption, system menu, thick frame, minimize and maximize
// boxes (and visible, clipping its siblings).
inline constexpr uint32_t kDocumentChildStyle = 0x54CF0000;
// The terminal as remote menu mode gives it back: a child with a border and
// both scroll bars, no caption.
inline constexpr uint32_t kTerminalChildStyle = 0x40B00000;

// Gives child the title bar and buttons that style asks for; without a
// caption it has neither.
void setChildStyle(QMdiSubWindow* child, uint32_t style);

// Tile, horizontally: the children that are shown and not minimized one
// above the other, each as wide as the client, the active one at the top.
void tileHorizontally(QMdiArea* client);

} // namespace mvx
