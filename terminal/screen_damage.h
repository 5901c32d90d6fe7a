#pragma once
// What has happened to the window image since it was last brought up to
// date: the areas the screen model invalidated and how far the image was
// asked to move. The window collects a whole display frame's worth of
// reports here and then moves its image once and repaints each dirty
// stretch once, which leaves exactly the image that painting after every
// report would have left: a move of a then b is a move of a + b, and an
// area marked stale is repainted from the model's final state either way.
//
// Areas are in the model's window pixels, kept per window row as the one
// stretch that covers what was marked in that row (the model marks cells,
// strips of a row and whole rows, so the stretch covers nothing else).

#include <vector>

#include "terminal/screen_view.h"

namespace mvx {

class ScreenDamage {
public:
    // The columns of one window row to repaint: [left, right), none when
    // left >= right.
    struct Span {
        int left = 0;
        int right = 0;
        bool empty() const { return left >= right; }
    };

    // Tracks an image of width x height pixels in rows of rowHeight pixels;
    // the whole image is then dirty.
    void reset(int width, int height, int rowHeight);

    void invalidate(Rect area);
    void invalidateAll();
    // The image moves by (dx, dy) pixels; what it uncovers is dirty.
    void scroll(int dx, int dy);

    bool empty() const { return !moved() && dirtyRows_ == 0; }
    bool moved() const { return dx_ != 0 || dy_ != 0; }
    // How far the image is to move before the dirty rows are repainted.
    int dx() const { return dx_; }
    int dy() const { return dy_; }
    // Per window row (there are ceil(height / rowHeight) of them).
    const std::vector<Span>& rows() const { return rows_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int rowHeight() const { return rowHeight_; }

    // The image has been moved and repainted: nothing is pending.
    void clear();

private:
    void mark(int row, int left, int right);

    int width_ = 0, height_ = 0, rowHeight_ = 1;
    int dx_ = 0, dy_ = 0;
    int dirtyRows_ = 0;
    bool allDirty_ = false; // every row dirty across the whole width
    std::vector<Span> rows_;
};

} // namespace mvx
