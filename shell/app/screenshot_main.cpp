// morvalix-screenshot: starts the program as morvalix does, types a line on
// the terminal, waits for the answers to show and saves a picture of the
// frame window. Used to make the project's screenshot under a virtual X
// display.
//
//   morvalix-screenshot OUT.png [TEXT-TO-TYPE] [WAIT-MS] [WIDTHxHEIGHT]
//
// TEXT "@walk:DIR[:ENTRY]" makes the whole visit of the README as a user
// makes it (shell/app/visit_walk.h), calling the dialing directory's entry
// ENTRY ("Demo service" unless given), and saves the frame with the dialogs
// it shows at each step as DIR/NN-STEP.png; it fails, naming the step, when
// the program does not show what a step waits for.
//
// TEXT "@document:IMAGE.fif[:TEXT.txt]" opens the image with its text as a
// chosen remote-menu item is opened (the terminal hidden, the Image menu
// up), titled by the image's name; "@zoom:..." zooms it as well.
//
// TEXT "@download:FILE[:BYTES-PER-SECOND]" puts the terminal on a line whose
// far end sends FILE by ZMODEM at that pace (2000 when not given), as a BBS
// would: the automatic download's progress dialog is saved after WAIT-MS as
// OUT (over the frame) and OUT-dialog.png (alone), and the download goes on
// to its end in the current directory, which needs a morvalix.ports whose
// COM2 opens (COM2=modem will do: the line is replaced).

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "comm/kit/port.h"
#include "comm/kit/port_open.h"
#include "comm/xfer/transfers.h"
#include "document/window/documents.h"
#include "resources/menus.h"
#include "resources/pictures.h"
#include "shell/app/port_reader.h"
#include "shell/app/shell.h"
#include "shell/app/visit_walk.h"
#include "shell/frame/message_box.h"
#include "shell/frame/period_look.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"
#include "transfer/window/transfer_commands.h"
#include "transfer/window/transfer_dialog.h"

namespace {

QString beside(const QString& out, const char* suffix) {
    QString base = out;
    if (base.endsWith(QLatin1String(".png"))) base.chop(4);
    return base + QLatin1String(suffix);
}

// The frame as the user sees it: with the dialogs that are up over it, each
// under a plain title bar (a virtual display has no window manager to draw
// one).
QPixmap screenPicture(QWidget* frame, QWidget* closing = nullptr) {
    // The terminal's next frame, which the display would show a moment later.
    if (mvx::TerminalWindow* t = mvx::TerminalWindow::HWNDTERMINAL; t && t->framePending())
        t->flushFrame();
    QPixmap shot = frame->grab();
    QList<QWidget*> dialogs;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != frame && w->isVisible() && qobject_cast<QDialog*>(w)) dialogs << w;
    }
    // A dialog seen as it closes is still drawn.
    if (closing && !dialogs.contains(closing)) dialogs << closing;
    // The modal one on top.
    std::stable_sort(dialogs.begin(), dialogs.end(),
                     [](QWidget* a, QWidget*) { return a != QApplication::activeModalWidget(); });
    QPainter p(&shot);
    const QPoint origin = frame->geometry().topLeft();
    for (QWidget* d : dialogs) {
        const QRect at = d->geometry().translated(-origin);
        const int bar = p.fontMetrics().height() + 6;
        const QRect title(at.left() - 1, at.top() - bar, at.width() + 2, bar);
        p.fillRect(title, QColor(0, 0, 128));
        p.setPen(Qt::white);
        QFont bold = p.font();
        bold.setBold(true);
        p.setFont(bold);
        p.drawText(title.adjusted(6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, d->windowTitle());
        p.drawPixmap(at.topLeft(), d->grab());
        p.setPen(QColor(64, 64, 64));
        p.drawRect(title.united(at.adjusted(-1, 0, 0, 0)));
    }
    return shot;
}

