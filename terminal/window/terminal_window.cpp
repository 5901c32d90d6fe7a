#include "terminal/window/terminal_window.h"

#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWheelEvent>

#include <optional>

#include "comm/kit/port.h"
#include "terminal/bbs_keys.h"
#include "terminal/cp437.h"
#include "terminal/text_runs.h"

namespace mvx {

namespace {

QColor colourOf(const ScreenModel& m, int index) {
    const uint32_t c = m.COLORTABLE[static_cast<size_t>(index & 15)]; // 0x00BBGGRR
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

} // namespace

// The client area of the terminal. Runs are rendered with the CP437 font
// into an image the size of the area, which the paint then puts on screen.
class TerminalCanvas : public QWidget {
public:
    explicit TerminalCanvas(TerminalWindow* owner) : QWidget(owner), owner_(owner) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusProxy(owner);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        const ScreenModel& m = owner_->model();
        if (image_.size() != size()) image_ = QImage(size(), QImage::Format_RGB32);
        const QRect r = event->rect() & rect();
        if (r.isEmpty()) return;
        const PixelBuffer out{reinterpret_cast<uint32_t*>(image_.bits()), image_.width(),
                              image_.height(), static_cast<int>(image_.bytesPerLine() / 4)};
        {
            // The erase: the background colour of the erased screen.
            QPainter erase(&image_);
            erase.fillRect(r, colourOf(m, (m.BKGRATTR >> 4) & 7));
        }
        owner_->paintArea(Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}, out);
        QPainter p(this);
        p.drawImage(r, image_, r);
        if (owner_->caretShown_ && owner_->caretOn_) {
            // Inverted, as a system caret is, so it shows on every colour
            // (a white bar would vanish on a white background).
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            p.fillRect(QRect(owner_->caretPos_, QSize(m.CXCHAR, 2)), Qt::white);
        }
    }

private:
    TerminalWindow* owner_;
    QImage image_;
};

TerminalWindow* TerminalWindow::HWNDTERMINAL = nullptr;

TerminalWindow::TerminalWindow(QWidget* parent)
    : QWidget(parent), model_(std::make_unique<ScreenModel>()) {
    HWNDTERMINAL = this;
    setObjectName(QStringLiteral("KWINDOW"));
    setWindowTitle(QStringLiteral("Terminal Window"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);

    canvas_ = new TerminalCanvas(this);
    canvas_->setObjectName(QStringLiteral("terminalCanvas"));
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
    }
    for (QScrollBar* bar : {vbar_, hbar_}) {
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
        if (caretShown_) canvas_->update(QRect(caretPos_, QSize(model_->CXCHAR, 2)));
    });

    TERMCLIENTHEIGHT = 24 * model_->CYCHAR;
}

TerminalWindow::~TerminalWindow() {
    model_->setView(nullptr);
    if (HWNDTERMINAL == this) HWNDTERMINAL = nullptr;
}

QWidget* TerminalWindow::canvas() const {
    return canvas_;
}

void TerminalWindow::resizeEvent(QResizeEvent*) {
    const int bw = vbar_->sizeHint().width();
    const int bh = hbar_->sizeHint().height();
    const int cw = std::max(0, width() - bw);
    const int ch = std::max(0, height() - bh);
    canvas_->setGeometry(0, 0, cw, ch);
    vbar_->setGeometry(cw, 0, bw, ch);
    hbar_->setGeometry(0, ch, cw, bh);
    onSize(cw, ch);
}

void TerminalWindow::onSize(int, int clientHeight) {
    ScreenModel& m = *model_;
    TERMCLIENTHEIGHT = clientHeight;
    m.WINDOWHEIGHT = static_cast<int16_t>(clientHeight / m.CYCHAR);
    const QSignalBlocker blockH(hbar_);
    const QSignalBlocker blockV(vbar_);
    hbar_->setRange(0, ScreenModel::SCREENWIDTH);
    hbar_->setPageStep(std::max(1, canvas_->width() / m.CXCHAR));
    hbar_->setValue(m.HORIZONTALOFFSET);
    vbar_->setRange(0, ScreenModel::SCREENHEIGHT);
    vbar_->setPageStep(std::max(1, static_cast<int>(m.WINDOWHEIGHT)));
    vbar_->setValue(m.TOPLINE);
}

