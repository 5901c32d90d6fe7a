#pragma once
// Text pasted to the line, sent a line at a time so that a BBS's line
// editor keeps up: each line end goes out as CR (whatever the text had:
// LF, CR LF or CR), characters as their code page 437 bytes.

#include <cstddef>
#include <deque>
#include <string>

namespace mvx {

class PasteQueue {
public:
    // Replaces whatever is left of an earlier paste with text (UTF-8).
    void start(const std::string& utf8);
    bool active() const { return !lines_.empty(); }
    size_t linesLeft() const { return lines_.size(); }
    // The next line's bytes (ended by CR, but for a last line without a
    // line end), taken from the queue; empty when none is left.
    std::string next();
    void stop() { lines_.clear(); }

private:
    std::deque<std::string> lines_;
};

// The code page 437 bytes of UTF-8 text, line ends as CR; a character the
// code page lacks becomes '?', and invalid UTF-8 is one '?' per bad byte.
std::string pasteBytes(const std::string& utf8);

} // namespace mvx
