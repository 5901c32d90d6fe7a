/*
 * Switches the program between its terminal and a set of cascading list windows, and turns a
 * chosen list entry into an open image document. Commands arrive through onCommand; the list
 * windows call back for lists they need, and both paths first look in the download directory and
 * go to the request object only for what is not there. Success of a request is read from
 * state_.FILERECEIVED, which is cleared before each one. The request object in turn reports
 * through the RequestHost overrides: cursor, meter, status text and error boxes. Leaving for the
 * terminal frees the data list, deletes the downloaded files and destroys the windows, so the next
 * activation starts from the beginning.
 */
#include "remote/window/remote_menu.h"

#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <unistd.h>

#include <optional>

#include "comm/files/file_match.h"
#include "comm/files/safe_name.h"
#include "comm/kit/timed.h"
#include "document/window/document.h"
#include "document/window/documents.h"
#include "document/window/wait_cursor.h"
#include "resources/menus.h"
#include "shell/core/delete_files.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/mdi_children.h"
#include "shell/frame/message_box.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"

namespace mvx {

namespace {

// The meter message 4040 / 4042 and the repaint the request asks for, on
// the status line's meter control.
class MeterAdapter final : public RequestMeter {
public:
    // Holds a reference to the menu's QPointer, not to a meter. One adapter therefore serves each
    // meter made later, and its calls do nothing while there is none or after Qt has deleted the
    // meter along with its status field.
    explicit MeterAdapter(QPointer<PercentMeter>& meter) : meter_(meter) {}
    void setRange(int fullScale) override {
        if (meter_) meter_->setRange(fullScale);
    }
    void setPosition(int position) override {
        if (meter_) meter_->setPosition(position);
    }
    // Painted at once: a menu-file request services no events.
    void update() override {
        if (meter_) meter_->repaint();
    }

private:
    QPointer<PercentMeter>& meter_;
};

// The view need not end in a zero byte, so the length is passed along.
QString latin1(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

// The request meter in status field 3 for as long as it lives.
class RemoteMenu::MeterShown {
public:
    // Makes a meter only when the status field exists and no meter is up. made_ records which
    // scope created it, so an inner scope leaves the outer one's meter alone when it ends.
    explicit MeterShown(RemoteMenu& menu) : menu_(menu) {
        QLabel* field = menu.frame_.HWNDSTATUSFIELD3;
        if (!field || menu.meter_) return;
        auto* meter = new PercentMeter(field);
        meter->setObjectName(QStringLiteral("id1005"));
        meter->setGeometry(field->contentsRect());
        meter->show();
        // Painted now, since the request that follows may run without servicing events.
        meter->repaint();
        menu.meter_ = meter;
        made_ = true;
    }
    ~MeterShown() {
        // The meter is a child of the status field and may already have gone with it; the QPointer
        // is null then and nothing is deleted twice.
        if (made_ && menu_.meter_) delete menu_.meter_.data();
    }
    MeterShown(const MeterShown&) = delete;
    MeterShown& operator=(const MeterShown&) = delete;

private:
    RemoteMenu& menu_;
    bool made_ = false;
};

// The documents' owner must already be registered with the frame here: the hook that hides the
// list windows is installed only if documents() finds it now, and is not tried again later.
RemoteMenu::RemoteMenu(FrameWindow& frame, ShellState& state, TerminalWindow* terminal,
                       DATALIST& list)
    : frame_(frame), state_(state), terminal_(terminal), list_(list), files_(frame.directories),
      requests_(*this, state.FILERECEIVED, frame.directories.DATA_DIRECTORY) {
    meterAdapter_ = std::make_unique<MeterAdapter>(meter_);
    // The frame destroys its command owners in no fixed order: the hook
    // does nothing once this menu is gone.
    if (Documents* d = documents()) {
        d->hideListWindows = [this, alive = std::weak_ptr<const bool>(alive_)] {
            if (!alive.expired()) hideListWindows();
        };
    }
}

RemoteMenu::~RemoteMenu() {
    // Expired first, so that the hook already does nothing if destroying the windows below sets it
    // off. list_ is only a reference: its contents are freed, the object itself stays with its
    // owner.
    alive_.reset();
    destroyListWindows();
    FREEDATALIST(list_);
}

qintptr RemoteMenu::onCommand(int command, const CommandArgs& args) {
    switch (command) {
    case kCmdActivateMenu: activateMenu(); return 0;
    case kCmdTerminalMode: terminalMode(); return 0;
    case kCmdFetchMenuItem: return fetchMenuItem(args.index, args.text);
    default: return 0;
    }
}

Documents* RemoteMenu::documents() const {
    return dynamic_cast<Documents*>(frame_.commandOwner(CommandOwner::Documents));
}

QMdiSubWindow* RemoteMenu::terminalChild() const {
    return terminal_ ? qobject_cast<QMdiSubWindow*>(terminal_->parentWidget()) : nullptr;
}

PORT* RemoteMenu::port() const {
    return state_.PORT.get();
}

// Focus is looked up before hide(), because hiding moves it and the answer would be lost. Only a
// window that held the focus, itself or through a child, passes it on: to its owner if that is a
// visible list window, otherwise to the frame.
void RemoteMenu::hideListWindow(ListBoxWindow* w) {
    if (!w || !w->isVisible()) return;
    const QWidget* focus = QApplication::focusWidget();
    const bool hadFocus = focus && (focus == w || w->isAncestorOf(focus));
    // A counter, so that nested calls keep focusMovingByItself() true until the outermost one has
    // finished. It covers both the hide and the explicit focus change after it.
    ++quietFocus_;
    w->hide();
    // The focus goes back to the window one level up, as to an owner.
    if (hadFocus) {
        if (auto* up = qobject_cast<ListBoxWindow*>(w->owner()); up && up->isVisible())
            up->onSetFocus();
        else
            frame_.setFocus();
    }
    --quietFocus_;
}

void RemoteMenu::hideListWindows() {
    // Deepest level first. With the focus in the file window and all three visible, it steps to
    // the directory window, then to the area window, and ends on the frame.
    for (ListBoxWindow* w : {HWNDFILE.data(), HWNDDIRECTORY.data(), HWNDAREA.data()})
        hideListWindow(w);
}

void RemoteMenu::destroyListWindows() {
    // Deepest level first, so that no window outlives the one its owner pointer refers to.
    for (QPointer<ListBoxWindow>* w : {&HWNDFILE, &HWNDDIRECTORY, &HWNDAREA}) {
        delete w->data();
        *w = nullptr;
    }
}

// --- Activate Menu ---------------------------------------------------------------

void RemoteMenu::activateMenu() {
    if (!port() || GETCD(port()) == 0) {
        messageBox(&frame_, kStrNoCarrier, QString(), kMbIconStop);
        return;
    }
    if (QMdiSubWindow* t = terminalChild(); t && t->isVisible()) {
        t->showMinimized();
        t->hide();
    }
    if (HWNDAREA) {
        if (HWNDAREA->isVisible()) return;
        // Back to the menu after viewing items: the deepest level that
        // exists ends with the focus.
        for (ListBoxWindow* w : {HWNDAREA.data(), HWNDDIRECTORY.data(), HWNDFILE.data()}) {
            if (!w) continue;
            w->show();
            w->raise();
            w->onSetFocus();
        }
        return;
    }
    HWNDAREA = HWNDDIRECTORY = HWNDFILE = nullptr;
    state_.MENUREQUESTINPROGRESS = 0;
    // The client area's corner is taken in screen coordinates and mapped back into the new
    // window's parent below, because the two widgets need not share an origin.
    const QPoint corner = frame_.HWNDCLIENT ? frame_.HWNDCLIENT->mapToGlobal(QPoint(0, 0))
                                            : frame_.mapToGlobal(QPoint(0, 0));
    frame_.directories.DATA_DIRECTORY = state_.downloadDirectory;
    if (!findOwnFile(frame_.directories.DATA_DIRECTORY, kConfigFileName)) {
        messageBox(&frame_, QStringLiteral("Menu not currently available"), QString(), kMbIconStop);
        return;
    }
    frame_.setFrameMenu(imagesMenu());
    ListBoxWindow* area = createListWindow(ListKind::Area, nullptr);
    HWNDAREA = area;
    area->move(area->parentWidget()->mapFromGlobal(corner));
    area->show();
    area->raise();
    area->onSetFocus();
}

ListBoxWindow* RemoteMenu::createListWindow(ListKind kind, QWidget* owner) {
    // Laid over the frame's client area, above the MDI client.
    auto* w = new ListBoxWindow(*this, kind, owner ? owner : &frame_, frame_.centralWidget());
    // The window is filled while still hidden. The caller stores, places and shows it afterwards,
    // so for the area window HWNDAREA is still null during this call.
    w->onInitDialog();
    return w;
}

std::shared_ptr<const ListLook> RemoteMenu::listLook() {
    // Only a weak reference is kept here. The windows hold the shared one, so the brushes and
    // pixmaps go with the last window and are built again on the next call.
    std::shared_ptr<const ListLook> look = look_.lock();
    if (!look) {
        look = std::make_shared<const ListLook>();
        look_ = look;
    }
    return look;
}

// --- Terminal Mode ------------------------------------------------------------------

void RemoteMenu::terminalMode() {
    QMdiSubWindow* t = terminalChild();
    if (t && t->isVisible()) return;
    if (t) {
        setChildStyle(t, kTerminalChildStyle);
        if (!t->isMaximized()) t->showMaximized();
    }
    if (!port() || GETCD(port()) <= 0) {
        messageBox(&frame_, kStrNoLongerOnLine, QString(), kMbIconStop);
        return;
    }
    // The loaded records, the files they came from and the windows showing them go together. With
    // HWNDAREA null, the next activateMenu takes the path that builds the area window anew.
    FREEDATALIST(list_);
    DELETEFILES(state_.downloadDirectory);
    destroyListWindows();
    frame_.setFrameMenu(terminalMenu());
    // The leave line: the carriage return alone, not waited for.
    port()->writeChar('\r');
    if (t) t->showMaximized();
    if (terminal_) {
        terminal_->model().INITIALIZEVARIABLES();
        terminal_->model().CLEARSCREEN();
        terminal_->show();
        terminal_->setFocus();
    }
}

// --- requests --------------------------------------------------------------------------

bool RemoteMenu::fetchList(const std::string& name, QWidget* owner) {
    // Returns true at once for a list already present, without claiming the line. Otherwise the
    // claim lasts until the function returns, the failure message included; if the line is taken,
    // the user hears a beep and nothing is sent.
    MenuDirectories& dirs = frame_.directories;
    dirs.DATA_DIRECTORY = state_.downloadDirectory;
    requests_.directory = dirs.DATA_DIRECTORY;
    if (findOwnFile(dirs.DATA_DIRECTORY, name)) return true;
    // A list window's request works the line outside any frame command.
    LineClaim line(state_);
    if (!line) {
        QApplication::beep();
        return false;
    }
    state_.MENUREQUESTINPROGRESS = 1;
    state_.FILERECEIVED = 0;
    {
        // A long list shows its progress like an item.
        const MeterShown shown(*this);
        requests_.SENDREQUESTDATA(port(), name.c_str());
    }
    state_.MENUREQUESTINPROGRESS = 0;
    if (state_.FILERECEIVED) return true;
    messageBox(owner, kStrMenuItemRequestFailed, QString(), kMbIconExclamation);
    // What arrived in part must go: the check at the top would otherwise accept it as a complete
    // list next time.
    removeRequestedFile(dirs.DATA_DIRECTORY, name);
    return false;
}

void RemoteMenu::reportNoCarrier() {
    messageBox(&frame_, kStrNoLongerOnLine, QString(), kMbIconStop);
}

void RemoteMenu::reportNotResponding() {
    messageBox(nullptr, kStrRemoteNotResponding, QString(), kMbIconExclamation);
}

void RemoteMenu::setBusy(bool busy) {
    if (busy) {
        // Qt stacks override cursors, so busy_ counts the pushes made here. After two calls with
        // true, two with false restore both, and a third does nothing instead of popping a cursor
        // set elsewhere.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++busy_;
    } else if (busy_ > 0) {
        QApplication::restoreOverrideCursor();
        --busy_;
    }
}

void RemoteMenu::showStatusLine(std::string_view line) {
    if (!terminal_) return;
    // The bytes go into the terminal's model first; the window is told afterwards.
    terminal_->model().PUTANSI(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    terminal_->bytesReceived();
}

RequestMeter* RemoteMenu::meter() {
    // Null unless a MeterShown is alive and made its control, so a request outside such a scope
    // runs without a meter.
    return meter_ ? meterAdapter_.get() : nullptr;
}

// --- WM_FETCHMENUITEM ---------------------------------------------------------------

qintptr RemoteMenu::fetchMenuItem(int index, const QString& title) {
    MenuDirectories& dirs = frame_.directories;
    dirs.DATA_DIRECTORY = state_.downloadDirectory;
    requests_.directory = dirs.DATA_DIRECTORY;
    if (index < 0 || index >= list_.FILECOUNT || !list_.FILES[static_cast<std::size_t>(index)])
        return -1;
    list_.FILESEL = index;
    const FILE_ENTRY& item = *list_.FILES[static_cast<std::size_t>(index)];
    const std::string base(item.baseName());
    // The name comes from the line: it is asked for and opened only as the
    // plain file name it already is.
    if (const auto safe = safeFileName(base); !safe || *safe != base) {
        messageBox(&frame_,
                   QStringLiteral("The menu item names a file that cannot be used: %1")
                       .arg(latin1(printableName(base))),
                   QString(), kMbIconExclamation);
        return -1;
    }
    // A base name of CAT01 gives CAT01.fif and CAT01.txt.
    const std::string image = base + ".fif";
    const std::string text = base + ".txt";
    if (!findOwnFile(dirs.DATA_DIRECTORY, image)) {
        // The image: the meter moves and windows repaint meanwhile.
        state_.MENUREQUESTINPROGRESS = 1;
        state_.FILEDOWNLOADINPROGRESS = 1;
        {
            // Events are serviced during this request, so the frame is disabled to keep the user
            // from starting anything else in it. The scope ends before the result is tested, which
            // takes the meter down before any message box appears.
            const MeterShown shown(*this);
            state_.FILERECEIVED = 0;
            frame_.setEnabled(false);
            requests_.SENDREQUESTDATA(port(), image.c_str());
            frame_.setEnabled(true);
            state_.FILEDOWNLOADINPROGRESS = 0;
            state_.MENUREQUESTINPROGRESS = 0;
        }
        if (!state_.FILERECEIVED) {
            messageBox(&frame_, kStrMenuItemRequestFailed, QString(), kMbIconExclamation);
            removeRequestedFile(dirs.DATA_DIRECTORY, image);
            return -1;
        }
        // The text, without meter or events.
        state_.FILERECEIVED = 0;
        frame_.setEnabled(false);
        requests_.SENDREQUESTDATA(port(), text.c_str());
        frame_.setEnabled(true);
        if (!state_.FILERECEIVED) {
            messageBox(&frame_, kStrMenuItemRequestFailed, QString(), kMbIconExclamation);
            return -1;
        }
    }
    return openItem(base, title);
}

qintptr RemoteMenu::openItem(const std::string& base, const QString& title) {
    Documents* docs = documents();
    if (!docs) return -1;
    const std::string& dir = frame_.directories.DATA_DIRECTORY;
    // Both files as this program received them, in any letter case, as the
    // service or an earlier download spelled them (never a file of the
    // user's of the same name).
    auto pathOf = [&](const std::string& name) {
        const auto found = findOwnFilePath(dir, name);
        return found ? QString::fromStdString(*found) : QString();
    };
    // Image Only leaves the path empty, as does a text file that is not found. Only the image is
    // required: a negative text descriptor is passed on to the document.
    const QString textPath = IMAGEONLY ? QString() : pathOf(base + ".txt");
    const QString imagePath = pathOf(base + ".fif");
    std::optional<WaitCursor> wait(std::in_place);
    const int textFd = Documents::openForReading(textPath);
    const int imageFd = Documents::openForReading(imagePath);
    if (imageFd < 0) {
        // No document has the descriptors yet, so the text file is closed here. The wait cursor is
        // dropped before the error is shown.
        if (textFd >= 0) ::close(textFd);
        wait.reset();
        docs->cannotOpenImage();
        return -1;
    }
    // One image window at a time on a display of 16 colours or fewer; the
    // terminal is never closed by this rule.
    QMdiSubWindow* current = frame_.HWNDCURRENTCHILD;
    // At 16 colours the current image window is closed before the new document is built; at 256 it
    // stays. The window must still be in the MDI area's list to be removed, and the frame's
    // pointer is cleared after the delete so that it does not dangle.
    if (frame_.DISPLAYRESOLUTION <= 16 && current && current != terminalChild() &&
        frame_.HWNDCLIENT && frame_.HWNDCLIENT->subWindowList().contains(current)) {
        frame_.HWNDCLIENT->removeSubWindow(current);
        delete current;
        frame_.HWNDCURRENTCHILD = nullptr;
    }
    auto document = std::make_unique<DOCUMENT>(textFd, imageFd, imagePath, *docs);
    // Measured before the document is moved into openWindow, after which this pointer is empty.
    const QSize size = docs->windowSizeFor(*document);
    frame_.HWNDCURRENTCHILD = docs->openWindow(std::move(document), title, size, FULLSCREEN != 0);
    return 0;
}

} // namespace mvx
