#include "document/document_model.h"

#include <algorithm>
#include <cstdio>

namespace mvx::doc {

namespace {

// Horizontal line step, in pixels.
constexpr int kHorizontalLine = 10;

} // namespace

Size fitImage(int imageWidth, int imageHeight, int w, int h) {
    if (imageWidth <= 0 || imageHeight <= 0 || w <= 0 || h <= 0) return {};
    // The image's aspect a = ih / iw against the target's t = h / w, in
    // integers: the same truncations as the real quotients, without the
    // rounding of floating point (h / a may come out a hair below h).
    const int64_t iw = imageWidth, ih = imageHeight;
    const int64_t lhs = ih * w, rhs = int64_t{h} * iw; // a < t  <=>  ih * w < h * iw
    if (lhs < rhs) return {w, static_cast<int>(w * ih / iw)};
    if (lhs > rhs) {
        const int64_t d = h * iw / ih;
        return {static_cast<int>(d), static_cast<int>(d * ih / iw)};
    }
    return {w, h};
}

void DocumentModel::begin(int textFile, int imageFile, int screenWidth, int screenHeight) {
    HTEXTFILE = textFile;
    HIMAGEFILE = imageFile;
    LAYOUTHEIGHT = static_cast<int16_t>(screenHeight);
    LAYOUTWIDTH = static_cast<int16_t>(screenWidth);
}

void DocumentModel::chooseImageSize(int width, int height, int screenWidth) {
    IMAGEWIDTH = static_cast<int16_t>(width);
    IMAGEHEIGHT = static_cast<int16_t>(height);
    if (IMAGEWIDTH > (2 * screenWidth) / 3 && hasText()) {
        HALFSIZE = 1;
        IMAGEWIDTH = static_cast<int16_t>(IMAGEWIDTH / 2);
        IMAGEHEIGHT = static_cast<int16_t>(IMAGEHEIGHT / 2);
    }
}

void DocumentModel::setLayoutSize(int screenWidth) {
    const int third = hasText() ? screenWidth / 3 : 0;
    LAYOUTWIDTH = static_cast<int16_t>(IMAGEWIDTH + 2 * FRAMEX + RIGHTMARGIN + LEFTMARGIN + third);
    LAYOUTHEIGHT = static_cast<int16_t>(IMAGEHEIGHT + 2 * FRAMEY + TOPMARGIN + BOTTOMMARGIN);
}

void DocumentModel::onCreate(int clientWidth, int clientHeight, int lineHeight) {
    CLIENTWIDTH = static_cast<int16_t>(clientWidth);
    CLIENTHEIGHT = static_cast<int16_t>(clientHeight);
    HPAGE = static_cast<int16_t>((LAYOUTWIDTH - CLIENTWIDTH) / 10);
    LINEHEIGHT = static_cast<int16_t>(std::max(1, lineHeight));
    PAGELINES =
        static_cast<int16_t>(std::max(0, (CLIENTHEIGHT - TOPMARGIN - BOTTOMMARGIN) / LINEHEIGHT));
    IMAGELINES = static_cast<int16_t>((IMAGEHEIGHT + 2 * FRAMEY + LINEHEIGHT - 1) / LINEHEIGHT);
}

int DocumentModel::columnWidth() const {
    return LAYOUTWIDTH - IMAGEWIDTH - GUTTER - LEFTMARGIN - RIGHTMARGIN - 2 * FRAMEX;
}

int DocumentModel::fullWidth() const {
    return LAYOUTWIDTH - LEFTMARGIN - RIGHTMARGIN;
}

Rect DocumentModel::frameRect() const {
    const int x = LAYOUTWIDTH - IMAGEWIDTH - RIGHTMARGIN - 2 * FRAMEX + HOFFSET;
    const int y = TOPMARGIN - FIRSTLINE * LINEHEIGHT;
    return {x, y, x + IMAGEWIDTH + 2 * FRAMEX, y + IMAGEHEIGHT + 2 * FRAMEY};
}

Rect DocumentModel::imageRect() const {
    const Rect f = frameRect();
    return {f.left + FRAMEX, f.top + FRAMEY, f.left + FRAMEX + IMAGEWIDTH,
            f.top + FRAMEY + IMAGEHEIGHT};
}

Rect DocumentModel::centredFrameRect() const {
    const int w = IMAGEWIDTH + 2 * FRAMEX, h = IMAGEHEIGHT + 2 * FRAMEY;
    const int x = (CLIENTWIDTH - w) / 2 + HOFFSET;
    const int y = (CLIENTHEIGHT - h) / 2 - FIRSTLINE * LINEHEIGHT;
    return {x, y, x + w, y + h};
}

Rect DocumentModel::centredImageRect() const {
    const int x = (CLIENTWIDTH - IMAGEWIDTH) / 2 + HOFFSET;
    const int y = (CLIENTHEIGHT - IMAGEHEIGHT) / 2 - FIRSTLINE * LINEHEIGHT;
    return {x, y, x + IMAGEWIDTH, y + IMAGEHEIGHT};
}

Rect DocumentModel::scrollRect() const {
    return {0, TOPMARGIN, CLIENTWIDTH, CLIENTHEIGHT};
}

DocumentModel::LineRange DocumentModel::linesToDraw(int top, int bottom) const {
    return {std::max(0, (top - TOPMARGIN) / LINEHEIGHT), (bottom - TOPMARGIN) / LINEHEIGHT + 1};
}

bool DocumentModel::linesBelow() const {
    // Text lines or lines beside the image lie below the window.
    return FIRSTLINE + PAGELINES < IMAGELINES || FIRSTLINE + PAGELINES < LINECOUNT;
}

int32_t DocumentModel::lastFirstLine() const {
    return std::max(0, std::max<int32_t>(IMAGELINES, LINECOUNT) - PAGELINES);
}

void DocumentModel::onSize(int width, int height, bool minimized, DocumentView& view) {
    CLIENTWIDTH = static_cast<int16_t>(width);
    CLIENTHEIGHT = static_cast<int16_t>(height);
    if (minimized) {
        view.showChildren(false);
        return;
    }
    if (!zoomed()) view.showChildren(true);
    HPAGE = static_cast<int16_t>((LAYOUTWIDTH - CLIENTWIDTH) / 10);
    // Never negative, even for a line shorter than the top margin.
    PAGELINES = static_cast<int16_t>(std::max(0, (CLIENTHEIGHT - TOPMARGIN) / LINEHEIGHT));
    if (zoomed() || !hasText()) {
        // The scroll bars are left as they are.
        view.placeChildren(centredFrameRect(), centredImageRect());
    } else {
        if (linesBelow()) {
            view.showScrollBar(kVerticalBar, true);
            // Thumb positions are line indices: up to the last first line
            // that line-down reaches, or the one shown now if further.
            view.setScrollRange(kVerticalBar, 0, std::max(lastFirstLine(), FIRSTLINE));
            view.setScrollPos(kVerticalBar, FIRSTLINE);
        } else if (FIRSTLINE == 0) {
            // Scrolled further, the bar stays so the user can come back.
            view.showScrollBar(kVerticalBar, false);
        }
        if (LAYOUTWIDTH > CLIENTWIDTH) {
            view.showScrollBar(kHorizontalBar, true);
            view.setScrollRange(kHorizontalBar, 0, LAYOUTWIDTH - CLIENTWIDTH);
        } else {
            view.showScrollBar(kHorizontalBar, false);
        }
        HOFFSET = 0;
        view.setScrollPos(kHorizontalBar, 0);
        view.placeChildren(frameRect(), imageRect());
    }
    sendPageIndicator(kPageAfterSize, view);
}

void DocumentModel::onHScroll(int code, int position, DocumentView& view) {
    if (zoomed()) return;
    // Layout width hidden at the right.
    const int hidden = LAYOUTWIDTH + HOFFSET - CLIENTWIDTH;
    switch (code) {
    case kSbLineUp:
    case kSbPageUp: {
        const int step = std::min<int>(code == kSbLineUp ? kHorizontalLine : HPAGE, -HOFFSET);
        if (HOFFSET >= 0 || step <= 0) return;
        view.scrollWindow(step, 0);
        HOFFSET = static_cast<int16_t>(HOFFSET + step);
        break;
    }
    case kSbLineDown:
    case kSbPageDown: {
        const int step = std::min<int>(code == kSbLineDown ? kHorizontalLine : HPAGE, hidden);
        if (hidden <= 0 || step <= 0) return;
        view.scrollWindow(-step, 0);
        HOFFSET = static_cast<int16_t>(HOFFSET - step);
        break;
    }
    case kSbThumbPosition:
        // Honoured from offset 0 too: dragging the thumb from the left edge
        // is the commonest way to scroll.
        view.invalidate(scrollRect(), true);
        HOFFSET =
            static_cast<int16_t>(-std::clamp(position, 0, std::max(0, LAYOUTWIDTH - CLIENTWIDTH)));
        view.placeChildren(frameRect(), imageRect());
        break;
    default: return;
    }
    view.setScrollPos(kHorizontalBar, -HOFFSET);
}

void DocumentModel::onVScroll(int code, int position, DocumentView& view) {
    if (zoomed()) return;
    bool repaintAll = false;
    switch (code) {
    case kSbLineUp:
        if (FIRSTLINE <= 0) return;
        view.scrollWindow(0, LINEHEIGHT);
        --FIRSTLINE;
        break;
    case kSbLineDown:
        // On while text lines or the image's lines remain below.
        if (!linesBelow()) return;
        ++FIRSTLINE;
        view.setScrollPos(kVerticalBar, FIRSTLINE);
        if (const int rest = CLIENTHEIGHT % LINEHEIGHT) {
            view.invalidate({0, CLIENTHEIGHT - rest, CLIENTWIDTH, CLIENTHEIGHT}, true);
        }
        view.scrollWindow(0, -LINEHEIGHT);
        break;
    case kSbPageUp:
        FIRSTLINE = PAGELINES > FIRSTLINE ? 0 : FIRSTLINE - PAGELINES;
        repaintAll = true;
        break;
    case kSbPageDown:
        // Only while a further page starts on a text line.
        if (FIRSTLINE + PAGELINES >= LINECOUNT) return;
        FIRSTLINE += PAGELINES;
        repaintAll = true;
        break;
    case kSbThumbPosition:
        FIRSTLINE = static_cast<uint16_t>(position);
        repaintAll = true;
        break;
    default: return;
    }
    if (repaintAll) {
        view.placeChildren(frameRect(), imageRect());
        view.invalidate(scrollRect(), true);
    }
    view.setScrollPos(kVerticalBar, FIRSTLINE);
    sendPageIndicator(kPageAfterScroll, view);
}

std::string DocumentModel::pageText() const {
    if (PAGELINES <= 0 || !hasText()) return {};
    char text[48];
    std::snprintf(text, sizeof text, " Page %ld of %ld",
                  static_cast<long>(FIRSTLINE / PAGELINES + 1),
                  static_cast<long>(LINECOUNT / PAGELINES + 1));
    return text;
}

void DocumentModel::sendPageIndicator(int command, DocumentView& view) const {
    if (const std::string text = pageText(); !text.empty()) view.pageIndicator(command, text);
}

Rect DocumentModel::activationRect() const {
    return {0, zoomed() ? 0 : TOPMARGIN, CLIENTWIDTH, CLIENTHEIGHT};
}

Rect DocumentModel::paletteChangedRect() const {
    if (!hasImage() || IMAGELINES <= FIRSTLINE) return {};
    return activationRect();
}

} // namespace mvx::doc
