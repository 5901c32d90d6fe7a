#pragma once
// The window of a document (the "DOCUMENT" class): an MDI child whose
// client area shows the text and the framed image, or the zoomed image
// alone, with scroll bars at its right and bottom edges. It translates Qt's
// events into the document's handlers (DOCUMENT, DocumentModel) and carries
// out what the document asks of it (doc::DocumentView).

#include <QWidget>

#include <memory>

#include "document/document_view.h"
#include "shell/frame/command_routing.h"

class QMdiSubWindow;
class QScrollBar;

namespace mvx {

class DOCUMENT;

class DocumentWindow : public QWidget, public CommandTarget, public doc::DocumentView {
    Q_OBJECT
public:
    // Takes the document; size is the window's size at creation, title bar
    // and borders included.
    DocumentWindow(std::unique_ptr<DOCUMENT> document, QSize size, QWidget* parent = nullptr);
    ~DocumentWindow() override;

    DOCUMENT& document() const { return *document_; }
    // The MDI child frame around this window (null before it is added).
    QMdiSubWindow* subWindow() const;
    // Starts following the MDI child's activation and minimizing.
    void attach(QMdiSubWindow* sub);

    // The commands of the active child: 211 Zoom (the Image menu, the
    // toolbar); 203, 206, 207 and 212 Attributes have no effect.
    qintptr onCommand(int command, const CommandArgs& args) override;

    // --- parts, as the tests reach them -----------------------------------------
    QWidget* client() const; // the client area
    QWidget* page() const;   // the client below the top margin: text, frame and image
    QScrollBar* horizontalBar() const { return hbar_; }
    QScrollBar* verticalBar() const { return vbar_; }
    void onHScroll(int code, int position = 0);
    void onVScroll(int code, int position = 0);

    // --- doc::DocumentView ----------------------------------------------------------
    void showScrollBar(doc::ScrollBar bar, bool show) override;
    void setScrollRange(doc::ScrollBar bar, int min, int max) override;
    void setScrollPos(doc::ScrollBar bar, int pos) override;
    void scrollWindow(int dx, int dy) override;
    void invalidate(doc::Rect area, bool erase) override;
    void placeChildren(doc::Rect frame, doc::Rect image) override;
    void showChildren(bool show) override;
    void pageIndicator(int command, std::string_view text) override;

    // The client area was resized (or minimized, restored): places the page
    // and hands the size to the document.
    void clientResized();
    // The page shows below the top margin while the text and the framed
    // image do; zoomed documents paint their whole client area.
    void updatePage();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Part;
    class Client;
    class Page;
    class ImageFrame;
    class ImageChild;

    void onStateChanged(Qt::WindowStates before, Qt::WindowStates now);
    void layoutBars();
    void barAction(QScrollBar* bar, int action);
    int pageTop() const;
    bool minimized() const;

    std::unique_ptr<DOCUMENT> document_;
    Client* client_ = nullptr;
    Page* page_ = nullptr;
    QScrollBar* hbar_ = nullptr;
    QScrollBar* vbar_ = nullptr;
    int sizeDepth_ = 0; // resizes inside resizes, as scroll bars come and go
    int wheelAngle_ = 0;
};

} // namespace mvx
