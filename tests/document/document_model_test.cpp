/*
 * Checks the layout, scrolling and paint arithmetic of DocumentModel without a window. A model is
 * set up by begin, chooseImageSize, setLayoutSize and onCreate, in that order; onSize then gives
 * it a client area, which the scrolling tests need before their first scroll call. What the model
 * asks for lands in a RecordingView, so a test compares both the model's fields and the recorded
 * requests with numbers worked out by hand.
 */
#include "document/document_model.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mvx::doc {
namespace {

// Records what the document asks of its window.
struct RecordingView : DocumentView {
    void showScrollBar(ScrollBar bar, bool show) override { shown[bar] = show; }
    void setScrollRange(ScrollBar bar, int min, int max) override { range[bar] = {min, max}; }
    void setScrollPos(ScrollBar bar, int p) override { pos[bar] = p; }
    void scrollWindow(int dx, int dy) override { scrolls.push_back({dx, dy}); }
    void invalidate(Rect area, bool erase) override { invalid.push_back({area, erase}); }
    void placeChildren(Rect f, Rect i) override {
        frame = f;
        image = i;
    }
    void showChildren(bool show) override { childrenShown = show; }
    void pageIndicator(int command, std::string_view text) override {
        pages.push_back({command, std::string(text)});
    }
    // Assigning a fresh view also empties childrenShown and the maps, so a key found missing
    // afterwards means that no call came since.
    void clear() { *this = RecordingView{}; }

