// ZMODEM, both directions.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "comm/files/download_dir.h"
#include "comm/files/received_file.h"
#include "comm/files/safe_name.h"
#include "comm/files/sent_file.h"
#include "comm/xfer/crc.h"
#include "comm/xfer/transfers.h"
#include "comm/xfer/xfer_session.h"
#include "comm/xfer/ymodem_header.h"
#include "comm/xfer/zmodem.h"
#include "comm/xfer/zmodem_frames.h"

namespace mvx {

using namespace zmodem;

namespace {

constexpr size_t kSubpacket = 1024;
// Largest subpacket accepted (senders may use up to 8 KB).
constexpr size_t kMaxSubpacket = 8192;
// The buffer a receiver that writes between segments announces (1014).
constexpr int kDiskSegment = 16384;
// Built output handed to the port in pieces of about this size.
constexpr size_t kFlushAt = 32 * 1024;
constexpr size_t kReadAhead = 64 * 1024;

int32_t clampTime(int64_t t) {
    return t <= 0 || t > INT32_MAX ? -1 : static_cast<int32_t>(t);
}
int32_t clampLength(int64_t n) {
    return n < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

bool isFatal(int r) {
    return r < 0 && r != kXferTimeout && r != kZBadCrc && r != kZGarbage && r != kZOverlong &&
           r != kZNone;
}

// The CRC-32 of the first count bytes of f (0: all of them), as ZCRC
// carries it.
uint32_t fileCrc(SentFile& f, int64_t count, std::vector<uint8_t>& buf) {
    if (count <= 0) count = f.length();
    uint32_t crc = 0;
    for (int64_t off = 0; off < count;) {
        size_t want = static_cast<size_t>(std::min<int64_t>(count - off, buf.size()));
        long n = f.read(off, buf.data(), want);
        if (n <= 0) break;
        crc = crc32Update(crc, buf.data(), static_cast<size_t>(n));
        off += n;
    }
    return crc;
}

// ---------------------------------------------------------------- sender

class ZSender {
public:
    ZSender(XferSession& s) : s_(s), in_(s), buf_(kReadAhead) {}

    int run(const std::vector<std::string>& given) {
        if (given.empty()) return s_.fail(kXferNoFiles, xferErrorName(kXferNoFiles));
        const std::vector<std::string> files = sendableFiles(given, s_.messageRoutine());
        if (files.empty()) return s_.fail(kXferFileError, kNothingToSendText);
        // "rz\r" starts a receiver on a shell at the other end.
        s_.put("rz\r");
        if (int r = waitReceiverInit(true); r < 0) return end(r);
        int moved = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            SentFile f;
            if (!f.open(files[i])) {
                s_.message("Cannot open " + files[i] + ", skipped");
                continue;
            }
            int r = sendFile(f, static_cast<int>(files.size() - i));
            if (r < 0) return end(r);
            if (r > 0) ++moved;
        }
        if (int r = finish(); r < 0) return end(r);
        return moved;
    }

    // A session that offers nothing: the receiver starts and is told at
    // once that the batch is over.
    int runEmpty() {
        s_.put("rz\r");
        if (int r = waitReceiverInit(true); r < 0) return end(r);
        if (int r = finish(); r < 0) return end(r);
        return 0;
    }

private:
    int end(int r) {
        // A peer that cancelled, or a line that is gone, needs no cancel; an
        // abort has sent it already.
        if (r != kXferCancelled && s_.failed() == 0) s_.cancelPeer();
        if (r == kZBadCrc || r == kZGarbage || r == kZOverlong) r = kXferTooManyErrors;
        return s_.fail(r, xferErrorName(r));
    }

    void hex(uint8_t type, const ZHeader& h = {}) { enc_.hexHeader(s_.txBuffer(), type, h); }
    void bin(uint8_t type, const ZHeader& h) { enc_.binaryHeader(s_.txBuffer(), type, h, crc32_); }

    int waitReceiverInit(bool sendRequest) {
        for (int tries = 0; tries <= s_.limits().retries; ++tries) {
            if (sendRequest) hex(ZRQINIT);
            ZHeader h{};
            int t = in_.readHeader(h, s_.limits().zmodemTimeoutMs);
            if (isFatal(t)) return t;
            switch (t) {
            case ZRINIT:
                rxFlags_ = h[ZF0];
                rxBuffer_ = h[ZP0] | h[ZP1] << 8;
                crc32_ = (rxFlags_ & CANFC32) != 0;
                enc_.setEscapeControls((rxFlags_ & ESCCTL) != 0);
                return 0;
            case ZCHALLENGE:
                hex(ZACK, h);
                tries--;
                sendRequest = false;
                continue;
            case ZCOMMAND: hex(ZNAK); break;
            default: break;
            }
            sendRequest = true;
        }
        return kXferTimeout;
    }

    // 1 sent, 0 skipped by the receiver, negative failed.
    int sendFile(SentFile& f, int filesLeft) {
        std::string name = f.baseName();
        char info[128];
        std::snprintf(info, sizeof info, "%lld %llo %o 0 %d %lld",
                      static_cast<long long>(f.length()),
                      static_cast<unsigned long long>(f.mtime()), f.mode(), filesLeft,
                      static_cast<long long>(f.length()));
        std::vector<uint8_t> block(name.begin(), name.end());
        block.push_back(0);
        block.insert(block.end(), info, info + std::strlen(info));
        block.push_back(0);
        s_.startFile(f.path(), clampLength(f.length()), clampTime(f.mtime()));
        ZHeader fh{};
        fh[ZF0] = ZCBIN;
        bool staleInitSeen = false;
        int t = 0;
        for (int tries = 0;; ++tries) {
            if (tries > s_.limits().retries)
                return t == kXferTimeout ? kXferTimeout : kXferTooManyErrors;
            bin(ZFILE, fh);
            enc_.subpacket(s_.txBuffer(), block.data(), block.size(), ZCRCW, crc32_);
            ZHeader h{};
            do {
                t = in_.readHeader(h, s_.limits().zmodemTimeoutMs);
                if (isFatal(t)) return t;
                if (t == ZCRC) {
                    // The receiver checks the part it holds: the CRC of as
                    // many bytes (0: the whole file).
                    hex(ZCRC, zPosHeader(fileCrc(f, zHeaderPos(h), buf_)));
                    continue;
                }
                break;
            } while (true);
            if (t == ZRPOS) return sendData(f, zHeaderPos(h));
            if (t == ZRINIT && !staleInitSeen) {
                // A receiver that was up first answers our ZRQINIT with a
                // second ZRINIT; the answer to ZFILE is still coming.
                staleInitSeen = true;
                --tries;
                do {
                    t = in_.readHeader(h, s_.limits().zmodemTimeoutMs);
                    if (isFatal(t)) return t;
                    if (t == ZCRC) hex(ZCRC, zPosHeader(fileCrc(f, zHeaderPos(h), buf_)));
                } while (t == ZRINIT || t == ZCRC);
                if (t == ZRPOS) return sendData(f, zHeaderPos(h));
            }
            if (t == ZSKIP) {
                s_.message(name + " skipped by the receiver");
                return 0;
            }
            if (t == ZFERR || t == ZABORT || t == ZFIN) return kXferCancelled;
            s_.addError();
        }
    }

    // The data of a file from pos until the receiver takes its ZEOF.
    int sendData(SentFile& f, int64_t pos) {
        bufStart_ = 0;
        bufLen_ = 0; // the read-ahead belongs to the previous file
        int errors = 0;
        int64_t lastRpos = pos;
        int64_t length = f.length();
        if (pos > length) pos = length;
        size_t subpacket = kSubpacket;
        bool windowed = rxBuffer_ > 0 || !(rxFlags_ & CANFDX);
        int64_t window = rxBuffer_ > 0 ? rxBuffer_ : kDiskSegment;
        for (;;) {
            // (Re)start the frame at pos.
            bin(ZDATA, zPosHeader(pos));
            int64_t segmentStart = pos;
            int answer = kZNone;
            ZHeader h{};
            bool atEnd = false;
            while (!atEnd) {
                if (int r = s_.check(); r < 0) return r;
                size_t n = std::min<int64_t>(subpacket, length - pos);
                const uint8_t* data = fetch(f, pos, n);
                if (!data) return s_.fail(kXferFileError, "Cannot read " + f.path());
                bool last = pos + static_cast<int64_t>(n) >= length;
                bool segmentFull = windowed && pos + static_cast<int64_t>(n) - segmentStart +
                                                       static_cast<int64_t>(subpacket) >
                                                   window;
                uint8_t endc = last ? ZCRCE : segmentFull ? ZCRCW : ZCRCG;
                enc_.subpacket(s_.txBuffer(), data, n, endc, crc32_);
                pos += static_cast<int64_t>(n);
                s_.progress(pos);
                if (last) {
                    bin(ZEOF, zPosHeader(pos));
                    atEnd = true;
                }
                if (endc == ZCRCW) {
                    // The receiver writes to disk now; wait for its ZACK.
                    answer = in_.readHeader(h, s_.limits().zmodemTimeoutMs);
                    if (isFatal(answer)) return answer;
                    if (answer == ZACK) {
                        answer = kZNone;
                        bin(ZDATA, zPosHeader(pos));
                        segmentStart = pos;
                        continue;
                    }
                    if (answer != ZRPOS) answer = kXferTimeout; // resend from the last ack
                    break;
                }
                if (s_.txBuffer().size() >= kFlushAt || atEnd) {
                    if (int r = s_.flushAndThrottle(); r < 0) return r;
                    answer = in_.pollHeader(h, s_.limits().zmodemTimeoutMs);
                    if (isFatal(answer)) return answer;
                    if (answer == ZACK) answer = kZNone;
                    if (answer >= 0 || answer == kZBadCrc) break;
                    answer = kZNone;
                }
            }
            // Wait for the receiver's answer to ZEOF, or act on what came.
            for (;;) {
                if (answer < 0 && answer != kZBadCrc && answer != kXferTimeout) {
                    answer = in_.readHeader(h, s_.limits().zmodemTimeoutMs);
                    if (isFatal(answer)) return answer;
                }
                if (answer == ZRINIT && atEnd) {
                    s_.progress(pos, true);
                    return 1;
                }
                if (answer == ZSKIP) return 0;
                if (answer == ZFERR || answer == ZABORT || answer == ZFIN) return kXferCancelled;
                if (answer == ZRPOS) {
                    int64_t to = zHeaderPos(h);
                    if (to > length) to = length;
                    s_.addError();
                    // Errors count in a row: a request from further on
                    // shows the data in between arrived.
                    if (to > lastRpos) errors = 0;
                    lastRpos = to;
                    if (++errors > s_.limits().retries) return kXferTooManyErrors;
                    // Repeated errors: shorter subpackets lose less to each.
                    if (errors > 2 && subpacket > 256) subpacket /= 2;
                    pos = to;
                    // Skip what is still queued for the old position, both
                    // ways.
                    s_.purge();
                    s_.discardOutput();
                    break;
                }
                if (answer == ZACK || answer == kZNone) {
                    answer = kZNone;
                    if (!atEnd) break;
                    continue;
                }
                // Time-out or damage: resend ZEOF, or the data from the last
                // position the receiver confirmed. Tries that ran out in
                // silence are the receiver's time-out.
                s_.addError();
                if (++errors > s_.limits().retries)
                    return answer == kXferTimeout ? kXferTimeout : kXferTooManyErrors;
                if (atEnd) {
                    bin(ZEOF, zPosHeader(pos));
                    answer = kZNone;
                    continue;
                }
                pos = segmentStart;
                break;
            }
        }
    }

    const uint8_t* fetch(SentFile& f, int64_t pos, size_t n) {
        if (pos < bufStart_ || pos + static_cast<int64_t>(n) > bufStart_ + bufLen_) {
            long got = f.read(pos, buf_.data(), buf_.size());
            if (got < 0) return nullptr;
            bufStart_ = pos;
            bufLen_ = got;
            if (pos + static_cast<int64_t>(n) > bufStart_ + bufLen_) return nullptr;
        }
        return buf_.data() + (pos - bufStart_);
    }

    int finish() {
        int stale = 0;
        for (int tries = 0; tries <= s_.limits().retries;) {
            if (stale == 0) hex(ZFIN);
            ZHeader h{};
            int t = in_.readHeader(h, s_.limits().zmodemTimeoutMs);
            if (t == ZFIN) {
                s_.put("OO");
                s_.drain(2000);
                return 0;
            }
            if (isFatal(t)) return t;
            // Answers to ZEOFs we repeated may still be on their way; they
            // need no new ZFIN.
            if (t == ZRINIT && stale < 2 * s_.limits().retries) {
                ++stale;
                continue;
            }
            stale = 0;
            ++tries;
        }
        return kXferTimeout;
    }

    XferSession& s_;
    ZmodemReader in_;
    ZmodemEncoder enc_;
    std::vector<uint8_t> buf_;
    int64_t bufStart_ = 0;
    long bufLen_ = 0;
    uint8_t rxFlags_ = 0;
    int rxBuffer_ = 0;
    bool crc32_ = false;
};

// -------------------------------------------------------------- receiver

class ZReceiver {
public:
    ZReceiver(XferSession& s, DownloadDir& dir)
        : s_(s), in_(s), data_(kMaxSubpacket + 1), out_(dir) {}

