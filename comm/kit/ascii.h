#pragma once
// Letters and digits as AT command lines and dial strings know them: plain
// ASCII, whatever the locale.

namespace mvx::ascii {

inline char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool isLetter(char c) {
    return upper(c) >= 'A' && upper(c) <= 'Z';
}

} // namespace mvx::ascii
