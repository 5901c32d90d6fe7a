#pragma once
// The exchange with the service in remote menu mode: one request line
// naming a file, answered by a ZMODEM transfer of that file and one status
// line. The window side (the list windows, the item fetch) says what the
// user sees through RequestHost; this core decides the exchange.
//
// Request lines (client to service), each ended by one CR and nothing else:
//   "area." NNN          the directory list of area NNN
//   "dir" AAA "." DDD    the file list of directory DDD of area AAA
//   BASENAME ".fif"      an item's image,   BASENAME ".txt" its text
//   (the CR alone)       leave remote menu mode (no answer is read)
// Indices count from 0 and are printed with at least three digits.

#include <cstdint>
#include <string>
#include <string_view>

#include "comm/kit/port.h"
#include "comm/kit/xfer.h"

namespace mvx {

// The percent meter a request moves (full scale, position, repaint now:
// the window may service no events while a request runs).
struct RequestMeter {
    virtual ~RequestMeter() = default;
    virtual void setRange(int fullScale) = 0;
    virtual void setPosition(int position) = 0;
    virtual void update() = 0;
};

// What the user sees of a request.
struct RequestHost {
    virtual ~RequestHost() = default;
    // No carrier: string 10 with the stop icon, owned by the frame.
    virtual void reportNoCarrier() = 0;
    // The line could not be written: string 8 with the exclamation icon,
    // no owner.
    virtual void reportNotResponding() = 0;
    // The wait cursor while the request runs.
    virtual void setBusy(bool busy) = 0;
    // The service's status line, through the terminal's interpreter.
    virtual void showStatusLine(std::string_view line) = 0;
    // The meter shown now, or null.
    virtual RequestMeter* meter() = 0;
};

// How long the exchange waits.
struct RequestTimes {
    int32_t writeMs = 1000;  // for the request line to go out
    int32_t statusMs = 5000; // for the status line after the transfer
};

class RemoteRequests {
public:
    // FILERECEIVED: the shell's flag, set when a whole file has arrived.
    // dir: where the transfer stores what arrives.
    RemoteRequests(RequestHost& host, int16_t& FILERECEIVED, std::string dir = ".");

    // Where the transfer stores what arrives (the download directory).
    std::string directory;

    // Sends request (the text without its CR) and receives the answer: -1
    // when the line could not be sent (no carrier, or the write timed
    // out); otherwise the ZMODEM receive's result (a negative error, or the
    // number of files received). Success is FILERECEIVED, not this result.
    int16_t SENDREQUESTDATA(PORT* port, const char* request);

    // The idle routine the request's receive is given: moves the meter and
    // sets FILERECEIVED once the bytes done reach the announced length.
    void SEARCH_FILE_TRANSFER_IDLE_ROUTIN(const XFER* xfer);

    RequestTimes times;

private:
    RequestHost& host_;
    int16_t& FILERECEIVED_;
    // The idle routine's memory, kept for the program's life and reset by
    // each new file name.
    std::string lastName_;
    int32_t lastLength_ = -1, lastTime_ = -1, lastBytes_ = -1, lastErrors_ = -1;
};

// The longest status line shown; a longer one is not shown at all.
inline constexpr int kStatusLineMax = 79;

// Removes what a failed request left of the file it asked for: this
// program's own copies of name (file_match.h's findOwnFile) and of its
// partial file; a user's own file of that name is never touched.
void removeRequestedFile(const std::string& dir, const std::string& name);

} // namespace mvx
