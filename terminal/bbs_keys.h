#pragma once
// What the keys that are not characters send to the line: the cursor keys
// as ANSI cursor moves, and the editing and function keys as BBS software
// reads them in its ANSI mode.

#include <string_view>

namespace mvx {

enum class TerminalKey {
    Up,
    Down,
    Right,
    Left,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

// The bytes the key sends.
std::string_view keySequence(TerminalKey key);

} // namespace mvx
