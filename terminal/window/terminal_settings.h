#pragma once
// The terminal's own choices that outlive a run: the scale of the cells and
// the pause between the lines of a paste. Kept with the user's other
// settings of the program (QSettings, "morvalix").

namespace mvx {

struct TerminalSettings {
    static constexpr int kDefaultPasteLineDelayMs = 30;

    // The chosen scale, or 0 when the user never chose one.
    static int scale();
    static void setScale(int factor);
    // Milliseconds between the lines of a paste (0-1000).
    static int pasteLineDelayMs();
    static void setPasteLineDelayMs(int ms);
};

} // namespace mvx