// Opens the document of scene "@document:IMAGE[:TEXT]" or "@zoom:IMAGE[:TEXT]".
void openDocument(mvx::Shell& shell, const QString& scene) {
    const QStringList parts = scene.section(QLatin1Char(':'), 1).split(QLatin1Char(':'));
    mvx::FrameWindow* frame = shell.frame();
    if (mvx::TerminalWindow* t = shell.terminal()) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(t->parentWidget())) {
            sub->showMinimized();
            sub->hide();
        }
    }
    frame->setFrameMenu(mvx::imagesMenu());
    const QString image = parts.value(0), text = parts.value(1);
    if (mvx::Documents* documents = shell.documents()) {
        documents->openFiles(text, image, QFileInfo(image).completeBaseName());
    }
    if (scene.startsWith(QLatin1String("@zoom:"))) frame->dispatchCommand(mvx::kCmdZoom);
}

// The far end of "@download:": our ZMODEM sender on one socket, its bytes
// passed on to the program's line at a given pace by a relay.
class SlowSender {
public:
    SlowSender(std::string file, long bytesPerSecond) : pace_(bytesPerSecond) {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, line_) != 0 ||
            ::socketpair(AF_UNIX, SOCK_STREAM, 0, far_) != 0)
            return;
        relay_ = std::thread([this] { relay(); });
        sender_ = std::thread([this, file = std::move(file)] {
            mvx::PortPtr port = mvx::openStreamPort(far_[1], far_[1], false);
            mvx::NEWZMODEMSENDWITHOPTIONS(port.get(), file.c_str(), {}, {}, {0});
            port->drain(2000);
            ::shutdown(far_[1], SHUT_WR);
        });
    }
    ~SlowSender() {
        stop_ = true;
        if (sender_.joinable()) sender_.join();
        if (relay_.joinable()) relay_.join();
        for (int fd : {line_[0], line_[1], far_[0], far_[1]})
            if (fd >= 0) ::close(fd);
    }
    // The program's end of the line.
    int lineFd() const { return line_[0]; }

private:
    void relay() {
        const auto start = std::chrono::steady_clock::now();
        long long sent = 0;
        char buf[512];
        while (!stop_) {
            pollfd p[2] = {{line_[1], POLLIN, 0}, {far_[0], POLLIN, 0}};
            if (::poll(p, 2, 10) <= 0) continue;
            // What the program answers goes on at once.
            if (p[0].revents & POLLIN) {
                const ssize_t n = ::read(line_[1], buf, sizeof buf);
                if (n > 0 && ::write(far_[0], buf, static_cast<size_t>(n)) != n) return;
            }
            if (p[1].revents & (POLLIN | POLLHUP)) {
                const double secs =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const long long budget = static_cast<long long>(secs * pace_) - sent;
                if (budget <= 0) {
                    ::usleep(5000);
                    continue;
                }
                const ssize_t n =
                    ::read(far_[0], buf, std::min<size_t>(sizeof buf, static_cast<size_t>(budget)));
                if (n <= 0) return;
                if (::write(line_[1], buf, static_cast<size_t>(n)) != n) return;
                sent += n;
            }
        }
    }

    long pace_;
    int line_[2] = {-1, -1};
    int far_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread relay_, sender_;
};

