// Our senders against our receivers, over socket pairs and a relay that
// damages the link.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "comm/files/owned_files.h"
#include "comm/files/received_file.h"
#include "comm/kit/timed.h"
#include "comm/xfer/crc.h"
#include "comm/xfer/transfers.h"
#include "comm/xfer/xmodem.h"
#include "comm/xfer/ymodem_header.h"
#include "comm/xfer/zmodem.h"
#include "comm/xfer/zmodem_frames.h"
#include "xfer_test_support.h"

namespace mvx {
namespace {

using test::TempDir;

// The two sides use this list differently: X and X1K differ for the sender alone and share one
// receive call, while Z and ZPause differ for the receiver alone and share one send call. YG
// passes its option on both sides.
enum class Proto { X, X1K, Y, YG, Z, ZPause };

const char* protoName(Proto p) {
    switch (p) {
    case Proto::X: return "xmodem";
    case Proto::X1K: return "xmodem-1k";
    case Proto::Y: return "ymodem";
    case Proto::YG: return "ymodem-g";
    case Proto::Z: return "zmodem";
    case Proto::ZPause: return "zmodem (receiver pauses for disk)";
    }
    return "";
}

// Watches a receiver's reports: bytesDone may equal fileLength only once
// the file lies complete under its final name.
struct Watch {
    // Prefix of the debug lines, which tells the two sides apart when a test watches both.
    const char* who = "receiver";
    // Guards messages and early, which the callbacks fill on the thread that runs the transfer.
    // The tests read both lists after that thread has ended.
    std::mutex m;
    std::vector<std::string> messages;
    std::vector<std::string> early; // names reported complete too early
    std::vector<uint8_t> expect;
    std::string dir = ".";      // where the receiver stores
    // Overwritten at each idle call, not summed, so after the transfer it holds the engine's count
    // as of the last call.
    std::atomic<int> errors{0}; // the corrections the engine counted last
    // The returned callback holds a pointer to this Watch, so the Watch must outlive the transfer
    // that uses it. The same is true of message().
    XferIdleRoutine idle() {
        return [this](XFER* x) {
            // Stored before the early return below, so the count stays current while no file is
            // open or its length is unknown.
            errors = x->errorCount;
            // A length of zero or less is skipped: for an empty file bytesDone equals fileLength
            // from the start, and the comparison would say nothing.
            if (!x->fileName || x->fileLength <= 0 || x->bytesDone != x->fileLength) return;
            // Compares sizes alone; the tests compare the contents afterwards. A sender's Watch
            // runs this check too, but the tests read nothing but errors from that one.
            if (test::readBytes(dir + "/" + x->fileName).size() !=
                static_cast<size_t>(x->fileLength)) {
                std::lock_guard<std::mutex> l(m);
                early.push_back(x->fileName);
            }
        };
    }
    XferMessageRoutine message() {
        // Texts are kept whether or not the debug variable is set, because some tests search them.
        // The lock also covers the print, so the lines of one Watch come out in the order they are
        // stored.
        return [this](const char* t) {
            std::lock_guard<std::mutex> l(m);
            if (std::getenv("MVX_XFER_DEBUG")) std::fprintf(stderr, "[%s] %s\n", who, t);
            messages.emplace_back(t);
        };
    }
};

// Returns what the engine returns: the number of files sent, or a negative status. Without a Watch
// both callbacks are empty. files must hold at least one name; the XMODEM variants send the first
// and ignore both the others and extra.
int sendWith(Proto p, PORT* port, const std::vector<std::string>& files, Watch* w = nullptr,
             std::initializer_list<int> extra = {}) {
    XferMessageRoutine msg = w ? w->message() : XferMessageRoutine{};
    XferIdleRoutine idle = w ? w->idle() : XferIdleRoutine{};
    std::vector<int> o(extra);
    if (p == Proto::YG) o.push_back(kOptYmodemG);
    // The zero ends the option list, so it has to be pushed last. YG without extras gives
    // {kOptYmodemG, 0}, which takes the two-element case below.
    o.push_back(0);
    // An initializer_list can't be built from a vector whose length is known only at run time, so
    // each length is spelled out. At most three elements fit, which leaves room for two options
    // before the zero. The list's storage lasts until the call to f returns, so f must not keep
    // it.
    auto opts = [&](auto f) {
        switch (o.size()) {
        case 1: return f({o[0]});
        case 2: return f({o[0], o[1]});
        default: return f({o[0], o[1], o[2]});
        }
    };
    switch (p) {
    case Proto::X: return XMODEMSENDWITHOPTIONS(port, files[0].c_str(), msg, idle, {0});
    case Proto::X1K: return XMODEM1KSENDWITHOPTIONS(port, files[0].c_str(), msg, idle, {0});
    case Proto::Y:
    case Proto::YG:
        return opts([&](std::initializer_list<int> l) {
            return NEWYMODEMSENDWITHOPTIONS(port, files, msg, idle, l);
        });
    // Takes Z and ZPause alike, since pausing for the disk is the receiver's affair.
    default:
        return opts([&](std::initializer_list<int> l) {
            return NEWZMODEMSENDWITHOPTIONS(port, files, msg, idle, l);
        });
    }
}

// Receives into w.dir (XMODEM, which gets no name from the line, into
// x.bin there).
int receiveWith(Proto p, PORT* port, Watch& w, bool resume = false) {
    const std::string& d = w.dir;
    switch (p) {
    case Proto::X:
    case Proto::X1K:
        return XMODEMRECEIVEWITHOPTIONS(port, (d + "/x.bin").c_str(), w.message(), w.idle(), {0});
    case Proto::Y:
        return NEWYMODEMRECEIVEWITHOPTIONS(port, d, w.message(), w.idle(),
                                           {kOptAbortOnCarrierLoss, 0});
    case Proto::YG:
        return NEWYMODEMRECEIVEWITHOPTIONS(port, d, w.message(), w.idle(), {kOptYmodemG, 0});
    case Proto::Z:
        // resume has an effect for this protocol alone; ZPause below asks for resuming in every
        // case.
        if (resume)
            return NEWZMODEMRECEIVEWITHOPTIONS(port, d, w.message(), w.idle(),
                                               {kOptZmodemResume, 0});
        return NEWZMODEMRECEIVEWITHOPTIONS(port, d, w.message(), w.idle(), {0});
    case Proto::ZPause:
        return NEWZMODEMRECEIVEWITHOPTIONS(
            port, d, w.message(), w.idle(),
            {kOptZmodemResume, kOptZmodemPauseForDisk, kOptAbortOnCarrierLoss, 0});
    }
    return -1;
}

// xferLimits() hands out the one set of limits that the engines of the whole process read, so the
// fixture changes it in place and puts the old values back. Tests that shorten the limits further
// need no clean-up of their own, because the copy was taken before the first change.
class ShortLimits : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = xferLimits();
        auto& l = xferLimits();
        // SenderThatStartsLateSendsTheFirstBlockOnce has its delays worked out for this 300 ms
        // interval; if it changes, they must change with it.
        l.startIntervalMs = 300;
        l.startTries = 10;
        l.blockTimeoutMs = 1500;
        l.charTimeoutMs = 300;
        l.zmodemTimeoutMs = 1500;
        l.retries = 8;
    }
    // Runs after a fatal assertion too, so a failed test leaves neither short limits nor its abort
    // function to the next one.
    void TearDown() override {
        xferLimits() = saved_;
        SETABORTXFERFUNCTIONPTR(nullptr);
    }
    XferLimits saved_;
};

