#include "comm/dial/dialing_directory.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace mvx {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sortsBefore(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
    });
}

// A descriptor closed on every path out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// Writes bytes to a new file beside path and renames it over path. The new
// file takes the old one's permissions. An old file that may not be
// written, or that its owner made read-only, is left alone (EACCES): the
// rename alone would replace it.
int replaceFile(const std::string& path, std::string_view bytes) {
    mode_t mode = 0666;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (::access(path.c_str(), W_OK) != 0) return errno;
        if ((st.st_mode & 0222) == 0) return EACCES;
        mode = st.st_mode & 07777;
    }
    std::string temp;
    int fd = -1;
    for (int n = 0; fd < 0; ++n) {
        temp = path + ".new" + (n ? std::to_string(n) : std::string());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && (errno != EEXIST || n >= 100)) return errno;
    }
    Fd file(fd);
    int error = writeAll(file.get(), bytes);
    if (!error && ::fchmod(file.get(), mode) != 0) error = errno;
    if (!error && ::fsync(file.get()) != 0) error = errno;
    if (!error && ::close(file.release()) != 0) error = errno;
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) ::unlink(temp.c_str());
    return error;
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
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return errno;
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
    line.resize(kEntryNameColumns, ' ');
    line += number.substr(0, kEntryNumberMax);
    return line;
}

std::string entryName(std::string_view entry) {
    return std::string(entry.substr(0, kEntryNameColumns));
}

std::string entryNumber(std::string_view entry, size_t numberMax) {
    if (entry.size() <= kEntryNameColumns) return {};
    return std::string(entry.substr(kEntryNameColumns, numberMax));
}

size_t sortedPosition(const std::vector<std::string>& entries, std::string_view entry) {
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
