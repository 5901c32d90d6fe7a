#pragma once
// How a command reaches the code that carries it out.
//
// Every command arrives at the frame (FrameWindow::dispatchCommand) with its
// number; the table in resources/commands.h names its owner. The frame does
// its own commands, hands each owned command to the object installed for
// its owner, and gives every number the table does not list to the active
// MDI child.
//
// Adding a dialog or window that owns commands and state (the dialer, the
// transfer commands, the remote menu, the documents):
//
//  1. Its numbers and their row are in resources/commands.h (add them there
//     if new). The row says who owns them and whether they work the line.
//  2. Write one class derived from CommandTarget. It keeps the subsystem's
//     state as members, not globals; its constructor takes what it works
//     with: the FrameWindow (status fields, menus, postCommand), the
//     ShellState (the port, the transfer flags), the terminal window.
//     onCommand() carries out each of its commands to the end before it
//     returns (a modal dialog, a whole transfer) and returns the result.
//  3. Install one instance at start-up, in Shell::installCommandOwners()
//     (shell/app/shell.cpp):
//         frame.installCommandOwner(CommandOwner::Dialer,
//                                   std::make_unique<Dialer>(frame, state));
//     The frame owns it from then on and destroys it with itself. Until an
//     owner is installed its commands do nothing.
//  4. To send a command: frame.dispatchCommand(n, args) runs it now and
//     returns its result; frame.postCommand(n, args) runs it once the event
//     being handled is done (what a command that must not nest uses, such as
//     the automatic download's 205 and 108).
//  5. Commands that work the line run one at a time: the kit dispatches
//     window events while it waits, so a second transfer or dial could
//     otherwise start inside the first. The frame refuses it (a beep).
//     Code that works the line outside a frame command (a list window's
//     request) takes a LineClaim (shell_state.h) for as long as it does.
//  6. An MDI child that takes commands (a document window: Zoom, Attributes)
//     derives from CommandTarget as well. While it is the active child it
//     gets every number the table does not list; children that do not
//     derive from it (the terminal) are not asked.
//
// Tests build a FrameWindow on a fresh ShellState, install a fake owner and
// dispatch commands to it.

#include <QString>
#include <QtGlobal>

#include "resources/commands.h"

namespace mvx {

// What comes with a command besides its number.
struct CommandArgs {
    int index = 0; // WM_FETCHMENUITEM: the item's index in the file list
    QString text;  // 108: the image file's path; 2024: the item's title;
                   // 1003, 1005: the page text
};

class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // Carries out one command to its end and returns its result.
    virtual qintptr onCommand(int command, const CommandArgs& args) = 0;
};

} // namespace mvx
