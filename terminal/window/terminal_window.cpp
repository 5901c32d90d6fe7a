#include "terminal/window/terminal_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <cstring>
#include <optional>

#include "comm/kit/port.h"
#include "terminal/bbs_keys.h"
#include "terminal/cp437.h"
#include "terminal/screen_ansi.h"
#include "terminal/screen_png.h"
#include "terminal/screen_renderer.h"
#include "terminal/text_runs.h"
#include "terminal/window/terminal_settings.h"

namespace mvx {

// The client area of the terminal: shows the window's image at its scale,
// with the caret on top.
class TerminalCanvas : public QWidget {
public:
    explicit TerminalCanvas(TerminalWindow* owner) : QWidget(owner), owner_(owner) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusProxy(owner);
    }

protected:
    void paintEvent(QPaintEvent* event) override { owner_->paintCanvas(event); }

private:
    TerminalWindow* owner_;
};

TerminalWindow* TerminalWindow::HWNDTERMINAL = nullptr;

TerminalWindow::TerminalWindow(QWidget* parent)
    : QWidget(parent), model_(std::make_unique<ScreenModel>()) {
    HWNDTERMINAL = this;
    setObjectName(QStringLiteral("KWINDOW"));
    setWindowTitle(QStringLiteral("Terminal Window"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    clock_.start();

    canvas_ = new TerminalCanvas(this);
    canvas_->setObjectName(QStringLiteral("terminalCanvas"));
    // The mouse is the window's: the canvas lies at its origin.
    canvas_->setAttribute(Qt::WA_TransparentForMouseEvents);
    model_->CXCHAR = kCellWidth;
    model_->CYCHAR = kCellHeight;
    model_->setView(this);

    vbar_ = new QScrollBar(Qt::Vertical, this);
    hbar_ = new QScrollBar(Qt::Horizontal, this);
    for (QScrollBar* bar : {vbar_, hbar_}) {
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setTracking(false);
        connect(bar, &QAbstractSlider::actionTriggered, this,
                [this, bar](int action) { barAction(bar, action); });
        connect(bar, &QAbstractSlider::sliderReleased, this, [this, bar] {
            if (bar == vbar_) {
                onVScroll(kSbThumbPosition, bar->sliderPosition());
            } else {
                // The horizontal thumb scrolls nothing: it goes back to the
                // column shown instead of claiming one that is not.
                bar->setSliderPosition(model_->HORIZONTALOFFSET);
            }
        });
        // Qt's own menu of the bars would move the thumb without the view.
        bar->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(bar, &QWidget::customContextMenuRequested, this, [this, bar](const QPoint& pos) {
            std::unique_ptr<QMenu> menu(scrollBarMenu(bar, pos));
            menu->exec(bar->mapToGlobal(pos));
        });
    }
    vbar_->setObjectName(QStringLiteral("verticalBar"));
    hbar_->setObjectName(QStringLiteral("horizontalBar"));

    blink_ = new QTimer(this);
    blink_->setInterval(530);
    connect(blink_, &QTimer::timeout, this, [this] {
        caretOn_ = !caretOn_;
        updateCaret();
    });

    frameTimer_ = new QTimer(this);
    frameTimer_->setSingleShot(true);
    frameTimer_->setTimerType(Qt::PreciseTimer);
    connect(frameTimer_, &QTimer::timeout, this, &TerminalWindow::flushFrame);

    // Ctrl with plus, minus and zero: keys no menu command uses.
    zoomIn_ = new QAction(QStringLiteral("Zoom &In"), this);
    zoomIn_->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    zoomOut_ = new QAction(QStringLiteral("Zoom &Out"), this);
    zoomOut_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Minus)});
    zoomReset_ = new QAction(QStringLiteral("&Normal Size"), this);
    zoomReset_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_0)});
    for (QAction* a : {zoomIn_, zoomOut_, zoomReset_}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
    }
    connect(zoomIn_, &QAction::triggered, this, [this] { setScale(scale_.larger()); });
    connect(zoomOut_, &QAction::triggered, this, [this] { setScale(scale_.smaller()); });
    connect(zoomReset_, &QAction::triggered, this,
            [this] { setScale(CellScale{CellScale::forDevicePixelRatio(devicePixelRatioF())}); });

    // Dragging past the top or bottom edge scrolls the history under the
    // selection.
    autoScroll_ = new QTimer(this);
    autoScroll_->setInterval(50);
    connect(autoScroll_, &QTimer::timeout, this, &TerminalWindow::autoScroll);
    pasteTimer_ = new QTimer(this);
    pasteTimer_->setTimerType(Qt::PreciseTimer);
    pasteTimer_->setSingleShot(true);
    connect(pasteTimer_, &QTimer::timeout, this, &TerminalWindow::sendPasteLine);
    askSaveFile = [this](const QString& title, const QString& name, const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, name, filter);
    };
    reportError = [this](const QString& text) {
        QMessageBox::warning(this, QStringLiteral("Morvalix"), text);
    };

    const int chosen = TerminalSettings::scale();
    scale_ = CellScale{chosen > 0 ? CellScale::clamped(chosen)
                                  : CellScale::forDevicePixelRatio(devicePixelRatioF())};

    TERMCLIENTHEIGHT = 24 * model_->CYCHAR;
}

