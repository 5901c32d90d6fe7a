#include "shell/frame/frame_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QToolBar>

#include <optional>

#include "comm/kit/timed.h"
#include "document/fif/fif_engine.h"
#include "resources/pictures.h"
#include "resources/string_table.h"
#include "shell/frame/about_box.h"
#include "shell/frame/mdi_children.h"
#include "shell/frame/message_box.h"
#include "shell/frame/shell_state.h"
#include "shell/frame/toolbar_button.h"

namespace mvx {

namespace {

QString textOf(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// The toolbar's commands by button number.
constexpr std::array<int, 4> kToolbarCommands = {kCmdLineParameters, kCmdDialPhone,
                                                 kCmdActivateMenu, kCmdZoom};

void place(QWidget* w, const Box& b) {
    if (w) w->setGeometry(b.x, b.y, b.width, b.height);
}

} // namespace

// The frame's client area: what lies between the menu bar and the window's
// lower edge. Its size changes are the frame's layout.
class FrameWindow::ClientArea : public QWidget {
public:
    explicit ClientArea(FrameWindow* frame) : QWidget(frame), frame_(frame) {}

protected:
    void resizeEvent(QResizeEvent*) override { frame_->onSize(width(), height()); }

private:
    FrameWindow* frame_;
};

FrameWindow::FrameWindow(ShellState& state, FrameOptions options)
    : state_(state), options_(std::move(options)) {
    setObjectName(QStringLiteral("MORVALIX"));
    setWindowTitle(QStringLiteral("MORVALIX"));
    setWindowIcon(programIcon());
    client_ = new ClientArea(this);
    client_->setObjectName(QStringLiteral("frameClient"));
    setCentralWidget(client_);
    setFrameMenu(terminalMenu());
    installAccelerators();
}

FrameWindow::~FrameWindow() {
    // The owners go first, while the frame is whole, each taken out of the
    // table before it is destroyed: what one does as it goes (a document
    // made active as another closes tells the frame its page) finds no
    // owner and does nothing, where it would look into a table half gone.
    while (!owners_.empty()) {
        std::unique_ptr<CommandTarget> going = std::move(owners_.begin()->second);
        owners_.erase(owners_.begin());
    }
}

int32_t FrameWindow::measureDisplayResolution() const {
    if (options_.displayResolution > 0) return options_.displayResolution;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int depth = screen ? screen->depth() : 24;
    // Two to the power of the bits per pixel; deep displays are counted as
    // 24-bit ones so that the count stays within 32 bits.
    return depth >= 24 ? (int32_t{1} << 24) : (int32_t{1} << std::max(1, depth));
}

int FrameWindow::onCreate() {
    DISPLAYRESOLUTION = measureDisplayResolution();
    if (DISPLAYRESOLUTION <= 16) {
        messageBox(this, kStrSixteenColourDriver, QStringLiteral("WARNING"), kMbOk);
    }
    const int codec =
        options_.startCodec ? options_.startCodec() : fif::fifEngine().INITFIFDECOMPRESS();
    if (codec != 0) {
        messageBox(this, kStrCodecDidNotStart, QString(), kMbIconStop);
        return -1;
    }
    for (size_t i = 0; i < TOOLBARBITMAPS.size(); ++i) {
        TOOLBARBITMAPS[i] = loadPicture(kToolbarPictureNames[i]);
    }

    HWNDTOOLSTRIP = new QFrame(client_);
    HWNDTOOLSTRIP->setObjectName(QStringLiteral("id3"));
    HWNDTOOLSTRIP->setFrameStyle(QFrame::Panel | QFrame::Raised);
    HWNDTOOLSTRIP->setLineWidth(1);
    HWNDTOOLSTRIP->setGeometry(0, 0, client_->width(), kToolStripHeight);
    HWNDTOOLSTRIP->show();

    HWNDTOOLBAR = new QToolBar(HWNDTOOLSTRIP);
    HWNDTOOLBAR->setObjectName(QStringLiteral("toolbar"));
    HWNDTOOLBAR->setMovable(false);
    HWNDTOOLBAR->setFloatable(false);
    HWNDTOOLBAR->setContentsMargins(0, 0, 0, 0);
    HWNDTOOLBAR->layout()->setSpacing(1);
    HWNDTOOLBAR->layout()->setContentsMargins(2, 2, 2, 2);
    for (int n = 0; n < 4; ++n) {
        auto* b = new ToolbarButton(
            n,
            [this](ToolbarButton* button, int lowWord, int type) {
                onPictureRequest(button, lowWord, type);
            },
            HWNDTOOLBAR);
        connect(b, &QAbstractButton::clicked, this, [this, n] { onToolbarClick(n); });
        HWNDTOOLBAR->addWidget(b);
        buttons_[static_cast<size_t>(n)] = b;
        b->requestPictures();
    }
    HWNDTOOLBAR->adjustSize();

    // DATA_DIRECTORY the download directory and TEMP_DIR the program's
    // private directory: the unpacked menu files go there rather than to
    // the root.
    directories = MenuDirectories{};
    directories.DATA_DIRECTORY = state_.downloadDirectory;

    HWNDCLIENT = new QMdiArea(client_);
    HWNDCLIENT->setObjectName(QStringLiteral("id1"));
    HWNDCLIENT->setGeometry(0, kToolStripHeight, 0, 0);
    HWNDCLIENT->setBackground(QColor(128, 128, 128));
    HWNDCLIENT->show();
    HWNDTOOLBAR->show();

    if (options_.createTerminal) {
        HWNDCURRENTCHILD = options_.createTerminal(HWNDCLIENT);
        if (HWNDCURRENTCHILD) HWNDCURRENTCHILD->showMaximized();
    }
    onSize(client_->width(), client_->height());
    return 0;
}

void FrameWindow::createStatusLine() {
    HWNDSTATUSLINE = new QFrame(client_);
    HWNDSTATUSLINE->setObjectName(QStringLiteral("id1002"));
    HWNDSTATUSLINE->setFrameStyle(QFrame::Panel | QFrame::Raised);
    HWNDSTATUSLINE->setAutoFillBackground(true);

    HWNDSTATUSFIELD1 = new QLabel(QStringLiteral(" OFF LINE "), client_);
    HWNDSTATUSFIELD1->setObjectName(QStringLiteral("id1003"));

    HWNDSTATUSFIELD2 = new PercentMeter(client_);
    HWNDSTATUSFIELD2->setObjectName(QStringLiteral("id1004"));
    HWNDSTATUSFIELD2->setLookQuery([this](int position) { return onMeterColour(position); });

    HWNDSTATUSFIELD3 = new QLabel(client_);
    HWNDSTATUSFIELD3->setObjectName(QStringLiteral("id1005"));

    for (QLabel* field : {HWNDSTATUSFIELD1, HWNDSTATUSFIELD3}) {
        field->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        field->setIndent(4);
    }
    // The fields lie over the panel, not in it.
    for (QWidget* w : std::initializer_list<QWidget*>{HWNDSTATUSLINE, HWNDSTATUSFIELD1,
                                                      HWNDSTATUSFIELD2, HWNDSTATUSFIELD3}) {
        w->show();
    }
    onSize(client_->width(), client_->height());
}

void FrameWindow::onSize(int w, int h) {
    const FrameLayout l = computeFrameLayout(w, h);
    if (HWNDCLIENT) {
        place(HWNDCLIENT, l.mdiClient);
        place(HWNDTOOLSTRIP, l.toolStrip);
    }
    place(HWNDSTATUSLINE, l.statusPanel);
    place(HWNDSTATUSFIELD1, l.field1);
    place(HWNDSTATUSFIELD2, l.field2);
    place(HWNDSTATUSFIELD3, l.field3);
    // The fields lie over the panel.
    for (QWidget* f :
         std::initializer_list<QWidget*>{HWNDSTATUSFIELD1, HWNDSTATUSFIELD2, HWNDSTATUSFIELD3}) {
        if (f) f->raise();
    }
}

void FrameWindow::installCommandOwner(CommandOwner owner, std::unique_ptr<CommandTarget> target) {
    owners_[owner] = std::move(target);
}

CommandTarget* FrameWindow::commandOwner(CommandOwner owner) const {
    const auto it = owners_.find(owner);
    return it == owners_.end() ? nullptr : it->second.get();
}

qintptr FrameWindow::dispatchCommand(int command, const CommandArgs& args) {
    // While a command runs the main loop leaves the port alone: what the
    // command starts (a dialog, a transfer, the dialer) reads it itself.
    ++commandDepth_;
    const qintptr result = runCommand(command, args);
    if (--commandDepth_ == 0) emit commandsFinished();
    return result;
}

void FrameWindow::postCommand(int command, CommandArgs args) {
    QMetaObject::invokeMethod(
        this, [this, command, args = std::move(args)] { dispatchCommand(command, args); },
        Qt::QueuedConnection);
}

qintptr FrameWindow::runCommand(int command, const CommandArgs& args) {
    const CommandRoute route = routeOf(command);
    if (route.owner == CommandOwner::Frame) return frameCommand(command);
    if (route.owner == CommandOwner::ActiveChild) return toActiveChild(command, args);
    std::optional<LineClaim> line;
    if (route.usesLine) {
        line.emplace(state_);
        if (!*line) {
            // A transfer, a dial or a request holds the line: this command
            // arrived through the events the kit dispatches while it waits.
            QApplication::beep();
            return 0;
        }
    }
    CommandTarget* owner = commandOwner(route.owner);
    return owner ? owner->onCommand(command, args) : 0;
}

qintptr FrameWindow::frameCommand(int command) {
    switch (command) {
    case kCmdCascade: HWNDCLIENT->cascadeSubWindows(); return 0;
    case kCmdAbout: runAboutBox(this); return 0;
    case kCmdExit: return onExit();
    case kCmdTile: tileHorizontally(HWNDCLIENT); return 0;
    default: return 0; // Open is grayed: the default processing does nothing
    }
}

qintptr FrameWindow::toActiveChild(int command, const CommandArgs& args) {
    HWNDCURRENTCHILD = HWNDCLIENT ? HWNDCLIENT->activeSubWindow() : nullptr;
    if (HWNDCURRENTCHILD) {
        if (auto* child = dynamic_cast<CommandTarget*>(HWNDCURRENTCHILD->widget())) {
            child->onCommand(command, args);
        }
    }
    defaultCommand(command);
    return 0;
}

void FrameWindow::defaultCommand(int command) {
    // The window list: entry N activates the Nth MDI child.
    if (command >= kCmdWindowListFirst && HWNDCLIENT) {
        const QList<QMdiSubWindow*> children = HWNDCLIENT->subWindowList();
        const qsizetype n = command - kCmdWindowListFirst;
        if (n < children.size()) HWNDCLIENT->setActiveSubWindow(children[n]);
    }
}

int FrameWindow::onExit() {
    if (HANGUPFLAG) {
        messageBox(this, kStrCannotExitNow, QStringLiteral("Morvalix"), kMbIconExclamation);
        return 0;
    }
    if (state_.PORT && GETCD(state_.PORT.get()) > 0) {
        if (messageBox(this, kStrStillOnLine, QStringLiteral("Morvalix"), kMbYesNo) != kIdYes) {
            return 0;
        }
        state_.PORT->flushTxBuffer();
        state_.PORTPOLLING = 0;
    }
    close();
    return 0;
}

bool FrameWindow::onPictureRequest(ToolbarButton* button, int lowWord, int type) {
    const int number = (lowWord >> 8) & 0xFF;
    const int pictureState = lowWord & 0xFF;
    if ((type != 0 && type != 6) || number > 3 || pictureState > 1 || !button) return false;
    button->setPicture(pictureState,
                       TOOLBARBITMAPS[static_cast<size_t>(number * 2 + pictureState)]);
    return true;
}

int FrameWindow::onToolbarClick(int button) {
    // The toolbar has four buttons; Zoom reaches the active document as its
    // command, like the Image menu's.
    if (button >= 0 && button < 4) dispatchCommand(kToolbarCommands[static_cast<size_t>(button)]);
    // The strip and the toolbar are drawn afresh after the command.
    if (HWNDTOOLSTRIP) HWNDTOOLSTRIP->update();
    return 0;
}

MeterLook FrameWindow::onMeterColour(int position) {
    return freeMemoryMeterLook(position);
}

void FrameWindow::setFrameMenu(const MenuTable& menu) {
    menu_ = &menu;
    auto* bar = new QMenuBar(this);
    bar->setObjectName(textOf(menu.name));
    int index = 0;
    for (const MenuPopup& popup : menu.popups) {
        QMenu* m = bar->addMenu(textOf(popup.title));
        for (const MenuItem& item : popup.items) {
            QAction* a = m->addAction(textOf(item.text));
            a->setObjectName(QStringLiteral("cmd%1").arg(item.command));
            a->setData(item.command);
            a->setEnabled(!item.grayed);
            const int command = item.command;
            connect(a, &QAction::triggered, this, [this, command] { dispatchCommand(command); });
        }
        if (index++ == kWindowListPopup) {
            connect(m, &QMenu::aboutToShow, this, [this, m] { fillWindowList(m); });
        }
    }
    setMenuBar(bar); // the old bar is deleted
}

void FrameWindow::fillWindowList(QMenu* popup) {
    for (QAction* a : popup->actions()) {
        if (a->property("windowList").toBool()) {
            popup->removeAction(a);
            a->deleteLater();
        }
    }
    if (!HWNDCLIENT) return;
    const QList<QMdiSubWindow*> children = HWNDCLIENT->subWindowList();
    if (children.isEmpty()) return;
    QAction* separator = popup->addSeparator();
    separator->setProperty("windowList", true);
    for (qsizetype i = 0; i < children.size(); ++i) {
        QAction* a =
            popup->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(children[i]->windowTitle()));
        a->setProperty("windowList", true);
        a->setCheckable(true);
        a->setChecked(children[i] == HWNDCLIENT->activeSubWindow());
        const int command = kCmdWindowListFirst + static_cast<int>(i);
        a->setObjectName(QStringLiteral("cmd%1").arg(command));
        connect(a, &QAction::triggered, this, [this, command] { dispatchCommand(command); });
    }
}

void FrameWindow::installAccelerators() {
    for (const Accelerator& acc : mainAccelerators()) {
        auto* s = new QShortcut(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_A + (acc.key - 'a'))), this);
        s->setObjectName(QStringLiteral("accel%1").arg(QChar::fromLatin1(acc.key)));
        s->setContext(Qt::WindowShortcut);
        const int command = acc.command;
        connect(s, &QShortcut::activated, this, [this, command] { dispatchCommand(command); });
    }
}

void FrameWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) onDestroy();
}

void FrameWindow::onDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    fif::fifEngine().CLOSEFIFDECOMPRESS();
    if (options_.freeDataList) options_.freeDataList();
    if (options_.restoreColorMap) options_.restoreColorMap();
    for (QPixmap& p : TOOLBARBITMAPS) p = QPixmap();
    if (options_.deleteFiles) options_.deleteFiles();
    emit quitRequested(0);
}

} // namespace mvx
