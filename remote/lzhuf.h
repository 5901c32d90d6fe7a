#pragma once
// The LZHUF packer of the menu files: LZSS over a 4096-byte ring with binary
// match trees, literal bytes and match lengths coded with an adaptive
// Huffman code, the upper six bits of a match position with a fixed prefix
// code. The service packs with the same code, and files must stay
// byte-compatible with the classic format, so every constant and the order
// of every step below is part of the format.
//
// Packed layout: the plain length as 4 bytes little-endian, then the code
// bits, most significant first, the last byte padded with zero bits. There
// is no end marker: the decoder stops when the length has been produced.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mvx {

// The byte streams a run reads from and writes to. The coder moves bytes in
// blocks through its own buffers; these only fill and drain them.
class PackerInput {
public:
    virtual ~PackerInput() = default;
    // Bytes copied into buf (0 at the end of the input or on a read error).
    virtual std::size_t read(std::uint8_t* buf, std::size_t cap) = 0;
    // Length of the whole input, measured from its start (for the header).
    virtual std::optional<std::uint64_t> length() = 0;
    // Back to the first byte.
    virtual bool rewind() = 0;
    // True once a read failed (as opposed to reaching the end).
    virtual bool failed() const { return false; }
};

class PackerOutput {
public:
    virtual ~PackerOutput() = default;
    virtual bool write(const std::uint8_t* buf, std::size_t n) = 0;
};

// One coder's whole state. No heap memory: everything lives in the object,
// and the program's runs share one static instance (see PACK/UNPACK).
struct Lzhuf {
    static constexpr int N = 4096;                     // ring size
    static constexpr int F = 60;                       // longest match (look-ahead)
    static constexpr int THRESHOLD = 2;                // longer than this is a match
    static constexpr int NIL = N;                      // empty tree link
    static constexpr int N_CHAR = 256 - THRESHOLD + F; // 314 symbols
    static constexpr int T = N_CHAR * 2 - 1;           // 627 tree nodes
    static constexpr int R = T - 1;                    // root node
    static constexpr unsigned MAX_FREQ = 0x8000;       // rebuild when the root reaches it
    static constexpr std::size_t kBlock = 1 << 16;     // I/O block

    // The ring plus the F - 1 bytes that mirror its start, so that the
    // match comparisons never wrap. The 8 bytes of slack after them let the
    // comparison load whole words; they stay zero and never decide a result.
    std::array<std::uint8_t, N + F - 1 + 8> TEXT_BUF{};

    // Match trees (encoder): one binary tree per first byte, roots at
    // RSON[N + 1 + byte].
    std::array<std::uint16_t, N + 1> DAD{};
    std::array<std::uint16_t, N + 257> RSON{};
    std::array<std::uint16_t, N + 1> LSON{};
    std::uint16_t MATCH_LENGTH = 0;
    std::uint16_t MATCH_POSITION = 0;

    // Adaptive Huffman tree: FREQ ends with a 0xFFFF sentinel, SON holds a
    // node's first child (the second is the next node) or T + symbol for a
    // leaf, PRNT the parent of each node and at T + s the leaf of symbol s.
    std::array<std::uint16_t, T + 1> FREQ{};
    std::array<std::uint16_t, T> SON{};
    std::array<std::uint16_t, T + N_CHAR> PRNT{};

    // The input bits not yet taken, left-aligned; wider than the classic
    // 16 bits so that it is refilled a word at a time. The bits it yields
    // are the same: the file's bytes most significant bit first, then
    // zeros once the file has ended.
    std::uint64_t GETBUF = 0;
    std::uint8_t GETLEN = 0;
    // The output bits not yet written, left-aligned, PUTLEN of them; wide
    // for the same reason, so that bytes leave four at a time. The bytes
    // written are those of the classic 16-bit buffer.
    std::uint64_t PUTBUF = 0;
    std::uint8_t PUTLEN = 0;

    PackerInput* PACKERINFILE = nullptr;
    PackerOutput* PACKEROUTFILE = nullptr;

