/*
 * Checks log-ins against a file of names and argon2id hashes, and edits that file. load() fills a
 * map keyed by lower-case name, verify() looks names up there, and addUser() works on the file
 * alone, so a Users object sees a change only after another load(). Call startCrypto() before
 * anything that hashes.
 */
#include "tools/service/users.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mvx::service {

namespace {

// The cost of one hash: two passes over 19 MB, a common choice for
// interactive log-ins. A service with many callers at once pays it per
// log-in; the hash string records it, so it can change without breaking
// stored hashes.
constexpr unsigned long long kOpsLimit = 2;
constexpr size_t kMemLimit = 19 * 1024 * 1024;

// The cast matters because tolower() is undefined for the negative values a plain char may hold.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The hash an unknown name is checked against, made once per process.
const std::string& decoyHash() {
    // Built on the first call from random bytes that are not kept, at the same cost as a new
    // user's hash. If hashing fails the string is empty, which verify() treats as a refusal.
    static const std::string hash = [] {
        char out[crypto_pwhash_STRBYTES];
        unsigned char pw[16];
        randombytes_buf(pw, sizeof pw);
        if (crypto_pwhash_str_alg(out, reinterpret_cast<const char*>(pw), sizeof pw, kOpsLimit,
                                  kMemLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
            return std::string();
        return std::string(out);
    }();
    return hash;
}

} // namespace

bool startCrypto() {
    // sodium_init() returns 1 when the library is already running, so a repeated call also
    // succeeds.
    return sodium_init() >= 0;
}

bool isValidUserName(const std::string& name) {
    if (name.empty() || name.size() > 30) return false;
    if (name.front() == ' ' || name.back() == ' ') return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c >= 0x20 && c < 0x7f && c != ':'; });
}

// Stops at the first bad line, leaving the entries before it in the map, so the caller must look
// at the result. Blank lines and lines starting with # are skipped but still counted in the line
// number.
std::string Users::load(const std::string& path) {
    hashes_.clear();
    std::ifstream in(path);
    if (!in) return path + ": cannot be read: " + std::strerror(errno);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t colon = line.find(':');
        std::string where = path + ":" + std::to_string(number) + ": ";
        if (colon == std::string::npos) return where + "expected \"name:hash\"";
        std::string name = line.substr(0, colon);
        std::string hash = line.substr(colon + 1);
        if (!isValidUserName(name)) return where + "not a usable name";
        // crypto_pwhash_STRBYTES includes the closing NUL, so a usable string is shorter than
        // that.
        if (hash.rfind("$argon2id$", 0) != 0 || hash.size() >= crypto_pwhash_STRBYTES)
            return where + "not an argon2id hash (make users with --add-user)";
        // For names that differ only in case, such as Ann and ann, the later line wins.
        hashes_[lower(name)] = hash;
    }
    return {};
}

bool Users::verify(const std::string& name, const std::string& password) const {
    auto it = hashes_.find(lower(name));
    const std::string& hash = it != hashes_.end() ? it->second : decoyHash();
    if (hash.empty()) return false;
    bool ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    // The lookup result joins in only after the hash has been computed; returning early for an
    // unknown name would undo the equal timing.
    return ok && it != hashes_.end();
}

std::string addUser(const std::string& path, const std::string& name, const std::string& password) {
    if (!isValidUserName(name))
        return "\"" + name + "\" is not a usable name (1 to 30 characters, no ':')";
    if (password.empty()) return "an empty password is not accepted";
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), kOpsLimit, kMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return "not enough memory to hash the password";

    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        std::string line;
        // A file that does not exist yet leaves the list empty, and the new user becomes its first
        // line.
        while (in && std::getline(in, line)) {
            size_t colon = line.find(':');
            if (colon != std::string::npos && lower(line.substr(0, colon)) == lower(name))
                continue; // replaced below
            lines.push_back(line);
        }
    }
    lines.push_back(name + ":" + hash);

    // The temporary file lies beside the real one, so rename() stays on one file system and
    // replaces it in a single step.
    std::string temp = path + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return temp + ": cannot be written: " + std::strerror(errno);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The data must reach the disk before the rename. Placing ok last makes fsync() and close()
    // run even after a failed write.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, because unlink() may change errno.
        std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return path + ": cannot be written: " + why;
    }
    sodium_memzero(hash, sizeof hash);
    return {};
}

} // namespace mvx::service
