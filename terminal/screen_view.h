#pragma once
// What the screen model tells the window that shows it. The model never
// draws: it reports which pixels went stale, asks for the image to move and
// for the window's own line-down scroll action. The terminal window and the
// headless view of the tools and tests implement the same interface.

namespace mvx {

// A rectangle in window pixels, right and bottom exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct ScreenView {
    virtual ~ScreenView() = default;

    // Marks area for repainting, erasing its background first when erase is
    // set. Cells written one after another in one row may be reported as one
    // rectangle covering them all.
    virtual void invalidate(Rect area, bool erase) = 0;
    // Marks the whole window for repainting.
    virtual void invalidateAll(bool erase) = 0;
    // Moves the window image by dy pixels (negative = up); the uncovered strip
    // is the window's to repaint.
    virtual void scrollImage(int dy) = 0;
    // The window's line-down scroll action, asked for when a new line is
    // needed below the last visible row: TOPLINE + 1 while TOPLINE +
    // WINDOWHEIGHT < SCREENHEIGHT, image up by one row, scroll bar moved.
    // ScreenModel::lineDown() carries it out for views that have nothing of
    // their own to add.
    virtual void lineDown() = 0;
    // Sets the position of scroll bar bar (0 horizontal, 1 vertical).
    virtual void setScrollPos(int bar, int pos, bool redraw) = 0;
};

// A view that changes nothing but carries out the line-down action on the
// model, as the terminal window does. Used by the tools, tests and benchmarks.
struct ScreenModel;
class HeadlessView final : public ScreenView {
public:
    explicit HeadlessView(ScreenModel& model) : model_(model) {}
    void invalidate(Rect, bool) override {}
    void invalidateAll(bool) override {}
    void scrollImage(int) override {}
    void lineDown() override;
    void setScrollPos(int, int, bool) override {}

private:
    ScreenModel& model_;
};

} // namespace mvx
