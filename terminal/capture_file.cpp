#include "terminal/capture_file.h"

#include <cerrno>
#include <cstring>

#include "terminal/cp437.h"

namespace mvx {

namespace {

// A text line longer than this goes out without waiting for its end.
constexpr size_t kLongestLine = 64 * 1024;

} // namespace

bool CaptureFile::open(const std::string& path, CaptureMode mode, std::string& error) {
    std::string ignored;
    if (isOpen()) close(ignored);
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    mode_ = mode;
    path_ = path;
    failed_ = false;
    errno_ = 0;
    line_.clear();
    escape_ = Escape::None;
    lastEnd_ = 0;
    return true;
}

bool CaptureFile::close(std::string& error) {
    if (!file_) return true;
    if (mode_ == CaptureMode::Text && !line_.empty() && !failed_) put(cp437TextAsUtf8(line_));
    line_.clear();
    if (!failed_ && std::fflush(file_.get()) != 0) {
        failed_ = true;
        errno_ = errno;
    }
    // fclose reports what its own last write could not do.
    if (std::fclose(file_.release()) != 0 && !failed_) {
        failed_ = true;
        errno_ = errno;
    }
    if (failed_) error = "cannot write " + path_ + ": " + std::strerror(errno_ ? errno_ : EIO);
    return !failed_;
}

void CaptureFile::put(const std::string& s) {
    if (failed_ || !file_ || s.empty()) return;
    if (std::fwrite(s.data(), 1, s.size(), file_.get()) != s.size()) {
        failed_ = true;
        errno_ = errno;
    }
}

void CaptureFile::flush() {
    if (file_ && !failed_ && std::fflush(file_.get()) != 0) {
        failed_ = true;
        errno_ = errno;
    }
}

void CaptureFile::write(const uint8_t* bytes, size_t count) {
    // An empty read may come with no buffer at all, which fwrite must not get.
    if (!file_ || failed_ || count == 0) return;
    if (mode_ == CaptureMode::Raw) {
        if (std::fwrite(bytes, 1, count, file_.get()) != count) {
            failed_ = true;
            errno_ = errno;
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) text(bytes[i]);
}

void CaptureFile::endLine() {
    line_ += '\n';
    put(cp437TextAsUtf8(line_));
    line_.clear();
}

void CaptureFile::text(uint8_t b) {
    // Escape sequences as the standard writes them: ESC [ parameters and
    // intermediates up to a final byte, or ESC, intermediates and one
    // final byte. None of them is text.
    switch (escape_) {
    case Escape::Esc:
        if (b == '[') {
            escape_ = Escape::Csi;
        } else if (b >= 0x20 && b <= 0x2F) {
            escape_ = Escape::Intermediate;
        } else {
            escape_ = Escape::None;
        }
        return;
    case Escape::Csi:
        if (b >= 0x40 && b <= 0x7E) escape_ = Escape::None;
        if (b == 0x1B) escape_ = Escape::Esc; // a new sequence cuts the broken one short
        return;
    case Escape::Intermediate:
        if (b < 0x20 || b > 0x2F) escape_ = Escape::None;
        return;
    case Escape::None: break;
    }
    if (b == 0x1B) {
        escape_ = Escape::Esc;
        return;
    }
    // CR LF and LF CR are one line end each, as are CR and LF alone (a
    // sequence between the two halves changes nothing).
    const uint8_t lastEnd = lastEnd_;
    lastEnd_ = 0;
    switch (b) {
    case '\r':
    case '\n':
        if (lastEnd != 0 && lastEnd != b) return; // the second half of a pair
        lastEnd_ = b;
        endLine();
        return;
    case '\f': endLine(); return;
    case '\b':
        if (!line_.empty()) line_.pop_back();
        return;
    case '\t': line_ += '\t'; break;
    default:
        if (b < 0x20 || b == 0x7F) return; // other controls show nothing worth keeping
        line_ += static_cast<char>(b);
        break;
    }
    if (line_.size() >= kLongestLine) {
        put(cp437TextAsUtf8(line_));
        line_.clear();
    }
}

} // namespace mvx
