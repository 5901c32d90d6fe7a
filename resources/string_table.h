#pragma once
// The program's string table: fixed texts by number, loaded just before use.

#include <string_view>

namespace mvx {

inline constexpr int kStringTableFirst = 1;
inline constexpr int kStringTableLast = 14;

// The text of string id, or an empty view for an id outside the table.
std::string_view loadString(int id);

} // namespace mvx
