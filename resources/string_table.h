#pragma once
// The program's string table: fixed texts by number, loaded just before use.

#include <string_view>

namespace mvx {

enum StringId : int {
    kStrRegisterClassFailed = 1,
    kStrWindowCreationFailed = 2,
    kStrInsufficientMemory = 3,
    kStrDecompressionMemory = 4,
    kStrStillOnLine = 5,
    kStrMenuItemRequestFailed = 6,
    kStrCannotExitNow = 7,
    kStrRemoteNotResponding = 8,
    kStrNoCarrier = 9,
    kStrNoLongerOnLine = 10,
    kStrSixteenColourDriver = 11,
    kStrCodecDidNotStart = 12,
    kStrTransferFailed = 13,
    kStrTransferSucceeded = 14,
};

inline constexpr int kStringTableFirst = kStrRegisterClassFailed;
inline constexpr int kStringTableLast = kStrTransferSucceeded;

// The text of string id, or an empty view for an id outside the table.
std::string_view loadString(int id);

} // namespace mvx
