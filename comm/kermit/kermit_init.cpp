#include "comm/kermit/kermit_init.h"

#include <algorithm>

#include "comm/kermit/kermit_prefix.h"
#include "comm/kermit/kermit_protocol.h"

namespace mvx::kermit {

int SendInit::longLength() const {
    int n = MAXLX1 * 95 + MAXLX2;
    return n > 0 ? std::min(n, kMaxLongLen) : kDefaultLongPacket;
}

void SendInit::setLongLength(int n) {
    n = std::clamp(n, 1, kMaxLongLen);
    MAXLX1 = n / 95;
    MAXLX2 = n % 95;
}

std::string buildSendInit(const SendInit& s) {
    std::string d;
    d += static_cast<char>(tochar(std::clamp(s.MAXL, 10, kMaxNormalLen)));
    d += static_cast<char>(tochar(std::clamp(s.TIME, 0, 94)));
    d += static_cast<char>(tochar(std::clamp(s.NPAD, 0, 94)));
    d += static_cast<char>(ctl(s.PADC));
    d += static_cast<char>(tochar(s.EOL & 0x1F));
    d += static_cast<char>(s.QCTL);
    d += static_cast<char>(s.QBIN);
    d += static_cast<char>(s.CHKT);
    d += static_cast<char>(s.REPT);
    d += static_cast<char>(tochar(s.CAPAS & 0x3E)); // one capability byte: no MORE bit
    d += static_cast<char>(tochar(std::clamp(s.WINDO, 1, kMaxWindow)));
    d += static_cast<char>(tochar(std::clamp(s.MAXLX1, 0, 94)));
    d += static_cast<char>(tochar(std::clamp(s.MAXLX2, 0, 94)));
    if (s.WHATAMI & WHATAMI_VALID) {
        // No checkpointing (CHKPNT '0', any CHKINT), then WHATAMI.
        d += "0___";
        d += static_cast<char>(tochar(s.WHATAMI & 0x3F));
    }
    return d;
}

SendInit parseSendInit(std::string_view d) {
    SendInit s;
    auto at = [&](size_t i) -> int { return i < d.size() ? static_cast<uint8_t>(d[i]) : -1; };
    auto num = [&](size_t i, int lo, int hi, int dflt) {
        int c = at(i);
        if (c < 0 || c == ' ') return dflt;
        int v = unchar(static_cast<uint8_t>(c));
        return v >= lo && v <= hi ? v : dflt;
    };
    s.MAXL = num(0, 10, kMaxNormalLen, MAXL);
    s.TIME = num(1, 0, 94, TIME);
    s.NPAD = num(2, 0, 94, NPAD);
    s.PADC = at(3) < 0 ? PADC : ctl(static_cast<uint8_t>(at(3)));
    if (!isControl(s.PADC)) s.PADC = PADC;
    int eol = num(4, 1, 31, EOL);
    s.EOL = static_cast<uint8_t>(eol);
    int q = at(5);
    s.QCTL = (q > 32 && q < 63) || (q > 95 && q < 127) ? static_cast<uint8_t>(q) : QCTL;
    q = at(6);
    s.QBIN = q == 'Y' || isPrefixChar(q) ? static_cast<uint8_t>(q) : 'N';
    q = at(7);
    s.CHKT = q == '1' || q == '2' || q == '3' ? static_cast<uint8_t>(q) : CHKT;
    q = at(8);
    s.REPT = isPrefixChar(q) ? static_cast<uint8_t>(q) : ' ';
    // Capability bytes: as many as have the MORE bit, then the fields that
    // follow the last one.
    size_t i = 9;
    s.CAPAS = 0;
    if (at(i) >= 32) {
        s.CAPAS = unchar(static_cast<uint8_t>(at(i))) & 0x3F;
        while (at(i) >= 32 && (unchar(static_cast<uint8_t>(at(i))) & CAPAS_MORE)) ++i;
        ++i;
    }
    s.WINDO = num(i, 1, kMaxWindow, WINDO);
    s.MAXLX1 = num(i + 1, 0, 94, 0);
    s.MAXLX2 = num(i + 2, 0, 94, 0);
    // CHKPNT and the three characters of CHKINT, then WHATAMI.
    s.WHATAMI = num(i + 7, 0, 63, 0);
    if (!(s.WHATAMI & WHATAMI_VALID)) s.WHATAMI = 0;
    return s;
}

namespace {

// 8-bit prefixing is on when one side asks for a prefix and the other
// agrees with 'Y' or asks for the same one.
uint8_t agreeQbin(uint8_t a, uint8_t b) {
    if (isPrefixChar(a) && (b == 'Y' || b == a)) return a;
    if (isPrefixChar(b) && a == 'Y') return b;
    return 0;
}

} // namespace

Negotiated negotiate(const SendInit& mine, const SendInit& theirs) {
    Negotiated n;
    n.attributes = (mine.CAPAS & theirs.CAPAS & CAPAS_ATTRIBUTES) != 0;
    n.longPackets = (mine.CAPAS & theirs.CAPAS & CAPAS_LONGPACKETS) != 0;
    n.window = (mine.CAPAS & theirs.CAPAS & CAPAS_WINDOWS)
                   ? std::clamp(std::min(mine.WINDO, theirs.WINDO), 1, kMaxWindow)
                   : 1;
    n.streaming = (mine.WHATAMI & theirs.WHATAMI & WHATAMI_STREAMING) != 0;
    n.sendMaxLen = n.longPackets ? std::max(theirs.longLength(), theirs.MAXL) : theirs.MAXL;
    n.timeoutSec = theirs.TIME > 0 ? theirs.TIME : TIME;
    n.npad = theirs.NPAD;
    n.padc = theirs.PADC;
    n.eol = theirs.EOL;
    n.myQctl = mine.QCTL;
    n.theirQctl = theirs.QCTL;
    n.qbin = agreeQbin(mine.QBIN, theirs.QBIN);
    n.chkt = mine.CHKT == theirs.CHKT ? mine.CHKT - '0' : 1;
    uint8_t r = mine.REPT == theirs.REPT && isPrefixChar(mine.REPT) ? mine.REPT : 0;
    // A repeat prefix equal to another prefix would make the data ambiguous.
    if (r && (r == n.myQctl || r == n.theirQctl || r == n.qbin)) r = 0;
    n.rept = r;
    if (n.qbin && (n.qbin == n.myQctl || n.qbin == n.theirQctl)) n.qbin = 0;
    return n;
}

SendInit answerSendInit(const SendInit& mine, const SendInit& theirs) {
    SendInit a = mine;
    // Windows and long packets are only offered back when asked for; the
    // numbers stay ours (the sender takes the smaller window).
    a.CAPAS = mine.CAPAS & theirs.CAPAS;
    uint8_t q = agreeQbin(mine.QBIN, theirs.QBIN);
    a.QBIN = q ? q : mine.QBIN == 'Y' && theirs.QBIN != 'N' ? 'Y' : 'N';
    a.CHKT = theirs.CHKT; // every check type is supported
    // Repeat counts are taken in the sender's prefix when we do them at all.
    a.REPT = isPrefixChar(theirs.REPT) && isPrefixChar(mine.REPT) ? theirs.REPT : ' ';
    return a;
}

} // namespace mvx::kermit
