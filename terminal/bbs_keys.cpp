#include "terminal/bbs_keys.h"

#include <array>

namespace mvx {

namespace {

// In TerminalKey order. Home and End are the cursor's "go to" moves a BBS
// editor takes them as (CSI H, CSI K); Page Up and Page Down are CSI V and
// CSI U, Insert CSI @, Delete the DEL character. F1-F4 are the SS3 forms of
// the VT keypad; F5-F10 continue with the SS3 letters BBS doors read, F11
// and F12 the CSI forms.
constexpr std::array<std::string_view, 22> kSequences = {
    "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[H",   "\x1b[K",   "\x1b[V", "\x1b[U",
    "\x1b[@", "\x7f",   "\x1bOP", "\x1bOQ", "\x1bOR",   "\x1bOS",   "\x1bOt", "\x1bOu",
    "\x1bOv", "\x1bOl", "\x1bOw", "\x1bOx", "\x1b[23~", "\x1b[24~",
};

} // namespace

std::string_view keySequence(TerminalKey key) {
    const auto i = static_cast<size_t>(key);
    return i < kSequences.size() ? kSequences[i] : std::string_view{};
}

} // namespace mvx