using Engines = ShortLimits;

TEST_F(Engines, EveryProtocolMovesEverySizeIntact) {
    // The sizes lie on and beside the 128 and 1024 byte block limits. The last one takes 1024
    // blocks of 1024 bytes, so the one-byte block number wraps several times.
    const size_t sizes[] = {0, 1, 127, 128, 1023, 1024, 1025, 1 << 20};
    for (Proto p : {Proto::X, Proto::X1K, Proto::Y, Proto::YG, Proto::Z, Proto::ZPause}) {
        for (size_t size : sizes) {
            SCOPED_TRACE(std::string(protoName(p)) + " " + std::to_string(size));
            TempDir dir;
            // The source goes into a subfolder, as the receiver stores data.bin in the current
            // directory and would otherwise write over the file being sent.
            std::string src = dir.sub("out") + "/data.bin";
            // Seeded by the size, so each size has its own content and a failure comes back with
            // the same bytes on the next run.
            auto data = test::randomBytes(size, static_cast<uint32_t>(size + 7));
            test::writeFile(src, data);
            Watch w;
            auto r = test::runPair([&](PORT* port) { return sendWith(p, port, {src}); },
                                   [&](PORT* port) { return receiveWith(p, port, w); });
            // Success is the number of files moved, here one.
            EXPECT_EQ(r.sender, 1);
            EXPECT_EQ(r.receiver, 1);
            std::string got = (p == Proto::X || p == Proto::X1K) ? "x.bin" : "data.bin";
            // An exact comparison, for XMODEM too: 127 bytes must come back as 127, without the
            // byte that filled up the 128-byte block.
            EXPECT_EQ(test::readBytes(got), data);
            // The name used while receiving must be gone once the file has its final one.
            EXPECT_FALSE(test::fileExists(ReceivedFile::partialName(got)));
            EXPECT_TRUE(w.early.empty());
            // A received file must also be entered in the folder's list of owned files.
            auto owned = ownedFiles(".");
            EXPECT_NE(std::find(owned.begin(), owned.end(), got), owned.end());
        }
    }
}

