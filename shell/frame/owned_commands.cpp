#include "shell/frame/owned_commands.h"

#include <array>

#include "resources/menus.h"

namespace mvx {

namespace {

constexpr std::array<OwnedCommand, 10> kOwned = {{
    // 400 is deliberately absent: it takes the path of unknown commands.
    {kCmdCloseAll, kCmdCloseAll, "document", documentCommandEntry},
    {kCmdOpenImage, kCmdOpenImage, "document", documentCommandEntry},
    {kCmdActivateMenu, kCmdActivateMenu, "remote", remoteMenuCommandEntry},
    {kCmdTerminalMode, kCmdTerminalMode, "remote", remoteMenuCommandEntry},
    {kCmdFetchMenuItem, kCmdFetchMenuItem, "remote", remoteMenuCommandEntry},
    {401, 404, "transfer", transferCommandEntry},
    {501, 506, "transfer", transferCommandEntry},
    {kCmdDialPhone, kCmdDialPhone, "dialer", dialerCommandEntry},
    {kCmdHangUpPhone, kCmdHangUpPhone, "dialer", dialerCommandEntry},
    {kCmdLineParameters, kCmdLineParameters, "line", dialerCommandEntry},
}};

} // namespace

std::span<const OwnedCommand> ownedCommands() {
    return kOwned;
}

qintptr documentCommandEntry(FrameWindow&, int, qintptr) {
    return 0;
}
qintptr remoteMenuCommandEntry(FrameWindow&, int, qintptr) {
    return 0;
}
qintptr transferCommandEntry(FrameWindow&, int, qintptr) {
    return 0;
}
qintptr dialerCommandEntry(FrameWindow&, int, qintptr) {
    return 0;
}

} // namespace mvx
