#pragma once
// The frame options a test of the program's frame uses: a display of many
// colours (no warning box), and the terminal window made as the program
// makes it, handed back through terminal.

#include <QMdiSubWindow>

#include "shell/frame/frame_window.h"
#include "terminal/window/terminal_window.h"

namespace mvx::test {

inline FrameOptions frameWithTerminal(TerminalWindow*& terminal) {
    FrameOptions o;
    o.displayResolution = 1 << 24;
    o.createTerminal = [&terminal](QMdiArea* client) {
        QMdiSubWindow* sub = createTerminalWindow(client);
        terminal = qobject_cast<TerminalWindow*>(sub->widget());
        return sub;
    };
    return o;
}

} // namespace mvx::test