TEST_F(Engines, FilesLandInTheFolderTheReceiverIsGiven) {
    for (Proto p : {Proto::X, Proto::Y, Proto::YG, Proto::Z}) {
        SCOPED_TRACE(protoName(p));
        TempDir dir; // the current directory
        std::string src = dir.sub("out") + "/data.bin";
        auto data = test::randomBytes(3000, 3);
        test::writeFile(src, data);
        Watch w;
        // A folder other than the current directory, so that a name used without its folder shows
        // up as a file in the wrong place.
        w.dir = dir.sub("downloads");
        auto r = test::runPair([&](PORT* port) { return sendWith(p, port, {src}); },
                               [&](PORT* port) { return receiveWith(p, port, w); });
        EXPECT_EQ(r.receiver, 1);
        std::string got = p == Proto::X ? "x.bin" : "data.bin";
        EXPECT_EQ(test::readBytes(w.dir + "/" + got), data);
        // Compares the whole list, so a second entry, such as a partial name left behind, fails as
        // well.
        EXPECT_EQ(ownedFiles(w.dir), std::vector<std::string>{got});
        EXPECT_FALSE(test::fileExists(got));
        // The manifest belongs beside the received file; none may appear in the current directory.
        EXPECT_FALSE(test::fileExists(kOwnedFilesManifest));
        EXPECT_TRUE(w.early.empty());

        // A folder that is not there fails at once, before the line is used.
        Watch missing;
        missing.dir = dir.file("nowhere");
        auto start = std::chrono::steady_clock::now();
        // A new pair that has carried nothing yet, so a byte found on sp.b could come from this
        // receiver alone.
        test::SocketPair sp;
        auto port = test::portOn(sp.a);
        EXPECT_EQ(receiveWith(p, port.get(), missing), kXferFileError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        // A zero time-out looks without waiting. This is enough because the receive call has
        // already returned, and whatever it wrote would be readable by now.
        pollfd pf{sp.b, POLLIN, 0};
        EXPECT_EQ(::poll(&pf, 1, 0), 0) << "nothing went on the line";
    }
}

TEST_F(Engines, BatchesOfThreeAndTheSameFileTwice) {
    for (Proto p : {Proto::Y, Proto::YG, Proto::Z, Proto::ZPause}) {
        SCOPED_TRACE(protoName(p));
        TempDir dir;
        std::string out = dir.sub("out");
        std::vector<std::string> files;
        std::map<std::string, std::vector<uint8_t>> content;
        for (int i = 0; i < 3; ++i) {
            std::string name = "f" + std::to_string(i) + ".dat";
            // The three files hold 5000, 10000 and 15000 bytes, so a mix-up between them shows in
            // the length as well as in the content.
            content[name] =
                test::randomBytes(5000u * static_cast<size_t>(i + 1), static_cast<uint32_t>(i));
            test::writeFile(out + "/" + name, content[name]);
            files.push_back(out + "/" + name);
        }
        // The second round meets the files of the first under the same names. They must be taken
        // again and counted, with ZPause too, which has the resume option on and finds each file
        // complete.
        for (int round = 0; round < 2; ++round) {
            Watch w;
            auto r = test::runPair([&](PORT* port) { return sendWith(p, port, files); },
                                   [&](PORT* port) { return receiveWith(p, port, w); });
            EXPECT_EQ(r.sender, 3);
            EXPECT_EQ(r.receiver, 3);
            for (auto& [name, data] : content) EXPECT_EQ(test::readBytes(name), data) << name;
            EXPECT_TRUE(w.early.empty());
        }
    }
}

// The receiver is started first and asks several times before the sender
// starts, as when a user starts the receive before the other side has
// picked a file. The requests that waited are stale: the sender answers the
// last of them with one copy of the first block and counts no error.
TEST_F(Engines, SenderThatStartsLateSendsTheFirstBlockOnce) {
    // Each delay falls midway between two requests, which leaves 150 ms of slack either way. At
    // 750 ms those of 0, 300 and 600 ms are waiting and the next is due at 900; at 450 ms two are
    // waiting; at 1050 ms the fourth, of 900 ms, has joined them.
    struct Case {
        Proto p;
        int delayMs; // the receiver asks at 0, 300, 600, ... ms
        const char* waiting;
    } cases[] = {
        {Proto::Y, 750, "three 'C'"},
        {Proto::YG, 750, "three 'G'"},
        {Proto::X1K, 750, "three 'C'"},
        {Proto::X, 450, "two 'C'"},
        // Past its third 'C' the XMODEM receiver asks for checksums.
        {Proto::X1K, 1050, "three 'C' and a NAK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(protoName(c.p)) + " after " + c.waiting);
        TempDir dir;
        const std::string out = dir.sub("out");
        std::vector<std::string> files;
        // Two files make a batch, so the start of the second file is covered as well as the late
        // start of the first.
        for (size_t size : {3000u, 200u}) {
            files.push_back(out + "/late" + std::to_string(size) + ".bin");
            test::writeFile(files.back(), test::randomBytes(size, static_cast<uint32_t>(size)));
            if (c.p == Proto::X || c.p == Proto::X1K) break; // one file, no batch
        }
        Watch sent, got;
        sent.who = "sender";
        auto r = test::runPair(
            [&](PORT* port) {
                // The pause is inside the sender's own function, so the receiver is already
                // running and its requests pile up on the line meanwhile.
                std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
                return sendWith(c.p, port, files, &sent);
            },
            [&](PORT* port) { return receiveWith(c.p, port, got); });
        const int count = static_cast<int>(files.size());
        EXPECT_EQ(r.sender, count);
        EXPECT_EQ(r.receiver, count);
        // Needed beside the content check: a receiver ignores a repeated block, so the file would
        // be whole even if the sender had sent one twice.
        EXPECT_EQ(sent.errors.load(), 0) << "a block went twice";
        for (const auto& f : files) {
            // A single file occurs here with XMODEM alone, where receiveWith chooses the name; in
            // a batch the name comes from the line.
            const std::string name = count == 1 ? "x.bin" : std::filesystem::path(f).filename();
            EXPECT_EQ(test::readBytes(name), test::readBytes(f)) << name;
        }
    }
}

// A YMODEM sender written by hand that repeats block 0 before block 1 and
// then block 1 (as a sender does that took a stale request or a damaged
// answer for a NAK): each repeat is answered with an ACK and otherwise
// ignored, and the file arrives once, whole.
TEST_F(Engines, YmodemReceiverAcknowledgesARepeatedBlockAndIgnoresIt) {
    using namespace xmodem;
    TempDir dir;
    test::SocketPair sp;
    std::atomic<int> rx{0};
    Watch w;
    // The receiver gets its own thread because this one plays the sender, writing and reading raw
    // bytes on sp.a.
    std::thread t([&] {
        auto port = test::portOn(sp.b);
        rx = NEWYMODEMRECEIVEWITHOPTIONS(port.get(), ".", w.message(), nullptr, {0});
    });
    // Builds 3 + 128 + 2 = 133 bytes: SOH, the number and its complement, the data filled up with
    // CPMEOF, and the CRC of the filled data, high byte first. The CRC has to be taken after the
    // resize, since it covers the filling.
    const auto block = [](uint8_t number, std::vector<uint8_t> data) {
        std::vector<uint8_t> b = {SOH, number, static_cast<uint8_t>(~number)};
        data.resize(kShortBlock, CPMEOF);
        b.insert(b.end(), data.begin(), data.end());
        const uint16_t crc = crc16(data.data(), data.size());
        b.push_back(static_cast<uint8_t>(crc >> 8));
        b.push_back(static_cast<uint8_t>(crc));
        return b;
    };
    const auto send = [&](const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::write(sp.a, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    // What the receiver answers within a moment, as text.
    const auto answer = [&](size_t want) {
        std::string got;
        // Waits up to two seconds for each byte and returns what came, so a missing answer shows
        // as a short string and not as a hang. Bytes beyond want stay on the line and spoil the
        // next comparison, which is how a surplus answer is noticed.
        while (got.size() < want) {
            pollfd pf{sp.a, POLLIN, 0};
            if (::poll(&pf, 1, 2000) <= 0) break;
            char ch;
            if (::read(sp.a, &ch, 1) != 1) break;
            got.push_back(ch);
        }
        return got;
    };
    const std::string ack = "\x06", crcStart = "C";
    ASSERT_EQ(answer(1), crcStart);
    const auto header = block(0, buildYmodemHeader({"rep.txt", 5, -1, 0}));
    auto both = header;
    both.insert(both.end(), header.begin(), header.end()); // twice in one write
    send(both);
    // The first copy gets an ACK and the request for data; the second gets the ACK alone. Another
    // 'C' here would ask the sender for the data a second time.
    EXPECT_EQ(answer(3), ack + crcStart + ack);
    const auto data = block(1, {'h', 'e', 'l', 'l', 'o'});
    send(data);
    EXPECT_EQ(answer(1), ack);
    // Stored again, this block would make the file longer than five bytes; refused, it would keep
    // the sender repeating it.
    send(data);
    EXPECT_EQ(answer(1), ack);
    // The first EOT is answered with a NAK and only the second with an ACK, followed by the 'C'
    // that asks for the next file's header.
    send({EOT});
    EXPECT_EQ(answer(1), "\x15");
    send({EOT});
    EXPECT_EQ(answer(2), ack + crcStart);
    // A header without a name closes the batch. It gets an ACK and no further request.
    send(block(0, buildYmodemHeader({})));
    EXPECT_EQ(answer(1), ack);
    t.join();
    EXPECT_EQ(rx.load(), 1);
    // The data block carried 123 filling bytes after the text. The file must have the five bytes
    // the header announced, once, although the block came twice.
    EXPECT_EQ(test::readFile("rep.txt"), "hello");
}

TEST_F(Engines, ZmodemResumesAPartialFile) {
    TempDir dir;
    std::string src = dir.sub("out") + "/big.bin";
    auto data = test::randomBytes(300000, 3);
    test::writeFile(src, data);
    // A true beginning of the file, so the result equals data only if the sender goes on from byte
    // 120000 exactly.
    std::vector<uint8_t> half(data.begin(), data.begin() + 120000);
    test::writeFile(ReceivedFile::partialName("big.bin"), half);
    Watch w;
    // -1 means nothing reported yet. The sender's idle callback sets it once, at the first
    // position above zero; a transfer from the beginning could report one below 120000.
    std::atomic<int32_t> firstReported{-1};
    auto idle = [&](XFER* x) {
        if (firstReported < 0 && x->bytesDone > 0) firstReported = x->bytesDone;
    };
    auto r = test::runPair(
        [&](PORT* port) { return NEWZMODEMSENDWITHOPTIONS(port, src.c_str(), nullptr, idle, {0}); },
        [&](PORT* port) { return receiveWith(Proto::Z, port, w, true); });
    EXPECT_EQ(r.sender, 1);
    EXPECT_EQ(r.receiver, 1);
    EXPECT_EQ(test::readBytes("big.bin"), data);
    EXPECT_FALSE(test::fileExists(ReceivedFile::partialName("big.bin")));
    // The sender started where the partial file ended.
    EXPECT_GE(firstReported.load(), 120000);
}

TEST_F(Engines, DamagedLinkGivesIntactFilesOrAFailureNeverADamagedFile) {
    // Each case has its own fixed seed. The garbage positions lie well inside the 400000 bytes
    // sent, so the burst lands in file data and not in the opening exchange.
    struct Case {
        const char* what;
        test::RelayFaults d;
    } cases[] = {
        {"bit flips", {.flip = 2e-5, .seed = 11}},
        {"drops", {.drop = 2e-5, .seed = 12}},
        {"duplicates", {.dup = 2e-5, .seed = 13}},
        {"garbage burst", {.garbageAt = 100000, .garbageLength = 3000, .seed = 14}},
        {"everything",
         {.flip = 1e-5,
          .drop = 1e-5,
          .dup = 1e-5,
          .garbageAt = 50000,
          .garbageLength = 500,
          .seed = 15}},
    };
    for (Proto p : {Proto::Z, Proto::Y}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(protoName(p)) + ": " + c.what);
            TempDir dir;
            std::string src = dir.sub("out") + "/noisy.bin";
            auto data = test::randomBytes(400000, 5);
            test::writeFile(src, data);
            // The path runs from the sender on left.a through left.b, the relay and right.a to the
            // receiver on right.b.
            test::SocketPair left, right;
            test::RelayFaults d = c.d;
            // The receiver's answers pass unharmed, so each failure here comes from damage to the
            // sender's stream.
            d.damaged = test::RelayFaults::Way::AToB; // what the sender sends
            test::Relay relay(left.b, right.a, d);
            Watch w;
            std::atomic<int> rx{0};
            std::thread t([&] {
                auto port = test::portOn(right.b);
                rx = receiveWith(p, port.get(), w);
            });
            int tx;
            {
                Watch sw;
                sw.who = "sender";
                auto port = test::portOn(left.a);
                tx = sendWith(p, port.get(), {src}, &sw);
                port->drain(1000);
            }
            t.join();
            relay.stop();
            // Two outcomes are allowed: success with identical content, or a negative status with
            // no file under the final name. A result of zero is neither and fails.
            if (rx == 1) {
                EXPECT_EQ(test::readBytes("noisy.bin"), data);
            } else {
                EXPECT_LT(rx.load(), 0);
                EXPECT_FALSE(test::fileExists("noisy.bin"));
            }
            EXPECT_TRUE(w.early.empty());
            // ZMODEM recovers from all of these.
            if (p == Proto::Z) {
                EXPECT_EQ(rx.load(), 1) << "sender " << tx;
            }
        }
    }
}

TEST_F(Engines, SilentLineEndsEveryEngineInTime) {
    // With at most three tries of 100 or 150 ms for the start and for ZMODEM, the engines stay
    // well below the three seconds allowed for each.
    auto& l = xferLimits();
    l.startIntervalMs = 100;
    l.startTries = 3;
    l.zmodemTimeoutMs = 150;
    l.retries = 3;
    TempDir dir;
    std::string src = dir.file("s.bin");
    test::writeFile(src, test::randomBytes(1000, 1));
    test::SocketPair sp; // nobody answers on sp.b
    auto port = test::portOn(sp.a);
    Watch w;
    // The six engines run one after another on the same port. What they write stays unread in the
    // socket, which a file of 1000 bytes doesn't fill.
    std::function<int()> runs[] = {
        [&] { return NEWZMODEMRECEIVEWITHOPTIONS(port.get(), ".", w.message(), nullptr, {0}); },
        [&] { return NEWZMODEMSENDWITHOPTIONS(port.get(), src.c_str(), nullptr, nullptr, {0}); },
        [&] { return NEWYMODEMRECEIVEWITHOPTIONS(port.get(), ".", nullptr, nullptr, {0}); },
        [&] { return NEWYMODEMSENDWITHOPTIONS(port.get(), src.c_str(), nullptr, nullptr, {0}); },
        [&] { return XMODEMRECEIVEWITHOPTIONS(port.get(), "x", nullptr, nullptr, {0}); },
        [&] { return XMODEM1KSENDWITHOPTIONS(port.get(), src.c_str(), nullptr, nullptr, {0}); },
    };
    for (auto& run : runs) {
        auto start = std::chrono::steady_clock::now();
        int r = run();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        EXPECT_EQ(r, kXferTimeout);
        EXPECT_LT(ms, 3000);
    }
    // The XMODEM receiver was given this name but no data, so it must not leave even an empty
    // file.
    EXPECT_FALSE(test::fileExists("x"));
}

TEST_F(Engines, SilenceInTheMiddleFailsAndLeavesOnlyResumeInformation) {
    xferLimits().zmodemTimeoutMs = 300;
    xferLimits().retries = 3;
    // The line is cut the same way both times; the option alone decides whether the partial file
    // outlives the failure.
    for (bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "with resume" : "without resume");
        TempDir dir;
        std::string src = dir.sub("out") + "/cut.bin";
        test::writeFile(src, test::randomBytes(500000, 9));
        test::SocketPair left, right;
        // The stream stops after 200000 bytes, well into a file of 500000, so there is something
        // for a partial file to hold.
        test::Relay relay(left.b, right.a,
                          {.silentAfter = 200000, .damaged = test::RelayFaults::Way::AToB});
        Watch w;
        std::atomic<int> rx{0};
        std::thread t([&] {
            auto port = test::portOn(right.b);
            rx = receiveWith(Proto::Z, port.get(), w, resume);
        });
        {
            auto port = test::portOn(left.a);
            EXPECT_LT(sendWith(Proto::Z, port.get(), {src}), 0);
        }
        t.join();
        EXPECT_LT(rx.load(), 0);
        EXPECT_FALSE(test::fileExists("cut.bin"));
        // With resume the partial file must remain for a later attempt; without it nothing of the
        // file may be left.
        EXPECT_EQ(test::fileExists(ReceivedFile::partialName("cut.bin")), resume);
    }
}

// The abort poll is a plain function pointer and can't capture, so its threshold is a global. It
// is atomic because the sender's and the receiver's threads both read it.
std::atomic<int32_t> gAbortAt{0};
int abortLate(XFER* x) {
    // A null x doesn't abort. The -1 returned here is the status that the transfer ends with.
    return x && x->bytesDone >= gAbortAt ? -1 : 0;
}

TEST_F(Engines, AbortPollEndsTransfersWithItsStatus) {
    for (Proto p : {Proto::Z, Proto::Y}) {
        SCOPED_TRACE(protoName(p));
        TempDir dir;
        std::string src = dir.sub("out") + "/ab.bin";
        test::writeFile(src, test::randomBytes(2 << 20, 2));
        gAbortAt = 300000;
        // Installed for the whole process, so both engines poll it and either may be the first to
        // reach 300000 of the 2097152 bytes.
        SETABORTXFERFUNCTIONPTR(abortLate);
        Watch w;
        auto r = test::runPair([&](PORT* port) { return sendWith(p, port, {src}); },
                               [&](PORT* port) { return receiveWith(p, port, w); });
        SETABORTXFERFUNCTIONPTR(nullptr);
        EXPECT_LT(r.sender, 0);
        EXPECT_LT(r.receiver, 0);
        // Which side aborts first depends on timing. The other may learn of it from the line and
        // end with a different negative status, so only one of them has to show -1.
        EXPECT_TRUE(r.receiver == -1 || r.sender == -1);
        EXPECT_FALSE(test::fileExists("ab.bin"));
        // The text is looked for only when the receiver stopped by its own poll, since w watches
        // the receiver alone.
        if (r.receiver == -1) {
            EXPECT_NE(std::find(w.messages.begin(), w.messages.end(), "Transfer aborted..."),
                      w.messages.end());
        }
    }
}

TEST_F(Engines, CarrierLossEndsAReceiveWithOption1006) {
    test::SocketPair sp;
    auto port = test::portOn(sp.a);
    // The far end closes after 200 ms, while the receiver is still waiting for an answer to its
    // first request. Its tries would last about three seconds, and the status checked below tells
    // a lost carrier from that time-out.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sp.closeB();
    });
    Watch w;
    int r = NEWYMODEMRECEIVEWITHOPTIONS(port.get(), ".", w.message(), nullptr,
                                        {kOptAbortOnCarrierLoss, 0});
    closer.join();
    EXPECT_EQ(r, kXferCarrierLost);
}

