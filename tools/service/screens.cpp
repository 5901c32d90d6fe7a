/*
 * Builds the text screens as strings of ANSI colours and code page 437 bytes; nothing is sent from
 * here. The welcome screen is put together row by row: each row is made exactly 76 columns wide
 * and then passed to framed, which adds the two borders without checking the width. Every coloured
 * piece starts with colour and a finished line ends with kReset, so no colour runs on into the
 * text that follows.
 */
#include "tools/service/screens.h"

#include <cmath>
#include <sstream>
#include <vector>

namespace mvx::service {

namespace {

// Code page 437 characters of the frames and shades.
constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC',
               kHorizontal = '\xCD', kVertical = '\xBA';
constexpr char kLight = '\xB0', kMedium = '\xB1', kDark = '\xB2', kFull = '\xDB',
               kLowerHalf = '\xDC', kSun = '\x0F';

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// Text longer than width is cut, which keeps the subtraction from wrapping below zero. An odd
// space goes to the right: 9 characters in 76 columns get 33 spaces before and 34 after.
std::string centred(const std::string& text, std::size_t width) {
    std::string t = text.substr(0, width);
    std::size_t left = (width - t.size()) / 2;
    return repeat(' ', left) + t + repeat(' ', width - t.size() - left);
}

// One line inside the frame, 76 columns of content.
std::string framed(const std::string& inner, const std::string& innerColour) {
    return colour(4, true) + kVertical + innerColour + inner + colour(4, true) + kVertical +
           kReset + "\r\n";
}

} // namespace

// The leading "0;" clears an earlier bold, so a plain colour after a bright one is plain:
// colour(4, true) gives ESC[1;34m and colour(7) gives ESC[0;37m.
std::string colour(int foreground, bool bright) {
    return std::string("\x1b[") + (bright ? "1;" : "0;") + std::to_string(30 + foreground) + "m";
}

std::string welcomeScreen(const std::string& serviceName) {
    constexpr std::size_t kInner = 76;
    std::string s = "\x1b[0m\x1b[2J\x1b[H";
    s += colour(4, true) + kTopLeft + repeat(kHorizontal, kInner) + kTopRight + kReset + "\r\n";
    // A band of shades that runs dark to light and back: the sky of the
    // picture service.
    std::string band;
    const char shades[] = {kLight, kMedium, kDark, kFull, kDark, kMedium};
    // Each shade fills two columns, so the pattern of six repeats every 12 columns.
    for (std::size_t i = 0; i < kInner; ++i) band += shades[(i / 2) % sizeof shades];
    s += framed(band, colour(6));
    // Padded by hand, because centred would count the bytes of the colour sequence as columns: 68
    // spaces, the sun and 7 more make 76.
    s += framed(repeat(' ', kInner - 8) + colour(3, true) + kSun + repeat(' ', 7), kReset);
    s += framed(centred(serviceName, kInner), colour(3, true));
    s += framed(centred("pictures and their stories, one call away", kInner), colour(7));
    s += framed(repeat(' ', kInner), kReset);
    s += framed(centred("Press G in the menu to browse the pictures in windows;", kInner),
                colour(2, true));
    s += framed(centred("your terminal program receives the menu by itself.", kInner),
                colour(2, true));
    s += framed(repeat(' ', kInner), kReset);
    // Rolling hills in three rows of full and lower-half blocks.
    for (int row = 0; row < 3; ++row) {
        std::string hills;
        for (std::size_t i = 0; i < kInner; ++i) {
            double x = static_cast<double>(i);
            // The height stays between 0.7 and 3.3 rows, so the bottom row has no gaps. At x = 0
            // it is about 2.42: blank in the top row, whose threshold for a half block is 2.5, and
            // full in the two below.
            double h = 2.0 + 0.8 * std::sin(x / 7.0) + 0.5 * std::sin(x / 2.9 + 1.0);
            double top = 3.0 - row;
            hills += h >= top ? kFull : h >= top - 0.5 ? kLowerHalf : ' ';
        }
        s += framed(hills, colour(2, row > 0));
    }
    s += colour(4, true) + kBottomLeft + repeat(kHorizontal, kInner) + kBottomRight + kReset +
         "\r\n";
    return s;
}

std::string menuScreen(const std::string& serviceName, const std::string& user) {
    std::string s = "\r\n";
    s += colour(3, true) + serviceName + kReset + colour(7) + " - main menu for " + user + kReset +
         "\r\n\r\n";
    auto entry = [](char key, const std::string& text) {
        return "  " + colour(7) + "[" + colour(6, true) + key + colour(7) + "] " + colour(7, true) +
               text + kReset + "\r\n";
    };
    s += entry('G', "Graphics mode: browse the pictures in windows");
    s += entry('F', "Files: list the areas, directories and pictures as text");
    s += entry('Q', "Quit: log off and hang up");
    s += "\r\n" + colour(7) + "Your choice: " + kReset;
    return s;
}

// Lines of the file are joined and filled anew; only a blank line ends a paragraph. With width 10,
// "one two three" breaks after "two", as 7 + 1 + 5 is more than 10. The indent is not counted in
// width.
std::string wrapText(const std::string& text, std::size_t width, std::size_t indent) {
    std::string out;
    std::string line;
    auto flush = [&] {
        if (!line.empty()) out += repeat(' ', indent) + line + "\r\n";
        line.clear();
    };
    std::istringstream in(text);
    std::string fileLine;
    bool blank = false;
    while (std::getline(in, fileLine)) {
        if (!fileLine.empty() && fileLine.back() == '\r') fileLine.pop_back();
        std::istringstream words(fileLine);
        std::string word;
        bool any = false;
        while (words >> word) {
            // The gap is written only when another word follows, so blank lines at the start or
            // end add nothing and several in a row give one.
            if (blank && !out.empty()) out += "\r\n";
            blank = false;
            any = true;
            if (!line.empty() && line.size() + 1 + word.size() > width) flush();
            line += (line.empty() ? "" : " ") + word;
        }
        if (!any) {
            flush();
            blank = true;
        }
    }
    flush();
    return out;
}

} // namespace mvx::service