    // The maps keep only the latest value for each bar, and at() throws for a bar that was never
    // set, which fails the test. The vectors below keep every call in order.
    std::map<ScrollBar, bool> shown;
    std::map<ScrollBar, std::pair<int, int>> range;
    std::map<ScrollBar, int> pos;
    std::vector<std::pair<int, int>> scrolls;
    std::vector<std::pair<Rect, bool>> invalid;
    Rect frame, image;
    // Empty until showChildren is called, which tells "never asked" from "asked to hide".
    std::optional<bool> childrenShown;
    std::vector<std::pair<int, std::string>> pages;
};

constexpr int kScreen = 900; // usable screen width: the text column is 300 - 10

// A 200 x 150 image with text: layout 532 x 170, ten lines of 16 pixels
// beside the framed image.
DocumentModel textDocument(int32_t lines) {
    DocumentModel m;
    m.begin(3, 4, kScreen, 700);
    m.chooseImageSize(200, 150, kScreen);
    m.setLayoutSize(kScreen);
    m.onCreate(532, 170, 16);
    // Set directly, as no text is loaded here; the scroll limits and page counts below follow from
    // it.
    m.LINECOUNT = lines;
    return m;
}

// The layout is 532 wide. The frame adds 12 to the image's width and 10 to its height, and ends 10
// short of the right edge: 532 - 10 - 212 = 310. The image sits 6 in and 5 down from the frame's
// corner, at 316, 15.
TEST(DocumentGeometry, TextColumnBesideTheFramedImage) {
    const DocumentModel m = textDocument(20);
    EXPECT_EQ(m.LAYOUTWIDTH, 200 + 12 + 20 + kScreen / 3);
    EXPECT_EQ(m.LAYOUTHEIGHT, 150 + 10 + 10);
    EXPECT_EQ(m.IMAGELINES, 10); // 160 / 16
    EXPECT_EQ(m.columnWidth(), kScreen / 3 - m.GUTTER);
    EXPECT_EQ(m.fullWidth(), 532 - 20);
    EXPECT_EQ(m.frameRect(), (Rect{310, 10, 522, 170}));
    EXPECT_EQ(m.imageRect(), (Rect{316, 15, 516, 165}));
    EXPECT_EQ(m.lineWidth(9), m.columnWidth());
    EXPECT_EQ(m.lineWidth(10), m.fullWidth());
}

struct SizeCase {
    int width, height;
    bool text;
    int shownWidth, shownHeight, halfSize;
};

class ImageSizeTest : public ::testing::TestWithParam<SizeCase> {};

// With text, a width of 600 is kept and 601 is halved, both sides truncating: 601 x 401 becomes
// 300 x 200. Without text, passed to begin as -1, even 701 stays whole.
TEST_P(ImageSizeTest, WideImagesWithTextAreHalved) {
    const SizeCase& c = GetParam();
    DocumentModel m;
    m.begin(c.text ? 3 : -1, 4, kScreen, 700);
    m.chooseImageSize(c.width, c.height, kScreen);
    EXPECT_EQ(m.IMAGEWIDTH, c.shownWidth);
    EXPECT_EQ(m.IMAGEHEIGHT, c.shownHeight);
    EXPECT_EQ(m.HALFSIZE, c.halfSize);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageSizeTest,
                         ::testing::Values(SizeCase{600, 400, true, 600, 400, 0},
                                           SizeCase{601, 401, true, 300, 200, 1},
                                           SizeCase{701, 301, false, 701, 301, 0}));

// A client exactly as wide as the layout needs no bar. At 500 the range is the hidden part, 532 -
// 500 = 32.
TEST(DocumentSizing, HorizontalBarOnlyWhenNarrowerThanTheLayout) {
    DocumentModel m = textDocument(20);
    RecordingView v;
    m.onSize(532, 300, false, v);
    EXPECT_FALSE(v.shown.at(kHorizontalBar));
    m.onSize(500, 300, false, v);
    EXPECT_TRUE(v.shown.at(kHorizontalBar));
    EXPECT_EQ(v.range.at(kHorizontalBar), (std::pair{0, 32}));
    EXPECT_EQ(v.pos.at(kHorizontalBar), 0);
    EXPECT_EQ(v.childrenShown, true);
    EXPECT_EQ(v.frame, m.frameRect());
}

TEST(DocumentSizing, ResizeResetsTheHorizontalOffset) {
    DocumentModel m = textDocument(20);
    RecordingView v;
    m.onSize(500, 300, false, v);
    m.onHScroll(kSbLineDown, 0, v);
    ASSERT_EQ(m.HOFFSET, -10);
    m.onSize(480, 300, false, v);
    EXPECT_EQ(m.HOFFSET, 0);
    EXPECT_EQ(v.pos.at(kHorizontalBar), 0);
}

TEST(DocumentScrolling, HorizontalStepsStopAtTheEdges) {
    DocumentModel m = textDocument(20);
    RecordingView v;
    m.onSize(500, 300, false, v);
    // The 32 hidden pixels take three steps of 10 and one of 2. The last two calls find the edge
    // reached and must not scroll the window, hence four entries for six calls.
    for (int i = 0; i < 6; ++i) m.onHScroll(kSbLineDown, 0, v);
    EXPECT_EQ(m.HOFFSET, -32);
    EXPECT_EQ(v.pos.at(kHorizontalBar), 32);
    EXPECT_EQ(v.scrolls, (std::vector<std::pair<int, int>>{{-10, 0}, {-10, 0}, {-10, 0}, {-2, 0}}));
    v.scrolls.clear();
    for (int i = 0; i < 6; ++i) m.onHScroll(kSbLineUp, 0, v);
    EXPECT_EQ(m.HOFFSET, 0);
    EXPECT_EQ(v.scrolls, (std::vector<std::pair<int, int>>{{10, 0}, {10, 0}, {10, 0}, {2, 0}}));

    // A page is a tenth of the hidden width: 3 pixels, the last step 2.
    ASSERT_EQ(m.HPAGE, 3);
    for (int i = 0; i < 20; ++i) m.onHScroll(kSbPageDown, 0, v);
    EXPECT_EQ(m.HOFFSET, -32);
    for (int i = 0; i < 20; ++i) m.onHScroll(kSbPageUp, 0, v);
    EXPECT_EQ(m.HOFFSET, 0);
}

TEST(DocumentScrolling, HorizontalThumbFromTheLeftEdge) {
    DocumentModel m = textDocument(20);
    RecordingView v;
    m.onSize(500, 300, false, v);
    const Rect before = m.frameRect();
    // The bar counts from the left edge while HOFFSET is zero or negative, so position 20 becomes
    // offset -20 and the frame moves left by as much.
    m.onHScroll(kSbThumbPosition, 20, v);
    EXPECT_EQ(m.HOFFSET, -20);
    EXPECT_EQ(v.frame.left, before.left - 20);
    EXPECT_EQ(v.invalid.back(), (std::pair{m.scrollRect(), true}));
    m.onHScroll(kSbThumbPosition, 999, v); // held to the layout
    EXPECT_EQ(m.HOFFSET, -32);
}

TEST(DocumentScrolling, TextShorterThanTheImage) {
    // Four whole lines fit below the top margin; the text has five and the
    // image ten beside it.
    DocumentModel m = textDocument(5);
    RecordingView v;
    // The range is the longer of text and image less one page: 10 - 4 = 6. Had the text's five
    // lines set it, scrolling would stop at 1 with most of the image still below.
    m.onSize(532, 10 + 4 * 16, false, v);
    ASSERT_EQ(m.PAGELINES, 4);
    EXPECT_TRUE(v.shown.at(kVerticalBar));
    EXPECT_EQ(v.range.at(kVerticalBar), (std::pair{0, 6}));
    for (int i = 0; i < 10; ++i) m.onVScroll(kSbLineDown, 0, v);
    EXPECT_EQ(m.FIRSTLINE, 6); // until the image's lines have passed
    EXPECT_EQ(v.scrolls.size(), 6u);
    EXPECT_EQ(v.scrolls.front(), (std::pair{0, -16}));
    EXPECT_EQ(v.pos.at(kVerticalBar), 6);

    m.onVScroll(kSbThumbPosition, 0, v);
    m.onVScroll(kSbPageDown, 0, v);
    EXPECT_EQ(m.FIRSTLINE, 4);
    m.onVScroll(kSbPageDown, 0, v); // a further page would start after the text
    EXPECT_EQ(m.FIRSTLINE, 4);
    EXPECT_EQ(v.frame, m.frameRect());
    EXPECT_EQ(v.frame.top, 10 - 4 * 16);
}

TEST(DocumentScrolling, PageAndLineUp) {
    DocumentModel m = textDocument(40);
    RecordingView v;
    m.onSize(532, 10 + 4 * 16, false, v);
    // Pages are four lines: 9, 5, 1, and then 0, because 1 - 4 is held at the top.
    m.onVScroll(kSbThumbPosition, 9, v);
    m.onVScroll(kSbPageUp, 0, v);
    EXPECT_EQ(m.FIRSTLINE, 5);
    m.onVScroll(kSbPageUp, 0, v); // from a first line below a page: to the top
    EXPECT_EQ(m.FIRSTLINE, 1);
    m.onVScroll(kSbPageUp, 0, v);
    EXPECT_EQ(m.FIRSTLINE, 0);
    v.scrolls.clear();
    m.onVScroll(kSbLineUp, 0, v);
    EXPECT_TRUE(v.scrolls.empty());
    m.onVScroll(kSbLineDown, 0, v);
    m.onVScroll(kSbLineUp, 0, v);
    EXPECT_EQ(v.scrolls.back(), (std::pair{0, 16}));
    EXPECT_EQ(m.FIRSTLINE, 0);
}

TEST(DocumentScrolling, VerticalBarHiddenOnlyAtTheTop) {
    DocumentModel m = textDocument(5);
    RecordingView v;
    m.onSize(532, 74, false, v);
    for (int i = 0; i < 3; ++i) m.onVScroll(kSbLineDown, 0, v);
    // The first onSize recorded the bar as shown; without clearing, the count below would find
    // that old entry instead of proving that the second onSize left the bar alone.
    v.clear();
    m.onSize(532, 1000, false, v); // everything fits, but the view is scrolled
    EXPECT_EQ(v.shown.count(kVerticalBar), 0u);
    EXPECT_EQ(m.FIRSTLINE, 3);
    m.onVScroll(kSbThumbPosition, 0, v);
    m.onSize(532, 1000, false, v);
    EXPECT_FALSE(v.shown.at(kVerticalBar));
}

TEST(DocumentScrolling, LineDownRepaintsThePartialLine) {
    DocumentModel m = textDocument(40);
    RecordingView v;
    m.onSize(532, 79, false, v); // 79 = 4 * 16 + 15
    // Drops what onSize recorded, so that the single invalid area can only come from the step.
    // That area starts at 64, four line heights from the client's top, without the 10-pixel
    // margin.
    v.clear();
    m.onVScroll(kSbLineDown, 0, v);
    ASSERT_EQ(v.invalid.size(), 1u);
    EXPECT_EQ(v.invalid[0], (std::pair{Rect{0, 64, 532, 79}, true}));
    EXPECT_EQ(v.scrolls, (std::vector<std::pair<int, int>>{{0, -16}}));
}

TEST(DocumentScrolling, ThumbPositionIsAnUnsigned16BitLine) {
    DocumentModel m = textDocument(40);
    RecordingView v;
    m.onSize(532, 300, false, v);
    // Only the low 16 bits count: 70000 becomes 4464. Unlike the horizontal thumb, the result is
    // not held to the document, which has just 40 lines.
    m.onVScroll(kSbThumbPosition, 70000, v);
    EXPECT_EQ(m.FIRSTLINE, 70000 - 65536);
    EXPECT_EQ(v.invalid.back(), (std::pair{Rect{0, 10, 532, 300}, true}));
}

TEST(DocumentScrolling, ZoomedDocumentsIgnoreScrolling) {
    DocumentModel m = textDocument(40);
    RecordingView v;
    // Small enough to leave room for scrolling both ways, 32 pixels across and 36 lines down, so
    // it is the zoom alone that stops the calls below.
    m.onSize(500, 74, false, v);
    m.ZOOM = kZoomed;
    v.clear();
    m.onVScroll(kSbLineDown, 0, v);
    m.onHScroll(kSbLineDown, 0, v);
    m.onVScroll(kSbThumbPosition, 3, v);
    EXPECT_EQ(m.FIRSTLINE, 0);
    EXPECT_EQ(m.HOFFSET, 0);
    EXPECT_TRUE(v.scrolls.empty());
    EXPECT_TRUE(v.invalid.empty());
}

TEST(DocumentSizing, WithoutTextOrZoomedTheImageIsCentred) {
    DocumentModel m;
    m.begin(-1, 4, kScreen, 700);
    m.chooseImageSize(201, 151, kScreen);
    m.setLayoutSize(kScreen);
    m.onCreate(400, 300, 16);
    RecordingView v;
    // The frame is 213 x 161, so its corner is (400 - 213) / 2 = 93 and (300 - 161) / 2 = 69. At
    // 100 wide, -113 / 2 must give -56; rounding down would give -57.
    m.onSize(400, 300, false, v);
    EXPECT_EQ(v.frame, (Rect{93, 69, 93 + 213, 69 + 161})); // halves truncated
    EXPECT_EQ(v.image, (Rect{99, 74, 99 + 201, 74 + 151}));
    EXPECT_TRUE(v.shown.empty());
    m.onSize(100, 100, false, v);
    EXPECT_EQ(v.frame.left, -56); // toward zero
    EXPECT_TRUE(v.pages.empty()); // no text, no page indicator

    DocumentModel z = textDocument(40);
    z.ZOOM = kZoomed;
    RecordingView zv;
    z.onSize(1000, 800, false, zv);
    EXPECT_EQ(zv.frame, z.centredFrameRect());
    EXPECT_FALSE(zv.childrenShown.has_value());
    EXPECT_TRUE(zv.shown.empty());
}

TEST(DocumentSizing, MinimizedHidesTheChildren) {
    DocumentModel m = textDocument(40);
    RecordingView v;
    m.onSize(160, 0, true, v);
    EXPECT_EQ(v.childrenShown, false);
    EXPECT_EQ(m.CLIENTWIDTH, 160);
    m.onSize(532, 300, false, v);
    EXPECT_EQ(v.childrenShown, true);
    // Restoring a zoomed document must not bring the children back: the value still recorded is
    // the false from minimizing.
    m.ZOOM = kZoomed;
    m.onSize(160, 0, true, v);
    m.onSize(532, 300, false, v);
    EXPECT_EQ(v.childrenShown, false);
}

TEST(DocumentSizing, PageIndicator) {
    DocumentModel m = textDocument(30);
    RecordingView v;
    m.onSize(532, 10 + 4 * 16, false, v);
    EXPECT_EQ(v.pages.back(), (std::pair{kPageAfterSize, std::string(" Page 1 of 8")}));
    m.onVScroll(kSbPageDown, 0, v);
    EXPECT_EQ(v.pages.back(), (std::pair{kPageAfterScroll, std::string(" Page 2 of 8")}));
    const size_t sent = v.pages.size();
    m.onVScroll(kSbLineUp, 0, v);
    m.onVScroll(kSbThumbPosition, 0, v);
    m.onVScroll(kSbLineUp, 0, v); // not carried out: nothing sent
    EXPECT_EQ(v.pages.size(), sent + 2);
    m.onSize(532, 5, false, v); // no whole line fits
    EXPECT_EQ(m.pageText(), "");
}

TEST(DocumentPaint, LinesMeetingThePaintArea) {
    const DocumentModel m = textDocument(30);
    EXPECT_EQ(m.linesToDraw(0, 26).first, 0);
    EXPECT_EQ(m.linesToDraw(0, 26).last, 2);
    EXPECT_EQ(m.linesToDraw(42, 60).first, 2);
    EXPECT_EQ(m.linesToDraw(42, 60).last, 4);
}

TEST(DocumentPaint, ActivationAndPaletteAreas) {
    DocumentModel m = textDocument(30);
    RecordingView v;
    m.onSize(532, 300, false, v);
    EXPECT_EQ(m.activationRect(), (Rect{0, 10, 532, 300}));
    EXPECT_EQ(m.paletteChangedRect(), m.activationRect());
    // Ten lines up, the frame ends at 170 - 160 = 10, just where the text area begins, so no part
    // of the image is left to repaint for a palette change.
    m.FIRSTLINE = 10; // the image has scrolled out of view
    EXPECT_EQ(m.paletteChangedRect(), Rect{});
    m.FIRSTLINE = 0;
    m.ZOOM = kZoomed;
    EXPECT_EQ(m.activationRect(), (Rect{0, 0, 532, 300}));
    EXPECT_STREQ(m.zoomMenuText(), "&UnZoom");
    m.ZOOM = kNormal;
    EXPECT_STREQ(m.zoomMenuText(), "&Zoom");
}

struct FitCase {
    int iw, ih, w, h;
    Size drawn;
};

class FitTest : public ::testing::TestWithParam<FitCase> {};

// The side that fills the box first sets the scale, and small images are enlarged. The other side
// truncates: 7 x 3 in 100 x 100 gives 100 * 3 / 7 = 42. An empty box gives an empty size.
TEST_P(FitTest, KeepsTheAspect) {
    const FitCase& c = GetParam();
    EXPECT_EQ(fitImage(c.iw, c.ih, c.w, c.h), c.drawn);
}

INSTANTIATE_TEST_SUITE_P(Cases, FitTest,
                         ::testing::Values(FitCase{400, 200, 300, 300, {300, 150}}, // wider
                                           FitCase{200, 400, 300, 300, {150, 300}}, // taller
                                           FitCase{300, 200, 600, 400, {600, 400}}, // same
                                           FitCase{512, 512, 1900, 1000, {1000, 1000}},
                                           FitCase{640, 480, 1920, 1080, {1440, 1080}},
                                           FitCase{7, 3, 100, 100, {100, 42}},
                                           FitCase{7, 3, 0, 100, {0, 0}}));

} // namespace
} // namespace mvx::doc
