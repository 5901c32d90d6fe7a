/*
 * Turns the directory's bytes into a list of entry lines and back, and builds and splits the
 * fixed-column entries. Reading gathers the whole file before it parses, and writing builds the
 * whole text before replaceFile gets it. No state is kept between calls: the caller holds the
 * list, and neither reading nor writing sorts it.
 */
#include "comm/dial/dialing_directory.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "comm/kit/replace_file.h"
#include "comm/kit/unique_fd.h"

namespace mvx {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sortsBefore(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Compared as unsigned, so bytes above 127 sort after ASCII whether or not plain char is
        // signed.
        return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
    });
}

} // namespace

std::vector<std::string> parseDialingDirectory(std::string_view bytes) {
    std::vector<std::string> entries;
    size_t pos = 0;
    for (;;) {
        // One read of at most 79 characters, ending after a line feed. The
        // end of the file counts only once a read has run into it.
        std::string piece;
        bool atEnd = false;
        // A line of exactly 79 characters fills one piece, and its line end then makes a second,
        // empty piece that is passed over.
        while (piece.size() < kEntryReadMax) {
            if (pos >= bytes.size()) {
                atEnd = true;
                break;
            }
            char c = bytes[pos++];
            // CR LF is one line end, as a text-mode read gives it.
            if (c == '\r' && pos < bytes.size() && bytes[pos] == '\n') c = bytes[pos++];
            piece += c;
            if (c == '\n') break;
        }
        if (atEnd) break;
        // npos is the largest size_t, so min picks whichever mark exists, or the earlier of two.
        if (const size_t cut = std::min(piece.find('\n'), piece.find('\0')); cut != piece.npos)
            piece.resize(cut);
        const size_t first = piece.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        entries.push_back(piece.substr(first));
    }
    return entries;
}

int readDialingDirectory(const std::string& path, std::vector<std::string>& entries) {
    entries.clear();
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return errno;
    std::string bytes;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
    // Assigned only after a complete read, so a failure halfway leaves entries empty, not partly
    // filled.
    entries = parseDialingDirectory(bytes);
    return 0;
}

std::string dialingDirectoryText(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& e : entries) {
        if (e.empty()) break;
        text += e;
        text += "\r\n";
    }
    return text;
}

int writeDialingDirectory(const std::string& path, const std::vector<std::string>& entries) {
    return replaceFile(path, dialingDirectoryText(entries));
}

std::string makeDialingEntry(std::string_view name, std::string_view number) {
    std::string line(name.substr(0, kEntryNameColumns));
    // An entry has at most 20 + 58 = 78 characters; with its line end counted as one, it just fits
    // a 79-character read.
    line.resize(kEntryNameColumns, ' ');
    line += number.substr(0, kEntryNumberMax);
    return line;
}

std::string entryName(std::string_view entry) {
    return std::string(entry.substr(0, kEntryNameColumns));
}

std::string entryNumber(std::string_view entry, size_t numberMax) {
    // Without this check, substr would throw for an entry shorter than 20 characters.
    if (entry.size() <= kEntryNameColumns) return {};
    return std::string(entry.substr(kEntryNameColumns, numberMax));
}

size_t sortedPosition(const std::vector<std::string>& entries, std::string_view entry) {
    // The list must already be in sortsBefore order. Equal entries go after their twins: "BOB"
    // into {"anna", "bob"} gives 2.
    const auto at = std::upper_bound(
        entries.begin(), entries.end(), entry,
        [](std::string_view a, const std::string& b) { return sortsBefore(a, b); });
    return static_cast<size_t>(at - entries.begin());
}

bool numberFieldTakes(char c, bool hostNames) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return hostNames || !letter;
}

} // namespace mvx
