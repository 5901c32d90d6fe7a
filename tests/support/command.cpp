#include "tests/support/command.h"

#include <cstdio>
#include <sys/wait.h>

namespace mvx::test {

CommandOutput runCommand(const std::string& command) {
    CommandOutput out;
    // The group takes the command's own redirections first: a "2>FILE" in
    // it still sends standard error to FILE.
    std::FILE* p = ::popen(("{ " + command + "\n} 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.output.append(buf, n);
    const int status = ::pclose(p);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace mvx::test
