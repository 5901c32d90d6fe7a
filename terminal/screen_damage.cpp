#include "terminal/screen_damage.h"

#include <algorithm>
#include <cstdlib>

namespace mvx {

void ScreenDamage::reset(int width, int height, int rowHeight) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    rowHeight_ = std::max(rowHeight, 1);
    rows_.assign(static_cast<size_t>((height_ + rowHeight_ - 1) / rowHeight_), Span{});
    dirtyRows_ = 0;
    allDirty_ = false;
    invalidateAll();
}

void ScreenDamage::mark(int row, int left, int right) {
    left = std::max(left, 0);
    right = std::min(right, width_);
    if (left >= right) return;
    Span& s = rows_[static_cast<size_t>(row)];
    if (s.empty()) {
        s = Span{left, right};
        ++dirtyRows_;
    } else {
        s.left = std::min(s.left, left);
        s.right = std::max(s.right, right);
    }
}

void ScreenDamage::invalidate(Rect a) {
    if (allDirty_) return;
    const int first = std::max(a.top, 0) / rowHeight_;
    const int end = std::min((std::min(a.bottom, height_) + rowHeight_ - 1) / rowHeight_,
                             static_cast<int>(rows_.size()));
    if (a.bottom <= 0 || a.left >= a.right) return;
    for (int r = first; r < end; ++r) mark(r, a.left, a.right);
}

void ScreenDamage::invalidateAll() {
    // The moves are moot: every pixel is painted afresh.
    dx_ = dy_ = 0;
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r) mark(r, 0, width_);
    allDirty_ = true;
}

void ScreenDamage::scroll(int dx, int dy) {
    if ((dx == 0 && dy == 0) || allDirty_) return; // a dirty image stays dirty wherever it goes
    if (std::abs(dy_ + dy) >= height_ || std::abs(dx_ + dx) >= width_ || dy % rowHeight_ != 0) {
        // Nothing of the old image stays in view (or it moves by a part of
        // a row, which rows cannot follow): the move is moot, all is dirty.
        invalidateAll();
        return;
    }
    dx_ += dx;
    dy_ += dy;
    const int n = static_cast<int>(rows_.size());
    if (dy != 0) {
        const int k = dy / rowHeight_;
        if (k > 0) {
            std::move_backward(rows_.begin(), rows_.end() - k, rows_.end());
            std::fill(rows_.begin(), rows_.begin() + k, Span{});
        } else {
            std::move(rows_.begin() - k, rows_.end(), rows_.begin());
            std::fill(rows_.end() + k, rows_.end(), Span{});
        }
        dirtyRows_ = static_cast<int>(
            std::count_if(rows_.begin(), rows_.end(), [](const Span& s) { return !s.empty(); }));
        // The strip the move uncovers: at the top when moving down, at the
        // bottom (counted in pixels: the last row may be a partial one).
        if (k > 0) {
            for (int r = 0; r < k; ++r) mark(r, 0, width_);
        } else {
            for (int r = std::max(0, (height_ + dy) / rowHeight_); r < n; ++r) mark(r, 0, width_);
        }
    }
    if (dx != 0) {
        for (Span& s : rows_) {
            if (s.empty()) continue;
            s.left = std::clamp(s.left + dx, 0, width_);
            s.right = std::clamp(s.right + dx, 0, width_);
            if (s.empty()) {
                s = Span{};
                --dirtyRows_;
            }
        }
        const int left = dx > 0 ? 0 : width_ + dx;
        const int right = dx > 0 ? dx : width_;
        for (int r = 0; r < n; ++r) mark(r, left, right);
    }
}

void ScreenDamage::clear() {
    allDirty_ = false;
    std::fill(rows_.begin(), rows_.end(), Span{});
    dirtyRows_ = 0;
    dx_ = dy_ = 0;
}

} // namespace mvx