TEST_F(Engines, ZmodemReceiverStartsAfterTheDetectorTookTheStartSequence) {
    TempDir dir;
    std::string src = dir.sub("out") + "/auto.txt";
    auto data = test::textBytes(20000);
    test::writeFile(src, data);
    Watch w;
    auto r = test::runPair([&](PORT* port) { return sendWith(Proto::Z, port, {src}); },
                           [&](PORT* port) {
                               // The terminal saw "rz\r" and "**", CAN, "B", "0" and started us.
                               std::string seen;
                               // Reading stops right behind "B0", so the receiver has to begin in
                               // the middle of the header. The literal is in two parts because a
                               // hex escape takes every hex digit that follows, and "\x18B0" would
                               // be a single escape.
                               while (seen.find(std::string("**\x18"
                                                            "B0")) == std::string::npos) {
                                   // A time-out or line error comes back negative and is passed on
                                   // as the receiver's result.
                                   int c = readCharTimed(port, 2000);
                                   if (c < 0) return c;
                                   seen.push_back(static_cast<char>(c));
                               }
                               return receiveWith(Proto::Z, port, w);
                           });
    EXPECT_EQ(r.sender, 1);
    EXPECT_EQ(r.receiver, 1);
    EXPECT_EQ(test::readBytes("auto.txt"), data);
}