    int run() {
        sendInit();
        for (;;) {
            ZHeader h{};
            int t = in_.readHeader(h, s_.limits().zmodemTimeoutMs);
            if (isFatal(t)) return end(t);
            if (t == kZGarbage) {
                // The rest of a stream we asked to be repeated: keep hunting,
                // but not for ever.
                auto quiet = std::chrono::steady_clock::now() - lastGood_;
                if (quiet > std::chrono::milliseconds(int64_t{s_.limits().zmodemTimeoutMs} *
                                                      (s_.limits().retries + 1)))
                    return end(kXferTooManyErrors);
                continue;
            }
            lastGood_ = std::chrono::steady_clock::now();
            if (t < 0) {
                // Silence or damage: ask again for what we wait for.
                s_.addError();
                if (++errors_ > s_.limits().retries)
                    return end(t == kXferTimeout ? t : kXferTooManyErrors);
                if (out_.isOpen())
                    hex(ZRPOS, zPosHeader(pos_));
                else
                    sendInit();
                continue;
            }
            switch (t) {
            case ZRQINIT: sendInit(); break;
            case ZSINIT: onSinit(h); break;
            case ZFILE:
                if (int r = onFile(h); r < 0) return end(r);
                break;
            case ZDATA: {
                int r = onData(h);
                if (isFatal(r)) return end(r);
                if (r < 0) {
                    s_.addError();
                    if (++errors_ > s_.limits().retries) return end(kXferTooManyErrors);
                }
                break;
            }
            case ZEOF:
                if (int r = onEof(h); r < 0) return end(r);
                break;
            case ZFIN: return onFin();
            case ZFREECNT: hex(ZACK, zPosHeader(0)); break;
            case ZCOMMAND:
                // Commands from the line are never run.
                s_.message("Refused a remote command");
                hex(ZCOMPL, zPosHeader(1));
                break;
            case ZABORT:
            case ZFERR:
            case ZCAN: return end(kXferCancelled);
            default: break;
            }
        }
    }

private:
    void hex(uint8_t type, const ZHeader& h = {}) {
        enc_.hexHeader(s_.txBuffer(), type, h);
        s_.flush();
    }