TerminalWindow::~TerminalWindow() {
    std::string ignored;
    capture_.close(ignored); // what a text capture still holds goes out
    model_->setView(nullptr);
    if (HWNDTERMINAL == this) HWNDTERMINAL = nullptr;
}

QWidget* TerminalWindow::canvas() const {
    return canvas_;
}

// --- size and scale --------------------------------------------------------------

QSize TerminalWindow::sizeHint() const {
    // 80 columns and 24 rows at the scale, with the bars.
    const qreal dpr = devicePixelRatioF();
    const int w = static_cast<int>(
        std::ceil(scale_.toDevice(ScreenModel::SCREENWIDTH * model_->CXCHAR) / dpr));
    const int h = static_cast<int>(std::ceil(scale_.toDevice(24 * model_->CYCHAR) / dpr));
    return QSize(w + vbar_->sizeHint().width(), h + hbar_->sizeHint().height());
}

void TerminalWindow::setScale(CellScale scale) {
    scale.factor = CellScale::clamped(scale.factor);
    TerminalSettings::setScale(scale.factor);
    if (scale == scale_) return;
    scale_ = scale;
    updateGeometry();
    layoutCanvas();
    // The caret keeps its cell; its pixels change with the scale.
    updateCaret();
}

void TerminalWindow::resizeEvent(QResizeEvent*) {
    layoutCanvas();
}

void TerminalWindow::layoutCanvas() {
    const int bw = vbar_->sizeHint().width();
    const int bh = hbar_->sizeHint().height();
    const int cw = std::max(0, width() - bw);
    const int ch = std::max(0, height() - bh);
    canvas_->setGeometry(0, 0, cw, ch);
    vbar_->setGeometry(cw, 0, bw, ch);
    hbar_->setGeometry(0, ch, cw, bh);
    // The image covers every device pixel of the canvas; the client area
    // the model hears of is what holds whole model pixels.
    const qreal dpr = canvas_->devicePixelRatioF();
    const int dw = static_cast<int>(std::ceil(cw * dpr));
    const int dh = static_cast<int>(std::ceil(ch * dpr));
    const QSize imageSize(std::max(1, scale_.toModelCeil(dw)), std::max(1, scale_.toModelCeil(dh)));
    if (image_.size() != imageSize) {
        image_ = QImage(imageSize, QImage::Format_RGB32);
        damage_.reset(image_.width(), image_.height(), model_->CYCHAR);
        scheduleFrame();
    }
    onSize(scale_.toModel(dw), scale_.toModel(dh));
}

void TerminalWindow::onSize(int clientWidth, int clientHeight) {
    ScreenModel& m = *model_;
    TERMCLIENTHEIGHT = clientHeight;
    m.WINDOWHEIGHT = static_cast<int16_t>(clientHeight / m.CYCHAR);
    const QSignalBlocker blockH(hbar_);
    const QSignalBlocker blockV(vbar_);
    hbar_->setRange(0, ScreenModel::SCREENWIDTH);
    hbar_->setPageStep(std::max(1, clientWidth / m.CXCHAR));
    hbar_->setValue(m.HORIZONTALOFFSET);
    vbar_->setRange(0, ScreenModel::SCREENHEIGHT);
    vbar_->setPageStep(std::max(1, static_cast<int>(m.WINDOWHEIGHT)));
    vbar_->setValue(m.TOPLINE);
}

QRect TerminalWindow::toCanvas(QRect a) const {
    const qreal k = scale_.factor / canvas_->devicePixelRatioF();
    const int left = static_cast<int>(std::floor(a.left() * k));
    const int top = static_cast<int>(std::floor(a.top() * k));
    const int right = static_cast<int>(std::ceil((a.left() + a.width()) * k));
    const int bottom = static_cast<int>(std::ceil((a.top() + a.height()) * k));
    return QRect(left, top, right - left, bottom - top);
}

QRect TerminalWindow::toCanvas(Rect a) const {
    return toCanvas(QRect(a.left, a.top, a.right - a.left, a.bottom - a.top));
}

// --- the frame ---------------------------------------------------------------------

void TerminalWindow::bytesReceived() {
    REPAINT = 1;
    // The paint that follows keeps the cursor in view and moves the caret.
    scheduleFrame();
}

bool TerminalWindow::framePending() const {
    return REPAINT != 0 || barsPending_ || !damage_.empty();
}

