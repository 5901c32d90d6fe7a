// morvalix-ansi: feeds a file (or standard input) through the terminal's
// screen model, with a view that scrolls as the terminal window does, and
// shows the result as a text dump, a PNG picture or coloured text.

#include "morvalix_version.h"
#include "terminal/cp437.h"
#include "terminal/screen_dump.h"
#include "terminal/screen_model.h"
#include "terminal/screen_png.h"
#include "tools/command_line.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

using mvx::ScreenModel;

// Feeds path ("" or "-" = standard input) through the model as it
// arrives, a block at a time, so that an endless or huge input takes no
// more memory than a small one; false with a message on standard error
// when it cannot be read.
bool feedInput(const std::string& path, ScreenModel& model) {
    const bool useStdin = path.empty() || path == "-";
    std::FILE* f = useStdin ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) {
        std::cerr << "morvalix-ansi: cannot open " << path << ": " << std::strerror(errno) << '\n';
        return false;
    }
    std::vector<uint8_t> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) model.PUTANSI(buf.data(), n);
    const bool failed = std::ferror(f);
    const int err = errno;
    if (!useStdin) std::fclose(f);
    if (failed) {
        std::cerr << "morvalix-ansi: cannot read " << (useStdin ? "standard input" : path) << ": "
                  << std::strerror(err) << '\n';
        return false;
    }
    return true;
}

// The visible rows as UTF-8 text with 24-bit colour escapes, one attribute
// change per run of equal attributes.
std::string visibleText(const ScreenModel& m) {
    std::string out;
    for (int j = 0; j < m.windowRows(); ++j) {
        const int r = j + m.TOPLINE;
        int last = -1;
        for (int c = 0; c < ScreenModel::SCREENWIDTH; ++c) {
            const bool inside = r < ScreenModel::SCREENHEIGHT;
            const int attr = inside ? m.attrAt(r, c) & 0x7F : 0x1F;
            if (attr != last) {
                auto rgb = [&](int index) {
                    const uint32_t v = m.COLORTABLE[index];
                    return std::to_string(v & 0xFF) + ';' + std::to_string((v >> 8) & 0xFF) + ';' +
                           std::to_string((v >> 16) & 0xFF);
                };
                out += "\x1b[38;2;" + rgb(attr & 15) + ";48;2;" + rgb((attr >> 4) & 7) + 'm';
                last = attr;
            }
            mvx::appendCp437AsUtf8(out, inside ? m.charAt(r, c) : ' ');
        }
        out += "\x1b[0m\n";
    }
    return out;
}

bool writeAll(const std::string& s) {
    if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size() || std::fflush(stdout) != 0) {
        std::cerr << "morvalix-ansi: cannot write standard output: " << std::strerror(errno)
                  << '\n';
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Feeds ANSI bytes through the terminal's screen model and shows the result."};
    app.name("morvalix-ansi");
    app.set_version_flag("--version", mvx::versionLine("morvalix-ansi"));
    bool dump = false, text = false;
    std::string pngPath, input;
    int windowHeight = 24;
    auto* modes = app.add_option_group("mode", "what to produce");
    modes->add_flag("--dump", dump, "print the cursor state and every buffer row in hex");
    modes->add_option("--png", pngPath, "write the visible rows as a PNG picture")
        ->type_name("OUT");
    modes->add_flag("--text", text, "print the visible rows as coloured UTF-8 text");
    modes->require_option(1);
    app.add_option("--window-height", windowHeight, "rows visible in the window (1-96)")
        ->check(CLI::Range(1, int{ScreenModel::SCREENHEIGHT}))
        ->type_name("N");
    app.add_option("FILE", input, "input file (standard input when absent or -)");
    if (auto status = mvx::parseCommandLine(app, argc, argv)) return *status;

    ScreenModel model;
    mvx::HeadlessView view(model);
    model.setView(&view);
    model.WINDOWHEIGHT = static_cast<int16_t>(windowHeight);
    if (!feedInput(input, model)) return 1;

    if (dump) return writeAll(mvx::screenDump(model)) ? 0 : 1;
    if (text) return writeAll(visibleText(model)) ? 0 : 1;
    std::string error;
    if (!mvx::writeScreenPng(model, pngPath, error)) {
        std::cerr << "morvalix-ansi: " << error << '\n';
        return 1;
    }
    return 0;
}