    void sendInit() {
        ZHeader h{};
        uint8_t flags = CANFDX | CANFC32;
        int buffer = 0;
        if (s_.options().pauseForDisk)
            buffer = kDiskSegment; // no CANOVIO: the sender stops at each ZCRCW
        else
            flags |= CANOVIO;
        if (escapeControls_) flags |= ESCCTL;
        h[ZF0] = flags;
        h[ZP0] = static_cast<uint8_t>(buffer);
        h[ZP1] = static_cast<uint8_t>(buffer >> 8);
        hex(ZRINIT, h);
    }

    int end(int r) {
        bool keep = s_.options().resume && pos_ > 0;
        out_.abandon(keep);
        if (r == kZBadCrc || r == kZGarbage || r == kZOverlong) r = kXferTooManyErrors;
        if (r != kXferCancelled && s_.failed() == 0) s_.cancelPeer();
        return s_.fail(r, xferErrorName(r));
    }

    void onSinit(const ZHeader& h) {
        size_t n = 0;
        int e = in_.readData(data_.data(), kMaxSubpacket, &n, in_.lastCrc32(),
                             s_.limits().zmodemTimeoutMs);
        if (e < 0) {
            s_.message("Damaged ZSINIT (" + std::to_string(e) + ")");
            hex(ZNAK);
            return;
        }
        if (h[ZF0] & TESCCTL) {
            escapeControls_ = true;
            enc_.setEscapeControls(true);
        }
        hex(ZACK, zPosHeader(1));
    }

