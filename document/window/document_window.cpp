#include "document/window/document_window.h"

#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <qdrawutil.h>

#include "document/window/document.h"
#include "document/window/documents.h"
#include "resources/commands.h"
#include "shell/frame/frame_window.h"

namespace mvx {

namespace {

// The class background of document windows.
const QColor kBackground(128, 128, 128);

QRect toQRect(const doc::Rect& r) {
    return QRect(r.left, r.top, r.width(), r.height());
}

} // namespace

// A part of the document window: opaque (every paint fills what it paints,
// and scrolling can move the pixels already drawn), named for the tests,
// and painting from the window's document.
class DocumentWindow::Part : public QWidget {
public:
    Part(DocumentWindow* owner, QWidget* parent, const char* name)
        : QWidget(parent), owner_(owner) {
        setObjectName(QLatin1String(name));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    DOCUMENT& document() const { return owner_->document(); }
    DocumentWindow* owner_;
};

// The client area: paints the top margin and, zoomed or minimized, the
// stretched image. A double click zooms or unzooms.
class DocumentWindow::Client : public Part {
public:
    explicit Client(DocumentWindow* owner) : Part(owner, owner, "documentClient") {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.fillRect(event->rect(), kBackground);
        document().onPaint(p);
    }
    void resizeEvent(QResizeEvent*) override { owner_->clientResized(); }
    void mouseDoubleClickEvent(QMouseEvent*) override { document().onCommand(kCmdZoom); }
};

// The client area below the top margin (all of it without text): the text
// lines, and the frame and image children, which scroll with it and are
// cut off at the margin. Painted in client coordinates.
class DocumentWindow::Page : public Part {
public:
    Page(DocumentWindow* owner, QWidget* parent) : Part(owner, parent, "documentPage") {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.fillRect(event->rect(), kBackground);
        p.setFont(owner_->font());
        p.translate(0, -y());
        document().paintText(p, event->rect().translated(0, y()));
    }
    void mouseDoubleClickEvent(QMouseEvent*) override { document().onCommand(kCmdZoom); }
};

// The three-dimensional frame around the image (id 1).
class DocumentWindow::ImageFrame : public Part {
public:
    ImageFrame(DocumentWindow* owner, QWidget* parent) : Part(owner, parent, "id1") {}

protected:
    void paintEvent(QPaintEvent*) override {
        const DOCUMENT& d = document();
        QPainter p(this);
        const QPalette pal = palette();
        p.fillRect(rect(), pal.button());
        // Raised outside, sunk around the image.
        qDrawShadePanel(&p, rect(), pal, false, 2);
        qDrawShadePanel(&p, rect().adjusted(d.FRAMEX - 2, d.FRAMEY - 2, 2 - d.FRAMEX, 2 - d.FRAMEY),
                        pal, true, 2);
    }
};

// The unzoomed image (id 2). A double click zooms.
class DocumentWindow::ImageChild : public Part {
public:
    ImageChild(DocumentWindow* owner, QWidget* parent) : Part(owner, parent, "id2") {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.fillRect(event->rect(), kBackground);
        document().onBitmapPaint(p);
    }
    void resizeEvent(QResizeEvent*) override {
        document().BITMAPWIDTH = static_cast<int16_t>(width());
        document().BITMAPHEIGHT = static_cast<int16_t>(height());
    }
    void mouseDoubleClickEvent(QMouseEvent*) override { document().onBitmapCommand(kCmdZoom); }
};

DocumentWindow::DocumentWindow(std::unique_ptr<DOCUMENT> document, QSize size, QWidget* parent)
    : QWidget(parent), document_(std::move(document)) {
    setObjectName(QStringLiteral("DOCUMENT"));
    setFocusPolicy(Qt::StrongFocus);
    client_ = new Client(this);
    page_ = new Page(this, client_);
    vbar_ = new QScrollBar(Qt::Vertical, this);
    hbar_ = new QScrollBar(Qt::Horizontal, this);
    vbar_->setObjectName(QStringLiteral("verticalBar"));
    hbar_->setObjectName(QStringLiteral("horizontalBar"));
    for (QScrollBar* bar : {vbar_, hbar_}) {
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setTracking(false);
        bar->hide();
        connect(bar, &QAbstractSlider::actionTriggered, this,
                [this, bar](int action) { barAction(bar, action); });
    }
    connect(vbar_, &QAbstractSlider::sliderReleased, this,
            [this] { onVScroll(doc::kSbThumbPosition, vbar_->sliderPosition()); });
    connect(hbar_, &QAbstractSlider::sliderReleased, this,
            [this] { onHScroll(doc::kSbThumbPosition, hbar_->sliderPosition()); });

    // The children are made hidden, at their layout positions.
    auto* frame = new ImageFrame(this, page_);
    auto* image = new ImageChild(this, page_);
    frame->hide();
    image->hide();
    document_->HWNDCANVAS = frame;
    document_->HWNDBITMAP = image;
    resize(size);
    document_->onCreate(this, size.width(), size.height(), font());
    updatePage();
}

DocumentWindow::~DocumentWindow() {
    Documents& documents = document_->documents();
    document_->onDestroy();
    delete client_; // the children paint from the document
    client_ = nullptr;
    page_ = nullptr;
    document_.reset();
    // Measured once the document's memory is free again.
    documents.updateFreeMemoryMeter();
}

QMdiSubWindow* DocumentWindow::subWindow() const {
    return qobject_cast<QMdiSubWindow*>(parentWidget());
}

void DocumentWindow::attach(QMdiSubWindow* sub) {
    connect(sub, &QMdiSubWindow::windowStateChanged, this,
            [this](Qt::WindowStates before, Qt::WindowStates now) { onStateChanged(before, now); });
}

void DocumentWindow::onStateChanged(Qt::WindowStates before, Qt::WindowStates now) {
    if ((now & Qt::WindowActive) && !(before & Qt::WindowActive)) document_->onMdiActivate(true);
    // Minimizing and restoring need not change the client's size.
    if ((before ^ now) & Qt::WindowMinimized) clientResized();
}

QWidget* DocumentWindow::client() const {
    return client_;
}

QWidget* DocumentWindow::page() const {
    return page_;
}

bool DocumentWindow::minimized() const {
    const QMdiSubWindow* sub = subWindow();
    return sub && sub->isMinimized();
}

int DocumentWindow::pageTop() const {
    return document_->hasText() ? document_->TOPMARGIN : 0;
}

qintptr DocumentWindow::onCommand(int command, const CommandArgs&) {
    return document_->onCommand(command);
}

// --- sizing -------------------------------------------------------------------------

void DocumentWindow::resizeEvent(QResizeEvent*) {
    layoutBars();
}

void DocumentWindow::layoutBars() {
    // The scroll bars lie outside the client area, as the period's
    // non-client bars did.
    const int bw = vbar_->isHidden() ? 0 : vbar_->sizeHint().width();
    const int bh = hbar_->isHidden() ? 0 : hbar_->sizeHint().height();
    const int cw = std::max(0, width() - bw);
    const int ch = std::max(0, height() - bh);
    vbar_->setGeometry(cw, 0, bw, ch);
    hbar_->setGeometry(0, ch, cw, bh);
    client_->setGeometry(0, 0, cw, ch);
}

void DocumentWindow::clientResized() {
    if (!client_) return;
    // Showing or hiding a bar resizes the client inside its own resize, as
    // it did with the period's bars; the depth is bounded all the same.
    if (sizeDepth_ > 3) return;
    ++sizeDepth_;
    updatePage();
    document_->onSize(client_->width(), client_->height(), minimized());
    updatePage();
    --sizeDepth_;
}

void DocumentWindow::updatePage() {
    if (!page_) return;
    const int top = pageTop();
    page_->setGeometry(0, top, client_->width(), std::max(0, client_->height() - top));
    page_->setVisible(!document_->zoomed() && !minimized());
}

void DocumentWindow::showEvent(QShowEvent*) {
    if (!document_->zoomed()) showChildren(true);
}

void DocumentWindow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    document_->onSetFocus();
}

// --- scrolling ----------------------------------------------------------------------

void DocumentWindow::onHScroll(int code, int position) {
    document_->onHScroll(code, position, *this);
}

void DocumentWindow::onVScroll(int code, int position) {
    document_->onVScroll(code, position, *this);
}

void DocumentWindow::barAction(QScrollBar* bar, int action) {
    int code = -1;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = doc::kSbLineUp; break;
    case QAbstractSlider::SliderSingleStepAdd: code = doc::kSbLineDown; break;
    case QAbstractSlider::SliderPageStepSub: code = doc::kSbPageUp; break;
    case QAbstractSlider::SliderPageStepAdd: code = doc::kSbPageDown; break;
    default: return; // the thumb counts when it is let go
    }
    if (bar == vbar_) {
        onVScroll(code);
        bar->setSliderPosition(document_->FIRSTLINE);
    } else {
        onHScroll(code);
        bar->setSliderPosition(-document_->HOFFSET);
    }
}

