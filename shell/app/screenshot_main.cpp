// morvalix-screenshot: starts the program as morvalix does, types a line on
// the terminal, waits for the answers to show and saves a picture of the
// frame window. Used to make the project's screenshot under a virtual X
// display.
//
//   morvalix-screenshot OUT.png [TEXT-TO-TYPE] [WAIT-MS]

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "comm/kit/port.h"
#include "resources/pictures.h"
#include "shell/app/shell.h"
#include "shell/frame/period_look.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [TEXT-TO-TYPE] [WAIT-MS]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setWindowIcon(mvx::programIcon());
    mvx::applyPeriodLook(app);
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QByteArray typed = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const int waitMs = argc > 3 ? std::atoi(argv[3]) : 1500;

    mvx::ShellState state;
    mvx::Shell shell(state);
    if (const auto code = shell.start()) return *code;
    // A size that reads well in a document, whatever the screen.
    shell.frame()->showNormal();
    shell.frame()->resize(1024, 768);
    // A virtual display has no window manager to give the frame the focus,
    // and without it the terminal shows no caret.
    shell.frame()->activateWindow();

    int result = 0;
    QTimer::singleShot(waitMs / 2, [&] {
        // Typed as the user would: each byte through the terminal's keys.
        if (mvx::TerminalWindow* t = shell.terminal()) {
            for (char c : typed) t->onChar(static_cast<uint8_t>(c == '|' ? '\r' : c));
        }
    });
    QTimer::singleShot(waitMs, [&] {
        const QPixmap shot = shell.frame()->grab();
        if (!shot.save(out)) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            result = 1;
        }
        shell.frame()->close();
    });
    shell.run();
    return result;
}
