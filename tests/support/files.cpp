/*
 * Reads and writes whole files in binary mode, so bytes and line ends pass unchanged; the
 * byte-vector forms go through the string ones.
 */
#include "tests/support/files.h"

#include <fstream>
#include <iterator>

namespace mvx::test {

void writeFile(const std::string& path, std::string_view data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    writeFile(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// A file that did not open leaves the stream failed, so both iterators compare equal and the
// string is empty.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<uint8_t> readBytes(const std::string& path) {
    const std::string s = readFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace mvx::test
