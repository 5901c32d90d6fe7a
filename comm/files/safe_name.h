#pragma once
// File names that arrive from outside (transfer headers, menu records) are
// reduced to a plain name in the download directory before anything is
// opened: no directories, no "..", no control characters, no hidden names.

#include <optional>
#include <string>
#include <string_view>

namespace mvx {

// The plain name to store a file under, or nothing when the sender's name
// leaves nothing usable. Keeps the last path component (both '/' and '\'
// separate), drops control characters and leading dots, and caps the length
// at 255 bytes. The program's own files in that directory (morvalix.cfg,
// morvalix.trm, morvalix.ports and the manifest of owned files) are never
// names for a received file.
std::optional<std::string> safeFileName(std::string_view senderName);

// A name from the line made fit for a message: control characters become
// '?', and a very long name is cut.
std::string printableName(std::string_view name);

// What the user is told when a sender's name leaves nothing usable.
std::string refusedNameText(std::string_view senderName);

} // namespace mvx
