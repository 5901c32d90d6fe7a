#pragma once
// The terminal window: shows the screen model, scrolls through its history,
// and sends what the user types to the port. It is the MDI child titled
// "Terminal Window", without caption, kept maximised.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "terminal/screen_model.h"
#include "terminal/screen_renderer.h"

class QMdiArea;
class QMenu;
class QMdiSubWindow;
class QScrollBar;
class QTimer;

namespace mvx {

struct PORT;
class TerminalCanvas;

// Scroll codes of the scroll messages.
enum ScrollCode : int {
    kSbLineUp = 0,   // line left for the horizontal bar
    kSbLineDown = 1, // line right
    kSbPageUp = 2,
    kSbPageDown = 3,
    kSbThumbPosition = 4,
    kSbThumbTrack = 5,
    kSbEndScroll = 8,
};

class TerminalWindow : public QWidget, public ScreenView {
    Q_OBJECT
public:
    explicit TerminalWindow(QWidget* parent = nullptr);
    ~TerminalWindow() override;

    // The one terminal window of the program (null before it is made).
    static TerminalWindow* HWNDTERMINAL;

    ScreenModel& model() { return *model_; }
    // Where typed keys go: asked at each key, since the line-parameters
    // dialog may replace the port while the window lives.
    void setPortSource(std::function<PORT*()> source) { portSource_ = std::move(source); }

    // Set by the main loop after received bytes went through the model;
    // read and cleared by the next paint.
    int16_t REPAINT = 0;
    int TERMCLIENTHEIGHT = 0;
    // The main loop's note that bytes went through the model.
    void bytesReceived();

    // --- the window's handlers, as the tests drive them ------------------
    void onSize(int clientWidth, int clientHeight);
    void onVScroll(int code, int thumb = 0);
    void onHScroll(int code);
    // A typed character and a key press; true when the key was taken (the
    // cursor, editing and function keys, each sending its sequence).
    void onChar(uint8_t c);
    bool onKeyDown(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // The caret: a 2-pixel bar CXCHAR wide, placed at the bottom edge of
    // the cursor cell while the window has the focus.
    bool caretShown() const { return caretShown_; }
    QPoint caretPos() const { return caretPos_; }
    // The area the terminal paints in.
    QWidget* canvas() const;
    QScrollBar* verticalBar() const { return vbar_; }
    QScrollBar* horizontalBar() const { return hbar_; }
    // The right-button menu of a scroll bar, for a click at pos (bar
    // pixels): each entry is an action of the scroll tables, so the view
    // always moves with the thumb. The caller owns the menu.
    QMenu* scrollBarMenu(QScrollBar* bar, QPoint pos);

    // ScreenView
    void invalidate(Rect area, bool erase) override;
    void invalidateAll(bool erase) override;
    void scrollImage(int dy) override;
    void lineDown() override;
    void setScrollPos(int bar, int pos, bool redraw) override;

    // The paint of the update rectangle area (canvas pixels) into out, one
    // text output per run of equal attributes; then the REPAINT work.
    void paintArea(Rect area, const PixelBuffer& out);

signals:
    // Bytes were handed to the port; what did not go out at once waits in
    // its queue for the main loop to move on.
    void wroteToPort();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class TerminalCanvas;
    void placeCaret(int x, int y);
    void hideCaret();
    void showCaret();
    void finishRepaint();
    void barAction(QScrollBar* bar, int action);

    std::unique_ptr<ScreenModel> model_;
    PORT* port() const { return portSource_ ? portSource_() : nullptr; }

    std::function<PORT*()> portSource_;
    TerminalCanvas* canvas_ = nullptr;
    QScrollBar* vbar_ = nullptr;
    QScrollBar* hbar_ = nullptr;
    QTimer* blink_ = nullptr;
    bool caretShown_ = false;
    bool caretOn_ = true; // blink phase
    QPoint caretPos_;
    int wheelAngle_ = 0; // eighths of a degree not yet scrolled
};

// Makes the terminal window as a child of the MDI client: no caption,
// titled "Terminal Window". The caller shows it maximised.
QMdiSubWindow* createTerminalWindow(QMdiArea* client);

} // namespace mvx