void TerminalWindow::bytesReceived() {
    REPAINT = 1;
    // The paint that follows keeps the cursor in view and moves the caret.
    canvas_->update(QRect(0, 0, 1, 1));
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

void TerminalWindow::onVScroll(int code, int thumb) {
    ScreenModel& m = *model_;
    const int16_t before = m.TOPLINE;
    switch (code) {
    case kSbLineUp:
        if (m.TOPLINE > 0) {
            --m.TOPLINE;
            scrollImage(m.CYCHAR);
        }
        break;
    case kSbLineDown:
        if (m.TOPLINE + m.WINDOWHEIGHT < ScreenModel::SCREENHEIGHT) {
            ++m.TOPLINE;
            scrollImage(-m.CYCHAR);
        }
        break;
    case kSbPageUp:
        if (m.TOPLINE > 0) {
            m.TOPLINE = m.TOPLINE > m.WINDOWHEIGHT
                            ? static_cast<int16_t>(m.TOPLINE - m.WINDOWHEIGHT)
                            : int16_t{0};
            invalidateAll(true);
        }
        break;
    case kSbPageDown:
        if (m.TOPLINE + m.WINDOWHEIGHT < ScreenModel::SCREENHEIGHT) {
            m.TOPLINE = static_cast<int16_t>(m.TOPLINE + m.WINDOWHEIGHT);
            invalidate(Rect{0, 0, ScreenModel::SCREENWIDTH * m.CXCHAR, m.WINDOWHEIGHT * m.CYCHAR},
                       true);
        }
        break;
    case kSbThumbPosition:
        // The bar's range bounds the thumb to 0..SCREENHEIGHT.
        m.TOPLINE = static_cast<int16_t>(std::clamp<int>(thumb, 0, ScreenModel::SCREENHEIGHT));
        invalidateAll(true);
        break;
    default: return;
    }
    if (m.TOPLINE != before) setScrollPos(ScreenModel::kVerticalBar, m.TOPLINE, true);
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
            canvas_->scroll(m.CXCHAR, 0);
            setScrollPos(ScreenModel::kHorizontalBar, m.HORIZONTALOFFSET, true);
        }
        break;
    case kSbLineDown: // line right
        // Held to the end of the bar's range: past it there is nothing to
        // show, and the offset stays far from its 16-bit limit.
        if (m.HORIZONTALOFFSET < ScreenModel::SCREENWIDTH) {
            ++m.HORIZONTALOFFSET;
            canvas_->scroll(-m.CXCHAR, 0);
            setScrollPos(ScreenModel::kHorizontalBar, m.HORIZONTALOFFSET, true);
        }
        break;
    default: break;
    }
}

// --- ScreenView ----------------------------------------------------------------

void TerminalWindow::invalidate(Rect a, bool) {
    canvas_->update(QRect(a.left, a.top, a.right - a.left, a.bottom - a.top));
}

void TerminalWindow::invalidateAll(bool) {
    canvas_->update();
}

void TerminalWindow::scrollImage(int dy) {
    // The caret moves with the image unless it is drawn afresh.
    if (caretShown_) canvas_->update(QRect(caretPos_, QSize(model_->CXCHAR, 2)));
    canvas_->scroll(0, dy);
}

void TerminalWindow::lineDown() {
    onVScroll(kSbLineDown);
}

void TerminalWindow::setScrollPos(int bar, int pos, bool) {
    QScrollBar* b = bar == ScreenModel::kHorizontalBar ? hbar_ : vbar_;
    const QSignalBlocker block(b);
    b->setValue(pos);
}

// --- caret and paint -------------------------------------------------------------

void TerminalWindow::placeCaret(int x, int y) {
    // Also when hidden: a caret hidden by a paint that did not cover it is
    // still on the screen until its place is painted again.
    canvas_->update(QRect(caretPos_, QSize(model_->CXCHAR, 2)));
    caretPos_ = QPoint(x, y);
    if (caretShown_) canvas_->update(QRect(caretPos_, QSize(model_->CXCHAR, 2)));
}

void TerminalWindow::hideCaret() {
    // Called inside a paint, whose result is drawn without it.
    caretShown_ = false;
}

void TerminalWindow::showCaret() {
    if (!hasFocus()) return;
    caretShown_ = true;
    // A caret that has just moved shows for a whole blink phase.
    caretOn_ = true;
    blink_->start();
    canvas_->update(QRect(caretPos_, QSize(model_->CXCHAR, 2)));
}

void TerminalWindow::paintArea(Rect area, const PixelBuffer& out) {
    const bool repaint = REPAINT != 0;
    if (repaint) hideCaret();
    const PaintRows rows = paintRowsOf(*model_, area);
    renderRows(*model_, out, rows.firstRow, rows.endRow, rows.columns);
    if (repaint) finishRepaint();
}

void TerminalWindow::finishRepaint() {
    // Scrolling from inside a paint would move an image not yet drawn: the
    // rest of the work runs once this paint is done.
    REPAINT = 0;
    QMetaObject::invokeMethod(
        this,
        [this] {
            ScreenModel& m = *model_;
            const int rows = TERMCLIENTHEIGHT / m.CYCHAR;
            for (int excess = m.WHEREY - rows; excess > 0; --excess) onVScroll(kSbLineDown);
            placeCaret((m.WHEREX - 1 - m.HORIZONTALOFFSET) * m.CXCHAR, m.WHEREY * m.CYCHAR);
            showCaret();
            setScrollPos(ScreenModel::kVerticalBar, m.TOPLINE, true);
        },
        Qt::QueuedConnection);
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
    canvas_->update(QRect(caretPos_, QSize(m.CXCHAR, 2)));
}

void TerminalWindow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    blink_->stop();
    if (caretShown_) canvas_->update(QRect(caretPos_, QSize(model_->CXCHAR, 2)));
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

} // namespace

bool TerminalWindow::onKeyDown(int qtKey, Qt::KeyboardModifiers modifiers) {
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

// The CP437 byte of a typed character, or -1.
static int cp437ByteOf(char16_t u) {
    if (u < 0x80) return u;
    for (int b = 0x80; b < 0x100; ++b) {
        if (kCp437ToUnicode[static_cast<size_t>(b)] == u) return b;
    }
    return -1;
}

// The control byte that Ctrl with a key stands for, or -1.
static int controlByte(const QKeyEvent* event) {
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
