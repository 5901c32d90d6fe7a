#pragma once
// The transfer engines of the kit: XMODEM (checksum or CRC-16, 128- or
// 1024-byte blocks), XMODEM-1K, YMODEM, YMODEM-G and ZMODEM.
//
// Every engine has the same form, which other engines of the kit follow:
//
//   int NAME(PORT* port, [const char* file | const std::string& dir,]
//            XferMessageRoutine message, XferIdleRoutine idle,
//            std::initializer_list<int> options);
//
// - port: the open line; the engine reads and writes it through the timed
//   calls, so the port idle function runs while it waits.
// - file (sends, and the XMODEM receive, which gets no name from the line):
//   a path, or for the batch sends a glob pattern; the overloads taking a
//   list of paths send them as one batch.
// - dir (the batch receives): the download directory the files are stored
//   in ("" is the current directory); a missing one fails at once with
//   kXferFileError.
// - message: texts for the user ("Transfer aborted...", the reason a
//   transfer failed, names refused); may be empty.
// - idle: called with the XFER record whenever it changes, at most about
//   every 50 ms during data and always at the start and the end of each
//   file; may be empty. bytesDone reaches fileLength only once a received
//   file is complete, verified and stored under its final name.
// - options: kOpt* values of comm/kit/xfer.h, ended by 0.
//
// Result: the number of files moved (0 or more), or a negative error: one
// of the kXfer* codes of comm/kit/xfer.h, or the status answered by the abort poll. A
// receive in which a file was refused (an unusable name) or could not be
// stored ends with kXferFileError, though the other files stay stored.
// The abort poll (abortXferFunction()) is asked throughout; a non-zero
// answer cancels the peer and ends the transfer with "Transfer aborted...".
//
// Received files are stored through the file layer (comm/files): under the
// sender's name reduced by safeFileName(), written under a partial name
// first (ReceivedFile), renamed when complete and recorded in the download
// directory's manifest of owned files.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "comm/kit/port.h"
#include "comm/kit/xfer.h"

namespace mvx {

// Time-outs and retry limits of all engines. The defaults follow the
// protocol documents, within the bound of silenceMs; a test of a silent
// line shortens them.
struct XferLimits {
    int32_t startIntervalMs = 3000;  // X/YMODEM: between 'C'/NAK/G requests
    int startTries = 15;             // X/YMODEM: start requests (or waits) before giving up
    int32_t blockTimeoutMs = 10000;  // X/YMODEM: wait for a block or an answer
    int32_t charTimeoutMs = 1000;    // X/YMODEM: wait within a block
    int32_t zmodemTimeoutMs = 10000; // ZMODEM: wait for a header or within a frame
    int retries = 10;                // errors in a row before a transfer gives up
    int32_t writeTimeoutMs = 30000;  // output that cannot move for this long fails
    // Waiting this long in all without a byte from the peer ends any
    // transfer with kXferTimeout: a dead line gives up within a bound the
    // user can rely on, however the engine counts its tries.
    int32_t silenceMs = kSilenceLimitMs;
};
XferLimits& xferLimits();

int XMODEMSENDWITHOPTIONS(PORT* port, const char* file, XferMessageRoutine message,
                          XferIdleRoutine idle, std::initializer_list<int> options);
int XMODEM1KSENDWITHOPTIONS(PORT* port, const char* file, XferMessageRoutine message,
                            XferIdleRoutine idle, std::initializer_list<int> options);
int XMODEMRECEIVEWITHOPTIONS(PORT* port, const char* file, XferMessageRoutine message,
                             XferIdleRoutine idle, std::initializer_list<int> options);

int NEWYMODEMSENDWITHOPTIONS(PORT* port, const char* file, XferMessageRoutine message,
                             XferIdleRoutine idle, std::initializer_list<int> options);
int NEWYMODEMSENDWITHOPTIONS(PORT* port, const std::vector<std::string>& files,
                             XferMessageRoutine message, XferIdleRoutine idle,
                             std::initializer_list<int> options);
int NEWYMODEMRECEIVEWITHOPTIONS(PORT* port, const std::string& dir, XferMessageRoutine message,
                                XferIdleRoutine idle, std::initializer_list<int> options);

int NEWZMODEMSENDWITHOPTIONS(PORT* port, const char* file, XferMessageRoutine message,
                             XferIdleRoutine idle, std::initializer_list<int> options);
int NEWZMODEMSENDWITHOPTIONS(PORT* port, const std::vector<std::string>& files,
                             XferMessageRoutine message, XferIdleRoutine idle,
                             std::initializer_list<int> options);
// A ZMODEM session that offers no file (the answer of a service to a
// request for a file it does not have): the receiver is started and the
// batch ended at once. 0, or a negative error.
int zmodemSendNoFile(PORT* port, XferMessageRoutine message, XferIdleRoutine idle,
                     std::initializer_list<int> options);
int NEWZMODEMRECEIVEWITHOPTIONS(PORT* port, const std::string& dir, XferMessageRoutine message,
                                XferIdleRoutine idle, std::initializer_list<int> options);

} // namespace mvx
