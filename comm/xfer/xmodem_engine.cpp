// XMODEM, XMODEM-1K, YMODEM and YMODEM-G, both directions.

#include <algorithm>
#include <cstring>

#include "comm/files/download_dir.h"
#include "comm/files/received_file.h"
#include "comm/files/safe_name.h"
#include "comm/files/sent_file.h"
#include "comm/xfer/crc.h"
#include "comm/xfer/transfers.h"
#include "comm/xfer/xfer_session.h"
#include "comm/xfer/xmodem.h"
#include "comm/xfer/ymodem_header.h"

namespace mvx {

using namespace xmodem;

namespace {

enum class Check { Sum, Crc };

// YMODEM-G output handed to the port in pieces of about this size.
constexpr size_t kStreamFlush = 32 * 1024;

struct BlockMode {
    bool longBlocks = false; // 1024-byte blocks where the file has enough data
    bool streaming = false;  // YMODEM-G: no answers to data blocks
    Check check = Check::Crc;
};

int32_t clampTime(int64_t t) {
    return t < 0 || t > INT32_MAX ? -1 : static_cast<int32_t>(t);
}
int32_t clampLength(int64_t n) {
    return n < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

// ---------------------------------------------------------------- sender

class BlockSender {
public:
    BlockSender(XferSession& s) : s_(s) {}

    // Waits for the receiver's start request: 'C' (CRC), NAK (checksum) or
    // 'G' (streaming). Returns it, or a negative code.
    //
    // A receiver started before us has repeated its request while nobody
    // answered. Those copies are stale: taken later as answers to the
    // block that follows, each would have it sent again. So everything
    // already waiting is read now, and the newest request decides (a
    // receiver that went over to checksums asked for them last).
    int waitStart(bool allowChecksum) {
        const auto isStart = [&](int c) {
            return c == CRCSTART || c == GSTART || (c == NAK && allowChecksum);
        };
        for (int tries = 0; tries < s_.limits().startTries; ++tries) {
            int32_t left = s_.limits().startIntervalMs;
            for (;;) {
                int c = s_.get(left);
                if (c == kXferTimeout) break;
                if (c < 0) return c;
                if (c == CAN && confirmCancel()) return kXferCancelled;
                if (!isStart(c)) continue;
                int request = c;
                while (s_.available()) {
                    c = s_.get(0);
                    if (c < 0) return c;
                    if (c == CAN && confirmCancel()) return kXferCancelled;
                    if (isStart(c)) request = c;
                }
                return request;
            }
        }
        return kXferTimeout;
    }

    // One block with retries: waits for ACK unless streaming.
    int sendBlock(uint8_t number, const uint8_t* data, size_t size, const BlockMode& m,
                  bool isHeader) {
        buildPacket(number, data, size, m.check);
        int a = 0;
        for (int tries = 0;; ++tries) {
            if (tries > s_.limits().retries) {
                s_.cancelPeer();
                return outOfTries(a);
            }
            s_.put(packet_.data(), packet_.size());
            if (m.streaming) {
                // Blocks go out in large writes; the next wait sends the rest.
                if (s_.txBuffer().size() < kStreamFlush) return 0;
                if (int r = s_.flushAndThrottle(); r < 0) return r;
                // A streaming receiver answers only to cancel.
                while (s_.available()) {
                    int c = s_.get(0);
                    if (c == CAN && confirmCancel()) return kXferCancelled;
                }
                return 0;
            }
            a = waitAnswer(isHeader);
            if (a == ACK) return 0;
            if (a < 0 && a != kXferTimeout) return a;
            s_.addError();
        }
    }

    // The empty block 0 that ends a batch. Every file has been confirmed by
    // then, so its answer decides nothing: a receiver often ends the moment
    // it has the block, and one on a pty may lose its ACK as it ends. It
    // goes again only on a NAK. Silence ends the batch, and so does any
    // other byte: the receiver has gone and whatever reads the line now
    // (a BBS's prompt) is talking, so the byte stays for the next reader
    // and no copy of the block reaches that one.
    int sendBatchEnd(const uint8_t* data, size_t size, const BlockMode& m) {
        buildPacket(0, data, size, m.check);
        for (int tries = 0; tries <= s_.limits().retries; ++tries) {
            s_.put(packet_.data(), packet_.size());
            const int c = s_.get(s_.limits().charTimeoutMs);
            if (c == NAK) {
                s_.addError();
                continue;
            }
            if (c >= 0 && c != ACK) s_.unget();
            return c < 0 && c != kXferTimeout ? c : 0;
        }
        return 0;
    }

    // EOT until the receiver ACKs it (the first is often NAKed on purpose).
    int sendEot() {
        int a = 0;
        for (int tries = 0; tries <= s_.limits().retries; ++tries) {
            s_.put(EOT);
            a = waitAnswer(false);
            if (a == ACK) return 0;
            if (a < 0 && a != kXferTimeout) return a;
        }
        return outOfTries(a);
    }

    // Sends the file's data as blocks 1, 2, ... and the EOT.
    int sendData(SentFile& f, const BlockMode& m) {
        std::vector<uint8_t> buf(kLongBlock);
        int64_t offset = 0;
        uint8_t number = 1;
        for (;;) {
            if (int r = s_.check(); r < 0) return r;
            int64_t left = f.length() - offset;
            // Short remainders go as 128-byte blocks: less padding on the line.
            size_t size = m.longBlocks && left > 896 ? kLongBlock : kShortBlock;
            long n = f.read(offset, buf.data(), size);
            if (n < 0) {
                s_.cancelPeer();
                return s_.fail(kXferFileError, "Cannot read " + f.path());
            }
            if (n == 0) break;
            std::fill(buf.begin() + n, buf.begin() + static_cast<long>(size), CPMEOF);
            if (int r = sendBlock(number, buf.data(), size, m, false); r < 0) return r;
            offset += n;
            ++number;
            s_.progress(offset);
        }
        if (int r = sendEot(); r < 0) return r;
        s_.progress(offset, true);
        return 0;
    }

private:
    // Tries that ran out in silence are the peer's time-out, not errors.
    static int outOfTries(int lastAnswer) {
        return lastAnswer == kXferTimeout ? kXferTimeout : kXferTooManyErrors;
    }

    bool confirmCancel() {
        // Two CANs in a row cancel; a lone one may be line noise.
        int c = s_.get(s_.limits().charTimeoutMs);
        return c == CAN;
    }

    int waitAnswer(bool isHeader) {
        int32_t wait = s_.limits().blockTimeoutMs;
        bool crossing = isHeader; // the first request may have crossed the block
        for (;;) {
            int c = s_.get(wait);
            if (c < 0) return c;
            if (c == ACK) return ACK;
            if (c == NAK) return NAK;
            if (c == CAN && confirmCancel()) return kXferCancelled;
            // A receiver still repeating its start request did not get
            // block 0 and wants it again. The first such request may also
            // have crossed the block on the line, and then the block's ACK
            // follows once the block is through: a second copy would only
            // meet a receiver that has gone on to the data.
            if (c == CRCSTART && isHeader) {
                if (!crossing) return NAK;
                crossing = false;
                s_.drain(wait);
                int next = s_.get(s_.limits().charTimeoutMs);
                if (next == kXferTimeout) return NAK;
                if (next < 0) return next;
                s_.unget();
            }
        }
    }

    void buildPacket(uint8_t number, const uint8_t* data, size_t size, Check check) {
        packet_.clear();
        packet_.push_back(size == kLongBlock ? STX : SOH);
        packet_.push_back(number);
        packet_.push_back(static_cast<uint8_t>(~number));
        packet_.insert(packet_.end(), data, data + size);
        if (check == Check::Crc) {
            uint16_t crc = crc16(data, size);
            packet_.push_back(static_cast<uint8_t>(crc >> 8));
            packet_.push_back(static_cast<uint8_t>(crc));
        } else {
            packet_.push_back(checksum8(data, size));
        }
    }

    XferSession& s_;
    std::vector<uint8_t> packet_;
};

int sendXmodem(PORT* port, const char* file, bool longBlocks, XferMessageRoutine message,
               XferIdleRoutine idle, std::initializer_list<int> options) {
    XferSession s(port, std::move(message), std::move(idle), options);
    if (!file) return s.fail(kXferNoFiles, xferErrorName(kXferNoFiles));
    SentFile f;
    if (sendableFiles({file}, s.messageRoutine()).empty() || !f.open(file))
        return s.fail(kXferFileError, kNothingToSendText);
    s.startFile(f.path(), clampLength(f.length()), clampTime(f.mtime()));
    BlockSender tx(s);
    int start = tx.waitStart(true);
    if (start < 0) return s.fail(start, xferErrorName(start));
    BlockMode m;
    m.longBlocks = longBlocks;
    m.check = start == NAK ? Check::Sum : Check::Crc;
    if (int r = tx.sendData(f, m); r < 0) return s.fail(r, xferErrorName(r));
    s.drain(1000);
    return 1;
}

int sendYmodem(PORT* port, const std::vector<std::string>& given, XferMessageRoutine message,
               XferIdleRoutine idle, std::initializer_list<int> options) {
    XferSession s(port, std::move(message), std::move(idle), options);
    if (given.empty()) return s.fail(kXferNoFiles, xferErrorName(kXferNoFiles));
    const std::vector<std::string> files = sendableFiles(given, s.messageRoutine());
    if (files.empty()) return s.fail(kXferFileError, kNothingToSendText);
    BlockSender tx(s);
    BlockMode m;
    m.longBlocks = true;
    int moved = 0;
    auto finish = [&](int r) { return s.fail(r, xferErrorName(r)); };
    for (const auto& path : files) {
        SentFile f;
        if (!f.open(path)) {
            s.message("Cannot open " + path + ", skipped");
            continue;
        }
        s.startFile(f.path(), clampLength(f.length()), clampTime(f.mtime()));
        int start = tx.waitStart(false);
        if (start < 0) return finish(start);
        m.streaming = start == GSTART;
        YmodemHeader h{f.baseName(), f.length(), f.mtime(), f.mode()};
        auto block0 = buildYmodemHeader(h);
        if (int r = tx.sendBlock(0, block0.data(), block0.size(), m, true); r < 0) return finish(r);
        // The receiver asks again ('C' or 'G') once the file is open.
        start = tx.waitStart(false);
        if (start < 0) return finish(start);
        if (int r = tx.sendData(f, m); r < 0) return finish(r);
        ++moved;
    }
    int start = tx.waitStart(false);
    if (start < 0) return finish(start);
    auto end = buildYmodemHeader({});
    BlockMode last = m;
    last.streaming = false;
    if (int r = tx.sendBatchEnd(end.data(), end.size(), last); r < 0 && start != GSTART)
        return finish(r);
    s.drain(1000);
    return moved;
}

// -------------------------------------------------------------- receiver

class BlockReceiver {
public:
    explicit BlockReceiver(XferSession& s) : s_(s), data_(kLongBlock) {}

    enum Kind { kBlock, kEot, kCancel };
    struct Got {
        int kind = kBlock;
        uint8_t number = 0;
        size_t size = 0;
    };

    // Reads one block or EOT; a negative code for a time-out, a damaged
    // block (kXferProtocolError) or a fatal code.
    int read(Got& got, int32_t firstWait, Check check) {
        if (holding_) {
            holding_ = false;
            got = held_;
            return 0;
        }
        int c;
        for (;;) {
            c = s_.get(firstWait);
            if (c < 0) return c;
            if (c == SOH || c == STX || c == EOT) break;
            if (c == CAN) {
                if (s_.get(s_.limits().charTimeoutMs) == CAN) {
                    got.kind = kCancel;
                    return 0;
                }
            }
            // Anything else is noise between blocks.
        }
        if (c == EOT) {
            got.kind = kEot;
            return 0;
        }
        got.kind = kBlock;
        got.size = c == STX ? kLongBlock : kShortBlock;
        int32_t t = s_.limits().charTimeoutMs;
        int n = s_.get(t);
        if (n < 0) return n == kXferTimeout ? kXferProtocolError : n;
        int inv = s_.get(t);
        if (inv < 0) return inv == kXferTimeout ? kXferProtocolError : inv;
        for (size_t i = 0; i < got.size; ++i) {
            int b = s_.get(t);
            if (b < 0) return b == kXferTimeout ? kXferProtocolError : b;
            data_[i] = static_cast<uint8_t>(b);
        }
        bool ok;
        if (check == Check::Crc) {
            int hi = s_.get(t);
            int lo = hi < 0 ? hi : s_.get(t);
            if (lo < 0) return lo == kXferTimeout ? kXferProtocolError : lo;
            ok = crc16(data_.data(), got.size) == ((hi << 8) | lo);
        } else {
            int sum = s_.get(t);
            if (sum < 0) return sum == kXferTimeout ? kXferProtocolError : sum;
            ok = checksum8(data_.data(), got.size) == sum;
        }
        if (!ok || ((n ^ inv) & 0xff) != 0xff) return kXferProtocolError;
        got.number = static_cast<uint8_t>(n);
        return 0;
    }

    const uint8_t* data() const { return data_.data(); }

    // Keeps the block just read for the next read(): it begins the next
    // step of the transfer.
    void hold(const Got& got) {
        held_ = got;
        holding_ = true;
    }
    bool holding() const { return holding_; }

    // After a damaged block: wait for the line to go quiet, then NAK.
    void nak() {
        s_.addError();
        s_.purge(s_.limits().charTimeoutMs / 4);
        s_.put(NAK);
        s_.flush();
    }

private:
    XferSession& s_;
    std::vector<uint8_t> data_;
    Got held_;
    bool holding_ = false;
};

// Receives blocks 1... of one file into out until EOT. length < 0: no
// length known (XMODEM): the padding of the last block is dropped.
// Until the first block arrives the start request is repeated; with
// fallback, a sender that ignores 'C' is asked for checksums after three.
// header: the data of the block 0 taken for this file (YMODEM), which a
// sender may repeat before block 1.
int receiveData(XferSession& s, BlockReceiver& rx, ReceivedFile& out, int64_t length,
                bool streaming, Check check, uint8_t startRequest, bool fallback = false,
                const std::vector<uint8_t>* header = nullptr) {
    uint8_t expected = 1;
    int errors = 0;
    int startTries = 1;
    bool started = false;
    int64_t lastBlockStart = -1;
    bool eotSeen = false;
    for (;;) {
        BlockReceiver::Got got;
        int32_t wait = started ? s.limits().blockTimeoutMs : s.limits().startIntervalMs;
        int r = rx.read(got, wait, check);
        if (r == 0 && got.kind == BlockReceiver::kCancel) return kXferCancelled;
        if (r == 0 && got.kind == BlockReceiver::kEot) {
            if (!streaming && !eotSeen) {
                // NAK the first EOT: a stray EOT from noise is then not taken
                // for the end of the file.
                eotSeen = true;
                s.put(NAK);
                if (int f = s.flush(); f < 0) return f;
                continue;
            }
            s.put(ACK);
            if (int f = s.flush(); f < 0) return f;
            break;
        }
        if (r < 0 && r != kXferTimeout && r != kXferProtocolError) {
            // After its EOT a sender that has gone closes the line where a
            // serial line falls silent: the same end as below.
            if (eotSeen && r == kXferLineError) break;
            return r;
        }
        if (r < 0) {
            if (eotSeen && r == kXferTimeout) {
                // The sender took the NAK of its EOT (or an earlier byte)
                // for its answer.
                break;
            }
            if (!started && r == kXferTimeout) {
                if (++startTries > s.limits().startTries) return kXferTimeout;
                if (fallback && startTries == 4) {
                    check = Check::Sum;
                    startRequest = NAK;
                }
                s.put(startRequest);
                s.flush();
                continue;
            }
            if (streaming) return kXferProtocolError;
            // Tries that ran out in silence are the sender's time-out.
            if (++errors > s.limits().retries)
                return r == kXferTimeout ? kXferTimeout : kXferTooManyErrors;
            rx.nak();
            continue;
        }
        if (eotSeen && header && got.number == 0) {
            // The sender took an earlier byte for the answer to its EOT and
            // went on to the next file or the end of the batch: this file
            // is over (its length is checked below), the block is the next
            // one's.
            rx.hold(got);
            break;
        }
        eotSeen = false;
        const bool headerAgain = !started && header && got.size == header->size() &&
                                 std::equal(header->begin(), header->end(), rx.data());
        if (got.number == static_cast<uint8_t>(expected - 1) && (started || headerAgain)) {
            // The sender missed our ACK (or took something else for a NAK)
            // and repeated the block: it is ours already.
            s.put(ACK);
            s.flush();
            continue;
        }
        if (got.number != expected) {
            s.cancelPeer();
            return s.fail(kXferProtocolError, "Blocks out of sequence");
        }
        started = true;
        errors = 0;
        size_t size = got.size;
        if (length >= 0)
            size = static_cast<size_t>(
                std::clamp<int64_t>(length - out.size(), 0, static_cast<int64_t>(size)));
        lastBlockStart = out.size();
        if (!out.write(rx.data(), size)) {
            s.cancelPeer();
            return s.fail(kXferFileError, "Cannot write " + out.name());
        }
        ++expected;
        if (!streaming) {
            s.put(ACK);
            if (int f = s.flush(); f < 0) return f;
        }
        s.progress(length > 0 ? std::min<int64_t>(out.size(), length - 1) : out.size());
    }
    if (length < 0 && lastBlockStart >= 0) {
        // XMODEM gives no length: the last block's trailing padding goes.
        int64_t end = out.size();
        const uint8_t* d = rx.data();
        int64_t blockLen = end - lastBlockStart;
        while (blockLen > 0 && d[blockLen - 1] == CPMEOF) --blockLen;
        if (!out.truncate(lastBlockStart + blockLen)) return kXferFileError;
    }
    if (length >= 0 && out.size() != length)
        return s.fail(kXferProtocolError, "The file ended before its announced length");
    return 0;
}

int receiveXmodem(PORT* port, const char* file, XferMessageRoutine message, XferIdleRoutine idle,
                  std::initializer_list<int> options) {
    XferSession s(port, std::move(message), std::move(idle), options);
    std::string name = file ? file : "";
    if (name.empty()) return s.fail(kXferFileError, "No file name to receive into");
    // The path is the caller's own choice, not the sender's: kept as given.
    SplitPath where = splitPath(name);
    DownloadDir dir(where.dir, s.messageRoutine());
    ReceivedFile out(dir);
    if (where.name.empty() || !out.open(where.name, false, 0))
        return s.fail(kXferFileError, "Cannot create " + name);
    name = where.dir.empty() ? out.name() : where.dir + "/" + out.name();
    s.startFile(name, 0, -1);
    BlockReceiver rx(s);
    s.put(CRCSTART);
    int r = s.flush();
    if (r == 0) r = receiveData(s, rx, out, -1, false, Check::Crc, CRCSTART, true);
    if (r < 0) {
        out.abandon(false);
        return s.fail(r, xferErrorName(r));
    }
    int64_t size = out.size();
    if (!out.commit(-1)) return s.fail(kXferFileError, "Cannot store " + name);
    s.progress(size, true);
    s.drain(1000);
    return 1;
}

int receiveYmodem(PORT* port, const std::string& dirPath, XferMessageRoutine message,
                  XferIdleRoutine idle, std::initializer_list<int> options) {
    XferSession s(port, std::move(message), std::move(idle), options);
    DownloadDir dir(dirPath, s.messageRoutine());
    if (!dir.ok()) return s.fail(kXferFileError, dir.missingText());
    bool g = s.options().ymodemG;
    uint8_t request = g ? GSTART : CRCSTART;
    BlockReceiver rx(s);
    int moved = 0;
    auto failWith = [&](int r) {
        if (r != kXferCancelled && s.failed() == 0) s.cancelPeer();
        return s.fail(r, xferErrorName(r));
    };
    for (;;) {
        // Block 0: repeat the request until it comes.
        BlockReceiver::Got got;
        int r = kXferTimeout;
        for (int t = 0; t < s.limits().startTries; ++t) {
            if (!rx.holding()) { // unless it came already
                s.put(request);
                if (int f = s.flush(); f < 0) return failWith(f);
            }
            r = rx.read(got, s.limits().startIntervalMs, Check::Crc);
            if (r == 0 && got.kind == BlockReceiver::kBlock && got.number == 0) break;
            if (r == 0 && got.kind == BlockReceiver::kCancel)
                return s.fail(kXferCancelled, xferErrorName(kXferCancelled));
            if (r < 0 && r != kXferTimeout && r != kXferProtocolError) return failWith(r);
            if (r == 0 && got.kind == BlockReceiver::kEot) {
                // The ACK of the last EOT was lost: answer it again.
                s.put(ACK);
                continue;
            }
            if (r == kXferProtocolError) {
                if (g) return failWith(r);
                s.addError();
                s.purge(s.limits().charTimeoutMs / 4);
            }
            r = kXferTimeout;
        }
        if (r < 0) return failWith(r);
        auto h = parseYmodemHeader(rx.data(), got.size);
        if (!h) return failWith(kXferProtocolError);
        if (h->name.empty()) {
            s.put(ACK);
            s.drain(1000);
            return moved;
        }
        auto safe = safeFileName(h->name);
        if (!safe) {
            s.cancelPeer();
            return s.fail(kXferFileError, refusedNameText(h->name));
        }
        ReceivedFile out(dir);
        if (!out.open(*safe, false, 0)) {
            s.cancelPeer();
            return s.fail(kXferFileError, "Cannot create " + *safe);
        }
        int64_t length = h->length;
        s.startFile(out.name(), clampLength(length), clampTime(h->mtime));
        if (!g) s.put(ACK);
        s.put(request);
        if (int f = s.flush(); f < 0) return failWith(f);
        const std::vector<uint8_t> header(rx.data(), rx.data() + got.size);
        r = receiveData(s, rx, out, length, g, Check::Crc, request, false, &header);
        if (r < 0) {
            out.abandon(false);
            return failWith(r);
        }
        int64_t size = out.size();
        if (!out.commit(clampTime(h->mtime)))
            return s.fail(kXferFileError, "Cannot store " + out.name());
        s.progress(size, true);
        ++moved;
    }
}

} // namespace

int XMODEMSENDWITHOPTIONS(PORT* port, const char* file, XferMessageRoutine message,
                          XferIdleRoutine idle, std::initializer_list<int> options) {
    return sendXmodem(port, file, false, std::move(message), std::move(idle), options);
}

int XMODEM1KSENDWITHOPTIONS(PORT* port, const char* file, XferMessageRoutine message,
                            XferIdleRoutine idle, std::initializer_list<int> options) {
    return sendXmodem(port, file, true, std::move(message), std::move(idle), options);
}

int XMODEMRECEIVEWITHOPTIONS(PORT* port, const char* file, XferMessageRoutine message,
                             XferIdleRoutine idle, std::initializer_list<int> options) {
    return receiveXmodem(port, file, std::move(message), std::move(idle), options);
}

int NEWYMODEMSENDWITHOPTIONS(PORT* port, const char* file, XferMessageRoutine message,
                             XferIdleRoutine idle, std::initializer_list<int> options) {
    return sendYmodem(port, expandSendPattern(file), std::move(message), std::move(idle), options);
}

int NEWYMODEMSENDWITHOPTIONS(PORT* port, const std::vector<std::string>& files,
                             XferMessageRoutine message, XferIdleRoutine idle,
                             std::initializer_list<int> options) {
    return sendYmodem(port, files, std::move(message), std::move(idle), options);
}

int NEWYMODEMRECEIVEWITHOPTIONS(PORT* port, const std::string& dir, XferMessageRoutine message,
                                XferIdleRoutine idle, std::initializer_list<int> options) {
    return receiveYmodem(port, dir, std::move(message), std::move(idle), options);
}

} // namespace mvx
