#include "remote/private_temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mvx {

namespace {

class PrivateTempDir {
public:
    PrivateTempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            (base && *base ? std::string(base) : std::string("/tmp")) + "/morvalix-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) != nullptr && ::chmod(buf.data(), 0700) == 0) {
            path_ = buf.data();
            owner_ = ::getpid();
        }
    }
    ~PrivateTempDir() {
        // A forked child that exits must not take its parent's files away.
        if (path_.empty() || ::getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    pid_t owner_ = 0;
};

} // namespace

const std::string& privateTempDir() {
    static PrivateTempDir dir;
    return dir.path();
}

} // namespace mvx
