#pragma once
// The frame's commands: their numbers, and the table that says who carries
// each one out. Menus, accelerators, the toolbar and other subsystems all
// send these numbers to the frame (FrameWindow::dispatchCommand); the frame
// looks the number up here. shell/frame/command_routing.h says how an owner
// plugs in.

#include <array>

namespace mvx {

enum Command : int {
    kCmdOpen = 101, // always grayed
    kCmdCascade = 102,
    kCmdAbout = 103,
    kCmdCloseAll = 104,
    kCmdExit = 105,
    kCmdTile = 107,
    kCmdOpenImage = 108, // the image file's path in the command's text
    kCmdActivateMenu = 205,
    kCmdTerminalMode = 210,
    kCmdZoom = 211,
    kCmdAttributes = 212,
    kCmdReceiveXmodem = 400, // XMODEM carries no name: the user names the file
    // The receive menu gives "XModem G" and "YModem" the same number, and
    // both start the same YMODEM receive: there is one constant for both.
    kCmdReceiveYmodem = 401,
    kCmdReceiveYmodemG = 402,
    kCmdReceiveZmodem = 403, // also the automatic download
    kCmdReceiveKermit = 404,
    kCmdSendXmodem = 501,
    kCmdSendYmodem = 502,
    kCmdSendZmodem = 503,
    kCmdSendKermit = 504,
    kCmdSendXmodem1K = 505,
    kCmdSendYmodemG = 506,
    kCmdDialPhone = 601,
    kCmdHangUpPhone = 602,
    kCmdLineParameters = 603,
    // A text document's page text, sent when it is created or activated and
    // when it is resized (the ids of status fields 1 and 3).
    kCmdDocumentActivated = 1003,
    kCmdDocumentResized = 1005,
    // WM_FETCHMENUITEM, a message of the file list window: the item's index
    // and title come with it.
    kCmdFetchMenuItem = 2024,
    kCmdWindowListFirst = 10000, // entry N of the window list is N + 10000
};

// Who carries a command out.
enum class CommandOwner {
    Frame,       // the frame itself
    Documents,   // the image document windows
    RemoteMenu,  // remote menu mode and its list windows
    Transfers,   // the receive and send commands
    Dialer,      // dialing, hanging up and the line parameters
    ActiveChild, // the active MDI child, then the frame's default processing
};

struct CommandRoute {
    int first, last; // a range of numbers
    CommandOwner owner;
    // The command works the line for as long as it runs (a transfer, a dial,
    // a remote request). While one runs the kit dispatches window events, so
    // a second such command can arrive inside it: the frame refuses it.
    bool usesLine;
};

// Every number the frame knows. Numbers not listed (211, 212, the window
// list and any other) go to the active MDI child.
inline constexpr std::array<CommandRoute, 17> kCommandTable = {{
    {kCmdOpen, kCmdOpen, CommandOwner::Frame, false},
    {kCmdCascade, kCmdCascade, CommandOwner::Frame, false},
    {kCmdAbout, kCmdAbout, CommandOwner::Frame, false},
    {kCmdCloseAll, kCmdCloseAll, CommandOwner::Documents, false},
    {kCmdExit, kCmdExit, CommandOwner::Frame, false},
    {kCmdTile, kCmdTile, CommandOwner::Frame, false},
    {kCmdOpenImage, kCmdOpenImage, CommandOwner::Documents, false},
    {kCmdActivateMenu, kCmdActivateMenu, CommandOwner::RemoteMenu, true},
    {kCmdTerminalMode, kCmdTerminalMode, CommandOwner::RemoteMenu, true},
    {kCmdReceiveXmodem, kCmdReceiveKermit, CommandOwner::Transfers, true},
    {kCmdSendXmodem, kCmdSendYmodemG, CommandOwner::Transfers, true},
    {kCmdDialPhone, kCmdDialPhone, CommandOwner::Dialer, true},
    // Hanging up is how a user ends a call in any state, a transfer
    // included (the transfer then ends on the lost carrier).
    {kCmdHangUpPhone, kCmdHangUpPhone, CommandOwner::Dialer, false},
    // The dialog may replace the port under a running exchange.
    {kCmdLineParameters, kCmdLineParameters, CommandOwner::Dialer, true},
    {kCmdFetchMenuItem, kCmdFetchMenuItem, CommandOwner::RemoteMenu, true},
    // The documents show their page texts in status field 3.
    {kCmdDocumentActivated, kCmdDocumentActivated, CommandOwner::Documents, false},
    {kCmdDocumentResized, kCmdDocumentResized, CommandOwner::Documents, false},
}};

// The route of a command; numbers the table does not list go to the active
// child.
constexpr CommandRoute routeOf(int command) {
    for (const CommandRoute& r : kCommandTable) {
        if (command >= r.first && command <= r.last) return r;
    }
    return {command, command, CommandOwner::ActiveChild, false};
}

} // namespace mvx
