// Feeds arbitrary bytes to the Kermit packet reader in chunks of changing
// size, and the data fields it yields to the field decoder, the Send-Init
// and attribute parsers. Every packet that passes its check must encode
// back to a packet that reads the same; every decoded field must encode
// and decode to itself. ASan watches every buffer access.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comm/kermit/kermit_attributes.h"
#include "comm/kermit/kermit_init.h"
#include "comm/kermit/kermit_packet.h"
#include "comm/kermit/kermit_prefix.h"
#include "comm/kermit/kermit_protocol.h"

namespace {

using namespace mvx::kermit;

void check(bool ok) {
    if (!ok) std::abort();
}

// The prefixings a link can run with, chosen by one byte.
Prefixing prefixing(uint8_t sel) {
    Prefixing p;
    if (sel & 1)
        p.prefixAllControls();
    else
        p.prefixLinkControls(sel & 2 ? CR : 0x1F);
    if (sel & 4) p.qbin = QBIN;
    if (sel & 8) p.rept = REPT;
    if (sel & 16) p.qctl = '!';
    return p;
}

void decodeField(const Prefixing& p, std::string_view field) {
    std::string plain;
    if (!decodeData(p, field, plain)) return;
    // What decodes must survive our own encoding unchanged.
    std::string again, back;
    again = encodeField(p, plain);
    check(decodeData(p, again, back));
    check(back == plain);
}

void onPacket(const Packet& pk, int chkt, const Prefixing& p) {
    check(pk.seq >= 0 && pk.seq < 64);
    // The same packet written by us reads back the same.
    Framing f;
    f.chkt = chkt;
    std::string wire = encodePacket(pk.seq, pk.type, pk.data, f);
    PacketReader r;
    size_t used = r.feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    if (pk.data.find(static_cast<char>(MARK)) == std::string::npos) {
        check(r.ready());
        Packet again;
        check(r.take(chkt, again));
        check(again.seq == pk.seq && again.type == pk.type && again.data == pk.data);
    }
    check(used <= wire.size());

    decodeField(p, pk.data);
    SendInit s = parseSendInit(pk.data);
    check(s.MAXL >= 10 && s.MAXL <= kMaxNormalLen);
    check(s.WINDO >= 1 && s.WINDO <= kMaxWindow);
    check(s.longLength() >= 1 && s.longLength() <= kMaxLongLen);
    SendInit mine;
    mine.CAPAS = CAPAS_LONGPACKETS | CAPAS_WINDOWS | CAPAS_ATTRIBUTES;
    mine.WINDO = kMaxWindow;
    mine.setLongLength(kMaxLongLen);
    SendInit answer = answerSendInit(mine, s);
    Negotiated n = negotiate(answer, s);
    check(n.window >= 1 && n.window <= kMaxWindow);
    check(n.sendMaxLen >= 10 && n.sendMaxLen <= kMaxLongLen);
    check(n.chkt >= 1 && n.chkt <= 3);
    // The answer goes out as a Send-Init field and reads back as given.
    SendInit echoed = parseSendInit(buildSendInit(answer));
    check(echoed.CHKT == answer.CHKT && echoed.WINDO == answer.WINDO);
    FileAttributes a = parseAttributes(pk.data);
    if (a.length) check(*a.length >= 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Prefixing p = prefixing(data[0]);
    const int chkt = 1 + data[1] % 3;
    data += 2;
    size -= 2;
    PacketReader reader;
    size_t pos = 0, step = 1;
    while (pos < size) {
        // Chunks of 1, 2, 4 ... bytes: packets split anywhere across reads.
        size_t n = std::min(step, size - pos);
        step = step >= 4096 ? 1 : step * 2;
        size_t at = 0;
        while (at < n) {
            size_t used = reader.feed(data + pos + at, n - at);
            check(used <= n - at);
            at += used;
            if (!reader.ready()) {
                check(at == n);
                break;
            }
            Packet pk;
            if (reader.take(chkt, pk)) onPacket(pk, chkt, p);
            check(!reader.ready());
        }
        pos += n;
        int damaged = reader.takeDamagedSeq();
        check(damaged >= -1 && damaged < 64);
    }
    decodeField(p, std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