    int onFile(const ZHeader& h) {
        size_t n = 0;
        int e = in_.readData(data_.data(), kMaxSubpacket, &n, in_.lastCrc32(),
                             s_.limits().zmodemTimeoutMs);
        if (isFatal(e)) return e;
        if (e < 0) {
            s_.message("Damaged file header (" + std::to_string(e) + ")");
            s_.addError();
            hex(ZNAK);
            return 0;
        }
        // The file information is laid out as YMODEM's block 0: name NUL
        // "length mtime mode ..." NUL. A name without its NUL is the whole
        // subpacket; numbers too large for 64 bits count as not given.
        data_[n] = 0;
        auto info = parseYmodemHeader(data_.data(), n + 1);
        std::string sent = info ? info->name : std::string();
        int64_t length = info && info->length > 0 ? info->length : 0;
        int64_t mtime = info ? info->mtime : -1;
        auto safe = safeFileName(sent);
        if (safe && out_.isOpen() && *safe == name_) {
            // The sender repeated ZFILE (it missed our ZRPOS).
            hex(ZRPOS, zPosHeader(pos_));
            return 0;
        }
        out_.abandon(s_.options().resume && pos_ > 0);
        pos_ = 0;
        if (!safe) {
            s_.message(refusedNameText(sent));
            refused_ = true;
            hex(ZSKIP);
            return 0;
        }
        bool resume = s_.options().resume || h[ZF0] == ZCRESUM;
        if (!out_.open(*safe, resume, length)) {
            s_.message("Cannot create " + *safe);
            refused_ = true;
            hex(ZSKIP);
            return 0;
        }
        length_ = length;
        mtime_ = clampTime(std::min<int64_t>(mtime, INT32_MAX));
        name_ = *safe;
        pos_ = out_.size();
        if (pos_ > 0) {
            if (int r = verifyHeld(); r < 0) return r;
            pos_ = out_.size();
        }
        s_.startFile(out_.name(), clampLength(length_), mtime_);
        report(true); // what is held already shows
        hex(ZRPOS, zPosHeader(pos_));
        return 0;
    }