void DocumentWindow::wheelEvent(QWheelEvent* event) {
    // Three lines a notch, as the bar's arrows would.
    wheelAngle_ += event->angleDelta().y();
    for (; wheelAngle_ >= 120; wheelAngle_ -= 120) {
        for (int i = 0; i < 3; ++i) onVScroll(doc::kSbLineUp);
    }
    for (; wheelAngle_ <= -120; wheelAngle_ += 120) {
        for (int i = 0; i < 3; ++i) onVScroll(doc::kSbLineDown);
    }
    event->accept();
}

void DocumentWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up: onVScroll(doc::kSbLineUp); break;
    case Qt::Key_Down: onVScroll(doc::kSbLineDown); break;
    case Qt::Key_PageUp: onVScroll(doc::kSbPageUp); break;
    case Qt::Key_PageDown: onVScroll(doc::kSbPageDown); break;
    case Qt::Key_Left: onHScroll(doc::kSbLineUp); break;
    case Qt::Key_Right: onHScroll(doc::kSbLineDown); break;
    default: QWidget::keyPressEvent(event); return;
    }
}

// --- doc::DocumentView ------------------------------------------------------------------

void DocumentWindow::showScrollBar(doc::ScrollBar bar, bool show) {
    QScrollBar* b = bar == doc::kHorizontalBar ? hbar_ : vbar_;
    if (b->isHidden() != show) return;
    b->setVisible(show);
    layoutBars();
}

