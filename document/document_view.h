#pragma once
// What a document's state tells the window that shows it when it is sized
// and scrolled. The state never draws: it asks for scroll bars, for the
// area below the top margin to move (the frame and image children with
// it), for stale areas to be repainted and for the children to be placed.
// The document window and the recording views of the tests implement it.

#include <string_view>

namespace mvx::doc {

// A rectangle in client pixels, right and bottom exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Scroll bars, as the scroll bar operations number them.
enum ScrollBar : int { kHorizontalBar = 0, kVerticalBar = 1 };

// Scroll codes of the scroll messages; the horizontal bar's "up" is left.
enum ScrollCode : int {
    kSbLineUp = 0,
    kSbLineDown = 1,
    kSbPageUp = 2,
    kSbPageDown = 3,
    kSbThumbPosition = 4,
};

struct DocumentView {
    virtual ~DocumentView() = default;
    virtual void showScrollBar(ScrollBar bar, bool show) = 0;
    virtual void setScrollRange(ScrollBar bar, int min, int max) = 0;
    virtual void setScrollPos(ScrollBar bar, int pos) = 0;
    // Moves the pixels below the top margin by (dx, dy), and the frame and
    // image children with them; what is uncovered is repainted.
    virtual void scrollWindow(int dx, int dy) = 0;
    virtual void invalidate(Rect area, bool erase) = 0;
    // Moves the frame and image children, without repainting them.
    virtual void placeChildren(Rect frame, Rect image) = 0;
    virtual void showChildren(bool show) = 0;
    // The page indicator, " Page n of m", after scrolling (command 1003)
    // or sizing (command 1005).
    virtual void pageIndicator(int command, std::string_view text) = 0;
};

} // namespace mvx::doc
