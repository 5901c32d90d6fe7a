#pragma once
// A command run through the shell as a user would type it, for the tests
// of the programs and tools.

#include <string>

namespace mvx::test {

struct CommandOutput {
    int status = -1; // the exit status; -1 when it did not exit by itself or never ran
    std::string
        output; // standard output and, unless the command sends it elsewhere, standard error
};

// Runs command with /bin/sh and gives what it printed and how it ended.
CommandOutput runCommand(const std::string& command);

// s as one word of a shell command.
std::string shellQuoted(const std::string& s);

} // namespace mvx::test
