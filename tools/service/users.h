#pragma once
// The service's users file: one "name:hash" line per user, the hash an
// argon2id string made by libsodium (salt and parameters inside it). No
// password is ever stored or logged in the clear. Names are matched
// without regard to letter case.

#include <map>
#include <string>

namespace mvx::service {

// Starts libsodium; false when it cannot start.
bool startCrypto();

class Users {
public:
    // Reads the file: empty string on success, else what is wrong (naming
    // the file and line).
    std::string load(const std::string& path);
    bool empty() const { return hashes_.empty(); }
    std::size_t size() const { return hashes_.size(); }

    // Whether name and password match. Takes as long for an unknown name
    // as for a known one, so the time does not tell which names exist.
    bool verify(const std::string& name, const std::string& password) const;

private:
    std::map<std::string, std::string> hashes_; // by lower-case name
};

// Names a user may have: 1 to 30 printable ASCII characters without ':'
// and without spaces at either end.
bool isValidUserName(const std::string& name);

// Adds or replaces a user in the file (made with mode 0600 when new),
// written whole under a temporary name and renamed. Empty string on
// success, else what failed.
std::string addUser(const std::string& path, const std::string& name, const std::string& password);

} // namespace mvx::service
