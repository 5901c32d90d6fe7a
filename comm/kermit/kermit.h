#pragma once
// The Kermit engine of the kit: send and receive with the same form as the
// other engines (see comm/xfer/transfers.h):
//
//   int NAME(PORT* port, [const char* file | const std::string& dir,]
//            XferMessageRoutine message, XferIdleRoutine idle,
//            std::initializer_list<int> options);
//
// Sends take a path or a glob pattern (one batch of all matches); the
// overload with a list of paths sends those. The receive stores into the
// download directory dir. Options: kOptAbortOnCarrierLoss (1006); the list
// ends with 0. The result is the number of files moved, or a negative error
// (kXfer* of comm/kit/xfer.h, or the status answered by the abort poll,
// which is asked throughout and ends the transfer with an E packet to the
// peer and "Transfer aborted...").
//
// What the link offers is negotiated in the Send-Init exchange: long packets
// (up to 9024 bytes), sliding windows (up to 31 packets, selective
// retransmission), attribute packets (length, date, type), block checks 1, 2
// and 3, repeat counts, and 8-bit prefixing when the line cannot carry the
// eighth bit. On an 8-bit line only the control characters the link really
// needs are prefixed (see Prefixing::prefixLinkControls); every receiver
// takes bare control characters in data.
//
// Received files are stored through the file layer (comm/files) as the
// other engines store them: under the sender's name reduced by
// safeFileName(), in a partial file renamed only when the end-of-file
// packet confirms it (and its length agrees with the attributes), and
// recorded in the download directory's manifest. XFER's bytesDone reaches
// fileLength only then.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "comm/kit/port.h"
#include "comm/kit/xfer.h"

namespace mvx {

namespace kermit {

// Time-outs, limits and what we offer. The defaults follow the manual; a
// test of a silent line shortens the time-outs.
struct KermitSettings {
    int32_t timeoutMs = 0;           // wait for a packet; 0: as long as the peer asks (its TIME)
    int32_t defaultTimeoutMs = 5000; // before the peer has said, and when it asks for 0
    int retries = 10;                // tries of one packet (or waits for one) before giving up
    int32_t writeTimeoutMs = 30000;  // output that cannot move for this long fails
    int32_t silenceMs = kSilenceLimitMs; // waited in all without a byte from the peer: gone
    int maxPacket = 9024;                // longest packet we take and send; above 94: long packets
    int window = 31;                     // sliding window we offer; 1: none
    int chkt = 3;                        // block check we ask for
    bool attributes = true;
    bool repeatCounts = true;
    // false on a 7-bit line or one with parity (the caller knows the line's
    // BITS and PARITY): 8-bit prefixing, and the eighth bit of what arrives
    // is ignored.
    bool eightBitLine = true;
    bool prefixAllControls = false; // prefix every control character, not only the needed ones
    // Offer streaming (data without acknowledgements) where the line loses
    // nothing (PORT::reliable): taken when the peer offers it too.
    bool streaming = true;
};
KermitSettings& kermitSettings();

// The engines with settings of their own instead of kermitSettings().
int send(PORT* port, const std::vector<std::string>& files, XferMessageRoutine message,
         XferIdleRoutine idle, std::initializer_list<int> options, const KermitSettings& settings);
int receive(PORT* port, const std::string& dir, XferMessageRoutine message, XferIdleRoutine idle,
            std::initializer_list<int> options, const KermitSettings& settings);

} // namespace kermit

int NEWKERMITSENDWITHOPTIONS(PORT* port, const char* file, XferMessageRoutine message,
                             XferIdleRoutine idle, std::initializer_list<int> options);
int NEWKERMITSENDWITHOPTIONS(PORT* port, const std::vector<std::string>& files,
                             XferMessageRoutine message, XferIdleRoutine idle,
                             std::initializer_list<int> options);
int NEWKERMITRECEIVEWITHOPTIONS(PORT* port, const std::string& dir, XferMessageRoutine message,
                                XferIdleRoutine idle, std::initializer_list<int> options);

} // namespace mvx
