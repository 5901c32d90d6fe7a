#pragma once
// The serial line parameters: their values, the checks the kit makes before
// it takes them, and their configuration file morvalix.cfg: one line of six
// comma-separated fields (port index, baud rate, parity letter, data bits,
// stop bits, handshake choice), written by the line-parameters dialog and
// read at start-up.

#include <cstdint>
#include <string>
#include <string_view>

namespace mvx {

inline constexpr const char* kLineConfigFile = "morvalix.cfg";

// The kit's highest line speed.
inline constexpr int32_t kMaxBaud = 57600;

struct LineParameters {
    int16_t PORTNUMBER = 1; // 0 = COM1
    int32_t BAUD_RATE = 19200;
    char PARITY = 'N'; // N, E, O, M or S
    int16_t BITS = 8;
    int16_t STOP_BITS = 1;
    int16_t HAND_SHAKING = 0; // 0 RTS/CTS, 1 DTR/DSR, 2 XON/XOFF, 3 none

    friend bool operator==(const LineParameters&, const LineParameters&) = default;
};

// 0, or the kit code of the first bad value in the order baud (1..57600),
// parity (N, E, O, M, S in either case), data bits (5..8), stop bits (1, 2).
// The same for every kind of port.
int checkLineParameters(int32_t baud, char parity, int dataBits, int stopBits);

// Scans line as start-up does, with the pattern "%d,%ld,%c,%d,%d %d": fields
// are assigned from the left until one does not match, the rest keep their
// values. The blank before the sixth field skips white space but not the
// file's comma, so a line as the dialog writes it never sets HAND_SHAKING.
// Numbers wrap to the width of their field. The line ends at a NUL. Returns
// the number of fields assigned.
int scanLineParameters(std::string_view line, LineParameters& params);

// Reads the first line (at most 127 characters) of the file at path and
// scans it into params. Returns the number of fields assigned, or -1 when
// the file cannot be opened (params is then untouched).
int readLineParameters(LineParameters& params, const std::string& path = kLineConfigFile);

// The file's line for params, "%d,%ld,%c,%d,%d,%d" with no line end:
// "1,19200,N,8,1,0" for the built-in values.
std::string lineParametersLine(const LineParameters& params);

// Writes the file's line for params to path, whole or not at all: into a new
// file beside it, which then replaces it, so a reader never sees half a
// line and a failed write leaves the old file. 0, or -1 when it could not be
// written.
int writeLineParameters(const LineParameters& params, const std::string& path = kLineConfigFile);

// The status-line text of the parameters: "COM2:19200,N,8,1".
std::string lineParametersText(const LineParameters& params);

} // namespace mvx