void TerminalWindow::scheduleFrame() {
    if (frameTimer_->isActive()) return;
    if (const QScreen* s = screen()) {
        const qreal hz = s->refreshRate();
        frameIntervalMs_ = hz >= 24 && hz <= 500 ? static_cast<int>(1000 / hz) : 16;
    }
    const qint64 since = clock_.elapsed() - lastFrameMs_;
    frameTimer_->start(static_cast<int>(std::clamp<qint64>(frameIntervalMs_ - since, 0, 1000)));
}

void TerminalWindow::flushFrame() {
    frameTimer_->stop();
    lastFrameMs_ = clock_.elapsed();
    // The REPAINT work first, so that the frame shows where it leaves the
    // view: the same image as painting first and scrolling after.
    if (REPAINT) repaintWork();
    if (!damage_.empty()) {
        const bool moved = damage_.moved();
        QRect changed;
        if (moved) moveImage(damage_.dx(), damage_.dy());
        const auto& rows = damage_.rows();
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            const ScreenDamage::Span s = rows[static_cast<size_t>(r)];
            if (!s.empty())
                changed |= QRect(s.left, r * model_->CYCHAR, s.right - s.left, model_->CYCHAR);
        }
        paintDirtyRows();
        damage_.clear();
        canvas_->update(moved ? canvas_->rect() : toCanvas(changed));
        ++framesPainted_;
    }
    syncBars();
    // A capture file can be read while it grows, a frame behind the screen.
    if (capturing()) {
        capture_.flush();
        if (capture_.failed()) stopCapture();
    }
}

void TerminalWindow::moveImage(int dx, int dy) {
    const int w = image_.width(), h = image_.height();
    const qsizetype bpl = image_.bytesPerLine();
    uchar* bits = image_.bits();
    if (dy < 0 && -dy < h) {
        std::memmove(bits, bits + (-dy) * bpl, static_cast<size_t>((h + dy) * bpl));
    } else if (dy > 0 && dy < h) {
        std::memmove(bits + dy * bpl, bits, static_cast<size_t>((h - dy) * bpl));
    }
    if (dx != 0 && std::abs(dx) < w) {
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<uint32_t*>(bits + y * bpl);
            if (dx > 0)
                std::memmove(line + dx, line, static_cast<size_t>(w - dx) * 4);
            else
                std::memmove(line, line - dx, static_cast<size_t>(w + dx) * 4);
        }
    }
}

void TerminalWindow::paintDirtyRows() {
    // Each dirty stretch is painted as the window's paint does an update
    // rectangle: erased in the background colour of the erased screen, then
    // the runs of its row drawn over it, clipped to it.
    const ScreenModel& m = *model_;
    const Palette palette = pixelPalette(m.COLORTABLE);
    const uint32_t background = palette[(m.BKGRATTR >> 4) & 7];
    auto* base = reinterpret_cast<uint32_t*>(image_.bits());
    const int stride = static_cast<int>(image_.bytesPerLine() / 4);
    const auto& rows = damage_.rows();
    for (int j = 0; j < static_cast<int>(rows.size()); ++j) {
        const ScreenDamage::Span s = rows[static_cast<size_t>(j)];
        if (s.empty()) continue;
        const int top = j * m.CYCHAR;
        const int bottom = std::min(top + m.CYCHAR, image_.height());
        const PixelBuffer clip{base + static_cast<std::ptrdiff_t>(top) * stride + s.left,
                               s.right - s.left, bottom - top, stride};
        for (int y = 0; y < clip.height; ++y)
            std::fill_n(clip.pixels + static_cast<std::ptrdiff_t>(y) * stride, clip.width,
                        background);
        const PaintRows p = paintRowsOf(m, Rect{s.left, top, s.right, top + m.CYCHAR});
        forEachTextRun(m, p.firstRow, p.endRow, p.columns, [&](const TextRun& run) {
            renderRun(clip, run.column * m.CXCHAR - s.left, 0, run.chars, run.count, run.attr,
                      palette);
        });
    }
}

void TerminalWindow::paintCanvas(QPaintEvent* event) {
    QPainter p(canvas_);
    const QRect r = event->rect();
    // The image at its scale: whole device pixels per model pixel, nothing
    // smoothed, so every cell stays sharp.
    const qreal k = scale_.factor / canvas_->devicePixelRatioF();
    const QRectF source(std::floor(r.left() / k), std::floor(r.top() / k),
                        std::ceil((r.right() + 1) / k) - std::floor(r.left() / k),
                        std::ceil((r.bottom() + 1) / k) - std::floor(r.top() / k));
    const QRectF target(source.left() * k, source.top() * k, source.width() * k,
                        source.height() * k);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(target, image_, source);
    paintSelection(p);
    if (caretShown_ && caretOn_) {
        // Inverted, as a system caret is, so it shows on every colour
        // (a white bar would vanish on a white background).
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.fillRect(toCanvas(QRect(caretPos_, QSize(model_->CXCHAR, 2))), Qt::white);
    }
}

// --- scrolling ---------------------------------------------------------------

