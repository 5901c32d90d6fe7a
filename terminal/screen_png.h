#pragma once
// Writes the visible rows of a screen model, painted as the terminal window
// paints them, to a PNG file.

#include "terminal/screen_model.h"

#include <string>

namespace mvx {

// False with a message in error when the file cannot be written.
bool writeScreenPng(const ScreenModel& model, const std::string& path, std::string& error);

} // namespace mvx