    // Resuming: asks the sender for the CRC of the part held, and starts
    // the file over when it differs, so that another file of the same name
    // is never extended. A sender that does not know ZCRC repeats its ZFILE
    // (or says nothing); the part is then taken as it is.
    int verifyHeld() {
        SentFile held;
        std::vector<uint8_t> buf(kReadAhead);
        if (!out_.sync() || !held.open(out_.partialPath())) return kXferFileError;
        const uint32_t mine = fileCrc(held, out_.size(), buf);
        for (int tries = 0; tries < 3; ++tries) {
            hex(ZCRC, zPosHeader(out_.size()));
            ZHeader h{};
            int t = in_.readHeader(h, s_.limits().zmodemTimeoutMs);
            if (isFatal(t)) return t;
            if (t == ZCRC) {
                if (static_cast<uint32_t>(zHeaderPos(h)) == mine) return 0;
                s_.message("The part of " + name_ +
                           " held here is not that of the file offered: " + "receiving it whole");
                return out_.restart() ? 0 : kXferFileError;
            }
            if (t == ZFILE) {
                size_t n = 0;
                int e = in_.readData(data_.data(), kMaxSubpacket, &n, in_.lastCrc32(),
                                     s_.limits().zmodemTimeoutMs);
                if (isFatal(e)) return e;
                break;
            }
        }
        s_.message("The sender cannot check the part of " + name_ + " held here: continuing it");
        return 0;
    }

    void report(bool force = false) {
        // The whole length shows only once the file is stored.
        int64_t shown = length_ > 0 ? std::min<int64_t>(pos_, length_ - 1) : pos_;
        s_.progress(shown, force);
    }

