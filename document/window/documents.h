#pragma once
// The document windows' share of the program: it opens documents as MDI
// children of the frame (for the remote menu's items and for command 108),
// closes them all (command 104), shows the page texts they send (1003,
// 1005), and keeps what the documents share: the codec, the display's
// colour count and, on 16-colour displays, the display's own colour map,
// saved the first time a document changes it and given back at exit.
//
// The frame owns the one instance (CommandOwner::Documents). Opening a
// document as the remote menu does:
//
//     auto* documents = dynamic_cast<Documents*>(frame.commandOwner(CommandOwner::Documents));
//     const int text = imageOnly ? -1 : Documents::openForReading(textPath);
//     const int image = Documents::openForReading(imagePath);
//     if (image < 0) { documents->cannotOpenImage(); return -1; }
//     auto doc = std::make_unique<DOCUMENT>(text, image, imagePath, *documents);
//     const QSize size = documents->windowSizeFor(*doc);
//     frame.HWNDCURRENTCHILD = documents->openWindow(std::move(doc), title, size, fullScreen);
//
// (openFiles() does all of it but the one-image rule of small displays.)

#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "document/fif/fif_engine.h"
#include "shell/frame/command_routing.h"

class QMdiSubWindow;
class QWidget;

namespace mvx {

class DOCUMENT;
class DocumentWindow;
class FrameWindow;

class Documents final : public CommandTarget {
public:
    // terminal: the terminal window, which Close All leaves open.
    Documents(FrameWindow& frame, QWidget* terminal);
    // Closes the documents still open: they refer to this object.
    ~Documents() override;
    Documents(const Documents&) = delete;
    Documents& operator=(const Documents&) = delete;

    qintptr onCommand(int command, const CommandArgs& args) override;

    // --- opening ------------------------------------------------------------------
    // A file opened for reading, or -1.
    static int openForReading(const QString& path);
    // "Unable to open Image file", owned by the frame.
    void cannotOpenImage();
    // Creates the document's window as an MDI child of the frame's client,
    // window size size (the title bar and borders included), maximized or
    // not, and activates it. The window owns the document from here on.
    QMdiSubWindow* openWindow(std::unique_ptr<DOCUMENT> document, const QString& title, QSize size,
                              bool maximized = false);
    // Where a window of size goes when opened documents are open already.
    QPoint cascadePosition(QSize size, int opened) const;
    // The window size that shows the whole layout with 10 pixels to spare.
    QSize windowSizeFor(const DOCUMENT& document) const;
    // Opens the image with its text (an empty or missing text path: none)
    // in a new window; null, after telling the user, when the image file
    // cannot be opened. The wait cursor shows meanwhile.
    QMdiSubWindow* openFiles(const QString& textPath, const QString& imagePath,
                             const QString& title, bool maximized = false);

    // Command 104: every MDI child but the terminal window is asked to
    // close, and closed when it agrees.
    void closeAll();
    // Command 108: an image file that a download delivered.
    qintptr openImageFile(const QString& path);
    // At the frame's destruction: gives the display back its own colours.
    void restoreColorMap();

    // --- what the documents share ---------------------------------------------------
    fif::FifEngine& engine() const { return fif::fifEngine(); }
    int32_t displayResolution() const;
    FrameWindow& frame() const { return frame_; }
    // The usable width of the screen (SM_CXFULLSCREEN less a scroll bar and
    // two borders) and the height of a full-screen client area.
    int usableScreenWidth() const;
    int fullScreenHeight() const;
    // Fixes the two for tests; 0 measures the screen again.
    void setScreenSize(int usableWidth, int height);

    void setStatusText(const QString& text);
    void updateFreeMemoryMeter();
    void setZoomMenuText(const char* text);
    // Tells every other document that changer's palette is now the
    // foreground one.
    void broadcastPaletteChange(const DOCUMENT& changer);
    // The documents open now.
    QList<DocumentWindow*> windows() const;

    // The display's own 16 colours, saved by the first document that puts
    // its colours into effect.
    std::optional<fif::ColourMap> SYSTEMCOLORMAP;

    // Hides the remote menu's list windows when a document takes the focus;
    // the remote menu sets it.
    std::function<void()> hideListWindows;

private:
    QMdiSubWindow* terminalChild() const;

    FrameWindow& frame_;
    QPointer<QWidget> terminal_;
    int screenWidth_ = 0, screenHeight_ = 0;
};

} // namespace mvx