// A YMODEM receiver by hand that takes the batch's closing block and goes,
// its ACK never sent (a program on a pty that flushes its line as it
// ends), and the prompt of whatever reads the line next: the sender ends at
// once, sends no second copy into that prompt's reader, and leaves the
// prompt on the line.
TEST_F(Engines, YmodemSenderEndsTheBatchWhenTheReceiverHasGone) {
    TempDir dir;
    const std::string src = dir.file("one.txt");
    test::writeFile(src, "x");
    test::SocketPair sp;
    std::thread receiver([&] {
        // Reads exactly one block of 3 + 128 + 2 bytes, in a loop because a read may return less.
        // The header, the one-byte file and the closing block all fit this short form.
        const auto block = [&] {
            char b[133];
            size_t got = 0;
            while (got < sizeof b) {
                const ssize_t n = ::read(sp.b, b + got, sizeof b - got);
                if (n <= 0) return false;
                got += static_cast<size_t>(n);
            }
            return true;
        };
        char eot = 0;
        // The steps are chained with &&, so each waits for the one before and a failure skips the
        // rest. "\x06" and "C" are written apart because "\x06C" would be one hex escape. The last
        // write takes the place of the closing block's ACK, and its text begins with 'C', the same
        // byte as a request for a block.
        const bool ok = ::write(sp.b, "C", 1) == 1 && block() && // the file's header
                        ::write(sp.b,
                                "\x06"
                                "C",
                                2) == 2 &&
                        block() && // its data
                        ::write(sp.b, "\x06", 1) == 1 && ::read(sp.b, &eot, 1) == 1 &&
                        ::write(sp.b,
                                "\x06"
                                "C",
                                2) == 2 &&
                        block() && // the closing block
                        ::write(sp.b, "Command: ", 9) == 9;
        EXPECT_TRUE(ok);
    });
    auto port = test::portOn(sp.a);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        NEWYMODEMSENDWITHOPTIONS(port.get(), std::vector<std::string>{src}, nullptr, nullptr, {0}),
        1);
    // Waiting out the retries, eight times 1500 ms, would take far longer than this.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    receiver.join();
    std::string after;
    // Reads until the line has been quiet for 200 ms. Had the sender swallowed the prompt's first
    // letter as an answer, it would be missing here.
    for (int c; (c = readCharTimed(port.get(), 200)) >= 0;) after.push_back(static_cast<char>(c));
    EXPECT_EQ(after, "Command: ");
}