void TerminalWindow::barAction(QScrollBar* bar, int action) {
    int code = -1;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = kSbLineUp; break;
    case QAbstractSlider::SliderSingleStepAdd: code = kSbLineDown; break;
    case QAbstractSlider::SliderPageStepSub: code = kSbPageUp; break;
    case QAbstractSlider::SliderPageStepAdd: code = kSbPageDown; break;
    default: return; // the thumb is handled when it is let go
    }
    if (bar == vbar_) {
        onVScroll(code);
        bar->setSliderPosition(model_->TOPLINE);
    } else {
        onHScroll(code);
        bar->setSliderPosition(model_->HORIZONTALOFFSET);
    }
}

bool TerminalWindow::verticalAction(int code, int thumb) {
    ScreenModel& m = *model_;
    const int16_t before = m.TOPLINE;
    switch (code) {
    case kSbLineUp:
        if (m.TOPLINE > 0) {
            --m.TOPLINE;
            damage_.scroll(0, m.CYCHAR);
        }
        break;
    case kSbLineDown:
        if (m.TOPLINE + m.WINDOWHEIGHT < ScreenModel::SCREENHEIGHT) {
            ++m.TOPLINE;
            damage_.scroll(0, -m.CYCHAR);
        }
        break;
    case kSbPageUp:
        if (m.TOPLINE > 0) {
            m.TOPLINE = m.TOPLINE > m.WINDOWHEIGHT
                            ? static_cast<int16_t>(m.TOPLINE - m.WINDOWHEIGHT)
                            : int16_t{0};
            damage_.invalidateAll();
        }
        break;
    case kSbPageDown:
        if (m.TOPLINE + m.WINDOWHEIGHT < ScreenModel::SCREENHEIGHT) {
            m.TOPLINE = static_cast<int16_t>(m.TOPLINE + m.WINDOWHEIGHT);
            damage_.invalidate(
                Rect{0, 0, ScreenModel::SCREENWIDTH * m.CXCHAR, m.WINDOWHEIGHT * m.CYCHAR});
        }
        break;
    case kSbThumbPosition:
        // The bar's range bounds the thumb to 0..SCREENHEIGHT.
        m.TOPLINE = static_cast<int16_t>(std::clamp<int>(thumb, 0, ScreenModel::SCREENHEIGHT));
        damage_.invalidateAll();
        break;
    default: return false;
    }
    scheduleFrame();
    return m.TOPLINE != before;
}

void TerminalWindow::onVScroll(int code, int thumb) {
    // The user's action: the bar follows at once.
    if (verticalAction(code, thumb)) {
        const QSignalBlocker block(vbar_);
        vbar_->setValue(model_->TOPLINE);
    }
}

QMenu* TerminalWindow::scrollBarMenu(QScrollBar* bar, QPoint pos) {
    auto* menu = new QMenu(bar);
    auto add = [&](const char* text, int code, int thumb = 0) {
        QAction* a = menu->addAction(QString::fromLatin1(text));
        connect(a, &QAction::triggered, this, [this, bar, code, thumb] {
            if (bar == vbar_)
                onVScroll(code, thumb);
            else
                onHScroll(code);
        });
    };
    if (bar == hbar_) {
        // Line left and line right are all the horizontal bar does.
        add("Scroll Left", kSbLineUp);
        add("Scroll Right", kSbLineDown);
        return menu;
    }
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    option.sliderPosition = bar->sliderPosition();
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                      QStyle::SC_ScrollBarGroove, bar);
    const QRect slider = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                      QStyle::SC_ScrollBarSlider, bar);
    const int span = std::max(1, groove.height() - slider.height());
    const int here = QStyle::sliderValueFromPosition(
        bar->minimum(), bar->maximum(), pos.y() - groove.top() - slider.height() / 2, span);
    const int bottom = std::max(0, ScreenModel::SCREENHEIGHT - model_->windowRows());
    add("Scroll Here", kSbThumbPosition, here);
    menu->addSeparator();
    add("Top", kSbThumbPosition, 0);
    add("Bottom", kSbThumbPosition, bottom);
    menu->addSeparator();
    add("Page Up", kSbPageUp);
    add("Page Down", kSbPageDown);
    menu->addSeparator();
    add("Scroll Up", kSbLineUp);
    add("Scroll Down", kSbLineDown);
    return menu;
}

void TerminalWindow::wheelEvent(QWheelEvent* event) {
    // The wheel scrolls the history three lines a notch, as the arrows of
    // the vertical bar would.
    wheelAngle_ += event->angleDelta().y();
    for (; wheelAngle_ >= 120; wheelAngle_ -= 120) {
        for (int i = 0; i < 3; ++i) onVScroll(kSbLineUp);
    }
    for (; wheelAngle_ <= -120; wheelAngle_ += 120) {
        for (int i = 0; i < 3; ++i) onVScroll(kSbLineDown);
    }
    event->accept();
}

