#include "remote/lzhuf.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "comm/kit/unique_fd.h"

namespace mvx {

namespace {

// Code lengths of the upper six position bits: 3 bits for 0, 4 for 1-3,
// 5 for 4-11, 6 for 12-23, 7 for 24-47, 8 for 48-63; codes assigned in
// increasing value order from all zeros (a canonical prefix code).
constexpr int positionCodeLength(int v) {
    return v < 1 ? 3 : v < 4 ? 4 : v < 12 ? 5 : v < 24 ? 6 : v < 48 ? 7 : 8;
}

struct PositionTables {
    std::array<std::uint8_t, 64> pLen{}, pCode{};
    std::array<std::uint8_t, 256> dCode{}, dLen{};
};

constexpr PositionTables makePositionTables() {
    PositionTables t;
    unsigned next = 0; // the next free code, left-aligned in a byte
    for (int v = 0; v < 64; ++v) {
        int len = positionCodeLength(v);
        t.pLen[v] = static_cast<std::uint8_t>(len);
        t.pCode[v] = static_cast<std::uint8_t>(next);
        unsigned span = 1u << (8 - len); // bytes that start with this code
        for (unsigned b = next; b < next + span; ++b) {
            t.dCode[b] = static_cast<std::uint8_t>(v);
            t.dLen[b] = static_cast<std::uint8_t>(len);
        }
        next += span;
    }
    return t;
}

constexpr PositionTables kPositionTables = makePositionTables();
static_assert(kPositionTables.pCode[5] == 0x58 && kPositionTables.pCode[48] == 0xF0 &&
              kPositionTables.pCode[63] == 0xFF && kPositionTables.dLen[0xEF] == 7);

// Eight bytes as a number, the first most significant: comparing two such
// numbers compares the bytes in order.
inline std::uint64_t loadBigEndian64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// a when c holds, else b, by a conditional move (compilers turn a plain ?:
// in the tree walk into a jump).
template <typename T> inline T pick(bool c, T a, T b) {
#if defined(__x86_64__)
    asm("test %[c], %[c]\n\tcmovnz %[a], %[b]" : [b] "+r"(b) : [a] "r"(a), [c] "r"(c) : "cc");
    return b;
#else
    return c ? a : b;
#endif
}

} // namespace

const std::array<std::uint8_t, 64> P_LEN = kPositionTables.pLen;
const std::array<std::uint8_t, 64> P_CODE = kPositionTables.pCode;
const std::array<std::uint8_t, 256> D_CODE = kPositionTables.dCode;
const std::array<std::uint8_t, 256> D_LEN = kPositionTables.dLen;

void Lzhuf::reset() {
    TEXT_BUF.fill(0);
    DAD.fill(0);
    RSON.fill(0);
    LSON.fill(0);
    FREQ.fill(0);
    SON.fill(0);
    PRNT.fill(0);
    MATCH_LENGTH = MATCH_POSITION = 0;
    GETBUF = PUTBUF = 0;
    GETLEN = PUTLEN = 0;
    TEXTSIZE = 0;
    decodeFailure = DecodeFailure::None;
    inPos_ = inLen_ = outLen_ = 0;
    inEnded_ = writeFailed_ = false;
    phantomBits_ = 0;
}

void Lzhuf::beginRun(PackerInput* in, PackerOutput* out) {
    reset();
    PACKERINFILE = in;
    PACKEROUTFILE = out;
}

bool Lzhuf::flushOutput() {
    flushOut();
    return !writeFailed_;
}

// ---- streams -------------------------------------------------------------

int Lzhuf::readByte() {
    if (inPos_ == inLen_) {
        if (inEnded_) return -1;
        inLen_ = PACKERINFILE->read(inBuf_.data(), inBuf_.size());
        inPos_ = 0;
        if (inLen_ == 0) {
            inEnded_ = true;
            return -1;
        }
    }
    return inBuf_[inPos_++];
}

void Lzhuf::flushOut() {
    if (outLen_ != 0 && !writeFailed_ && !PACKEROUTFILE->write(outBuf_.data(), outLen_))
        writeFailed_ = true;
    outLen_ = 0;
}

// ---- match trees -----------------------------------------------------------

void Lzhuf::INITTREE() {
    for (int i = N + 1; i <= N + 256; ++i) RSON[i] = NIL;
    for (int i = 0; i < N; ++i) DAD[i] = NIL;
}

namespace {

// Bytes 9..F-1 of two keys whose bytes 1..8 agree: the first that differs
// (or F when all agree) and whether key's byte there is the greater.
unsigned compareTail(const std::uint8_t* key, const std::uint8_t* q, bool& greater) {
    for (unsigned i = 9; i < Lzhuf::F; i += 8) {
        std::uint64_t a = loadBigEndian64(key + i), b = loadBigEndian64(q + i);
        if (a != b) {
            greater = a > b;
            return std::min(i + (static_cast<unsigned>(std::countl_zero(a ^ b)) >> 3),
                            static_cast<unsigned>(Lzhuf::F));
        }
    }
    return Lzhuf::F;
}

} // namespace

void Lzhuf::INSERTNODE(int r) {
    const std::uint8_t* key = &TEXT_BUF[r];
    RSON[r] = LSON[r] = NIL;
    // Bytes 1..8 of r as one number whose order is the order of the bytes:
    // against most nodes this word alone decides the way and the length.
    // Both keys start below N, so their F - 1 bytes lie in the ring and its
    // mirror; words reaching into the slack are cut at F.
    const std::uint64_t head = loadBigEndian64(key + 1);
    // The best match as one number, (length << 12) | (N - distance): longer
    // wins and equal lengths keep the nearer node, which is the smaller
    // position. It starts above every score of THRESHOLD bytes or fewer, so
    // those never count, without a branch that text would mispredict.
    constexpr unsigned kNoMatch = ((THRESHOLD + 1) << 12) - 1;
    unsigned best = kNoMatch;
    // The walk starts at the root of the first byte's tree, going right
    // (a root has no left side); every node below it is a ring position.
    int p = N + 1 + key[0];
    bool right = true;
    unsigned i = 0;
    if (unsigned first = RSON[p]; first != NIL) {
        // The walk is a chain of dependent loads. Each step therefore
        // fetches the bytes and links of both children before comparing,
        // and keeps those of the one the comparison picks: the next step
        // finds them loaded. (A NIL child indexes valid slots too.)
        p = static_cast<int>(first);
        std::uint64_t b = loadBigEndian64(&TEXT_BUF[p + 1]);
        unsigned left = LSON[p], rightChild = RSON[p];
        for (;;) {
            std::uint64_t bLeft = loadBigEndian64(&TEXT_BUF[left + 1]);
            std::uint64_t bRight = loadBigEndian64(&TEXT_BUF[rightChild + 1]);
            unsigned leftLeft = LSON[left], leftRight = RSON[left];
            unsigned rightLeft = LSON[rightChild], rightRight = RSON[rightChild];
            if (head != b) [[likely]] {
                i = 1 + (static_cast<unsigned>(std::countl_zero(head ^ b)) >> 3);
                right = head > b;
            } else {
                i = compareTail(key, &TEXT_BUF[p], right);
            }
            unsigned distance = static_cast<unsigned>(r - p) & (N - 1); // 1..N-1
            best = std::max(best, (i << 12) | (N - distance));
            if (i >= F) break;
            // Which way is a coin toss on varied data: a jump here would be
            // mispredicted at every other node.
            unsigned next = pick(right, rightChild, left);
            if (next == NIL) break;
            p = static_cast<int>(next);
            b = pick(right, bRight, bLeft);
            left = pick(right, rightLeft, leftLeft);
            rightChild = pick(right, rightRight, leftRight);
        }
    }
    bool matched = best != kNoMatch;
    MATCH_LENGTH = static_cast<std::uint16_t>(matched ? best >> 12 : 0);
    MATCH_POSITION = static_cast<std::uint16_t>(matched ? N - (best & (N - 1)) - 1 : 0);
    if (i < F) {
        pick(right, RSON.data(), LSON.data())[p] = static_cast<std::uint16_t>(r);
        DAD[r] = static_cast<std::uint16_t>(p);
        return;
    }
    // r matched all F bytes of p: r takes p's place and p leaves the tree.
    LSON[r] = LSON[p];
    RSON[r] = RSON[p];
    DAD[LSON[p]] = static_cast<std::uint16_t>(r);
    DAD[RSON[p]] = static_cast<std::uint16_t>(r);
    takePlace(p, r);
}

void Lzhuf::takePlace(int p, unsigned q) {
    const unsigned dad = DAD[p];
    DAD[q] = static_cast<std::uint16_t>(dad);
    // Which side of its parent p hangs on is a coin toss too.
    pick(RSON[dad] == p, RSON.data(), LSON.data())[dad] = static_cast<std::uint16_t>(q);
    DAD[p] = NIL;
}

void Lzhuf::DELETENODE(int p) {
    if (DAD[p] == NIL) return;
    unsigned q = LSON[p];
    const unsigned right = RSON[p];
    if (q == NIL || right == NIL) {
        // At most one child: it takes p's place (NIL when there is none).
        q = pick(q == NIL, right, q);
    } else {
        // Two children: the rightmost node of the left subtree takes p's place.
        if (RSON[q] != NIL) {
            do {
                q = RSON[q];
            } while (RSON[q] != NIL);
            RSON[DAD[q]] = LSON[q];
            DAD[LSON[q]] = DAD[q];
            LSON[q] = LSON[p];
            DAD[LSON[p]] = static_cast<std::uint16_t>(q);
        }
        RSON[q] = static_cast<std::uint16_t>(right);
        DAD[right] = static_cast<std::uint16_t>(q);
    }
    takePlace(p, q);
}

// ---- adaptive Huffman tree -------------------------------------------------

void Lzhuf::STARTHUFF() {
    for (int i = 0; i < N_CHAR; ++i) {
        FREQ[i] = 1;
        SON[i] = static_cast<std::uint16_t>(i + T);
        PRNT[i + T] = static_cast<std::uint16_t>(i);
    }
    for (int i = 0, j = N_CHAR; j <= R; i += 2, ++j) {
        FREQ[j] = static_cast<std::uint16_t>(FREQ[i] + FREQ[i + 1]);
        SON[j] = static_cast<std::uint16_t>(i);
        PRNT[i] = PRNT[i + 1] = static_cast<std::uint16_t>(j);
    }
    FREQ[T] = 0xFFFF;
    PRNT[R] = 0;
}

void Lzhuf::RECONST() {
    // Leaves first, in node order, with their frequencies halved.
    int j = 0;
    for (int i = 0; i < T; ++i) {
        if (SON[i] >= T) {
            FREQ[j] = static_cast<std::uint16_t>((FREQ[i] + 1u) / 2u);
            SON[j] = SON[i];
            ++j;
        }
    }
    // Then each internal node, inserted where it keeps the order.
    for (int i = 0, j2 = N_CHAR; j2 < T; i += 2, ++j2) {
        unsigned f = static_cast<std::uint16_t>(FREQ[i] + FREQ[i + 1]);
        FREQ[j2] = static_cast<std::uint16_t>(f);
        int k = j2 - 1;
        while (f < FREQ[k]) --k;
        ++k;
        std::size_t moved = static_cast<std::size_t>(j2 - k);
        std::memmove(&FREQ[k + 1], &FREQ[k], moved * sizeof FREQ[0]);
        FREQ[k] = static_cast<std::uint16_t>(f);
        std::memmove(&SON[k + 1], &SON[k], moved * sizeof SON[0]);
        SON[k] = static_cast<std::uint16_t>(i);
    }
    for (int i = 0; i < T; ++i) {
        int k = SON[i];
        if (k >= T) {
            PRNT[k] = static_cast<std::uint16_t>(i);
        } else {
            PRNT[k] = PRNT[k + 1] = static_cast<std::uint16_t>(i);
        }
    }
}

[[gnu::always_inline]] inline int Lzhuf::exchange(int c, unsigned k) {
    // c trades places with the last node still below k; FREQ rises with
    // the node number up to the sentinel, so the scan ends.
    int l = c + 1;
    while (k > FREQ[l + 1]) ++l;
    FREQ[c] = FREQ[l];
    FREQ[l] = static_cast<std::uint16_t>(k);

    int i = SON[c];
    PRNT[i] = static_cast<std::uint16_t>(l);
    if (i < T) PRNT[i + 1] = static_cast<std::uint16_t>(l);
    int j = SON[l];
    SON[l] = static_cast<std::uint16_t>(i);
    PRNT[j] = static_cast<std::uint16_t>(c);
    if (j < T) PRNT[j + 1] = static_cast<std::uint16_t>(c);
    SON[c] = static_cast<std::uint16_t>(j);
    return l;
}

void Lzhuf::climb(int c) {
    do {
        unsigned k = ++FREQ[c];
        if (k > FREQ[c + 1]) c = exchange(c, k);
    } while ((c = PRNT[c]) != 0);
}

void Lzhuf::UPDATE(int c) {
    if (FREQ[R] == MAX_FREQ) RECONST();
    climb(PRNT[c + T]);
}

[[gnu::always_inline]] inline void Lzhuf::updateAlong(int c, const std::uint16_t* path, int depth) {
    // Until the first exchange the nodes to raise are the ones just
    // walked, so they come from the list instead of one dependent parent
    // load after another. An exchange moves the subtree and the parent
    // links lead from there; a rebuild renumbers every node and the list
    // is void.
    if (FREQ[R] == MAX_FREQ) {
        UPDATE(c);
        return;
    }
    for (int d = 0; d < depth; ++d) {
        int n = path[d];
        unsigned k = ++FREQ[n];
        if (k > FREQ[n + 1]) {
            int moved = exchange(n, k);
            if (int up = PRNT[moved]; up != 0) climb(up);
            return;
        }
    }
    ++FREQ[R]; // the root never moves: the sentinel outweighs it
}

// ---- bit output ------------------------------------------------------------

void Lzhuf::PUTCODE(int l, unsigned c) {
    // c holds l bits left-aligned in 16. They join the pending bits below
    // the ones already there; whole bytes leave four at a time.
    PUTBUF |= static_cast<std::uint64_t>(c & 0xFFFFu) << (48 - PUTLEN);
    PUTLEN = static_cast<std::uint8_t>(PUTLEN + l);
    if (PUTLEN >= 32) {
        for (int shift = 56; shift >= 32; shift -= 8)
            writeByte(static_cast<std::uint8_t>(PUTBUF >> shift));
        PUTBUF <<= 32;
        PUTLEN = static_cast<std::uint8_t>(PUTLEN - 32);
    }
}

void Lzhuf::ENCODECHAR(unsigned c) {
    // One bit per node from the leaf up to (not including) the root, the
    // leaf's lowest; the bit nearest the root is sent first. The frequency
    // limit keeps the tree far shallower than 64 levels (a path of d nodes
    // needs weights that grow like the Fibonacci numbers).
    std::array<std::uint16_t, T> path; // the nodes, for the update
    std::uint64_t code = 0;
    int len = 0;
    unsigned k = PRNT[c + T];
    do {
        path[static_cast<std::size_t>(len)] = static_cast<std::uint16_t>(k);
        code |= static_cast<std::uint64_t>(k & 1u) << len;
        ++len;
    } while ((k = PRNT[k]) != R);
    const int depth = len;
    // A code longer than 16 bits (a leaf very deep in a skewed tree) goes
    // out in pieces so that none of its bits is lost.
    while (len > 16) {
        len -= 16;
        PUTCODE(16, static_cast<unsigned>(code >> len) & 0xFFFFu);
    }
    PUTCODE(len, static_cast<unsigned>(code << (16 - len)) & 0xFFFFu);
    updateAlong(static_cast<int>(c), path.data(), depth);
}

void Lzhuf::ENCODEPOSITION(unsigned c) {
    unsigned i = c >> 6;
    PUTCODE(P_LEN[i], static_cast<unsigned>(P_CODE[i]) << 8);
    PUTCODE(6, (c & 0x3F) << 10);
}

void Lzhuf::ENCODEEND() {
    // The pending bits, the last byte padded with zeros.
    for (int shift = 56; PUTLEN > 0; shift -= 8) {
        writeByte(static_cast<std::uint8_t>(PUTBUF >> shift));
        PUTLEN = static_cast<std::uint8_t>(PUTLEN > 8 ? PUTLEN - 8 : 0);
    }
    PUTBUF = 0;
}

// ---- bit input -------------------------------------------------------------

void Lzhuf::fillGetBuf() {
    // A whole word when eight bytes are at hand: take as many whole bytes
    // as fit below the bits still held.
    if (inLen_ - inPos_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, inBuf_.data() + inPos_, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        unsigned take = (63u - GETLEN) >> 3;
        GETBUF |= word >> GETLEN;
        // Keep only the bytes taken: the rest are read again next time.
        GETBUF &= ~std::uint64_t{0} << (64 - (GETLEN + take * 8));
        inPos_ += take;
        GETLEN = static_cast<std::uint8_t>(GETLEN + take * 8);
        return;
    }
    while (GETLEN <= 56) {
        int b = readByte();
        if (b < 0) {
            // Past the end the stream reads as zero bits.
            b = 0;
            phantomBits_ += 8;
        }
        GETBUF |= static_cast<std::uint64_t>(b) << (56 - GETLEN);
        GETLEN = static_cast<std::uint8_t>(GETLEN + 8);
    }
}

int Lzhuf::GETBIT() {
    needBits(1);
    int bit = static_cast<int>(GETBUF >> 63);
    GETBUF <<= 1;
    --GETLEN;
    return bit;
}

int Lzhuf::GETBYTE() {
    needBits(8);
    int byte = static_cast<int>(GETBUF >> 56);
    GETBUF <<= 8;
    GETLEN = static_cast<std::uint8_t>(GETLEN - 8);
    return byte;
}

int Lzhuf::DECODECHAR() {
    // The bit buffer is held in locals on the way down and stored back
    // only to refill it.
    std::uint64_t bits = GETBUF;
    unsigned held = GETLEN;
    // The nodes passed on the way down, stored from the end backwards so
    // that the list reads leaf first.
    std::array<std::uint16_t, T> path;
    std::size_t first = path.size();
    unsigned c = SON[R];
    do {
        if (held == 0) {
            GETBUF = bits;
            GETLEN = 0;
            fillGetBuf();
            bits = GETBUF;
            held = GETLEN;
        }
        unsigned node = c + static_cast<unsigned>(bits >> 63);
        path[--first] = static_cast<std::uint16_t>(node);
        c = SON[node];
        bits <<= 1;
        --held;
    } while (c < T);
    GETBUF = bits;
    GETLEN = static_cast<std::uint8_t>(held);
    int symbol = static_cast<int>(c - T);
    updateAlong(symbol, &path[first], static_cast<int>(path.size() - first));
    return symbol;
}

int Lzhuf::DECODEPOSITION() {
    // Eight bits name the upper six bits of the position and the length of
    // their code; the six low bits follow the code. Taken in one step: the
    // top D_LEN + 6 bits, of which the last six are the low bits.
    needBits(14);
    unsigned i = static_cast<unsigned>(GETBUF >> 56);
    unsigned c = static_cast<unsigned>(D_CODE[i]) << 6;
    unsigned n = D_LEN[i] + 6u;
    unsigned bits = static_cast<unsigned>(GETBUF >> (64 - n));
    GETBUF <<= n;
    GETLEN = static_cast<std::uint8_t>(GETLEN - n);
    return static_cast<int>(c | (bits & 0x3F));
}

// ---- whole runs ------------------------------------------------------------

int Lzhuf::ENCODE(PackerInput& in, PackerOutput& out) {
    beginRun(&in, &out);

    auto length = in.length();
    // The header holds 32 bits: a longer file could not be unpacked whole.
    if (!length || *length > 0xFFFFFFFFu) return 1;
    auto size = static_cast<std::uint32_t>(*length);
    for (int shift = 0; shift < 32; shift += 8) writeByte(static_cast<std::uint8_t>(size >> shift));
    if (size == 0) {
        // An empty file cannot travel: the zero header is written and the
        // run fails.
        flushOut();
        return 1;
    }
    if (!in.rewind()) return 1;

    STARTHUFF();
    INITTREE();
    int s = 0;
    int r = N - F;
    std::memset(TEXT_BUF.data(), ' ', static_cast<std::size_t>(r));
    int len = 0;
    for (int c; len < F && (c = readByte()) >= 0; ++len)
        TEXT_BUF[r + len] = static_cast<std::uint8_t>(c);
    // The F positions before the first byte hold spaces, so a text that
    // starts with spaces starts with a match.
    for (int i = 1; i <= F; ++i) INSERTNODE(r - i);
    INSERTNODE(r);

    while (len > 0) {
        if (MATCH_LENGTH > len) MATCH_LENGTH = static_cast<std::uint16_t>(len);
        if (MATCH_LENGTH <= THRESHOLD) {
            MATCH_LENGTH = 1;
            ENCODECHAR(TEXT_BUF[r]);
        } else {
            ENCODECHAR(255u - THRESHOLD + MATCH_LENGTH);
            ENCODEPOSITION(MATCH_POSITION);
        }
        int lastMatchLength = MATCH_LENGTH;
        int i = 0;
        for (int c; i < lastMatchLength && (c = readByte()) >= 0; ++i) {
            DELETENODE(s);
            TEXT_BUF[s] = static_cast<std::uint8_t>(c);
            if (s < F - 1) TEXT_BUF[s + N] = static_cast<std::uint8_t>(c);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            INSERTNODE(r);
        }
        while (i++ < lastMatchLength) {
            DELETENODE(s);
            s = (s + 1) & (N - 1);
            r = (r + 1) & (N - 1);
            if (--len) INSERTNODE(r);
        }
    }
    ENCODEEND();
    flushOut();
    return writeFailed_ || in.failed() ? 1 : 0;
}

int Lzhuf::DECODE(PackerInput& in, PackerOutput& out) {
    beginRun(&in, &out);

    std::uint32_t size = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int b = readByte();
        if (b < 0) {
            decodeFailure = DecodeFailure::NoHeader;
            return 1;
        }
        size |= static_cast<std::uint32_t>(b) << shift;
    }
    TEXTSIZE = size;
    if (size == 0) {
        decodeFailure = DecodeFailure::ZeroLength;
        return 1;
    }

