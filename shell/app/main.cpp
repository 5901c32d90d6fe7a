// morvalix: the BBS communications program.

#include <QApplication>

#include <cstdio>
#include <cstring>

#include "morvalix_version.h"
#include "resources/pictures.h"
#include "shell/app/shell.h"
#include "shell/frame/period_look.h"
#include "shell/frame/shell_state.h"

namespace {

constexpr const char* kUsage =
    "Usage: morvalix [--version] [--help] [Qt options such as -platform NAME]\n"
    "\n"
    "The BBS communications program: an ANSI terminal on a serial line or the\n"
    "built-in virtual modem, a dialing directory, file transfers and the client\n"
    "of a graphics service.\n"
    "\n"
    "It works in the directory it is started in: the line parameters in\n"
    "morvalix.cfg, the dialing directory in morvalix.trm and the port map in\n"
    "morvalix.ports are read there, and received files land there unless the\n"
    "setting downloadDirectory in ~/.config/morvalix/morvalix.conf names another\n"
    "folder. See morvalix(1).\n";

// --version and --help are answered before the window system is asked for
// a display, so that they work anywhere; every other argument is Qt's.
bool answeredFromCommandLine(int argc, char** argv, int& code) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", mvx::versionLine("morvalix").c_str());
            code = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            code = 0;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (int code = 0; answeredFromCommandLine(argc, argv, code)) return code;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("morvalix"));
    QApplication::setApplicationVersion(QString::fromLatin1(mvx::kVersion));
    // The installed morvalix.desktop, so that desktops match the windows
    // with its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("morvalix"));
    QApplication::setWindowIcon(mvx::programIcon());
    mvx::applyPeriodLook(app);
    mvx::ShellState state;
    mvx::Shell shell(state);
    if (const auto code = shell.start()) return *code;
    return shell.run();
}