void TerminalWindow::onHScroll(int code) {
    ScreenModel& m = *model_;
    switch (code) {
    case kSbLineUp: // line left
        if (m.HORIZONTALOFFSET > 0) {
            --m.HORIZONTALOFFSET;
            damage_.scroll(m.CXCHAR, 0);
            setScrollPos(ScreenModel::kHorizontalBar, m.HORIZONTALOFFSET, true);
            syncBars();
        }
        break;
    case kSbLineDown: // line right
        // Held to the end of the bar's range: past it there is nothing to
        // show, and the offset stays far from its 16-bit limit.
        if (m.HORIZONTALOFFSET < ScreenModel::SCREENWIDTH) {
            ++m.HORIZONTALOFFSET;
            damage_.scroll(-m.CXCHAR, 0);
            setScrollPos(ScreenModel::kHorizontalBar, m.HORIZONTALOFFSET, true);
            syncBars();
        }
        break;
    default: break;
    }
}

void TerminalWindow::syncBars() {
    if (!barsPending_) return;
    barsPending_ = false;
    const QSignalBlocker blockH(hbar_);
    const QSignalBlocker blockV(vbar_);
    hbar_->setValue(model_->HORIZONTALOFFSET);
    vbar_->setValue(model_->TOPLINE);
}

// --- ScreenView ----------------------------------------------------------------

void TerminalWindow::invalidate(Rect a, bool) {
    damage_.invalidate(a);
    if (selection_.active()) dropSelectionOver(a);
    scheduleFrame();
}

void TerminalWindow::invalidateAll(bool) {
    damage_.invalidateAll();
    if (selection_.active()) {
        selection_.clear();
        selectionChanged();
    }
    scheduleFrame();
}

void TerminalWindow::scrollImage(int dy) {
    // Asked for by the model when the whole buffer moved up under the
    // window: the selected cells moved with it.
    if (selection_.active() && dy < 0) {
        selection_.shiftUp(-dy / model_->CYCHAR);
        selectionChanged();
    }
    damage_.scroll(0, dy);
    scheduleFrame();
}

void TerminalWindow::lineDown() {
    // Asked for by the model for a new line: the bar follows with the frame.
    if (verticalAction(kSbLineDown, 0))
        setScrollPos(ScreenModel::kVerticalBar, model_->TOPLINE, true);
}

void TerminalWindow::setScrollPos(int, int, bool) {
    // Both bars show the model's values whenever the frame is shown; a bar
    // moved a hundred times between two frames is moved once.
    barsPending_ = true;
    scheduleFrame();
}

// --- caret ---------------------------------------------------------------------------

void TerminalWindow::updateCaret() {
    canvas_->update(toCanvas(QRect(caretPos_, QSize(model_->CXCHAR, 2))));
}

void TerminalWindow::placeCaret(int x, int y) {
    updateCaret();
    caretPos_ = QPoint(x, y);
    updateCaret();
}

void TerminalWindow::showCaret() {
    if (!hasFocus()) return;
    caretShown_ = true;
    // A caret that has just moved shows for a whole blink phase.
    caretOn_ = true;
    blink_->start();
    updateCaret();
}

void TerminalWindow::repaintWork() {
    REPAINT = 0;
    ScreenModel& m = *model_;
    const int rows = TERMCLIENTHEIGHT / m.CYCHAR;
    for (int excess = m.WHEREY - rows; excess > 0; --excess) {
        if (verticalAction(kSbLineDown, 0)) barsPending_ = true;
    }
    placeCaret((m.WHEREX - 1 - m.HORIZONTALOFFSET) * m.CXCHAR, m.WHEREY * m.CYCHAR);
    showCaret();
    barsPending_ = true;
}

void TerminalWindow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    const ScreenModel& m = *model_;
    // Placed without the horizontal offset, as the window has always done;
    // the next paint after received bytes places it with the offset.
    placeCaret((m.WHEREX - 1) * m.CXCHAR, m.WHEREY * m.CYCHAR);
    caretShown_ = true;
    caretOn_ = true;
    blink_->start();
    updateCaret();
}

void TerminalWindow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    blink_->stop();
    updateCaret();
    caretShown_ = false;
}

// --- keyboard ------------------------------------------------------------------------

void TerminalWindow::onChar(uint8_t c) {
    // No local echo: the screen shows only what the remote end sends back.
    if (PORT* p = port()) {
        p->writeChar(c);
        emit wroteToPort();
    }
}

