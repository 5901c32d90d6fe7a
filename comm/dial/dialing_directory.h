#pragma once
// The dialing directory morvalix.trm: one entry a line, each ended by CR
// LF. An entry is the name in columns 1-20 (padded with spaces, cut at 20)
// followed directly by the number from column 21; there is no separator.
// The dialog keeps the entries in a sorted list while it is open; the file
// is the only store.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mvx {

inline constexpr const char* kDialingDirectoryFile = "morvalix.trm";

inline constexpr size_t kEntryNameColumns = 20;
// What an entry's number may hold, and what a selection puts back into the
// number field on a real modem.
inline constexpr size_t kEntryNumberMax = 58;
inline constexpr size_t kEntryNumberShown = 20;
// The longest line read as one entry; a longer one is read as several.
inline constexpr size_t kEntryReadMax = 79;

// The entries of a file's bytes, read as the directory has always been
// read: pieces of at most 79 characters up to and with a line feed, each
// cut at its line feed (a CR before it is the file's line end too) and
// stripped of leading spaces; empty pieces are passed over, and a last
// piece that reaches the end of the file without a line end is not taken.
std::vector<std::string> parseDialingDirectory(std::string_view bytes);

// Reads the file into entries. 0, or the errno of the failure (ENOENT when
// there is no file; entries is then empty).
int readDialingDirectory(const std::string& path, std::vector<std::string>& entries);

// The file's bytes for the list: each entry and CR LF, up to the first
// empty entry.
std::string dialingDirectoryText(const std::vector<std::string>& entries);

// Replaces the file with the list whole (replaceFile), so a failure or a
// crash leaves the old file as it was. 0, or the errno of the failure.
int writeDialingDirectory(const std::string& path, const std::vector<std::string>& entries);

// The entry that Add makes: the name (up to 79 characters) padded to 20
// columns, then the number (up to 58 characters) from column 21, where it
// overwrites a longer name.
std::string makeDialingEntry(std::string_view name, std::string_view number);
// What a selected entry puts into the name field (its first 20 characters)
// and the number field (up to numberMax characters from column 21).
std::string entryName(std::string_view entry);
std::string entryNumber(std::string_view entry, size_t numberMax = kEntryNumberShown);

// Where a new entry stands in the sorted list: after every entry that does
// not sort above it, letter case aside.
size_t sortedPosition(const std::vector<std::string>& entries, std::string_view entry);

// Whether the number field takes the typed character: letters only where
// the line dials host names (the virtual modem).
bool numberFieldTakes(char c, bool hostNames);

} // namespace mvx
