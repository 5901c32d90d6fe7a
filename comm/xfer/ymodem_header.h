#pragma once
// Block 0 of a YMODEM batch: "name" NUL "length mtime mode ..." NUL ...,
// padded with NUL to 128 bytes (1024 when the text needs it). An empty
// name ends the batch.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mvx {

struct YmodemHeader {
    std::string name;    // empty: end of batch
    int64_t length = -1; // -1 when not given
    int64_t mtime = -1;  // Unix seconds, -1 when not given
    unsigned mode = 0;   // 0 when not given
};

// The data of block 0 (128 or 1024 bytes).
std::vector<uint8_t> buildYmodemHeader(const YmodemHeader& header);
// Parses block 0 data; nothing when the name is not terminated inside it.
std::optional<YmodemHeader> parseYmodemHeader(const uint8_t* data, size_t size);

} // namespace mvx
