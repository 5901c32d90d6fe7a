#include "document/window/document.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "document/window/background_decode.h"
#include "document/window/document_window.h"
#include "document/window/documents.h"
#include "document/window/wait_cursor.h"
#include "resources/commands.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/message_box.h"

namespace mvx {

namespace {

// Reads up to limit bytes of the file fd and closes it; false when the file
// is longer than limit or cannot be read.
bool readAndClose(int fd, uint64_t limit, std::vector<uint8_t>& out, size_t slack) {
    struct stat st {};
    bool ok =
        ::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) <= limit;
    if (ok) {
        out.assign(static_cast<size_t>(st.st_size) + slack, 0);
        size_t done = 0;
        while (done < static_cast<size_t>(st.st_size)) {
            const ssize_t n = ::read(fd, out.data() + done, static_cast<size_t>(st.st_size) - done);
            if (n <= 0) break; // a file that shrank keeps what was read
            done += static_cast<size_t>(n);
        }
        out.resize(done + slack);
    }
    ::close(fd);
    return ok;
}

// The window's text measured in its font, and the title in its bold face.
class FontMeasure final : public doc::TextMeasure {
public:
    explicit FontMeasure(const QFont& font) : normal_(font), bold_(boldOf(font)) {}
    int textExtent(std::string_view text, doc::TextFont font) override {
        const QString s = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
        return (font == doc::TextFont::BoldTitle ? bold_ : normal_).horizontalAdvance(s);
    }

private:
    static QFont boldOf(QFont f) {
        f.setBold(true);
        return f;
    }
    QFontMetrics normal_, bold_;
};

// The title's face: bold, underlined, of the serif family, as high as the
// window's own font.
QFont titleFont(const QFont& font) {
    QFont title(QStringLiteral("Times New Roman"));
    title.setStyleHint(QFont::Serif);
    title.setPixelSize(QFontInfo(font).pixelSize());
    title.setBold(true);
    title.setUnderline(true);
    return title;
}

// The largest picture the codec renders.
constexpr int kMaxSide = 8192;

} // namespace

DOCUMENT::DOCUMENT(int textFile, int imageFile, const QString&, Documents& documents)
    : documents_(documents), textFile_(textFile) {
    const int screen = documents.usableScreenWidth();
    begin(textFile, imageFile, screen, documents.fullScreenHeight());
    if (imageFile == -1) return; // a document without image keeps the screen-sized layout

    documents.setStatusText(QStringLiteral("Decompressing Image..."));
    // The image file's data stays whole in memory, so that zooming decodes
    // again without reading the file.
    try {
        if (readAndClose(imageFile, kMaxImageFile, HFIF, kFifSlack)) {
            FIFSIZE = static_cast<uint32_t>(HFIF.size());
        } else {
            HFIF.clear();
        }
    } catch (const std::bad_alloc&) {
        HFIF.clear();
    }
    fif::FIFRESOLUTION own;
    documents.engine().SETFIFDEFAULTRESOLUTION(&own);
    uint16_t width = 0, height = 0;
    GETORIGINALSIZE(width, height);
    originalWidth_ = width;
    originalHeight_ = height;
    chooseImageSize(width, height, screen);

    decodeForView();
    if (HDIB.empty()) {
        // The window opens all the same, with an empty frame.
        messageBox(&documents.frame(), kStrDecompressionMemory, QString(), kMbIconStop);
    }
    setLayoutSize(screen);
}

DOCUMENT::~DOCUMENT() {
    resizeDecode_.reset(); // it decodes from HFIF
    if (textFile_ >= 0) ::close(textFile_);
}

void DOCUMENT::GETORIGINALSIZE(uint16_t& width, uint16_t& height) {
    uint32_t unused = 0;
    documents_.engine().GETFIFBUFFERDIMENSIONS(HFIF, &width, &height, &unused);
}

bool DOCUMENT::decodingInBackground() const {
    return resizeDecode_ && resizeDecode_->busy();
}

// --- decoding -------------------------------------------------------------------

fif::FIFRESOLUTION DOCUMENT::viewResolution() const {
    fif::FIFRESOLUTION r;
    if (zoomed()) {
        // Decoded at the size it is shown at, sharp: the codec renders at
        // any size.
        const doc::Size s = zoomedSize();
        r.XSIZE = static_cast<uint16_t>(s.width);
        r.YSIZE = static_cast<uint16_t>(s.height);
    } else if (HALFSIZE) {
        r.XREDUCTION = 1;
        r.YREDUCTION = 1;
    }
    return r;
}

doc::Size DOCUMENT::zoomedSize() const {
    doc::Size s = doc::fitImage(originalWidth_, originalHeight_, CLIENTWIDTH, CLIENTHEIGHT);
    s.width = std::clamp(s.width, 1, kMaxSide);
    s.height = std::clamp(s.height, 1, kMaxSide);
    return s;
}

void DOCUMENT::decodeForView() {
    if (HFIF.empty()) {
        takeDecoded({});
        return;
    }
    takeDecoded(
        decodeImage(documents_.engine(), HFIF, documents_.displayResolution(), viewResolution()));
}