namespace {

// The keys that send a sequence of their own, as Qt names them.
std::optional<TerminalKey> terminalKeyOf(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Up: return TerminalKey::Up;
    case Qt::Key_Down: return TerminalKey::Down;
    case Qt::Key_Right: return TerminalKey::Right;
    case Qt::Key_Left: return TerminalKey::Left;
    case Qt::Key_Home: return TerminalKey::Home;
    case Qt::Key_End: return TerminalKey::End;
    case Qt::Key_PageUp: return TerminalKey::PageUp;
    case Qt::Key_PageDown: return TerminalKey::PageDown;
    case Qt::Key_Insert: return TerminalKey::Insert;
    case Qt::Key_Delete: return TerminalKey::Delete;
    default: break;
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return static_cast<TerminalKey>(static_cast<int>(TerminalKey::F1) + (qtKey - Qt::Key_F1));
    return std::nullopt;
}

// The control byte that Ctrl with a key stands for, or -1.
int controlByte(const QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (!(mods & Qt::ControlModifier) || (mods & Qt::AltModifier)) return -1;
    const int key = event->key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return key - Qt::Key_A + 1;
    switch (key) {
    case Qt::Key_At:
    case Qt::Key_Space: return 0;
    case Qt::Key_BracketLeft: return 27;
    case Qt::Key_Backslash: return 28;
    case Qt::Key_BracketRight: return 29;
    case Qt::Key_AsciiCircum: return 30;
    case Qt::Key_Underscore: return 31;
    default: return -1;
    }
}

} // namespace

bool TerminalWindow::onKeyDown(int qtKey, Qt::KeyboardModifiers modifiers) {
    // Escape stops a paste (and is not sent); Shift+Insert pastes and
    // Ctrl+Insert copies, as in every program of the desktop.
    if (qtKey == Qt::Key_Escape && paste_.active()) {
        stopPaste();
        return true;
    }
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    if (qtKey == Qt::Key_Insert && mods == Qt::ShiftModifier) {
        pasteText(clipboardText(false));
        return true;
    }
    if (qtKey == Qt::Key_Insert && mods == Qt::ControlModifier) {
        copySelection();
        return true;
    }
    const std::optional<TerminalKey> key = terminalKeyOf(qtKey);
    if (!key) return false;
    // Alt with a key belongs to the frame (its accelerators, its menus and
    // the window manager's Alt+F4), whichever key it is.
    if ((modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier)) return false;
    const std::string_view seq = keySequence(*key);
    if (PORT* p = port()) {
        p->writeBuffer(reinterpret_cast<const uint8_t*>(seq.data()), seq.size());
        emit wroteToPort();
    }
    return true;
}

void TerminalWindow::keyPressEvent(QKeyEvent* event) {
    if (onKeyDown(event->key(), event->modifiers())) return;
    if (const int c = controlByte(event); c >= 0) {
        onChar(static_cast<uint8_t>(c));
        return;
    }
    const QString text = event->text();
    // Alt with a key is a menu or window key, not a typed character: it
    // reaches the frame (its accelerators and menus) and not the line.
    const bool altKey =
        (event->modifiers() & Qt::AltModifier) && !(event->modifiers() & Qt::ControlModifier);
    if (text.isEmpty() || altKey) {
        QWidget::keyPressEvent(event);
        return;
    }
    for (QChar ch : text) {
        // The line speaks code page 437: ASCII goes out as it is, other
        // letters as their CP437 byte, and what CP437 lacks is not sent.
        if (const int b = cp437ByteOf(ch.unicode()); b >= 0) onChar(static_cast<uint8_t>(b));
    }
}

bool TerminalWindow::focusNextPrevChild(bool) {
    return false; // Tab belongs to the line
}

// --- selection, copy and paste -------------------------------------------------------

CellPos TerminalWindow::cellAt(QPoint p) const {
    const ScreenModel& m = *model_;
    const qreal k = canvas_->devicePixelRatioF() / scale_.factor; // window to model pixels
    const int x = static_cast<int>(std::floor(p.x() * k)),
              y = static_cast<int>(std::floor(p.y() * k));
    const int col = m.HORIZONTALOFFSET + static_cast<int>(std::floor(double(x) / m.CXCHAR));
    const int row = m.TOPLINE + static_cast<int>(std::floor(double(y) / m.CYCHAR));
    return clampCell(row, col);
}

QString TerminalWindow::selectedText() const {
    if (!selection_.active()) return {};
    const Selection::Range r = selection_.range(*model_);
    return QString::fromStdString(selectionText(*model_, r.first, r.last));
}

void TerminalWindow::copySelection() {
    if (selection_.active()) QGuiApplication::clipboard()->setText(selectedText());
}

QString TerminalWindow::clipboardText(bool primary) const {
    QClipboard* c = QGuiApplication::clipboard();
    if (primary && c->supportsSelection()) {
        const QString text = c->text(QClipboard::Selection);
        if (!text.isEmpty()) return text;
    }
    return c->text(QClipboard::Clipboard);
}

void TerminalWindow::pasteText(const QString& text) {
    paste_.start(text.toStdString());
    pasteTimer_->setInterval(TerminalSettings::pasteLineDelayMs());
    sendPasteLine();
}