    // Whole runs: 0 on success, 1 on failure.
    int ENCODE(PackerInput& in, PackerOutput& out);
    int DECODE(PackerInput& in, PackerOutput& out);

    // Why the last DECODE failed.
    enum class DecodeFailure { None, NoHeader, ZeroLength, Truncated, ReadError, WriteError };
    DecodeFailure decodeFailure = DecodeFailure::None;
    // The header's length from the last DECODE.
    std::uint32_t TEXTSIZE = 0;

    // The inner operations.
    void INITTREE();
    void INSERTNODE(int r);
    void DELETENODE(int p);
    void STARTHUFF();
    void RECONST();
    void UPDATE(int c);
    void ENCODECHAR(unsigned c);
    void ENCODEPOSITION(unsigned c);
    void ENCODEEND();
    int DECODECHAR();
    int DECODEPOSITION();
    int GETBIT();
    int GETBYTE();
    void PUTCODE(int l, unsigned c);

    // Starts a run: everything back to the zeros of fresh static storage
    // and the two streams bound. DECODE and ENCODE begin with it; a caller
    // driving the inner operations itself does the same.
    void beginRun(PackerInput* in, PackerOutput* out);
    // Writes what the output block holds; false once any write failed.
    bool flushOutput();

private:
    // Block buffers between the coder and its streams.
    std::array<std::uint8_t, kBlock> inBuf_{};
    std::array<std::uint8_t, kBlock> outBuf_{};
    std::size_t inPos_ = 0, inLen_ = 0, outLen_ = 0;
    bool inEnded_ = false;
    bool writeFailed_ = false;
    // Zero bits the bit reader appended after the input ended; consuming
    // one of them means the stream was cut short.
    unsigned phantomBits_ = 0;

    int readByte(); // -1 at the end
    void writeByte(std::uint8_t b) {
        outBuf_[outLen_++] = b;
        if (outLen_ == kBlock) flushOut();
    }
    void flushOut();
    void fillGetBuf();
    void needBits(unsigned n) {
        if (GETLEN < n) fillGetBuf();
    }
    void reset();
    // Node q (or NIL) takes p's place below p's parent, and p leaves the
    // tree; the links of p's children are the caller's.
    void takePlace(int p, unsigned q);
    // UPDATE's steps: node c, whose count has just risen to k and now
    // exceeds the next node's, changes places (returns its new number);
    // climb raises the counts from node c up to the root.
    int exchange(int c, unsigned k);
    void climb(int c);
    // UPDATE of symbol c right after coding it, given the nodes from its
    // leaf up to (not including) the root that the coding walked.
    void updateAlong(int c, const std::uint16_t* path, int depth);
};

// Prefix code of the upper six bits of a match position: P_LEN/P_CODE by
// value (code left-aligned in a byte), D_CODE/D_LEN by any byte that starts
// with the code.
extern const std::array<std::uint8_t, 64> P_LEN;
extern const std::array<std::uint8_t, 64> P_CODE;
extern const std::array<std::uint8_t, 256> D_CODE;
extern const std::array<std::uint8_t, 256> D_LEN;

// Files. Both return 0 on success, -1 on failure. UNPACK opens the packed
// file first and only then creates the plain one; a missing or zero header
// leaves the plain file empty, a stream that ends early or a failed write
// removes it. PACK of an empty file writes the zero header and fails.
// One run at a time program-wide: both share the program's coder.
int UNPACK(const std::string& plainPath, const std::string& packedPath);
int PACK(const std::string& plainPath, const std::string& packedPath);
// The same between descriptors the caller keeps open and closes (a device,
// a pipe or a file the caller made): 0 or -1. The output is only written,
// never removed; lastDecodeFailure() tells why an unpacking failed.
int packStream(int plainFd, int packedFd);
int unpackStream(int packedFd, int plainFd);

// Why the program coder's last decode failed (None after a success).
Lzhuf::DecodeFailure lastDecodeFailure();

// The same format in memory, for the service and the tools: 0 or -1.
int packBytes(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& packed);
int unpackBytes(std::span<const std::uint8_t> packed, std::vector<std::uint8_t>& plain);

} // namespace mvx
