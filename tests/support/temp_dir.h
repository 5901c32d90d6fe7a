#pragma once
// Folders a test works in, removed with everything in them when the test
// is done.

#include <string>

namespace mvx::test {

// A fresh folder of its own under the system's temporary directory (made
// with mkdtemp, so no other test or user shares it).
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of name in the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // A sub-folder, made if it is not there yet.
    std::string sub(const std::string& name) const;

private:
    std::string path_;
};

// A scratch folder that is the current directory while it lives: the
// program, the engines and the tools store what they receive there.
class TempDir : public ScratchDir {
public:
    TempDir();
    ~TempDir();

private:
    std::string previous_;
};

} // namespace mvx::test
