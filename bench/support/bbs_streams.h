#pragma once
// What a BBS sends, made up for the benchmarks: plain text in lines of
// words, and colour ANSI art of CP437 blocks with cursor positioning. The
// same seed gives the same bytes.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace mvx::bench {

inline std::vector<uint8_t> plainText(size_t size, std::mt19937& rng) {
    static const char* words[] = {"the",     "modem",  "answered", "at",    "2400",  "baud",
                                  "welcome", "to",     "our",      "board", "files", "messages",
                                  "sysop",   "online", "download", "area",  "new",   "today"};
    std::vector<uint8_t> out;
    out.reserve(size + 100);
    while (out.size() < size) {
        size_t line = 0;
        const size_t width = 40 + rng() % 38;
        while (line < width) {
            const char* w = words[rng() % std::size(words)];
            for (; *w; ++w, ++line) out.push_back(static_cast<uint8_t>(*w));
            out.push_back(' ');
            ++line;
        }
        out.push_back('\r');
        out.push_back('\n');
    }
    return out;
}

// Runs of CP437 shapes, each in colours of its own.
struct ArtWriter {
    std::vector<uint8_t>& out;
    std::mt19937& rng;

    void put(const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
    // A colour change and then 1 to longest shapes, at most limit of them;
    // returns how many.
    int colourRun(int longest, int limit) {
        static const uint8_t shapes[] = {0xDB, 0xDC, 0xDF, 0xB0, 0xB1, 0xB2, 0xDD, 0xDE, ' ', 0xFE};
        const bool bold = rng() % 2;
        const unsigned fg = 30 + rng() % 8, bg = 40 + rng() % 8;
        put("\x1b[" + std::string(bold ? "1;" : "0;") + std::to_string(fg) + ";" +
            std::to_string(bg) + "m");
        const int n = std::min(1 + static_cast<int>(rng() % static_cast<unsigned>(longest)), limit);
        for (int i = 0; i < n; ++i) out.push_back(shapes[rng() % std::size(shapes)]);
        return n;
    }
};

// size bytes or a little more, made of piece(writer) after piece(writer).
template <typename Piece>
std::vector<uint8_t> artStream(size_t size, std::mt19937& rng, Piece piece) {
    std::vector<uint8_t> out;
    out.reserve(size + 8192);
    ArtWriter w{out, rng};
    while (out.size() < size) piece(w);
    return out;
}

// Colour runs scattered over the screen by cursor positioning.
inline std::vector<uint8_t> ansiArt(size_t size, std::mt19937& rng) {
    return artStream(size, rng, [](ArtWriter& w) {
        const unsigned row = 1 + w.rng() % 24, col = 1 + w.rng() % 60;
        w.put("\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H");
        for (int run = 0; run < 12; ++run) w.colourRun(6, 6);
        if (w.rng() % 4 == 0) w.put("\r\n");
    });
}

// ANSI art files as a BBS shows them one after another: each clears the
// screen and draws rows of 80 coloured CP437 cells ended by CR LF, so the
// screen scrolls once the art is longer than the window.
inline std::vector<uint8_t> ansiArtFiles(size_t size, std::mt19937& rng) {
    return artStream(size, rng, [](ArtWriter& w) {
        w.put("\x1b[0m\x1b[2J\x1b[1;1H");
        for (int rows = 20 + static_cast<int>(w.rng() % 60); rows > 0; --rows) {
            for (int col = 0; col < 80;) col += w.colourRun(8, 80 - col);
            w.put("\x1b[0m\r\n");
        }
    });
}

} // namespace mvx::bench
