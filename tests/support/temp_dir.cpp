#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace mvx::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "mvx-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        // Nothing a test could check would mean anything without it.
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string ScratchDir::sub(const std::string& name) const {
    std::string p = file(name);
    fs::create_directories(p);
    return p;
}

TempDir::TempDir() : previous_(fs::current_path().string()) {
    fs::current_path(path());
}

TempDir::~TempDir() {
    // Back before the folder goes.
    std::error_code ec;
    fs::current_path(previous_, ec);
}

} // namespace mvx::test
