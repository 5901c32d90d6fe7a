#include "shell/app/visit_walk.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdio>

#include "comm/kit/timed.h"
#include "comm/window/dial_dialog.h"
#include "comm/window/phone_dialog.h"
#include "document/document_model.h"
#include "document/window/document.h"
#include "document/window/document_window.h"
#include "document/window/documents.h"
#include "remote/window/remote_menu.h"
#include "shell/app/shell.h"
#include "shell/frame/shell_state.h"
#include "shell/frame/toolbar_button.h"
#include "terminal/window/terminal_window.h"
#include "transfer/core/transfer_progress.h"
#include "transfer/window/transfer_commands.h"
#include "transfer/window/transfer_dialog.h"

namespace mvx {

namespace {

constexpr const char* kStepNames[kWalkSteps] = {
    "started",       "directory",  "dialing",     "connected", "welcome",   "main-menu",
    "download",      "areas",      "directories", "pictures",  "documents", "zoomed",
    "terminal-mode", "logged-off", "hung-up",     "exited"};

bool visible(const QWidget* w) {
    return w && w->isVisible();
}

} // namespace

std::string walkStepName(WalkStep step) {
    const int i = static_cast<int>(step);
    return (i < 9 ? "0" : "") + std::to_string(i + 1) + "-" + kStepNames[i];
}

VisitWalk::VisitWalk(Shell& shell, ShellState& state, WalkPlan plan, QObject* parent)
    : QObject(parent), shell_(shell), state_(state), plan_(std::move(plan)) {
    poll_.setInterval(plan_.pollMs);
    connect(&poll_, &QTimer::timeout, this, &VisitWalk::poll);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("waited %1 ms for it: %2").arg(plan_.stepTimeoutMs).arg(waitingFor_));
    });
}

VisitWalk::~VisitWalk() {
    // The kit's waits come back to the shell's own idle function.
    if (!done_)
        SETPORTIDLEFUNCTIONPTR([s = &state_](PORT* p) { return MY_PORT_IDLE_FUNCTION(*s, p); });
}

void VisitWalk::start() {
    step_ = plan_.entry.isEmpty() ? WalkStep::Welcome : WalkStep::Started;
    // The frame's end comes with the last step's action; the event loop
    // may end with it, so it is seen here and not by the timer.
    if (FrameWindow* f = frame()) {
        connect(f, &FrameWindow::quitRequested, this, [this] {
            if (done_ || step_ != WalkStep::Exited) return;
            emit reached(WalkStep::Exited);
            finish();
        });
        // What a command leaves on the terminal (the dial's CONNECT) shows
        // until the main loop takes the bytes waiting behind it, which it
        // does once the command has returned: the walk looks first.
        connect(f, &FrameWindow::commandsFinished, this, &VisitWalk::poll);
    }
    // A transfer's dialog is up only while the transfer runs, which over a
    // fast line is shorter than a timer's turn: the walk also looks at every
    // wait of the kit (where the shell's idle function lets the windows
    // work), and at the dialog's closing.
    if (TransferCommands* t = shell_.transfers()) {
        connect(t, &TransferCommands::transferShown, this, [this](TransferDialog* d) {
            transfer_ = d;
            d->installEventFilter(this);
        });
    }
    SETPORTIDLEFUNCTIONPTR([this](PORT* p) {
        // The windows' work may end the walk and destroy it (and this
        // function with it): only what outlives that is used after it.
        const QPointer<VisitWalk> self(this);
        const int r = MY_PORT_IDLE_FUNCTION(state_, p);
        if (self && !self->done_ && self->step_ == WalkStep::Download) self->poll();
        return r;
    });
    deadline_.start(plan_.stepTimeoutMs);
    poll_.start();
}

FrameWindow* VisitWalk::frame() const {
    return shell_.frame();
}

RemoteMenu* VisitWalk::remoteMenu() const {
    FrameWindow* f = frame();
    return f ? dynamic_cast<RemoteMenu*>(f->commandOwner(CommandOwner::RemoteMenu)) : nullptr;
}

QList<DocumentWindow*> VisitWalk::documents() const {
    Documents* d = shell_.documents();
    return d ? d->windows() : QList<DocumentWindow*>{};
}