    int onData(const ZHeader& h) {
        if (!out_.isOpen()) {
            sendInit();
            return 0;
        }
        int64_t at = zHeaderPos(h); // the sender's position in this frame
        if (at > pos_) {
            s_.message("Data for " + std::to_string(at) + " while at " + std::to_string(pos_));
            hex(ZRPOS, zPosHeader(pos_));
            return kZBadCrc;
        }
        // Data from before what we hold (the sender went back on a request
        // that crossed its stream) is skipped rather than asked for again:
        // no round trip is lost.
        bool crc32 = in_.lastCrc32();
        for (;;) {
            size_t n = 0;
            int e =
                in_.readData(data_.data(), kMaxSubpacket, &n, crc32, s_.limits().zmodemTimeoutMs);
            if (isFatal(e)) return e;
            if (e < 0) {
                s_.message(std::string(e == kXferTimeout ? "Data stopped" : "Bad data") + " (" +
                           std::to_string(e) + ") at " + std::to_string(pos_) + ", asking again");
                // Ask for the data again from what we hold; the sender's
                // stream meanwhile is skipped by the header hunt.
                s_.purge();
                hex(ZRPOS, zPosHeader(pos_));
                return e;
            }
            size_t held =
                static_cast<size_t>(std::min<int64_t>(pos_ - at, static_cast<int64_t>(n)));
            at += static_cast<int64_t>(n);
            if (!out_.write(data_.data() + held, n - held)) {
                s_.message("Cannot write " + out_.name());
                hex(ZFERR);
                return kXferFileError;
            }
            pos_ += static_cast<int64_t>(n - held);
            errors_ = 0;
            lastGood_ = std::chrono::steady_clock::now();
            report();
            switch (e) {
            case ZCRCG: break;
            case ZCRCQ: hex(ZACK, zPosHeader(at)); break;
            case ZCRCW:
                if (!out_.sync()) {
                    hex(ZFERR);
                    return kXferFileError;
                }
                hex(ZACK, zPosHeader(at));
                return 0;
            default: return 0; // ZCRCE: a header follows
            }
        }
    }

    int onEof(const ZHeader& h) {
        if (!out_.isOpen()) {
            sendInit();
            return 0;
        }
        // A ZEOF that does not match what we hold answers an old position:
        // our ZRPOS is still on its way.
        if (zHeaderPos(h) != pos_) return 0;
        if (!out_.commit(mtime_)) {
            s_.message("Cannot store " + out_.name());
            refused_ = true;
        } else {
            s_.progress(pos_, true);
            ++moved_;
        }
        pos_ = 0;
        sendInit();
        return 0;
    }

    int onFin() {
        hex(ZFIN);
        // The sender's "OO" ends the session; it may never come. What the
        // line brings instead is the next reader's.
        for (int i = 0; i < 2; ++i) {
            int c = s_.get(500);
            if (c == 'O') continue;
            if (c >= 0) s_.unget();
            break;
        }
        s_.drain(1000);
        if (out_.isOpen()) out_.abandon(s_.options().resume && pos_ > 0);
        // A batch in which a file was refused or could not be stored did not
        // do what was asked: the files that did arrive stay, the result says
        // it failed.
        if (refused_) return kXferFileError;
        return moved_;
    }

    XferSession& s_;
    ZmodemReader in_;
    ZmodemEncoder enc_;
    std::vector<uint8_t> data_;
    ReceivedFile out_;
    std::string name_;
    int64_t pos_ = 0;
    int64_t length_ = 0;
    int32_t mtime_ = -1;
    int moved_ = 0;
    int errors_ = 0; // errors since the last good data
    // The last valid header or data: noise alone ends a receive after the
    // time the retries would take.
    std::chrono::steady_clock::time_point lastGood_ = std::chrono::steady_clock::now();
    bool refused_ = false;
    bool escapeControls_ = false;
};

} // namespace

int NEWZMODEMSENDWITHOPTIONS(PORT* port, const char* file, XferMessageRoutine message,
                             XferIdleRoutine idle, std::initializer_list<int> options) {
    return NEWZMODEMSENDWITHOPTIONS(port, expandSendPattern(file), std::move(message),
                                    std::move(idle), options);
}

int NEWZMODEMSENDWITHOPTIONS(PORT* port, const std::vector<std::string>& files,
                             XferMessageRoutine message, XferIdleRoutine idle,
                             std::initializer_list<int> options) {
    XferSession s(port, std::move(message), std::move(idle), options);
    ZSender sender(s);
    return sender.run(files);
}

int zmodemSendNoFile(PORT* port, XferMessageRoutine message, XferIdleRoutine idle,
                     std::initializer_list<int> options) {
    XferSession s(port, std::move(message), std::move(idle), options);
    ZSender sender(s);
    return sender.runEmpty();
}

int NEWZMODEMRECEIVEWITHOPTIONS(PORT* port, const std::string& dirPath, XferMessageRoutine message,
                                XferIdleRoutine idle, std::initializer_list<int> options) {
    XferSession s(port, std::move(message), std::move(idle), options);
    DownloadDir dir(dirPath, s.messageRoutine());
    if (!dir.ok()) return s.fail(kXferFileError, dir.missingText());
    ZReceiver receiver(s, dir);
    return receiver.run();
}

} // namespace mvx