    STARTHUFF();
    std::memset(TEXT_BUF.data(), ' ', N - F);
    unsigned r = N - F;
    std::uint32_t count = 0;
    while (count < size) {
        int c = DECODECHAR();
        if (c < 256) {
            writeByte(static_cast<std::uint8_t>(c));
            TEXT_BUF[r] = static_cast<std::uint8_t>(c);
            r = (r + 1) & (N - 1);
            ++count;
        } else {
            unsigned i = (r - static_cast<unsigned>(DECODEPOSITION()) - 1) & (N - 1);
            unsigned j = static_cast<unsigned>(c) - 255u + THRESHOLD;
            // A sound stream never runs past the header's length; a damaged
            // one stops there too.
            if (j > size - count) j = size - count;
            for (unsigned k = 0; k < j; ++k) {
                std::uint8_t b = TEXT_BUF[(i + k) & (N - 1)];
                writeByte(b);
                TEXT_BUF[r] = b;
                r = (r + 1) & (N - 1);
            }
            count += j;
        }
        // A bit taken from beyond the last byte: the stream was cut short.
        if (GETLEN < phantomBits_) {
            decodeFailure = DecodeFailure::Truncated;
            return 1;
        }
        if (writeFailed_) break;
    }
    flushOut();
    if (writeFailed_) {
        decodeFailure = DecodeFailure::WriteError;
        return 1;
    }
    if (in.failed()) {
        decodeFailure = DecodeFailure::ReadError;
        return 1;
    }
    return 0;
}