// Scene "@download:FILE[:PACE]": the line is the slow sender's.
std::unique_ptr<SlowSender> startDownload(mvx::ShellState& state, mvx::Shell& shell,
                                          const QString& scene, const QString& out, int waitMs) {
    const QStringList parts = scene.section(QLatin1Char(':'), 1).split(QLatin1Char(':'));
    const long pace = parts.size() > 1 ? parts[1].toLong() : 2000;
    auto sender = std::make_unique<SlowSender>(QFile::encodeName(parts.value(0)).toStdString(),
                                               pace > 0 ? pace : 2000);
    state.PORT = mvx::openStreamPort(sender->lineFd(), sender->lineFd(), false);
    if (mvx::PortReader* reader = shell.reader()) reader->drain();
    if (mvx::TransferCommands* transfers = shell.transfers()) {
        QObject::connect(transfers, &mvx::TransferCommands::transferShown,
                         [&shell, out, waitMs](mvx::TransferDialog* d) {
                             QTimer::singleShot(waitMs, d, [&shell, out, d] {
                                 d->grab().save(beside(out, "-dialog.png"));
                                 screenPicture(shell.frame()).save(out);
                             });
                         });
    }
    return sender;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [TEXT-TO-TYPE] [WAIT-MS] [WIDTHxHEIGHT]\n",
                     argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setWindowIcon(mvx::programIcon());
    mvx::applyPeriodLook(app);
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QByteArray typed = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const int waitMs = argc > 3 ? std::atoi(argv[3]) : 1500;
    int width = 1024, height = 768;
    if (argc > 4 && std::sscanf(argv[4], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "%s: size must be WIDTHxHEIGHT\n", argv[0]);
        return 2;
    }

    mvx::ShellState state;
    mvx::Shell shell(state);
    if (const auto code = shell.start()) return *code;
    // A size that reads well in a document, whatever the screen.
    shell.frame()->showNormal();
    shell.frame()->resize(width, height);
    // A virtual display has no window manager to give the frame the focus,
    // and without it the terminal shows no caret.
    shell.frame()->activateWindow();

    int result = 0;
    const auto takeShot = [&] {
        const QPixmap shot = shell.frame()->grab();
        if (!shot.save(out)) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            result = 1;
        }
        shell.frame()->close();
    };
    std::unique_ptr<mvx::VisitWalk> walk;
    if (typed.startsWith("@walk:")) {
        const QStringList parts = QString::fromLocal8Bit(typed.mid(6)).split(QLatin1Char(':'));
        const QString dir = parts.value(0);
        QDir().mkpath(dir);
        mvx::WalkPlan plan;
        if (parts.size() > 1) plan.entry = parts.value(1);
        walk = std::make_unique<mvx::VisitWalk>(shell, state, plan);
        QObject::connect(walk.get(), &mvx::VisitWalk::reached, [&, dir](mvx::WalkStep step) {
            if (step == mvx::WalkStep::Exited) return;
            const QString path =
                dir + QLatin1Char('/') + QString::fromStdString(mvx::walkStepName(step)) + ".png";
            if (!screenPicture(shell.frame(), walk->transferDialog()).save(path)) {
                std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
                result = 1;
            }
        });
        QObject::connect(walk.get(), &mvx::VisitWalk::finished, [&] {
            if (!walk->failure().isEmpty()) {
                std::fprintf(stderr, "the visit stopped at %s\n",
                             walk->failure().toLocal8Bit().constData());
                // What the program showed instead.
                screenPicture(shell.frame()).save(dir + QStringLiteral("/stopped.png"));
                result = 1;
                shell.frame()->close();
            }
        });
        walk->start();
    } else if (typed.startsWith("@download:")) {
        static std::unique_ptr<SlowSender> sender;
        sender = startDownload(state, shell, QString::fromLocal8Bit(typed), out, waitMs);
        // The program ends once the download has (its result box answered).
        mvx::setMessageBoxHook([&](const mvx::MessageBoxRequest&) {
            QTimer::singleShot(0, shell.frame(), [&] { shell.frame()->close(); });
            return mvx::kIdOk;
        });
    } else if (typed.startsWith("@document:") || typed.startsWith("@zoom:")) {
        QTimer::singleShot(waitMs / 2, [&] { openDocument(shell, QString::fromLocal8Bit(typed)); });
        QTimer::singleShot(waitMs, takeShot);
    } else {
        QTimer::singleShot(waitMs / 2, [&] {
            // Typed as the user would: each byte through the terminal's keys.
            if (mvx::TerminalWindow* t = shell.terminal()) {
                for (char c : typed) t->onChar(static_cast<uint8_t>(c == '|' ? '\r' : c));
            }
        });
        QTimer::singleShot(waitMs, takeShot);
    }
    shell.run();
    return result;
}