// A YMODEM receiver by hand that asks again after block 0: with silence
// after it (block 0 was lost) the block goes again; with the block's ACK
// right after it (the request crossed the block on the line) the sender
// goes on to the data and sends no second copy.
TEST_F(Engines, YmodemSenderRepeatsBlockZeroOnlyForARequestThatFollowsIt) {
    struct Case {
        const char* what;
        bool crossed;
    } cases[] = {{"block 0 lost", false}, {"the request crossed block 0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string src = dir.file("one.txt");
        test::writeFile(src, "x");
        test::SocketPair sp;
        std::thread receiver([&] {
            // Returns -1 if the line ends early. The number goes through unsigned char because a
            // plain char may be signed, and numbers above 127 would come out negative.
            const auto number = [&] { // of the next 128-byte block
                char b[133];
                size_t got = 0;
                while (got < sizeof b) {
                    const ssize_t n = ::read(sp.b, b + got, sizeof b - got);
                    if (n <= 0) return -1;
                    got += static_cast<size_t>(n);
                }
                return static_cast<int>(static_cast<unsigned char>(b[1]));
            };
            const auto say = [&](const char* text) {
                EXPECT_EQ(::write(sp.b, text, std::strlen(text)),
                          static_cast<ssize_t>(std::strlen(text)));
            };
            say("C");
            EXPECT_EQ(number(), 0);
            say("C");
            if (c.crossed) {
                // Holds the ACK back a little, so the sender meets the second 'C' by itself first
                // and has to wait to learn what follows it.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            } else {
                EXPECT_EQ(number(), 0) << "block 0 again";
            }
            say("\x06"
                "C");
            // In the crossed case this is where a needless second copy of block 0 would show, as
            // number 0.
            EXPECT_EQ(number(), 1);
            say("\x06");
            char eot = 0;
            EXPECT_EQ(::read(sp.b, &eot, 1), 1);
            EXPECT_EQ(eot, xmodem::EOT);
            say("\x06"
                "C");
            EXPECT_EQ(number(), 0); // the closing block
            say("\x06");
        });
        Watch w;
        auto port = test::portOn(sp.a);
        EXPECT_EQ(sendWith(Proto::Y, port.get(), {src}, &w), 1);
        receiver.join();
        // The repeat of a lost block 0 counts as one correction; a request that merely crossed the
        // block counts as none.
        EXPECT_EQ(w.errors.load(), c.crossed ? 0 : 1);
    }
}

// Our ZMODEM receiver on one end of a socket pair, and frames written by
// hand on the other: for what no real sender sends.
struct HandDrivenReceiver {
    // The order of the members matters, as they are initialised from top to bottom: the thread
    // starts while t is set up and uses sp and rx at once, the session s needs port, and the
    // reader in needs s.
    test::SocketPair sp;
    std::atomic<int> rx{0};
    std::thread t;
    PortPtr port;
    XferSession s;
    ZmodemReader in;
    ZmodemEncoder enc;
    // Holds the header read last; each readHeader overwrites it, so a position has to be taken
    // from it before the next read.
    ZHeader h{};

    explicit HandDrivenReceiver(XferMessageRoutine message = nullptr)
        : t([this, message] {
              auto p = test::portOn(sp.b);
              rx = NEWZMODEMRECEIVEWITHOPTIONS(p.get(), ".", message, nullptr, {0});
          }),
          port(test::portOn(sp.a)), s(port.get(), nullptr, nullptr, {0}), in(s) {}
    // A test that leaves early through ASSERT hasn't called finish(), and destroying a thread that
    // wasn't joined ends the program. The join comes before any member goes, so the receiver still
    // has its line until it gives up.
    ~HandDrivenReceiver() {
        if (t.joinable()) t.join();
    }
    // Offers a file: ZFILE with its name and information, both ended by a
    // zero. Returns the header that answers it.
    int offer(const std::string& name, const std::string& info) {
        const std::string block = name + '\0' + info + '\0';
        // The header and its subpacket gather in the transmit buffer and leave together at
        // flush(). ZCRCW ends the subpacket and asks for an answer, which is what readHeader then
        // waits for.
        enc.binaryHeader(s.txBuffer(), zmodem::ZFILE, {0, 0, 0, zmodem::ZCBIN}, true);
        enc.subpacket(s.txBuffer(), reinterpret_cast<const uint8_t*>(block.data()), block.size(),
                      zmodem::ZCRCW, true);
        s.flush();
        return in.readHeader(h, 2000);
    }
    // Ends the session as a sender does, and waits for the receiver to
    // finish. Returns the header that answers ZFIN.
    int finish() {
        enc.hexHeader(s.txBuffer(), zmodem::ZFIN, {});
        s.flush();
        const int answer = in.readHeader(h, 2000);
        // The closing "OO" goes out after the receiver's answer to ZFIN. Once the join below is
        // done, rx holds the final result and the destructor has nothing left to wait for.
        s.put("OO");
        s.flush();
        t.join();
        return answer;
    }
};

// Frames written by hand: names from the line are reduced or refused.
TEST_F(Engines, ZmodemReceiverReadsNamesAndFileInformationFromTheLineSafely) {
    using namespace zmodem;
    struct Case {
        std::string sent;
        const char* stored; // nullptr: refused
        // Length in decimal, date and mode in octal, separated by spaces. The length of 5 matches
        // the "hello" sent for each accepted name.
        std::string info = "5 0 644";
        time_t mtime = 0; // the date the stored file must carry (0: any, -1: today's)
    } cases[] = {
        {"../../etc/evil.txt", "evil.txt"},
        {"C:\\DOS\\menu.fif", "menu.fif"},
        {"...", nullptr},
        {"\x1b[2J\x07", "[2J"},
        {"\x1b\x07\x01", nullptr},
        {"dir/", nullptr},
        // The date is octal seconds; numbers past 64 bits count as
        // not given, and a file without information is still taken.
        {"dated.txt", "dated.txt", "5 14264042400 644", 1657816320},
        {"huge.txt", "huge.txt", "123456789012345678901234567890 7777777777777777777777777"},
        {"bare.txt", "bare.txt", ""},
        // A signed date is no date (read as unsigned it would be 2038).
        {"minus.txt", "minus.txt", "5 -1 644", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        TempDir dir;
        Watch w;
        // A new receiver for each case, because finish() ends the session and a refusal decides
        // its final status.
        HandDrivenReceiver z(w.message());
        ASSERT_EQ(z.in.readHeader(z.h, 2000), ZRINIT);
        const int answer = z.offer(c.sent, c.info);
        if (c.stored) {
            ASSERT_EQ(answer, ZRPOS);
            // ZDATA with five bytes, then ZEOF at position 5, all in one flush. ZCRCE ends the
            // frame without asking for an answer, so the next header to come is the ZRINIT that
            // follows a completed file.
            z.enc.binaryHeader(z.s.txBuffer(), ZDATA, zPosHeader(0), true);
            z.enc.subpacket(z.s.txBuffer(), reinterpret_cast<const uint8_t*>("hello"), 5, ZCRCE,
                            true);
            z.enc.binaryHeader(z.s.txBuffer(), ZEOF, zPosHeader(5), true);
            z.s.flush();
            ASSERT_EQ(z.in.readHeader(z.h, 2000), ZRINIT);
        } else {
            ASSERT_EQ(answer, ZSKIP);
        }
        EXPECT_EQ(z.finish(), ZFIN);
        if (c.stored) {
            EXPECT_EQ(z.rx.load(), 1);
            EXPECT_EQ(test::readBytes(c.stored), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
            if (c.mtime) {
                struct stat st {};
                ASSERT_EQ(::stat(c.stored, &st), 0);
                // A given date must match to the second. For -1 the file must carry the current
                // time, with an hour allowed either way.
                if (c.mtime > 0)
                    EXPECT_EQ(st.st_mtime, c.mtime);
                else
                    EXPECT_LT(std::abs(st.st_mtime - ::time(nullptr)), 3600);
            }
        } else {
            // Refusing the only file offered makes the whole session end with a file error,
            // although the closing exchange went normally.
            EXPECT_EQ(z.rx.load(), kXferFileError);
            // Without this the loop below would pass on an empty list and prove nothing about the
            // text.
            ASSERT_FALSE(w.messages.empty());
            // The refusal names the file without its control characters.
            for (const auto& m : w.messages)
                for (char ch : m) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << m;
        }
        // Nothing but the stored file (and the manifest) is in the folder.
        for (auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_TRUE(e.path().filename() == kOwnedFilesManifest ||
                        (c.stored && e.path().filename() == c.stored))
                << e.path();
    }
}

// A sender that went back to a position before what the receiver holds
// (a request crossed its stream) has the repeated part skipped, and a
// frame from beyond it is answered with the position it holds.
TEST_F(Engines, ZmodemReceiverSkipsDataItHoldsAndAsksForGaps) {
    using namespace zmodem;
    TempDir dir;
    HandDrivenReceiver z;
    auto bytes = [](const char* text) { return reinterpret_cast<const uint8_t*>(text); };
    ASSERT_EQ(z.in.readHeader(z.h, 2000), ZRINIT);
    ASSERT_EQ(z.offer("o.txt", "11 0 644"), ZRPOS);
    z.enc.binaryHeader(z.s.txBuffer(), ZDATA, zPosHeader(0), true);
    // ZCRCE asks for no answer, so a new ZDATA header may follow directly. The receiver now holds
    // positions 0 to 4.
    z.enc.subpacket(z.s.txBuffer(), bytes("hello"), 5, ZCRCE, true);
    // Overlaps the 5 bytes held by 3.
    z.enc.binaryHeader(z.s.txBuffer(), ZDATA, zPosHeader(2), true);
    // Position 2 plus four bytes makes 6: "llo" is held already and the space alone is new. ZCRCW
    // asks for an answer, so there is a ZACK to read.
    z.enc.subpacket(z.s.txBuffer(), bytes("llo "), 4, ZCRCW, true);
    z.s.flush();
    ASSERT_EQ(z.in.readHeader(z.h, 2000), ZACK);
    EXPECT_EQ(zHeaderPos(z.h), 6); // the sender's own position
    // A gap: the receiver names the position it holds.
    z.enc.binaryHeader(z.s.txBuffer(), ZDATA, zPosHeader(9), true);
    // These bytes belong at 9 and 10 while the receiver holds six, so storing them would leave
    // positions 6 to 8 missing.
    z.enc.subpacket(z.s.txBuffer(), bytes("ld"), 2, ZCRCE, true);
    z.s.flush();
    ASSERT_EQ(z.in.readHeader(z.h, 2000), ZRPOS);
    EXPECT_EQ(zHeaderPos(z.h), 6);
    z.enc.binaryHeader(z.s.txBuffer(), ZDATA, zPosHeader(6), true);
    // Five bytes from position 6 reach 11, which is both the length offered and the position in
    // the ZEOF that follows.
    z.enc.subpacket(z.s.txBuffer(), bytes("world"), 5, ZCRCE, true);
    z.enc.binaryHeader(z.s.txBuffer(), ZEOF, zPosHeader(11), true);
    z.s.flush();
    ASSERT_EQ(z.in.readHeader(z.h, 2000), ZRINIT);
    EXPECT_EQ(z.finish(), ZFIN);
    EXPECT_EQ(z.rx.load(), 1);
    auto got = test::readBytes("o.txt");
    // Had the overlap been stored twice, the text would read "hellollo world"; had the frame from
    // beyond the gap been kept, "ld" would stand in the wrong place.
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello world");
}

} // namespace
} // namespace mvx
