#pragma once
// The choices of the Communication Parameters dialog: each radio button's
// control id, its text and the value it stands for, group by group.

#include <array>
#include <cstdint>
#include <string_view>

namespace mvx {

struct LineChoice {
    int id;
    std::string_view text;
    int32_t value; // a parity choice holds its letter
};

inline constexpr std::array<LineChoice, 4> kPortChoices = {{
    {301, "Com 1", 0},
    {302, "Com 2", 1},
    {303, "Com 3", 2},
    {304, "Com 4", 3},
}};
inline constexpr std::array<LineChoice, 9> kBaudChoices = {{
    {305, "115,200", 115200},
    {306, "57,600", 57600},
    {307, "38,400", 38400},
    {308, "19,200", 19200},
    {309, "9,600", 9600},
    {310, "4,800", 4800},
    {311, "2,400", 2400},
    {312, "1,200", 1200},
    {313, "300", 300},
}};
inline constexpr std::array<LineChoice, 5> kParityChoices = {{
    {321, "None", 'N'},
    {322, "Even", 'E'},
    {323, "Odd", 'O'},
    {324, "Mark", 'M'},
    {325, "Space", 'S'},
}};
inline constexpr std::array<LineChoice, 4> kDataBitsChoices = {{
    {331, "8 bits", 8},
    {332, "7 bits", 7},
    {333, "6 bits", 6},
    {334, "5 bits", 5},
}};
inline constexpr std::array<LineChoice, 2> kStopBitsChoices = {{
    {341, "1 bit", 1},
    {342, "2 bits", 2},
}};
inline constexpr std::array<LineChoice, 4> kHandShakingChoices = {{
    {351, "RTS/CTS", 0},
    {352, "DTR/DSR", 1},
    {353, "XON/XOFF", 2},
    {354, "None", 3},
}};

} // namespace mvx