QString VisitWalk::terminalText() const {
    TerminalWindow* t = shell_.terminal();
    if (!t) return {};
    const ScreenModel& m = t->model();
    QString out;
    for (int row = 0; row < ScreenModel::SCREENHEIGHT; ++row) {
        QByteArray line(
            reinterpret_cast<const char*>(&m.TEXTBUFFER[row * ScreenModel::SCREENWIDTH]),
            ScreenModel::SCREENWIDTH);
        while (!line.isEmpty() && (line.back() == ' ' || line.back() == '\0')) line.chop(1);
        out += QString::fromLatin1(line) + QLatin1Char('\n');
    }
    return out;
}

QWidget* VisitWalk::modalDialog() {
    return QApplication::activeModalWidget();
}

bool VisitWalk::screenShows(const QString& text) const {
    return terminalText().contains(text);
}

template <typename F> void VisitWalk::later(F f) {
    acting_ = true;
    QTimer::singleShot(0, this, [this, f] {
        acting_ = false;
        f();
    });
}

void VisitWalk::activate(QWidget* w) {
    // A click or a key goes to a window the window manager has made active;
    // a virtual display without one leaves the frame inactive once a dialog
    // has closed, which the walk makes good for it.
    QWidget* top = w->window();
    if (top->isActiveWindow()) return;
    top->activateWindow();
    (void)QTest::qWaitForWindowActive(top, 1000);
}

void VisitWalk::click(QWidget* w, QPoint at) {
    if (!w) return;
    activate(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
}

void VisitWalk::pressKey(int key, Qt::KeyboardModifiers modifiers) {
    QWidget* target = modalDialog();
    if (!target) target = frame();
    activate(target);
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == target)
        target = focus;
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
}

void VisitWalk::typeText(const QString& text) {
    // Typed on the terminal, which has the focus while it shows (a virtual
    // display may have given no window the focus at all).
    QWidget* target = shell_.terminal();
    if (!target) return;
    activate(target);
    for (QChar c : text) {
        if (c == QLatin1Char('\r'))
            QTest::keyClick(target, Qt::Key_Return);
        else
            QTest::keyClicks(target, QString(c));
    }
}

void VisitWalk::clickRow(QListWidget* list, int row) {
    list->scrollToItem(list->item(row));
    click(list->viewport(), list->visualItemRect(list->item(row)).center());
}

