#pragma once
// The Send-Init exchange: each side states in the data field of S (and of
// its acknowledgement) what it wants and can do; both then use the
// combination.

#include <cstdint>
#include <string>
#include <string_view>

namespace mvx::kermit {

// One side's parameters, as the fields of the manual. Values are decoded
// (numbers, not tochar() characters).
struct SendInit {
    int MAXL = 94; // longest normal packet I can take
    int TIME = 5;  // seconds you should wait for me
    int NPAD = 0;  // padding characters I need before a packet
    uint8_t PADC = 0;
    uint8_t EOL = 0x0D; // what I want after each packet
    uint8_t QCTL = '#'; // the prefix I use for control characters
    uint8_t QBIN = 'Y'; // 'Y' agree, 'N' refuse, or the prefix asked for
    uint8_t CHKT = '3';
    uint8_t REPT = '~'; // ' ' (or anything but a prefix character): none
    int CAPAS = 0;      // first capability byte (CAPAS_* bits)
    int WINDO = 1;
    int MAXLX1 = 0; // long packet length I can take: MAXLX1 * 95 + MAXLX2
    int MAXLX2 = 0;
    int WHATAMI = 0; // WHATAMI_* bits; sent only when WHATAMI_VALID is among them

    int longLength() const; // MAXLX1 * 95 + MAXLX2, or the default when absent
    void setLongLength(int n);
};

std::string buildSendInit(const SendInit& s);
// Missing or out-of-range fields take the manual's defaults.
SendInit parseSendInit(std::string_view data);

// What the link runs with after the exchange.
struct Negotiated {
    int sendMaxLen = 80; // longest packet (LEN or extended length) I may send
    int timeoutSec = 5;  // how long I wait for the peer (it asked for this)
    int npad = 0;        // padding the peer wants
    uint8_t padc = 0;
    uint8_t eol = 0x0D;
    uint8_t myQctl = '#';    // prefix in my packets
    uint8_t theirQctl = '#'; // prefix in the peer's packets
    uint8_t qbin = 0;        // 0: no 8-bit prefixing
    uint8_t rept = 0;        // 0: no repeat counts
    int chkt = 1;
    bool attributes = false;
    bool longPackets = false;
    int window = 1;
    // Both sides stream: data packets go without waiting for (or getting)
    // acknowledgements, on a line that loses nothing.
    bool streaming = false;
};

Negotiated negotiate(const SendInit& mine, const SendInit& theirs);

// The answer a receiver gives to the sender's parameters: its own, with
// the choices that need agreement (QBIN, CHKT, REPT) settled.
SendInit answerSendInit(const SendInit& mine, const SendInit& theirs);

} // namespace mvx::kermit