void DocumentWindow::setScrollRange(doc::ScrollBar bar, int min, int max) {
    QScrollBar* b = bar == doc::kHorizontalBar ? hbar_ : vbar_;
    const QSignalBlocker block(b);
    b->setRange(min, max);
    // The thumb shows how much of the layout the window shows.
    if (bar == doc::kHorizontalBar) {
        b->setSingleStep(10);
        b->setPageStep(std::max(1, client_->width()));
    } else {
        b->setSingleStep(1);
        b->setPageStep(std::max<int>(1, document_->PAGELINES));
    }
}

void DocumentWindow::setScrollPos(doc::ScrollBar bar, int pos) {
    QScrollBar* b = bar == doc::kHorizontalBar ? hbar_ : vbar_;
    const QSignalBlocker block(b);
    b->setSliderPosition(pos);
    b->setValue(pos);
}

void DocumentWindow::scrollWindow(int dx, int dy) {
    page_->scroll(dx, dy);
}

void DocumentWindow::invalidate(doc::Rect area, bool) {
    // Every paint erases what it paints.
    const QRect r = toQRect(area);
    const int top = pageTop();
    client_->update(r & QRect(0, 0, client_->width(), top));
    if (page_->isVisible()) {
        page_->update(r.translated(0, -top));
    } else {
        client_->update(r);
    }
}

void DocumentWindow::placeChildren(doc::Rect frame, doc::Rect image) {
    const int top = pageTop();
    document_->HWNDCANVAS->setGeometry(toQRect(frame).translated(0, -top));
    document_->HWNDBITMAP->setGeometry(toQRect(image).translated(0, -top));
}

void DocumentWindow::showChildren(bool show) {
    document_->HWNDCANVAS->setVisible(show);
    document_->HWNDBITMAP->setVisible(show);
}

void DocumentWindow::pageIndicator(int command, std::string_view text) {
    CommandArgs args;
    args.text = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    document_->documents().frame().dispatchCommand(command, args);
}

} // namespace mvx