void VisitWalk::doubleClickRow(QListWidget* list, int row) {
    list->scrollToItem(list->item(row));
    const QPoint at = list->visualItemRect(list->item(row)).center();
    // The first click of the two: the test library's double click is the
    // second press alone, and a list takes it for a double click only on
    // the row the first one pressed.
    click(list->viewport(), at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

bool VisitWalk::ready(WalkStep step) {
    FrameWindow* f = frame();
    RemoteMenu* menu = remoteMenu();
    TerminalWindow* terminal = shell_.terminal();
    // Nothing is ready while a command or an exchange on the line runs.
    const bool idle = f && f->commandDepth() == 0 && !state_.lineInUse;
    switch (step) {
    case WalkStep::Started:
        waitingFor_ = QStringLiteral("the modem's OK on the terminal");
        return idle && visible(terminal) && screenShows(QStringLiteral("OK"));
    case WalkStep::Directory: {
        waitingFor_ =
            QStringLiteral("the dialing directory with the entry \"%1\"").arg(plan_.entry);
        auto* d = qobject_cast<PhoneDialog*>(modalDialog());
        if (!visible(d)) return false;
        const QList<QListWidgetItem*> found =
            d->list()->findItems(plan_.entry, Qt::MatchStartsWith);
        if (found.isEmpty()) return false;
        if (d->list()->currentItem() != found.front() || d->numberField()->text().isEmpty()) {
            clickRow(d->list(), d->list()->row(found.front()));
            return false;
        }
        return true;
    }
    case WalkStep::Dialing: {
        waitingFor_ = QStringLiteral("the Dial dialog counting");
        auto* d = qobject_cast<DialDialog*>(modalDialog());
        return visible(d) && !d->field(kDialFieldTimeLeft)->text().isEmpty();
    }
    case WalkStep::Connected:
        waitingFor_ = QStringLiteral("CONNECT and ON LINE");
        return idle && !modalDialog() && screenShows(QStringLiteral("CONNECT")) &&
               f->HWNDSTATUSFIELD3 && f->HWNDSTATUSFIELD3->text() == QLatin1String("ON LINE");
    case WalkStep::Welcome:
        waitingFor_ = QStringLiteral("the service's name prompt");
        return idle && screenShows(QStringLiteral("Name:"));
    case WalkStep::MainMenu:
        waitingFor_ = QStringLiteral("the service's text menu");
        return idle && screenShows(QStringLiteral("Your choice:"));
    case WalkStep::Download: {
        waitingFor_ = QStringLiteral("the progress dialog of the menu file");
        // Seen once the whole file is in, before the dialog has gone.
        auto* d = qobject_cast<TransferDialog*>(transfer_.data());
        if (!d || !state_.FILEDOWNLOADINPROGRESS) return false;
        const QString done = d->fieldText(kIdTransferBytesDone);
        return !d->fieldText(kIdTransferFileName).isEmpty() && !done.isEmpty() &&
               done == d->fieldText(kIdTransferLength);
    }
    case WalkStep::Areas:
        waitingFor_ = QStringLiteral("the remote menu's area list");
        return idle && !modalDialog() && menu && visible(menu->HWNDAREA) &&
               menu->HWNDAREA->list()->count() > plan_.area;
    case WalkStep::Directories:
        waitingFor_ = QStringLiteral("the directory list of area %1").arg(plan_.area);
        return idle && menu && visible(menu->HWNDDIRECTORY) &&
               menu->HWNDDIRECTORY->list()->count() > plan_.directory;
    case WalkStep::Pictures: {
        waitingFor_ = QStringLiteral("the picture list of directory %1").arg(plan_.directory);
        if (!idle || !menu || !visible(menu->HWNDFILE)) return false;
        QListWidget* l = menu->HWNDFILE->list();
        const int last = *std::max_element(plan_.pictures.begin(), plan_.pictures.end());
        if (l->count() <= last) return false;
        // The planned rows marked, and only they: a click toggles a row.
        for (int row = 0; row < l->count(); ++row) {
            const bool wanted = std::find(plan_.pictures.begin(), plan_.pictures.end(), row) !=
                                plan_.pictures.end();
            if (l->item(row)->isSelected() != wanted) {
                clickRow(l, row);
                return false;
            }
        }
        return true;
    }
    case WalkStep::Documents: {
        waitingFor_ = QStringLiteral("%1 documents open").arg(plan_.pictures.size());
        const QList<DocumentWindow*> docs = documents();
        if (!idle || f->HWNDCLIENT == nullptr || !f->isEnabled()) return false;
        if (docs.size() != documentsBefore_ + static_cast<int>(plan_.pictures.size())) return false;
        return std::all_of(docs.begin(), docs.end(), [](DocumentWindow* w) { return visible(w); });
    }
    case WalkStep::Zoomed: {
        waitingFor_ = QStringLiteral("the zoomed document decoded at its window's size");
        const QList<DocumentWindow*> docs = documents();
        const int i = documentsBefore_ + plan_.zoom;
        if (!idle || i >= docs.size()) return false;
        const DOCUMENT& d = docs[i]->document();
        if (!d.zoomed() || d.decodingInBackground()) return false;
        const doc::Size fitted =
            doc::fitImage(d.originalWidth(), d.originalHeight(), d.CLIENTWIDTH, d.CLIENTHEIGHT);
        return d.shownImage().image.size() == QSize(fitted.width, fitted.height);
    }
    case WalkStep::TerminalMode:
        waitingFor_ = QStringLiteral("the terminal with the service's text menu");
        return idle && visible(terminal) && menu && !menu->HWNDAREA &&
               screenShows(QStringLiteral("Your choice:"));
    case WalkStep::LoggedOff:
        waitingFor_ = QStringLiteral("the service's goodbye and the call's end");
        if (!idle || !screenShows(QStringLiteral("Goodbye."))) return false;
        return plan_.entry.isEmpty() ? state_.PORT && state_.PORT->carrier() <= 0
                                     : screenShows(QStringLiteral("NO CARRIER"));
    case WalkStep::HungUp:
        waitingFor_ = QStringLiteral("the hang-up's end and OFF LINE");
        return idle && f->HANGUPFLAG == 0 && f->HWNDSTATUSFIELD1 &&
               f->HWNDSTATUSFIELD1->text() == QLatin1String("OFF LINE");
    case WalkStep::Exited:
        waitingFor_ = QStringLiteral("the frame's end");
        return false; // seen through quitRequested
    }
    return false;
}

void VisitWalk::act(WalkStep step) {
    switch (step) {
    case WalkStep::Started: later([this] { pressKey(Qt::Key_D, Qt::AltModifier); }); break;
    case WalkStep::Directory:
        later([this] {
            if (auto* d = qobject_cast<PhoneDialog*>(modalDialog()))
                QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("id1")),
                                  Qt::LeftButton);
        });
        break;
    case WalkStep::Dialing:
    case WalkStep::Connected:
    case WalkStep::Download:
    case WalkStep::Exited: break;
    case WalkStep::Welcome: later([this] { typeText(plan_.user + QLatin1Char('\r')); }); break;
    case WalkStep::MainMenu: later([this] { typeText(QStringLiteral("g")); }); break;
    case WalkStep::Areas:
        later([this] { doubleClickRow(remoteMenu()->HWNDAREA->list(), plan_.area); });
        break;
    case WalkStep::Directories:
        later([this] { doubleClickRow(remoteMenu()->HWNDDIRECTORY->list(), plan_.directory); });
        break;
    case WalkStep::Pictures:
        documentsBefore_ = static_cast<int>(documents().size());
        later([this] {
            QTest::mouseClick(
                remoteMenu()->HWNDFILE->findChild<QPushButton*>(QStringLiteral("id1")),
                Qt::LeftButton);
        });
        break;
    case WalkStep::Documents:
        later([this] {
            // A click on its title bar makes the document the active one; the
            // toolbar's Zoom then zooms it.
            DocumentWindow* w = documents().value(documentsBefore_ + plan_.zoom);
            QMdiSubWindow* sub = w ? w->subWindow() : nullptr;
            if (!sub) return;
            click(sub, QPoint(sub->width() / 2, 6));
            if (ToolbarButton* zoom = frame()->toolbarButtons()[3])
                click(zoom, zoom->rect().center());
        });
        break;
    case WalkStep::Zoomed: later([this] { pressKey(Qt::Key_T, Qt::AltModifier); }); break;
    case WalkStep::TerminalMode: later([this] { typeText(QStringLiteral("q")); }); break;
    case WalkStep::LoggedOff: later([this] { pressKey(Qt::Key_H, Qt::AltModifier); }); break;
    case WalkStep::HungUp: later([this] { pressKey(Qt::Key_X, Qt::AltModifier); }); break;
    }
}