void DOCUMENT::takeDecoded(DecodedImage decoded) {
    // A failed decoding leaves no image: nothing is painted for it.
    HDIB = std::move(decoded.dib);
    HPAL = std::move(decoded.palette);
    if (decoded.result == 0 && documents_.displayResolution() <= 16) COLORMAP = decoded.colourMap;
    shown_ = std::move(decoded.shown);
}

void DOCUMENT::requestZoomedSize() {
    const doc::Size want = zoomedSize();
    if (HFIF.empty() || want.width < 1 || want.height < 1) return;
    if (shown_.image.size() == QSize(want.width, want.height) && !decodingInBackground()) return;
    if (!resizeDecode_) {
        resizeDecode_ = std::make_unique<BackgroundDecode>(
            documents_.engine(), HFIF, documents_.displayResolution(),
            [this](doc::Size size, DecodedImage image) {
                // Only the image for the window as it is now replaces the one
                // shown: not one for a size passed on the way, nor one that
                // comes after an unzoom (or a zoom since), nor a failed one.
                if (!zoomed() || size != zoomedSize() || image.result != 0 || !HWNDDOC) return;
                takeDecoded(std::move(image));
                HWNDDOC->client()->update();
            });
    }
    resizeDecode_->request(want);
}

// --- creation, destruction, sizing ------------------------------------------------

void DOCUMENT::onCreate(DocumentWindow* window, int width, int height, const QFont& font) {
    HWNDDOC = window;
    DocumentModel::onCreate(width, height, QFontMetrics(font).height());
    if (hasText()) FORMATDOCUMENT(font);
    window->placeChildren(frameRect(), imageRect());
    sendPageIndicator(kCmdDocumentActivated, *window);
}

doc::LayoutResult DOCUMENT::FORMATDOCUMENT(const QFont& font) {
    std::vector<uint8_t> text;
    doc::LayoutResult result = doc::kLayoutNoMemory;
    try {
        // A file that cannot be read lays out as an empty text.
        readAndClose(textFile_, kMaxTextFile, text, 0);
        textFile_ = -1;
        FontMeasure measure(font);
        result = layOut({reinterpret_cast<const char*>(text.data()), text.size()}, measure);
    } catch (const std::bad_alloc&) {
        result = doc::kLayoutNoMemory;
    }
    if (textFile_ >= 0) {
        ::close(textFile_);
        textFile_ = -1;
    }
    if (result == doc::kLayoutNoMemory) {
        LINECOUNT = 0; // the image is not affected
        messageBox(HWNDDOC, kStrInsufficientMemory, QString(), kMbIconStop);
    }
    return result;
}

void DOCUMENT::onDestroy() {
    HPAL = {};
    HWNDBITMAP = nullptr;
    HWNDCANVAS = nullptr;
    HWNDDOC = nullptr;
}

void DOCUMENT::onSize(int width, int height, bool minimized) {
    DocumentModel::onSize(width, height, minimized, *HWNDDOC);
    // A zoomed window that changed size decodes its image again, for the
    // new size, on a thread of its own; meanwhile the image it has is
    // stretched. Zoom itself decodes at once, once maximized.
    if (zoomed() && !minimized && !zooming_) requestZoomedSize();
}

void DOCUMENT::onSetFocus() {
    if (documents_.hideListWindows) documents_.hideListWindows();
    char text[128];
    std::snprintf(text, sizeof text,
                  "Image Width %d pels Image Height %d pels, Image Size %ld bytes", IMAGEWIDTH,
                  IMAGEHEIGHT, static_cast<long>(std::max(FIFSIZE, kFifSlack) - kFifSlack));
    documents_.setStatusText(QString::fromLatin1(text));
    documents_.updateFreeMemoryMeter();
}

// --- painting -----------------------------------------------------------------------

void DOCUMENT::selectPalette() {
    if (HPAL.entries.empty()) return; // nothing to select on true-colour displays
    QMdiArea* client = documents_.frame().HWNDCLIENT;
    const bool active = client && HWNDDOC && client->activeSubWindow() == HWNDDOC->subWindow();
    // The active document's palette is the foreground one; on a 16-colour
    // display that means putting its colours into the display's map.
    if (active && documents_.displayResolution() <= 16) {
        fif::ColourMap replaced{};
        documents_.engine().SWAPVGACOLORTABLE(fif::kVgaImageColours, COLORMAP.data(),
                                              replaced.data(), 0);
        if (!documents_.SYSTEMCOLORMAP) documents_.SYSTEMCOLORMAP = replaced;
    }
}

void DOCUMENT::drawImage(QPainter& p, const QRect& target) {
    applyDisplayMap(shown_, documents_.engine().displayMap());
    // Stretched pixels are repeated or dropped, never blended.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(target, shown_.image);
}

