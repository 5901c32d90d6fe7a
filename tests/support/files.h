#pragma once
// Whole files in and out, for setting a test up and checking what it left.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mvx::test {

// Replaces the file at path with data.
void writeFile(const std::string& path, std::string_view data);
void writeFile(const std::string& path, const std::vector<uint8_t>& data);
// Everything in the file at path; empty when it cannot be read.
std::string readFile(const std::string& path);
std::vector<uint8_t> readBytes(const std::string& path);

} // namespace mvx::test
