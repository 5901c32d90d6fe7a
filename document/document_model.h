#pragma once
// A document's state apart from its image data and its windows: where the
// text column, the framed image and the lines lie in the layout, what part
// of the layout the window shows, and whether the image is zoomed. Sizing
// and scrolling are carried out here and reported to a DocumentView.

#include <cstdint>
#include <string>

#include "document/document_view.h"
#include "document/text_layout.h"

namespace mvx::doc {

// States of ZOOM.
enum ZoomState : int16_t { kZoomed = 1, kNormal = 2 };

// Commands that carry the page indicator to the frame.
inline constexpr int kPageAfterScroll = 1003;
inline constexpr int kPageAfterSize = 1005;

struct Size {
    int width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The size at which an image of imageWidth x imageHeight is drawn stretched
// into w x h: as large as fits, keeping its aspect ratio. Computed exactly,
// so an image already of that size is drawn at its own size.
Size fitImage(int imageWidth, int imageHeight, int w, int h);

struct DocumentModel : TextLayout {
    // Coordinates in pixels. Layout point (x, y) lies at client point
    // (x + HOFFSET, y - FIRSTLINE * LINEHEIGHT).
    int16_t LAYOUTHEIGHT = 0;
    int16_t LAYOUTWIDTH = 0;
    int16_t PAGELINES = 0;  // whole lines below the top margin
    int16_t IMAGELINES = 0; // lines beside the framed image
    int16_t TOPMARGIN = 10;
    int16_t BOTTOMMARGIN = 0;
    int16_t LEFTMARGIN = 10;
    int16_t RIGHTMARGIN = 10;
    int16_t GUTTER = 10;
    int16_t IMAGEHEIGHT = 0; // as shown unzoomed
    int16_t IMAGEWIDTH = 0;
    int16_t LINEHEIGHT = 0;
    int16_t CLIENTWIDTH = 0;
    int16_t CLIENTHEIGHT = 0;
    int16_t HPAGE = 0;
    int16_t HOFFSET = 0; // -(LAYOUTWIDTH - CLIENTWIDTH) .. 0
    int32_t FIRSTLINE = 0;
    int HTEXTFILE = -1;  // -1: the document has no text
    int HIMAGEFILE = -1; // -1: the document has no image
    int16_t ZOOM = kNormal;
    int16_t FRAMEX = 6;
    int16_t FRAMEY = 5;
    uint32_t FIFSIZE = 0; // length of the image file + 50
    int16_t HALFSIZE = 0; // the unzoomed image is decoded at half width and height

    bool hasText() const { return HTEXTFILE != -1; }
    bool hasImage() const { return HIMAGEFILE != -1; }
    bool zoomed() const { return ZOOM == kZoomed; }

    // --- construction, for a screen whose usable width is screenWidth -------
    // The start: a layout the size of the screen.
    void begin(int textFile, int imageFile, int screenWidth, int screenHeight);
    // The image's own size; a wide image that comes with text is shown at
    // half width and height (HALFSIZE).
    void chooseImageSize(int width, int height, int screenWidth);
    // The layout around the image shown unzoomed.
    void setLayoutSize(int screenWidth);

    // --- window creation ------------------------------------------------------
    void onCreate(int clientWidth, int clientHeight, int lineHeight);
    // The text column beside the image, and the full width below it.
    int columnWidth() const;
    int fullWidth() const;
    LayoutResult layOut(std::string_view fileText, TextMeasure& measure) {
        return FORMATDOCUMENT(fileText, measure, columnWidth(), fullWidth(), IMAGELINES);
    }

    // --- geometry ---------------------------------------------------------------
    // The frame and the image at their layout positions, on screen.
    Rect frameRect() const;
    Rect imageRect() const;
    // The frame and the image centred in the client area.
    Rect centredFrameRect() const;
    Rect centredImageRect() const;
    // The area scrolling moves: below the top margin.
    Rect scrollRect() const;
    // Lines i from first to last meet a paint area from y = top to bottom;
    // line FIRSTLINE + i is drawn at y = TOPMARGIN + i * LINEHEIGHT.
    struct LineRange {
        int first = 0, last = -1;
    };
    LineRange linesToDraw(int top, int bottom) const;
    // The width a line is laid out in.
    int lineWidth(int32_t index) const { return index < IMAGELINES ? columnWidth() : fullWidth(); }

    // --- sizing and scrolling -----------------------------------------------------
    void onSize(int width, int height, bool minimized, DocumentView& view);
    void onHScroll(int code, int position, DocumentView& view);
    void onVScroll(int code, int position, DocumentView& view);
    // The largest first line that line-down steps reach.
    int32_t lastFirstLine() const;

    // " Page n of m", or empty when no whole line fits or there is no text.
    std::string pageText() const;
    void sendPageIndicator(int command, DocumentView& view) const;

    // --- zoom, activation, palettes -------------------------------------------------
    const char* zoomMenuText() const { return zoomed() ? "&UnZoom" : "&Zoom"; }
    // What activation repaints: below the top margin, or all when zoomed.
    Rect activationRect() const;
    // What another window's palette change repaints: empty when no part of
    // the image is in view.
    Rect paletteChangedRect() const;

private:
    bool linesBelow() const;
};

} // namespace mvx::doc