void DOCUMENT::PAINTBITMAP(QPainter* p, int width, int height) {
    if (HDIB.empty() || p == nullptr || shown_.isNull()) return;
    selectPalette();
    const doc::Size s = doc::fitImage(shown_.image.width(), shown_.image.height(), width, height);
    drawImage(*p, QRect(0, 0, s.width, s.height));
}

void DOCUMENT::onPaint(QPainter& p) {
    if (hasImage() &&
        (zoomed() || (HWNDDOC && HWNDDOC->subWindow() && HWNDDOC->subWindow()->isMinimized()))) {
        PAINTBITMAP(&p, CLIENTWIDTH, CLIENTHEIGHT);
    }
}

void DOCUMENT::paintText(QPainter& p, const QRect& area) {
    const int bottom = area.y() + area.height();
    if (!hasText() || TOPMARGIN >= bottom) return;
    const LineRange range = linesToDraw(area.y(), bottom);
    const int x = LEFTMARGIN + HOFFSET;
    int y = TOPMARGIN + range.first * LINEHEIGHT;
    p.setPen(Qt::black);
    for (int i = range.first; i <= range.last; ++i) {
        y += OUTPUTLINE(p, x, y, FIRSTLINE + i, lineWidth(FIRSTLINE + i));
    }
}

int DOCUMENT::OUTPUTLINE(QPainter& p, int x, int y, int32_t index, int) {
    if (index < 0 || index >= LINECOUNT) return -1;
    std::string_view text = line(index);
    const QFont font = p.font();
    if (index == 0) {
        p.setFont(titleFont(font));
    } else {
        // Leading spaces of the other lines are not drawn.
        text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    }
    const QString s = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    p.drawText(x, y + QFontMetrics(p.font()).ascent(), s);
    p.setFont(font);
    return LINEHEIGHT; // whatever the title font's height
}

void DOCUMENT::onBitmapPaint(QPainter& p) {
    if (HDIB.empty() || shown_.isNull()) return;
    selectPalette();
    applyDisplayMap(shown_, documents_.engine().displayMap());
    // Unscaled from the image's origin, as much as the child shows.
    p.drawImage(QPoint(0, 0), shown_.image, QRect(0, 0, BITMAPWIDTH, BITMAPHEIGHT));
}

// --- zoom ---------------------------------------------------------------------------

qintptr DOCUMENT::onCommand(int command) {
    if (command != kCmdZoom || !HWNDDOC) return 0;
    if (ZOOM == doc::kNormal) {
        // The image child zooms, once this command is done.
        QMetaObject::invokeMethod(
            HWNDDOC, [this] { onBitmapCommand(kCmdZoom); }, Qt::QueuedConnection);
    } else {
        unzoom();
    }
    return 0;
}

qintptr DOCUMENT::onBitmapCommand(int command) {
    if (command == kCmdZoom && ZOOM == doc::kNormal && HWNDDOC) zoom();
    return 0;
}

void DOCUMENT::zoom() {
    const WaitCursor wait;
    zooming_ = true;
    ZOOM = doc::kZoomed;
    HWNDDOC->showChildren(false);
    HWNDDOC->updatePage();
    QMdiSubWindow* sub = HWNDDOC->subWindow();
    if (sub && !sub->isMaximized()) sub->showMaximized();
    // The unzoomed image comes back at unzoom without decoding.
    normal_ = std::make_unique<DecodedImage>();
    normal_->result = HDIB.empty() ? fif::kFifDamaged : 0;
    normal_->dib = std::move(HDIB);
    normal_->palette = std::move(HPAL);
    normal_->colourMap = COLORMAP;
    normal_->shown = std::move(shown_);
    decodeForView(); // at the maximized window's size
    zooming_ = false;
    HWNDDOC->client()->update();
    documents_.setZoomMenuText(zoomMenuText());
}

void DOCUMENT::unzoom() {
    {
        const WaitCursor wait;
        if (normal_) {
            takeDecoded(std::move(*normal_));
            normal_.reset();
        } else {
            ZOOM = doc::kNormal;
            decodeForView();
        }
    }
    ZOOM = doc::kNormal;
    HWNDDOC->updatePage();
    HWNDDOC->client()->update();
    HWNDDOC->showChildren(true);
    QMdiSubWindow* sub = HWNDDOC->subWindow();
    if (sub && sub->isMaximized()) sub->showNormal();
    documents_.setZoomMenuText(zoomMenuText());
}

// --- activation and palettes -----------------------------------------------------------

void DOCUMENT::onMdiActivate(bool active) {
    if (!active || !HWNDDOC) return;
    documents_.setZoomMenuText(zoomMenuText());
    HWNDDOC->invalidate(activationRect(), false);
    documents_.broadcastPaletteChange(*this);
    sendPageIndicator(kCmdDocumentActivated, *HWNDDOC);
}

void DOCUMENT::onPaletteChanged(const DOCUMENT* changer) {
    if (changer == this || !HWNDDOC) return;
    const doc::Rect r = paletteChangedRect();
    if (r.width() > 0 && r.height() > 0) HWNDDOC->invalidate(r, false);
}

} // namespace mvx
