#pragma once
// The terminal window: shows the screen model, scrolls through its history,
// and sends what the user types to the port. It is the MDI child titled
// "Terminal Window", without caption, kept maximised.
//
// The model reports every change as it happens; the window collects them
// (ScreenDamage) and brings its image up to date at most once a display
// frame, so a fast line costs one repaint a frame instead of one a byte or
// a line. The image is kept in the model's own pixels and shown at a whole
// number scale (CellScale), so the model's pixel arithmetic is the same at
// every size.

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "terminal/capture_file.h"
#include "terminal/cell_scale.h"
#include "terminal/paste_queue.h"
#include "terminal/screen_damage.h"
#include "terminal/screen_model.h"
#include "terminal/selection.h"

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QPainter;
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
    int TERMCLIENTHEIGHT = 0; // in the model's pixels
    // The main loop's note that bytes went through the model.
    void bytesReceived();

    // --- the window's handlers, as the tests drive them ------------------
    // The client area's size in the model's pixels.
    void onSize(int clientWidth, int clientHeight);
    void onVScroll(int code, int thumb = 0);
    void onHScroll(int code);
    // A typed character and a key press; true when the key was taken (the
    // cursor, editing and function keys, each sending its sequence).
    void onChar(uint8_t c);
    bool onKeyDown(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // --- scale ------------------------------------------------------------
    CellScale scale() const { return scale_; }
    // Shows the model at the scale (held to 1x-3x) and remembers the choice.
    void setScale(CellScale scale);
    QAction* zoomInAction() const { return zoomIn_; }
    QAction* zoomOutAction() const { return zoomOut_; }
    QAction* zoomResetAction() const { return zoomReset_; }
    QSize sizeHint() const override;

    // --- the image ---------------------------------------------------------
    // Brings the image up to date with everything reported so far (the
    // REPAINT work included) and asks for it to be shown. Runs by itself
    // once a display frame while something is pending.
    void flushFrame();
    bool framePending() const;
    // The window's image in the model's pixels, as last brought up to date.
    const QImage& image() const { return image_; }
    // How many times the image was brought up to date.
    int framesPainted() const { return framesPainted_; }

    // The caret: a 2-pixel bar CXCHAR wide, placed at the bottom edge of
    // the cursor cell while the window has the focus (model pixels).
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

    // --- selection, copy and paste ------------------------------------------
    const Selection& selection() const { return selection_; }
    // The buffer cell under a point of the window (held to the buffer).
    CellPos cellAt(QPoint windowPoint) const;
    // The selection's text (empty when nothing is selected).
    QString selectedText() const;
    // Copy: the selection's text to the clipboard.
    void copySelection();
    // Sends text to the line a line at a time, line ends as CR, with the
    // paste delay of the settings between lines; Escape stops it.
    void pasteText(const QString& text);
    bool pasting() const { return paste_.active(); }
    void stopPaste();
    // Copy Screen as ANSI: the rows shown, with their colours, as an ANSI
    // file's text on the clipboard.
    void copyScreenAsAnsi();
    // Save Screen as PNG: the rows shown, as morvalix-ansi --png draws them.
    bool saveScreenPng(const QString& path);
    // The right-button menu of the terminal. The caller owns it.
    QMenu* contextMenu();

    // --- capture ---------------------------------------------------------------
    // Starts writing what the line sends to the terminal to path, as the
    // bytes came or as their text (ending a capture that ran). False, after
    // telling the user, when the file cannot be made.
    bool startCapture(const QString& path, CaptureMode mode);
    // Ends the capture; a file that could not be written whole is reported.
    void stopCapture();
    bool capturing() const { return capture_.isOpen(); }
    QString capturePath() const;
    // The main loop's bytes for the capture: what went to the terminal, less
    // the data of file transfers.
    void captureReceived(const uint8_t* bytes, size_t count);

    // How the window asks for the name of a file to write and tells of a
    // failure: a save dialog and a warning box unless a test replaces them.
    std::function<QString(const QString& title, const QString& name, const QString& filter)>
        askSaveFile;
    std::function<void(const QString& text)> reportError;

    // ScreenView
    void invalidate(Rect area, bool erase) override;
    void invalidateAll(bool erase) override;
    void scrollImage(int dy) override;
    void lineDown() override;
    void setScrollPos(int bar, int pos, bool redraw) override;

signals:
    // A capture started (path set) or ended (path empty).
    void captureChanged(const QString& path);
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
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class TerminalCanvas;
    // The vertical scroll table; true when TOPLINE changed.
    bool verticalAction(int code, int thumb);
    void placeCaret(int x, int y);
    void showCaret();
    void updateCaret();
    void repaintWork();
    void barAction(QScrollBar* bar, int action);
    void syncBars();
    void scheduleFrame();
    void layoutCanvas();
    void paintDirtyRows();
    void moveImage(int dx, int dy);
    // Model pixels to the canvas's own (logical) pixels.
    QRect toCanvas(Rect modelArea) const;
    QRect toCanvas(QRect modelArea) const;
    void paintCanvas(QPaintEvent* event);
    void paintSelection(QPainter& p);
    void selectionChanged();
    // The model changed the cells of a window area: a selection over them
    // no longer shows what was selected.
    void dropSelectionOver(Rect area);
    void sendPasteLine();
    void autoScroll();
    QString clipboardText(bool primary) const;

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

    CellScale scale_;
    QAction* zoomIn_ = nullptr;
    QAction* zoomOut_ = nullptr;
    QAction* zoomReset_ = nullptr;

    QImage image_; // model pixels
    ScreenDamage damage_;
    QTimer* frameTimer_ = nullptr;
    QElapsedTimer clock_;
    qint64 lastFrameMs_ = -1000;
    int frameIntervalMs_ = 16;
    int framesPainted_ = 0;
    bool barsPending_ = false; // the model moved a bar; shown with the frame

    Selection selection_;
    bool selecting_ = false; // the left button is down on a selection
    bool moved_ = false;     // the drag has left the cell it began in
    qint64 lastDoubleClickMs_ = -1000;
    QPoint lastDoubleClickAt_;
    QPoint dragAt_; // the pointer, while selecting
    QTimer* autoScroll_ = nullptr;
    CaptureFile capture_;
    PasteQueue paste_;
    QTimer* pasteTimer_ = nullptr;
};

// Makes the terminal window as a child of the MDI client: no caption,
// titled "Terminal Window". The caller shows it maximised.
QMdiSubWindow* createTerminalWindow(QMdiArea* client);

} // namespace mvx
