#pragma once
// Attribute packets: the file's exact length, its date and whether it is
// text or binary. Each attribute is a tag, tochar(length) and the value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mvx::kermit {

struct FileAttributes {
    std::optional<int64_t> length;  // exact length in bytes (tag '1')
    std::optional<int64_t> lengthK; // length in K bytes (tag '!'), rounded up
    std::optional<int64_t> date;    // Unix seconds, from the local date and time (tag '#')
    bool text = false;              // type "A": canonical CR LF lines
};

// Binary file of the given length and modification time.
std::string buildAttributes(int64_t length, int64_t mtime);
FileAttributes parseAttributes(std::string_view data);

// "yyyymmdd hh:mm:ss" in local time, and back (also "yymmdd", without
// seconds or without the time). Nothing for a date that does not parse.
std::string formatKermitDate(int64_t t);
std::optional<int64_t> parseKermitDate(std::string_view s);

} // namespace mvx::kermit
