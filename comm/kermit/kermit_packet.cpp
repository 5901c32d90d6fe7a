#include "comm/kermit/kermit_packet.h"

#include <algorithm>

#include "comm/kermit/kermit_protocol.h"

namespace mvx::kermit {

int checkLength(int chkt) {
    return chkt == 2 ? 2 : chkt == 3 ? 3 : 1;
}

uint16_t crcCcitt(const uint8_t* data, size_t count) {
    // Four bits at a time, as the manual's table-free form: two nibbles a byte.
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        uint16_t c = data[i];
        uint16_t q = (crc ^ c) & 0x0F;
        crc = static_cast<uint16_t>((crc >> 4) ^ (q * 0x1081));
        q = (crc ^ (c >> 4)) & 0x0F;
        crc = static_cast<uint16_t>((crc >> 4) ^ (q * 0x1081));
    }
    return crc;
}

void appendCheck(std::string& out, int chkt, const uint8_t* data, size_t count) {
    if (chkt == 3) {
        uint16_t crc = crcCcitt(data, count);
        out += static_cast<char>(tochar((crc >> 12) & 0x0F));
        out += static_cast<char>(tochar((crc >> 6) & 0x3F));
        out += static_cast<char>(tochar(crc & 0x3F));
        return;
    }
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i) sum += data[i];
    if (chkt == 2) {
        sum &= 0xFFF;
        out += static_cast<char>(tochar((sum >> 6) & 0x3F));
        out += static_cast<char>(tochar(sum & 0x3F));
        return;
    }
    out += static_cast<char>(tochar((sum + ((sum & 0xC0) >> 6)) & 0x3F));
}

int dataCapacity(int maxLen, int chkt) {
    int n = maxLen > kMaxNormalLen ? std::min(maxLen, kMaxLongLen) - checkLength(chkt)
                                   : maxLen - 2 - checkLength(chkt);
    return std::max(n, 1);
}

std::string encodePacket(int seq, uint8_t type, std::string_view data, const Framing& f) {
    const int chk = checkLength(f.chkt);
    std::string out;
    out.reserve(data.size() + 16 + static_cast<size_t>(f.npad));
    out.append(static_cast<size_t>(std::max(f.npad, 0)), static_cast<char>(f.padc));
    out += static_cast<char>(MARK);
    const size_t start = out.size();
    if (2 + data.size() + static_cast<size_t>(chk) <= static_cast<size_t>(kMaxNormalLen)) {
        out += static_cast<char>(tochar(static_cast<int>(2 + data.size()) + chk));
        out += static_cast<char>(tochar(seq & 63));
        out += static_cast<char>(type);
    } else {
        data = data.substr(0, static_cast<size_t>(kMaxLongLen - chk));
        int lenx = static_cast<int>(data.size()) + chk;
        out += static_cast<char>(tochar(0));
        out += static_cast<char>(tochar(seq & 63));
        out += static_cast<char>(type);
        out += static_cast<char>(tochar(lenx / 95));
        out += static_cast<char>(tochar(lenx % 95));
        appendCheck(out, 1, reinterpret_cast<const uint8_t*>(out.data() + start), 5);
    }
    out.append(data);
    appendCheck(out, f.chkt, reinterpret_cast<const uint8_t*>(out.data() + start),
                out.size() - start);
    out += static_cast<char>(f.eol);
    return out;
}

size_t PacketReader::feed(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    while (i < count && state_ != State::Done) {
        uint8_t b = bytes[i++];
        if (b == MARK) { // resynchronise on every MARK
            if (state_ == State::Body || state_ == State::Ext) damagedSeq_ = seq_;
            state_ = State::Len;
            raw_.clear();
            continue;
        }
        switch (state_) {
        case State::Mark: break;
        case State::Len: {
            int len = unchar(b);
            if (len == 0) {
                long_ = true;
            } else if (len >= 3 && len <= kMaxNormalLen) {
                long_ = false;
                need_ = static_cast<size_t>(len - 2);
            } else {
                state_ = State::Mark; // extra-long or impossible: not ours
                break;
            }
            raw_ += static_cast<char>(b);
            state_ = State::Seq;
            break;
        }
        case State::Seq:
            if (unchar(b) < 0 || unchar(b) > 63) {
                state_ = State::Mark;
                break;
            }
            seq_ = unchar(b);
            raw_ += static_cast<char>(b);
            state_ = State::Type;
            break;
        case State::Type:
            type_ = b;
            raw_ += static_cast<char>(b);
            if (long_) {
                state_ = State::Ext;
                need_ = 3;
            } else {
                state_ = State::Body;
            }
            break;
        case State::Ext:
            raw_ += static_cast<char>(b);
            if (--need_ == 0) {
                // LEN SEQ TYPE LENX1 LENX2 HCHECK
                std::string h;
                appendCheck(h, 1, reinterpret_cast<const uint8_t*>(raw_.data()), 5);
                int x1 = unchar(static_cast<uint8_t>(raw_[3]));
                int x2 = unchar(static_cast<uint8_t>(raw_[4]));
                // Some senders go one past 95 * 95 - 1 (LENX1 = DEL); taken,
                // as HCHECK still guards the length.
                if (h[0] != raw_[5] || x1 < 0 || x1 > 95 || x2 < 0 || x2 > 94 || x1 * 95 + x2 < 1) {
                    state_ = State::Mark; // header damaged: its length cannot be trusted
                    break;
                }
                need_ = static_cast<size_t>(x1 * 95 + x2);
                state_ = State::Body;
            }
            break;
        case State::Body: {
            // Take as much of the body as is here at once.
            raw_ += static_cast<char>(b);
            --need_;
            size_t more = std::min(need_, count - i);
            const uint8_t* end = bytes + i + more;
            const uint8_t* mark = std::find(bytes + i, end, MARK);
            size_t take = static_cast<size_t>(mark - (bytes + i));
            raw_.append(reinterpret_cast<const char*>(bytes + i), take);
            need_ -= take;
            i += take;
            if (need_ == 0) state_ = State::Done;
            break;
        }
        case State::Done: break;
        }
        if (state_ == State::Body && need_ == 0) state_ = State::Done;
    }
    return i;
}

bool PacketReader::take(int chkt, Packet& out) {
    if (state_ != State::Done) return false;
    state_ = State::Mark;
    const size_t header = long_ ? 6 : 3;
    const size_t chk = static_cast<size_t>(checkLength(chkt));
    if (raw_.size() < header + chk) return false;
    // A normal packet's LEN fixes where the check sits; with another check
    // type than the sender used it simply fails to match.
    std::string expect;
    const size_t dataEnd = raw_.size() - chk;
    appendCheck(expect, chkt, reinterpret_cast<const uint8_t*>(raw_.data()), dataEnd);
    if (raw_.compare(dataEnd, chk, expect) != 0) {
        damagedSeq_ = seq_;
        return false;
    }
    out.seq = seq_;
    out.type = type_;
    out.data.assign(raw_, header, dataEnd - header);
    return true;
}

} // namespace mvx::kermit
