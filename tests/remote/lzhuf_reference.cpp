#include "tests/remote/lzhuf_reference.h"

#include <cstdlib>
#include <cstring>

namespace mvx::reference {

namespace {

constexpr int kRing = 4096;
constexpr int kLook = 60;
constexpr int kMin = 2;
constexpr int kNil = kRing;
constexpr int kSymbols = 256 - kMin + kLook;
constexpr int kNodes = 2 * kSymbols - 1;
constexpr int kRoot = kNodes - 1;

// Fresh static storage for every run: zero, as a new program starts.
struct State {
    unsigned char text[kRing + kLook - 1];
    short dad[kRing + 1], lson[kRing + 1], rson[kRing + 257];
    int matchLength, matchPosition;
    unsigned short freq[kNodes + 1];
    short prnt[kNodes + kSymbols];
    short son[kNodes];
    unsigned short getbuf;
    unsigned char getlen;
    unsigned short putbuf;
    unsigned char putlen;
    std::FILE* in;
    std::FILE* out;
};
State g;

void freshState(std::FILE* in, std::FILE* out) {
    std::memset(&g, 0, sizeof g);
    g.in = in;
    g.out = out;
}

unsigned char pLen[64], pCode[64], dCode[256], dLen[256];

void buildPositionTables() {
    int next = 0;
    for (int v = 0; v < 64; v++) {
        int len = v == 0 ? 3 : v <= 3 ? 4 : v <= 11 ? 5 : v <= 23 ? 6 : v <= 47 ? 7 : 8;
        pLen[v] = (unsigned char)len;
        pCode[v] = (unsigned char)next;
        for (int b = 0; b < (1 << (8 - len)); b++) {
            dCode[next + b] = (unsigned char)v;
            dLen[next + b] = (unsigned char)len;
        }
        next += 1 << (8 - len);
    }
}

void initTree() {
    for (int i = kRing + 1; i <= kRing + 256; i++) g.rson[i] = kNil;
    for (int i = 0; i < kRing; i++) g.dad[i] = kNil;
}

void insertNode(int r) {
    int cmp = 1;
    unsigned char* key = &g.text[r];
    int p = kRing + 1 + key[0];
    g.rson[r] = g.lson[r] = kNil;
    g.matchLength = 0;
    for (;;) {
        if (cmp >= 0) {
            if (g.rson[p] != kNil)
                p = g.rson[p];
            else {
                g.rson[p] = (short)r;
                g.dad[r] = (short)p;
                return;
            }
        } else {
            if (g.lson[p] != kNil)
                p = g.lson[p];
            else {
                g.lson[p] = (short)r;
                g.dad[r] = (short)p;
                return;
            }
        }
        int i;
        for (i = 1; i < kLook; i++)
            if ((cmp = key[i] - g.text[p + i]) != 0) break;
        if (i > kMin) {
            int pos = ((r - p) & (kRing - 1)) - 1;
            if (i > g.matchLength) {
                g.matchPosition = pos;
                if ((g.matchLength = i) >= kLook) break;
            }
            if (i == g.matchLength && pos < g.matchPosition) g.matchPosition = pos;
        }
    }
    g.dad[r] = g.dad[p];
    g.lson[r] = g.lson[p];
    g.rson[r] = g.rson[p];
    g.dad[g.lson[p]] = (short)r;
    g.dad[g.rson[p]] = (short)r;
    if (g.rson[g.dad[p]] == p)
        g.rson[g.dad[p]] = (short)r;
    else
        g.lson[g.dad[p]] = (short)r;
    g.dad[p] = kNil;
}

void deleteNode(int p) {
    if (g.dad[p] == kNil) return;
    int q;
    if (g.rson[p] == kNil)
        q = g.lson[p];
    else if (g.lson[p] == kNil)
        q = g.rson[p];
    else {
        q = g.lson[p];
        if (g.rson[q] != kNil) {
            while (g.rson[q] != kNil) q = g.rson[q];
            g.rson[g.dad[q]] = g.lson[q];
            g.dad[g.lson[q]] = g.dad[q];
            g.lson[q] = g.lson[p];
            g.dad[g.lson[p]] = (short)q;
        }
        g.rson[q] = g.rson[p];
        g.dad[g.rson[p]] = (short)q;
    }
    g.dad[q] = g.dad[p];
    if (g.rson[g.dad[p]] == p)
        g.rson[g.dad[p]] = (short)q;
    else
        g.lson[g.dad[p]] = (short)q;
    g.dad[p] = kNil;
}

void startHuff() {
    for (int s = 0; s < kSymbols; s++) {
        g.freq[s] = 1;
        g.son[s] = (short)(s + kNodes);
        g.prnt[s + kNodes] = (short)s;
    }
    int i = 0;
    for (int j = kSymbols; j <= kRoot; j++, i += 2) {
        g.freq[j] = (unsigned short)(g.freq[i] + g.freq[i + 1]);
        g.son[j] = (short)i;
        g.prnt[i] = g.prnt[i + 1] = (short)j;
    }
    g.freq[kNodes] = 0xFFFF;
    g.prnt[kRoot] = 0;
}

void rebuild() {
    int j = 0;
    for (int i = 0; i < kNodes; i++) {
        if (g.son[i] >= kNodes) {
            g.freq[j] = (unsigned short)((g.freq[i] + 1) / 2);
            g.son[j] = g.son[i];
            j++;
        }
    }
    int i = 0;
    for (j = kSymbols; j < kNodes; j++, i += 2) {
        unsigned f = (unsigned short)(g.freq[i] + g.freq[i + 1]);
        g.freq[j] = (unsigned short)f;
        int k = j - 1;
        while (f < g.freq[k]) k--;
        k++;
        for (int m = j; m > k; m--) {
            g.freq[m] = g.freq[m - 1];
            g.son[m] = g.son[m - 1];
        }
        g.freq[k] = (unsigned short)f;
        g.son[k] = (short)i;
    }
    for (i = 0; i < kNodes; i++) {
        int k = g.son[i];
        g.prnt[k] = (short)i;
        if (k < kNodes) g.prnt[k + 1] = (short)i;
    }
}

void update(int s) {
    if (g.freq[kRoot] == 0x8000) rebuild();
    int c = g.prnt[s + kNodes];
    do {
        int k = ++g.freq[c];
        if (k > g.freq[c + 1]) {
            int l = c + 1;
            while (k > g.freq[l + 1]) l++;
            g.freq[c] = g.freq[l];
            g.freq[l] = (unsigned short)k;
            int i = g.son[c];
            g.prnt[i] = (short)l;
            if (i < kNodes) g.prnt[i + 1] = (short)l;
            int j = g.son[l];
            g.son[l] = (short)i;
            g.prnt[j] = (short)c;
            if (j < kNodes) g.prnt[j + 1] = (short)c;
            g.son[c] = (short)j;
            c = l;
        }
        c = g.prnt[c];
    } while (c != 0);
}

void putCode(int l, unsigned short c) {
    g.putbuf = (unsigned short)(g.putbuf | (c >> g.putlen));
    g.putlen = (unsigned char)(g.putlen + l);
    if (g.putlen >= 8) {
        std::putc(g.putbuf >> 8, g.out);
        g.putlen = (unsigned char)(g.putlen - 8);
        if (g.putlen >= 8) {
            std::putc(g.putbuf & 0xFF, g.out);
            g.putlen = (unsigned char)(g.putlen - 8);
            g.putbuf = (unsigned short)(c << (l - g.putlen));
        } else {
            g.putbuf = (unsigned short)(g.putbuf << 8);
        }
    }
}

void encodeChar(int s) {
    unsigned short code = 0;
    int len = 0;
    int k = g.prnt[s + kNodes];
    do {
        code = (unsigned short)(code >> 1);
        if (k & 1) code = (unsigned short)(code + 0x8000);
        len++;
        k = g.prnt[k];
    } while (k != kRoot);
    putCode(len, code);
    update(s);
}

void encodePosition(int p) {
    putCode(pLen[p >> 6], (unsigned short)(pCode[p >> 6] << 8));
    putCode(6, (unsigned short)((p & 0x3F) << 10));
}

// Tops the 16-bit buffer up to more than 8 bits, a byte at a time.
void fillBits() {
    while (g.getlen <= 8) {
        int b = std::getc(g.in);
        if (b < 0) b = 0;
        g.getbuf = (unsigned short)(g.getbuf | (b << (8 - g.getlen)));
        g.getlen = (unsigned char)(g.getlen + 8);
    }
}

int getBit() {
    fillBits();
    int bit = g.getbuf >> 15;
    g.getbuf = (unsigned short)(g.getbuf << 1);
    g.getlen--;
    return bit;
}

// Eight bits in one step, as the classic decoder takes them.
int getByte() {
    fillBits();
    int b = g.getbuf >> 8;
    g.getbuf = (unsigned short)(g.getbuf << 8);
    g.getlen = (unsigned char)(g.getlen - 8);
    return b;
}

int decodeChar() {
    int c = g.son[kRoot];
    while (c < kNodes) c = g.son[c + getBit()];
    c -= kNodes;
    update(c);
    return c;
}

int decodePosition() {
    int b = getByte();
    int upper = dCode[b];
    for (int n = dLen[b] - 2; n > 0; n--) b = (b << 1) | getBit();
    return (upper << 6) | (b & 0x3F);
}

} // namespace

int encode(std::FILE* in, std::FILE* out) {
    buildPositionTables();
    freshState(in, out);
    std::fseek(in, 0, SEEK_END);
    unsigned long size = (unsigned long)std::ftell(in);
    for (int i = 0; i < 4; i++) std::putc((int)((size >> (8 * i)) & 0xFF), out);
    if (size == 0) return 1;
    std::rewind(in);
    startHuff();
    initTree();
    int s = 0, r = kRing - kLook;
    for (int i = 0; i < r; i++) g.text[i] = ' ';
    int len = 0, c;
    while (len < kLook && (c = std::getc(in)) != EOF) g.text[r + len++] = (unsigned char)c;
    for (int i = 1; i <= kLook; i++) insertNode(r - i);
    insertNode(r);
    while (len > 0) {
        if (g.matchLength > len) g.matchLength = len;
        if (g.matchLength <= kMin) {
            g.matchLength = 1;
            encodeChar(g.text[r]);
        } else {
            encodeChar(255 - kMin + g.matchLength);
            encodePosition(g.matchPosition);
        }
        int last = g.matchLength, i = 0;
        while (i < last && (c = std::getc(in)) != EOF) {
            deleteNode(s);
            g.text[s] = (unsigned char)c;
            if (s < kLook - 1) g.text[s + kRing] = (unsigned char)c;
            s = (s + 1) & (kRing - 1);
            r = (r + 1) & (kRing - 1);
            insertNode(r);
            i++;
        }
        while (i++ < last) {
            deleteNode(s);
            s = (s + 1) & (kRing - 1);
            r = (r + 1) & (kRing - 1);
            if (--len) insertNode(r);
        }
    }
    if (g.putlen) std::putc(g.putbuf >> 8, out);
    return 0;
}

int decode(std::FILE* in, std::FILE* out) {
    buildPositionTables();
    freshState(in, out);
    unsigned long size = 0;
    for (int i = 0; i < 4; i++) {
        int b = std::getc(in);
        if (b == EOF) return 1;
        size |= (unsigned long)b << (8 * i);
    }
    if (size == 0) return 1;
    startHuff();
    for (int i = 0; i < kRing - kLook; i++) g.text[i] = ' ';
    int r = kRing - kLook;
    for (unsigned long count = 0; count < size;) {
        int c = decodeChar();
        if (c < 256) {
            std::putc(c, out);
            g.text[r] = (unsigned char)c;
            r = (r + 1) & (kRing - 1);
            count++;
        } else {
            int i = (r - decodePosition() - 1) & (kRing - 1);
            for (int k = 0; k <= c - 254 && count < size; k++) {
                int b = g.text[(i + k) & (kRing - 1)];
                std::putc(b, out);
                g.text[r] = (unsigned char)b;
                r = (r + 1) & (kRing - 1);
                count++;
            }
        }
    }
    return 0;
}

namespace {

bool run(int (*coder)(std::FILE*, std::FILE*), const std::vector<std::uint8_t>& input,
         std::vector<std::uint8_t>& output) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    if (!in || !out) std::abort();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    int rc = coder(in, out);
    long n = std::ftell(out);
    output.assign((std::size_t)n, 0);
    std::rewind(out);
    if (n > 0 && std::fread(output.data(), 1, (std::size_t)n, out) != (std::size_t)n) std::abort();
    std::fclose(in);
    std::fclose(out);
    return rc == 0;
}

} // namespace

bool encodeBytes(const std::vector<std::uint8_t>& plain, std::vector<std::uint8_t>& packed) {
    return run(encode, plain, packed);
}

bool decodeBytes(const std::vector<std::uint8_t>& packed, std::vector<std::uint8_t>& plain) {
    return run(decode, packed, plain);
}

} // namespace mvx::reference