bool VisitWalk::eventFilter(QObject* watched, QEvent* event) {
    if (watched == transfer_ && event->type() == QEvent::Hide && step_ == WalkStep::Download)
        poll();
    return QObject::eventFilter(watched, event);
}

void VisitWalk::poll() {
    if (done_ || acting_) return;
    const WalkStep step = step_;
    if (!ready(step)) return;
    emit reached(step);
    if (done_) return; // an observer stopped the walk
    act(step);
    if (step == plan_.last) {
        // The last action still runs from its timer; the walk ends after it.
        QTimer::singleShot(0, this, [this] { finish(); });
        poll_.stop();
        deadline_.stop();
        return;
    }
    step_ = static_cast<WalkStep>(static_cast<int>(step) + 1);
    // A walk on a line without a call has no hang-up of its own to wait
    // for beyond the line's end; the steps of the call are all there is.
    deadline_.start(plan_.stepTimeoutMs);
}

void VisitWalk::fail(const QString& why) {
    if (done_) return;
    failure_ = QStringLiteral("%1: %2").arg(QString::fromStdString(walkStepName(step_)), why);
    finish();
}

void VisitWalk::finish() {
    if (done_) return;
    done_ = true;
    poll_.stop();
    deadline_.stop();
    SETPORTIDLEFUNCTIONPTR([s = &state_](PORT* p) { return MY_PORT_IDLE_FUNCTION(*s, p); });
    emit finished();
}

} // namespace mvx