// ---- files and memory ------------------------------------------------------

namespace {

class FdInput final : public PackerInput {
public:
    explicit FdInput(int fd) : fd_(fd) {}
    bool ok() const { return fd_.valid(); }
    std::size_t read(std::uint8_t* buf, std::size_t cap) override {
        for (;;) {
            ssize_t n = ::read(fd_.get(), buf, cap);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) {
                failed_ = true;
                return 0;
            }
        }
    }
    std::optional<std::uint64_t> length() override {
        off_t end = ::lseek(fd_.get(), 0, SEEK_END);
        if (end < 0) return std::nullopt;
        return static_cast<std::uint64_t>(end);
    }
    bool rewind() override { return ::lseek(fd_.get(), 0, SEEK_SET) == 0; }
    bool failed() const override { return failed_; }

private:
    UniqueFd fd_;
    bool failed_ = false;
};

class FdOutput final : public PackerOutput {
public:
    explicit FdOutput(int fd) : fd_(fd) {}
    bool ok() const { return fd_.valid(); }
    bool write(const std::uint8_t* buf, std::size_t n) override {
        while (n > 0) {
            ssize_t w = ::write(fd_.get(), buf, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            buf += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    // Whether everything written reached the file (a full disk may only
    // show here).
    bool close() { return !fd_.valid() || fd_.close(); }

private:
    UniqueFd fd_;
};

class SpanInput final : public PackerInput {
public:
    explicit SpanInput(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t read(std::uint8_t* buf, std::size_t cap) override {
        std::size_t n = std::min(cap, data_.size() - pos_);
        if (n != 0) std::memcpy(buf, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    std::optional<std::uint64_t> length() override { return data_.size(); }
    bool rewind() override {
        pos_ = 0;
        return true;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

class VectorOutput final : public PackerOutput {
public:
    explicit VectorOutput(std::vector<std::uint8_t>& out) : out_(out) {}
    bool write(const std::uint8_t* buf, std::size_t n) override {
        out_.insert(out_.end(), buf, buf + n);
        return true;
    }

private:
    std::vector<std::uint8_t>& out_;
};

// The program's one coder (about 160 KB, static as the format's own
// programs keep it) and the lock that keeps its runs one at a time.
Lzhuf& programCoder() {
    static Lzhuf coder;
    return coder;
}
std::mutex& programCoderLock() {
    static std::mutex lock;
    return lock;
}

int openRead(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}
int createWrite(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// One run of the program's coder (ENCODE or DECODE) between two
// descriptors, which it closes (a -1 among them fails the run); why gets
// the decoder's reason once it ran, read under the coder's lock.
int runCoder(int (Lzhuf::*step)(PackerInput&, PackerOutput&), int inFd, int outFd,
             Lzhuf::DecodeFailure* why = nullptr) {
    FdInput in(inFd);
    FdOutput out(outFd);
    if (!in.ok() || !out.ok()) return -1;
    std::lock_guard guard(programCoderLock());
    int rc = (programCoder().*step)(in, out);
    if (why) *why = programCoder().decodeFailure;
    bool closed = out.close();
    return rc == 0 && closed ? 0 : -1;
}

int copyOf(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace

int UNPACK(const std::string& plainPath, const std::string& packedPath) {
    const int in = openRead(packedPath);
    if (in < 0) return -1;
    // Stays so when the plain file cannot even be made: then nothing is removed.
    Lzhuf::DecodeFailure why = Lzhuf::DecodeFailure::NoHeader;
    if (runCoder(&Lzhuf::DECODE, in, createWrite(plainPath), &why) == 0) return 0;
    // No header or a zero length leaves the empty plain file behind; a
    // stream cut short or a failed write leaves nothing that could pass
    // for the file.
    if (why != Lzhuf::DecodeFailure::NoHeader && why != Lzhuf::DecodeFailure::ZeroLength)
        ::unlink(plainPath.c_str());
    return -1;
}

int PACK(const std::string& plainPath, const std::string& packedPath) {
    const int in = openRead(plainPath);
    return in < 0 ? -1 : runCoder(&Lzhuf::ENCODE, in, createWrite(packedPath));
}

// Copies of the descriptors: the coder closes its own, the caller's stay.
int packStream(int plainFd, int packedFd) {
    return runCoder(&Lzhuf::ENCODE, copyOf(plainFd), copyOf(packedFd));
}

int unpackStream(int packedFd, int plainFd) {
    return runCoder(&Lzhuf::DECODE, copyOf(packedFd), copyOf(plainFd));
}

Lzhuf::DecodeFailure lastDecodeFailure() {
    std::lock_guard guard(programCoderLock());
    return programCoder().decodeFailure;
}

int packBytes(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& packed) {
    packed.clear();
    SpanInput in(plain);
    VectorOutput out(packed);
    std::lock_guard guard(programCoderLock());
    return programCoder().ENCODE(in, out) == 0 ? 0 : -1;
}

int unpackBytes(std::span<const std::uint8_t> packed, std::vector<std::uint8_t>& plain) {
    plain.clear();
    SpanInput in(packed);
    VectorOutput out(plain);
    std::lock_guard guard(programCoderLock());
    int rc = programCoder().DECODE(in, out);
    if (rc != 0) plain.clear();
    return rc == 0 ? 0 : -1;
}

} // namespace mvx
