#pragma once
// A capture of what the line sends to the terminal, to a file: the bytes as
// they came (an .ans file that a viewer replays), or the text they carry
// (escape sequences and control characters left out, code page 437 in
// UTF-8, backspaces applied to the line they are in, CR LF or LF CR as one
// line end).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace mvx {

enum class CaptureMode { Raw, Text };

class CaptureFile {
public:
    // Creates (or empties) the file at path. False with error set when it
    // cannot be made.
    bool open(const std::string& path, CaptureMode mode, std::string& error);
    // Writes what the text capture still holds and closes the file. False
    // with error set when something could not be written.
    bool close(std::string& error);
    bool isOpen() const { return file_ != nullptr; }
    CaptureMode mode() const { return mode_; }
    const std::string& path() const { return path_; }

    // Bytes that went to the terminal. A write that fails (a full disk)
    // ends the capture: failed() tells, close() says why.
    void write(const uint8_t* bytes, size_t count);
    bool failed() const { return failed_; }
    // Hands what is buffered to the file, so that it can be read as it
    // grows.
    void flush();

private:
    enum class Escape { None, Esc, Csi, Intermediate };
    void text(uint8_t b);
    void endLine();
    void put(const std::string& s);

    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    CaptureMode mode_ = CaptureMode::Raw;
    std::string path_;
    bool failed_ = false;
    int errno_ = 0;
    // Text mode: the line so far (code page 437) and where a sequence is.
    std::string line_;
    Escape escape_ = Escape::None;
    uint8_t lastEnd_ = 0; // CR or LF when the last byte ended a line
};

} // namespace mvx
