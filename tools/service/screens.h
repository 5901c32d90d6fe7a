#pragma once
// The texts the service shows in text mode: ANSI colour sequences and
// code page 437 characters, lines ended by CR LF.

#include <string>

namespace mvx::service {

// The built-in welcome screen, with the service's name in its frame.
std::string welcomeScreen(const std::string& serviceName);
// The main menu for the caller `user`.
std::string menuScreen(const std::string& serviceName, const std::string& user);

// Colours by their ANSI numbers (30 + colour, bright when bold).
std::string colour(int foreground, bool bright = false);
inline constexpr const char* kReset = "\x1b[0m";

// text wrapped into lines of at most `width` characters, each with `indent`
// spaces in front and ended by CR LF; paragraphs of the text (lines of the
// file separated by an empty line) stay apart.
std::string wrapText(const std::string& text, std::size_t width, std::size_t indent);

} // namespace mvx::service
