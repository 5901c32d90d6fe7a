#include "document/window/documents.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QStyle>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "document/window/document.h"
#include "document/window/document_window.h"
#include "document/window/wait_cursor.h"
#include "resources/menus.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/free_memory.h"
#include "shell/frame/mdi_children.h"
#include "shell/frame/message_box.h"
#include "shell/frame/shell_state.h"

namespace mvx {

namespace {

// Room left around the layout when a document's window is made.
constexpr int kSpareRoom = 10;
constexpr int kIconSide = 64;

// A document has no icon of its own: its picture, scaled down, stands for
// it in its title bar and when it is minimized.
QIcon iconOf(const DOCUMENT& document) {
    ShownImage shown = document.shownImage();
    if (shown.isNull()) return {};
    applyDisplayMap(shown, document.COLORMAP);
    return QIcon(QPixmap::fromImage(
        shown.image.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

} // namespace

Documents::Documents(FrameWindow& frame, QWidget* terminal) : frame_(frame), terminal_(terminal) {}

Documents::~Documents() {
    for (DocumentWindow* window : windows()) delete window->subWindow();
}

qintptr Documents::onCommand(int command, const CommandArgs& args) {
    switch (command) {
    case kCmdCloseAll: closeAll(); return 0;
    case kCmdOpenImage: return openImageFile(args.text);
    case kCmdDocumentActivated:
    case kCmdDocumentResized: setStatusText(args.text); return 0;
    default: return 0;
    }
}

// --- opening ------------------------------------------------------------------------

int Documents::openForReading(const QString& path) {
    if (path.isEmpty()) return -1;
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

void Documents::cannotOpenImage() {
    messageBox(&frame_, QStringLiteral("Unable to open Image file"), QString(), kMbIconStop);
}

QMdiSubWindow* Documents::openWindow(std::unique_ptr<DOCUMENT> document, const QString& title,
                                     QSize size, bool maximized) {
    QMdiArea* client = frame_.HWNDCLIENT;
    if (!client || !document) return nullptr;
    auto* window = new DocumentWindow(std::move(document), size);
    QMdiSubWindow* sub = client->addSubWindow(window);
    sub->setObjectName(QStringLiteral("documentChild"));
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowTitle(title);
    sub->setWindowIcon(iconOf(window->document()));
    window->attach(sub);
    sub->resize(size);
    // The documents open before this one (the list holds it already).
    sub->move(cascadePosition(size, static_cast<int>(windows().size()) - 1));
    if (maximized) {
        sub->showMaximized();
    } else {
        sub->show();
    }
    client->setActiveSubWindow(sub);
    frame_.HWNDCURRENTCHILD = sub;
    return sub;
}

QPoint Documents::cascadePosition(QSize size, int opened) const {
    // The place the window system gives a child that asks for none: each
    // one a title bar down and to the right of the one before, from the
    // top left again when the next would reach past the client area.
    const QStyle* style = frame_.style();
    const int step = style->pixelMetric(QStyle::PM_TitleBarHeight) +
                     style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    const QSize room = frame_.HWNDCLIENT ? frame_.HWNDCLIENT->viewport()->size() : QSize();
    const int fit = 1 + std::max(0, std::min((room.width() - size.width()) / step,
                                             (room.height() - size.height()) / step));
    const int k = std::max(0, opened) % fit;
    return {k * step, k * step};
}

QSize Documents::windowSizeFor(const DOCUMENT& document) const {
    const QStyle* style = frame_.style();
    const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    const int caption = style->pixelMetric(QStyle::PM_TitleBarHeight);
    return {document.LAYOUTWIDTH + 2 * border + kSpareRoom,
            document.LAYOUTHEIGHT + caption + 2 * border + kSpareRoom};
}

QMdiSubWindow* Documents::openFiles(const QString& textPath, const QString& imagePath,
                                    const QString& title, bool maximized) {
    const WaitCursor wait;
    const int text = openForReading(textPath); // -1: the document has no text
    const int image = openForReading(imagePath);
    if (image < 0) {
        if (text >= 0) ::close(text);
        cannotOpenImage();
        return nullptr;
    }
    auto document = std::make_unique<DOCUMENT>(text, image, imagePath, *this);
    const QSize size = windowSizeFor(*document);
    return openWindow(std::move(document), title, size, maximized);
}

void Documents::closeAll() {
    QMdiArea* client = frame_.HWNDCLIENT;
    if (!client) return;
    const QMdiSubWindow* terminal = terminalChild();
    for (QMdiSubWindow* child : client->subWindowList()) {
        if (child == terminal) continue;
        // Asked first; a document always agrees.
        if (child->close()) delete child;
    }
}

qintptr Documents::openImageFile(const QString& path) {
    // The terminal becomes a window among the others, which the cascade
    // below arranges with them.
    setChildStyle(terminalChild(), kDocumentChildStyle);
    frame_.setFrameMenu(imagesMenu());
    // The path is used whole, however long.
    if (!openFiles(QString(), path, path)) return 0;
    frame_.HWNDCLIENT->cascadeSubWindows();
    return 0;
}

void Documents::restoreColorMap() {
    if (!SYSTEMCOLORMAP) return;
    engine().SWAPVGACOLORTABLE(fif::kVgaImageColours, SYSTEMCOLORMAP->data(),
                               SYSTEMCOLORMAP->data(), 0);
    SYSTEMCOLORMAP.reset();
}

// --- what the documents share ---------------------------------------------------------

int32_t Documents::displayResolution() const {
    return frame_.DISPLAYRESOLUTION;
}

int Documents::usableScreenWidth() const {
    if (screenWidth_ > 0) return screenWidth_;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int full = screen ? screen->availableGeometry().width() : 1024;
    return full - frame_.style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 2;
}

int Documents::fullScreenHeight() const {
    if (screenHeight_ > 0) return screenHeight_;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int full = screen ? screen->availableGeometry().height() : 768;
    return full - frame_.style()->pixelMetric(QStyle::PM_TitleBarHeight);
}

void Documents::setScreenSize(int usableWidth, int height) {
    screenWidth_ = usableWidth;
    screenHeight_ = height;
}

void Documents::setStatusText(const QString& text) {
    if (frame_.HWNDSTATUSFIELD3) frame_.HWNDSTATUSFIELD3->setText(text);
}

void Documents::updateFreeMemoryMeter() {
    if (!frame_.HWNDSTATUSFIELD2) return;
    frame_.HWNDSTATUSFIELD2->setPosition(
        freeMemoryPercent(currentFreeMemory(), frame_.state().FREESPACEATSTART));
}

void Documents::setZoomMenuText(const char* text) {
    if (QAction* zoom =
            frame_.menuBar()->findChild<QAction*>(QStringLiteral("cmd%1").arg(kCmdZoom))) {
        zoom->setText(QString::fromLatin1(text));
    }
}

void Documents::broadcastPaletteChange(const DOCUMENT& changer) {
    for (DocumentWindow* window : windows()) window->document().onPaletteChanged(&changer);
}

QList<DocumentWindow*> Documents::windows() const {
    QList<DocumentWindow*> found;
    if (!frame_.HWNDCLIENT) return found;
    for (QMdiSubWindow* child : frame_.HWNDCLIENT->subWindowList()) {
        if (auto* window = qobject_cast<DocumentWindow*>(child->widget())) found.append(window);
    }
    return found;
}

QMdiSubWindow* Documents::terminalChild() const {
    return terminal_ ? qobject_cast<QMdiSubWindow*>(terminal_->parentWidget()) : nullptr;
}

} // namespace mvx
