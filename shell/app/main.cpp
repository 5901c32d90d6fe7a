// morvalix: the BBS communications program.

#include <QApplication>

#include "resources/pictures.h"
#include "shell/app/shell.h"
#include "shell/frame/period_look.h"
#include "shell/frame/shell_state.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("morvalix"));
    QApplication::setWindowIcon(mvx::programIcon());
    mvx::applyPeriodLook(app);
    mvx::ShellState state;
    mvx::Shell shell(state);
    if (const auto code = shell.start()) return *code;
    return shell.run();
}
