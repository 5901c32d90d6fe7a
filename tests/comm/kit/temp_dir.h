#pragma once
// A private temporary directory that a test works in (made current while
// the object lives) and that is removed with everything in it.

#include <filesystem>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace mvx::test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mvx-kit-XXXXXX").string();
        if (mkdtemp(tmpl.data())) path_ = tmpl;
        old_ = std::filesystem::current_path();
        if (!path_.empty()) std::filesystem::current_path(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::filesystem::path old_;
};

} // namespace mvx::test