void TerminalWindow::sendPasteLine() {
    const std::string line = paste_.next();
    if (!line.empty()) {
        if (PORT* p = port()) {
            p->writeBuffer(reinterpret_cast<const uint8_t*>(line.data()), line.size());
            emit wroteToPort();
        }
    }
    // The pause runs from this line on: a late tick never shortens the next
    // pause, as a repeating timer's would.
    if (paste_.active())
        pasteTimer_->start();
    else
        pasteTimer_->stop();
}

void TerminalWindow::stopPaste() {
    paste_.stop();
    pasteTimer_->stop();
}

void TerminalWindow::copyScreenAsAnsi() {
    const std::string ansi = screenAsAnsi(*model_);
    auto* data = new QMimeData;
    // The text for editors and terminals of today; the bytes themselves,
    // code page 437, for programs that take an ANSI file.
    data->setText(QString::fromStdString(cp437TextAsUtf8(ansi)));
    data->setData(QStringLiteral("text/x-ansi"),
                  QByteArray(ansi.data(), static_cast<qsizetype>(ansi.size())));
    QGuiApplication::clipboard()->setMimeData(data);
}

bool TerminalWindow::saveScreenPng(const QString& path) {
    std::string error;
    if (writeScreenPng(*model_, path.toLocal8Bit().toStdString(), error)) return true;
    if (reportError) reportError(QString::fromLocal8Bit(error.c_str()));
    return false;
}

QMenu* TerminalWindow::contextMenu() {
    auto* menu = new QMenu(this);
    QAction* copy = menu->addAction(QStringLiteral("&Copy"), this, &TerminalWindow::copySelection);
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
    copy->setEnabled(selection_.active());
    QAction* paste = menu->addAction(QStringLiteral("&Paste"), this,
                                     [this] { pasteText(clipboardText(false)); });
    paste->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Insert));
    paste->setEnabled(!clipboardText(false).isEmpty());
    menu->addSeparator();
    menu->addAction(QStringLiteral("Copy Screen as &ANSI"), this,
                    &TerminalWindow::copyScreenAsAnsi);
    menu->addAction(QStringLiteral("Save Screen as P&NG..."), this, [this] {
        const QString path =
            askSaveFile(QStringLiteral("Save Screen as PNG"), QStringLiteral("screen.png"),
                        QStringLiteral("PNG pictures (*.png)"));
        if (!path.isEmpty()) saveScreenPng(path);
    });
    menu->addSeparator();
    QAction* ansi = menu->addAction(QStringLiteral("Capture to File (&ANSI)..."), this, [this] {
        const QString path =
            askSaveFile(QStringLiteral("Capture to File"), QStringLiteral("capture.ans"),
                        QStringLiteral("ANSI files (*.ans)"));
        if (!path.isEmpty()) startCapture(path, CaptureMode::Raw);
    });
    QAction* text = menu->addAction(QStringLiteral("Capture to File (&Text)..."), this, [this] {
        const QString path =
            askSaveFile(QStringLiteral("Capture to File"), QStringLiteral("capture.txt"),
                        QStringLiteral("Text files (*.txt)"));
        if (!path.isEmpty()) startCapture(path, CaptureMode::Text);
    });
    QAction* stop =
        menu->addAction(QStringLiteral("&Stop Capture"), this, &TerminalWindow::stopCapture);
    ansi->setEnabled(!capturing());
    text->setEnabled(!capturing());
    stop->setEnabled(capturing());
    menu->addSeparator();
    menu->addAction(zoomIn_);
    menu->addAction(zoomOut_);
    menu->addAction(zoomReset_);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Paste &Line Delay..."), this, [this] {
        bool ok = false;
        const int ms = QInputDialog::getInt(this, QStringLiteral("Paste Line Delay"),
                                            QStringLiteral("Milliseconds between pasted lines:"),
                                            TerminalSettings::pasteLineDelayMs(), 0, 1000, 10, &ok);
        if (ok) TerminalSettings::setPasteLineDelayMs(ms);
    });
    return menu;
}

// --- capture -----------------------------------------------------------------------

bool TerminalWindow::startCapture(const QString& path, CaptureMode mode) {
    if (capturing()) stopCapture();
    std::string error;
    if (!capture_.open(path.toLocal8Bit().toStdString(), mode, error)) {
        if (reportError) reportError(QString::fromLocal8Bit(error.c_str()));
        return false;
    }
    emit captureChanged(path);
    return true;
}

void TerminalWindow::stopCapture() {
    if (!capturing()) return;
    std::string error;
    const bool whole = capture_.close(error);
    emit captureChanged(QString());
    if (!whole && reportError) reportError(QString::fromLocal8Bit(error.c_str()));
}

QString TerminalWindow::capturePath() const {
    return capturing() ? QString::fromLocal8Bit(capture_.path().c_str()) : QString();
}

