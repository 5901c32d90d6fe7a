#pragma once
// Where the frame places its children in its client area: the toolbar strip
// across the top, the MDI client in the middle, the status panel along the
// bottom and the three status fields lying over the panel.

#include <algorithm>

namespace mvx {

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

struct FrameLayout {
    Box toolStrip;
    Box mdiClient;
    Box statusPanel;
    Box field1; // line parameters
    Box field2; // free-memory meter
    Box field3; // status texts
};

inline constexpr int kToolStripHeight = 36;
inline constexpr int kStatusPanelHeight = 36;

// The layout for a client area of w x h pixels.
constexpr FrameLayout computeFrameLayout(int w, int h) {
    FrameLayout l;
    l.toolStrip = {0, 0, w, kToolStripHeight};
    // A short frame leaves the MDI client no room rather than a negative size.
    l.mdiClient = {0, kToolStripHeight, w, std::max(0, h - kToolStripHeight - kStatusPanelHeight)};
    const int s = h <= kStatusPanelHeight ? 0 : h - kStatusPanelHeight;
    const int p = h < kStatusPanelHeight ? h : kStatusPanelHeight;
    l.statusPanel = {0, s, w, p};
    const int f = std::clamp(p - 8, 0, 28);
    // Each field reaches from its x to 10 pixels short of the right edge,
    // cut to its maximum.
    l.field1 = {10, s + 4, std::clamp(w - 20, 0, 150), f};
    l.field2 = {170, s + 4, std::clamp(w - 180, 0, 150), f};
    l.field3 = {330, s + 4, std::max(0, w - 340), f};
    return l;
}

} // namespace mvx
