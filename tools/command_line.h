#pragma once
// How every command-line tool ends on --help, --version and a wrong command
// line: CLI11 prints what it prints (the help, the version, or the fault
// and a pointer to --help), and the exit status is 0 for the first two and
// kUsageError for the last, the status the manual pages give.

#include <CLI/CLI.hpp>

#include <optional>

namespace mvx {

inline constexpr int kUsageError = 2;

// Nothing when the tool is to go on, else the status to exit with.
inline std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kUsageError;
    }
    return std::nullopt;
}

} // namespace mvx
