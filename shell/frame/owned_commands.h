#pragma once
// The commands the frame hands on to the subsystems that own them, and the
// entry points it calls for them until those subsystems install their own
// handlers with FrameWindow::setCommandHandler.

#include <QtGlobal>

#include <span>

namespace mvx {

class FrameWindow;

// A command's handler: the frame, the command number and its parameter
// (a file path for 108, a title text for 2024). Returns the command's result.
using CommandHandler = qintptr (*)(FrameWindow& frame, int command, qintptr lParam);

struct OwnedCommand {
    int first, last; // a range of command numbers
    const char* owner;
    CommandHandler entry;
};

// Every owned command with the entry point that stands in for its owner.
std::span<const OwnedCommand> ownedCommands();

// The stand-in entry points: each accepts its commands and does nothing
// until its subsystem installs the real handler.
qintptr documentCommandEntry(FrameWindow& frame, int command, qintptr lParam);
qintptr remoteMenuCommandEntry(FrameWindow& frame, int command, qintptr lParam);
qintptr transferCommandEntry(FrameWindow& frame, int command, qintptr lParam);
qintptr dialerCommandEntry(FrameWindow& frame, int command, qintptr lParam);

} // namespace mvx
