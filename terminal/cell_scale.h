#pragma once
// The whole-number scale at which the terminal window shows the screen
// model: each pixel of the model's 8 x 16 cells becomes factor x factor
// device pixels, so the font stays sharp at any size. The model keeps its
// own pixel arithmetic (CXCHAR, CYCHAR, its repaint rectangles); only the
// window maps between the two.

#include <algorithm>
#include <cmath>

#include "terminal/screen_view.h"

namespace mvx {

struct CellScale {
    static constexpr int kMin = 1;
    static constexpr int kMax = 3;

    int factor = 1;

    static constexpr int clamped(int f) { return std::clamp(f, kMin, kMax); }
    // The scale a display starts with: its device pixel ratio rounded to a
    // whole number, so that a 2x display shows cells at 2x.
    static int forDevicePixelRatio(double ratio) {
        return clamped(static_cast<int>(std::lround(std::isfinite(ratio) ? ratio : 1.0)));
    }
    CellScale larger() const { return CellScale{clamped(factor + 1)}; }
    CellScale smaller() const { return CellScale{clamped(factor - 1)}; }

    // Model pixels to device pixels and back. A device length maps to the
    // model pixels it holds whole (floor), an area to those it touches.
    int toDevice(int modelPixels) const { return modelPixels * factor; }
    Rect toDevice(Rect r) const {
        return Rect{r.left * factor, r.top * factor, r.right * factor, r.bottom * factor};
    }
    int toModel(int devicePixels) const { return floorDiv(devicePixels, factor); }
    int toModelCeil(int devicePixels) const { return -floorDiv(-devicePixels, factor); }
    Rect toModel(Rect r) const {
        return Rect{toModel(r.left), toModel(r.top), toModelCeil(r.right), toModelCeil(r.bottom)};
    }

    friend bool operator==(const CellScale&, const CellScale&) = default;

private:
    static constexpr int floorDiv(int a, int b) {
        return a / b - (a % b != 0 && (a < 0) != (b < 0));
    }
};

} // namespace mvx