void TerminalWindow::captureReceived(const uint8_t* bytes, size_t count) {
    if (!capturing()) return;
    capture_.write(bytes, count);
    // A full disk ends the capture at once, with a word to the user.
    if (capture_.failed()) stopCapture();
}

void TerminalWindow::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu(contextMenu());
    menu->exec(event->globalPos());
}

void TerminalWindow::selectionChanged() {
    canvas_->update();
}

void TerminalWindow::dropSelectionOver(Rect a) {
    const ScreenModel& m = *model_;
    const int cw = std::max<int>(m.CXCHAR, 1), ch = std::max<int>(m.CYCHAR, 1);
    const int firstRow = m.TOPLINE + std::max(a.top, 0) / ch;
    const int endRow = m.TOPLINE + (std::max(a.bottom, 0) + ch - 1) / ch;
    const int fromCol = m.HORIZONTALOFFSET + std::max(a.left, 0) / cw;
    const int toCol = m.HORIZONTALOFFSET + (std::max(a.right, 0) + cw - 1) / cw - 1;
    for (int row = std::max(firstRow, 0); row < std::min<int>(endRow, ScreenModel::SCREENHEIGHT);
         ++row) {
        if (selection_.touches(m, row, fromCol, toCol)) {
            selection_.clear();
            selectionChanged();
            return;
        }
    }
}

void TerminalWindow::paintSelection(QPainter& p) {
    if (!selection_.active()) return;
    const ScreenModel& m = *model_;
    const Selection::Range r = selection_.range(m);
    // Inverted, as the caret is: readable on every colour.
    p.save();
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    for (int j = 0; j * m.CYCHAR < image_.height(); ++j) {
        const int row = m.TOPLINE + j;
        if (row < r.first.row || row > r.last.row) continue;
        const int from = (row == r.first.row ? r.first.col : 0) - m.HORIZONTALOFFSET;
        const int to =
            (row == r.last.row ? r.last.col : ScreenModel::SCREENWIDTH - 1) - m.HORIZONTALOFFSET;
        if (to < 0) continue;
        const int left = std::max(from, 0);
        p.fillRect(
            toCanvas(QRect(left * m.CXCHAR, j * m.CYCHAR, (to - left + 1) * m.CXCHAR, m.CYCHAR)),
            Qt::white);
    }
    p.restore();
}

void TerminalWindow::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::MiddleButton) {
        pasteText(clipboardText(true));
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const bool third = clock_.elapsed() - lastDoubleClickMs_ <= interval &&
                       (at - lastDoubleClickAt_).manhattanLength() <= 4;
    if (event->modifiers() & Qt::ShiftModifier && selection_.active()) {
        selection_.extend(cellAt(at)); // Shift extends what is selected
        moved_ = true;
    } else {
        selection_.start(cellAt(at), third ? SelectUnit::Row : SelectUnit::Cell);
        moved_ = third;
    }
    selecting_ = true;
    dragAt_ = at;
    selectionChanged();
}

void TerminalWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    lastDoubleClickMs_ = clock_.elapsed();
    lastDoubleClickAt_ = event->position().toPoint();
    selection_.start(cellAt(lastDoubleClickAt_), SelectUnit::Word);
    selecting_ = true;
    moved_ = true;
    selectionChanged();
}

void TerminalWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
    dragAt_ = event->position().toPoint();
    const CellPos to = cellAt(dragAt_);
    if (!moved_ && to == selection_.range(*model_).first) return;
    moved_ = true;
    selection_.extend(to);
    selectionChanged();
    const bool outside = dragAt_.y() < 0 || dragAt_.y() >= canvas_->height();
    if (outside && !autoScroll_->isActive())
        autoScroll_->start();
    else if (!outside)
        autoScroll_->stop();
}

void TerminalWindow::autoScroll() {
    if (!selecting_) {
        autoScroll_->stop();
        return;
    }
    onVScroll(dragAt_.y() < 0 ? kSbLineUp : kSbLineDown);
    selection_.extend(cellAt(dragAt_));
    selectionChanged();
}

void TerminalWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !selecting_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    selecting_ = false;
    autoScroll_->stop();
    if (!moved_) {
        // A click without a drag selects nothing.
        selection_.clear();
        selectionChanged();
        return;
    }
    // What is selected is at once the primary selection of X, for a middle
    // click elsewhere.
    QClipboard* c = QGuiApplication::clipboard();
    if (c->supportsSelection()) c->setText(selectedText(), QClipboard::Selection);
}

QMdiSubWindow* createTerminalWindow(QMdiArea* client) {
    auto* terminal = new TerminalWindow;
    QMdiSubWindow* sub = client->addSubWindow(terminal, Qt::FramelessWindowHint);
    sub->setObjectName(QStringLiteral("terminalChild"));
    sub->setWindowTitle(QStringLiteral("Terminal Window"));
    // The child's own system menu would take Alt and Ctrl keys from the line.
    sub->setSystemMenu(nullptr);
    return sub;
}

} // namespace mvx
