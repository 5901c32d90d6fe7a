// Our Kermit sender against our Kermit receiver over a socket pair, with
// and without a relay that damages the bytes: every negotiable feature,
// batches, refusals, a silent line and the abort poll.

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "comm/files/owned_files.h"
#include "comm/kermit/kermit.h"
#include "comm/kermit/kermit_init.h"
#include "comm/kermit/kermit_packet.h"
#include "comm/kermit/kermit_prefix.h"
#include "comm/kermit/kermit_protocol.h"
#include "comm/kit/port_open.h"
#include "comm/kit/timed.h"
#include "kermit_harness.h"
#include "kermit_run.h"

namespace mvx::kermit::test {
namespace {

// Short waits so that a failing case ends in seconds; the fields not set here keep their defaults.
// Tests that need a time-out to happen shorten these values further, and tests that must prove
// something else ended the transfer raise them.
KermitSettings quick() {
    KermitSettings s;
    s.timeoutMs = 400;
    s.retries = 8;
    s.writeTimeoutMs = 3000;
    return s;
}

// One log per side, so that a test can check both ends of the same transfer.
struct Transfer {
    SideLog sent, received;
};

// Sender and receiver on the two ends of a line; through a relay when
// faults are given. A line that damages bytes is no line to stream on: the
// two do not, whatever the settings say (the sockets under the relay would
// count as reliable), unless told to all the same.
Transfer transfer(const std::vector<std::string>& files, const KermitSettings& sendSettings,
                  const KermitSettings& receiveSettings, const RelayFaults* faults = nullptr,
                  bool streamOverDamage = false) {
    // Without faults only `near` carries data, its two ends joined directly. With a relay the path
    // is sender, near.a, near.b, relay, far.a, far.b, receiver, so everything in both directions
    // passes through the relay.
    SocketPair near, far;
    std::unique_ptr<Relay> relay;
    int sendFd = near.a, receiveFd = near.b;
    if (faults) {
        relay = std::make_unique<Relay>(near.b, far.a, *faults);
        receiveFd = far.b;
    }
    PortPtr sp = openStreamPort(sendFd, sendFd, false);
    PortPtr rp = openStreamPort(receiveFd, receiveFd, false);
    KermitSettings ss = sendSettings, rs = receiveSettings;
    // Only faults that change or lose bytes count here. A relay that is merely silent or strips
    // the eighth bit leaves the streaming setting as the caller gave it.
    if (faults && (faults->flip || faults->drop || faults->dup || faults->burst) &&
        !streamOverDamage)
        ss.streaming = rs.streaming = false;
    Transfer t;
    // Each side blocks until its transfer ends, so the receiver needs a thread of its own while
    // the sender runs on this one. The lambda holds references to rp and rs, so get() has to
    // return before they go out of scope.
    auto receiver = std::async(std::launch::async, [&] { return runReceive(rp.get(), rs); });
    t.sent = runSend(sp.get(), files, ss);
    t.received = receiver.get();
    // Checked here so that every test going through this function also proves that the receiver
    // never reported a file complete too early.
    EXPECT_EQ(t.received.prematureComplete, 0);
    return t;
}

// The cases below fill this by position, so the order of the fields matters. chkt is the block
// check type, 1 to 3, and eightBit is true when the line carries all eight bits.
struct LinkCase {
    const char* what;
    int maxPacket, window, chkt;
    bool eightBit, prefixAll, repeat, attributes;
    bool streaming;
};

TEST(KermitEngine, FilesArriveByteForByteWithEveryLinkSetting) {
    TempDir dir;
    std::string src = dir.sub("src");
    // Chosen for the edges of the encoding: no data at all, a single control character, every byte
    // value, plain text, and long runs. The runs of '~' and '#' matter because these are Kermit's
    // usual repeat and control prefixes, which must themselves be quoted when they occur as data.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.bin", ""},
        {"one.bin", "\x01"},
        {"random.bin", randomBytes(100 * 1024, 11)},
        {"text.txt", textBytes(60 * 1024, 12)},
        {"runs.bin", std::string(5000, '\0') + std::string(3000, '~') + std::string(700, '#')},
    };
    std::vector<std::string> paths;
    for (const auto& [n, d] : files) {
        writeFile(src + "/" + n, d);
        paths.push_back(src + "/" + n);
    }
    for (LinkCase c : {
             LinkCase{"streaming", 9024, 31, 3, true, false, true, true, true},
             LinkCase{"long+windows+crc", 9024, 31, 3, true, false, true, true, false},
             LinkCase{"normal packets, no window, type 1", 94, 1, 1, true, false, true, true,
                      false},
             LinkCase{"type 2, small window", 1000, 4, 2, true, false, false, true, false},
             LinkCase{"7-bit line", 4000, 8, 3, false, false, true, true, false},
             LinkCase{"all controls prefixed, no attributes", 2000, 16, 3, true, true, true, false,
                      false},
         }) {
        // Both sides get the same settings, so the case tests the feature itself and not how two
        // different offers are settled.
        KermitSettings s = quick();
        s.maxPacket = c.maxPacket;
        s.window = c.window;
        s.chkt = c.chkt;
        s.eightBitLine = c.eightBit;
        s.prefixAllControls = c.prefixAll;
        s.repeatCounts = c.repeat;
        s.attributes = c.attributes;
        s.streaming = c.streaming;
        Transfer t = transfer(paths, s, s);
        // The result of a good transfer is the number of files, and the empty one counts: five,
        // although only four are ever reported complete below.
        ASSERT_EQ(t.sent.result, 5) << c.what << " " << t.sent.all();
        ASSERT_EQ(t.received.result, 5) << c.what << " " << t.received.all();
        // The receiver writes to the current directory, hence the bare names. Each file is removed
        // after its check, so that a later case cannot pass on what an earlier one left.
        for (const auto& [n, d] : files) {
            EXPECT_EQ(readFile(n), d) << c.what << " " << n;
            std::filesystem::remove(n);
        }
        // The progress window sees each non-empty file complete once its
        // length is known, and only then.
        std::vector<std::string> expected;
        // Without attribute packets the receiver is never told a length, so its list stays empty.
        // The sender knows the sizes of its own files, so its list is the same in all cases.
        if (c.attributes) expected = {"one.bin", "random.bin", "text.txt", "runs.bin"};
        EXPECT_EQ(t.received.complete(), expected) << c.what;
        EXPECT_EQ(t.sent.complete(),
                  (std::vector<std::string>{"one.bin", "random.bin", "text.txt", "runs.bin"}))
            << c.what;
    }
    // Six cases received the same five names, thirty files in all, yet five entries remain: a name
    // received again is not listed twice.
    EXPECT_EQ(ownedFiles(".").size(), 5u);
}

TEST(KermitEngine, DateTravelsWithTheFile) {
    TempDir dir;
    std::string src = dir.sub("src");
    writeFile(src + "/dated.txt", "dated\n");
    // A time well in the past, so a receiver that just left the time of writing on the file would
    // fail the check.
    timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    utimensat(AT_FDCWD, (src + "/dated.txt").c_str(), times, 0);
    Transfer t = transfer({src + "/dated.txt"}, quick(), quick());
    ASSERT_EQ(t.received.result, 1) << t.received.all();
    struct stat st {};
    ASSERT_EQ(stat("dated.txt", &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    // The progress report has to carry the date as well, not only the file on disk.
    EXPECT_EQ(t.received.reports.back().fileTime, 1600000000);
}

TEST(KermitEngine, FilesLandInTheFolderTheReceiverIsGiven) {
    TempDir dir; // the current directory
    std::string src = dir.sub("src"), downloads = dir.sub("downloads");
    writeFile(src + "/a.txt", "in the folder\n");
    SocketPair sp;
    PortPtr a = openStreamPort(sp.a, sp.a, false);
    PortPtr b = openStreamPort(sp.b, sp.b, false);
    // The option list ends with a zero. The folder is passed as an absolute path, different from
    // the current directory, so a file written to the wrong one of the two shows up.
    auto receiver = std::async(std::launch::async, [&] {
        return runReceive(b.get(), quick(), {kOptAbortOnCarrierLoss, 0}, downloads);
    });
    SideLog sent = runSend(a.get(), {src + "/a.txt"}, quick());
    SideLog received = receiver.get();
    EXPECT_EQ(received.result, 1) << received.all();
    EXPECT_EQ(received.prematureComplete, 0);
    EXPECT_EQ(readFile(downloads + "/a.txt"), "in the folder\n");
    // The record of received files is looked up by folder and holds bare names, without the path.
    EXPECT_EQ(ownedFiles(downloads), std::vector<std::string>{"a.txt"});
    // Nothing may spill into the current directory: listDir shows the visible entries, and
    // hiddenFiles covers the names with a leading dot that listDir leaves out.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"downloads", "src"}));
    EXPECT_TRUE(hiddenFiles(dir.path()).empty());

    // A folder that is not there fails at once.
    SideLog missing = runReceive(b.get(), quick(), {0}, dir.path() + "/nowhere");
    EXPECT_EQ(missing.result, kXferFileError) << missing.all();
    EXPECT_TRUE(missing.said("No folder")) << missing.all();
}

TEST(KermitEngine, DamagedLineEndsInIdenticalFilesOrAReportedFailure) {
    TempDir dir;
    std::string src = dir.sub("src");
    const std::string data = randomBytes(200 * 1024, 5);
    writeFile(src + "/noisy.bin", data);
    // `repairable` decides how strict the check is: true demands a good transfer on both sides,
    // false also accepts a reported failure.
    struct FaultCase {
        const char* what;
        RelayFaults f;
        int window;
        int retries;
        bool repairable; // else a reported failure is as good
    };
    auto faults = [](double flip, double drop, double dup, uint32_t seed) {
        RelayFaults f;
        f.flip = flip;
        f.drop = drop;
        f.dup = dup;
        f.seed = seed;
        return f;
    };
    // Taken per byte, the three rates of the heavy case add up to 3e-4, or 0.6 faults in a packet
    // of 2000 bytes, which leaves a little over half of them whole. The hopeless case is ten times
    // worse, at about six faults a packet. The case without a window checks that repair does not
    // depend on windowing.
    for (FaultCase c : {FaultCase{"bit flips", faults(2e-5, 0, 0, 21), 31, 8, true},
                        FaultCase{"lost bytes", faults(0, 2e-5, 0, 22), 31, 8, true},
                        FaultCase{"doubled bytes", faults(0, 0, 2e-5, 23), 31, 8, true},
                        FaultCase{"all, no window", faults(1e-5, 1e-5, 1e-5, 24), 1, 8, true},
                        // Half the long packets damaged: more patience needed.
                        FaultCase{"heavy damage", faults(1e-4, 1e-4, 1e-4, 25), 31, 30, true},
                        FaultCase{"hopeless line", faults(1e-3, 1e-3, 1e-3, 26), 31, 8, false}}) {
        KermitSettings s = quick();
        s.window = c.window;
        s.maxPacket = 2000;
        s.timeoutMs = 300;
        s.retries = c.retries;
        Transfer t = transfer({src + "/noisy.bin"}, s, s, &c.f);
        // The rule for every case, the hopeless one included: a receiver that claims success must
        // hold exactly the bytes sent.
        if (t.received.result == 1) {
            EXPECT_EQ(readFile("noisy.bin"), data) << c.what;
            EXPECT_EQ(t.received.complete(), std::vector<std::string>{"noisy.bin"}) << c.what;
        } else {
            // A failure leaves nothing that passes for the file.
            EXPECT_LT(t.received.result, 0) << c.what;
            EXPECT_FALSE(exists("noisy.bin")) << c.what;
            EXPECT_TRUE(t.received.complete().empty()) << c.what;
        }
        if (c.repairable) {
            // Such damage is always repaired, and the repairs are counted.
            EXPECT_EQ(t.received.result, 1) << c.what << " " << t.received.all();
            EXPECT_EQ(t.sent.result, 1) << c.what << " " << t.sent.all();
            // The counts of both sides are added because damage may be noticed at either end: a
            // bad data packet by the receiver, a bad answer by the sender.
            ASSERT_FALSE(t.sent.reports.empty());
            EXPECT_GT(t.sent.reports.back().errorCount + t.received.reports.back().errorCount, 0)
                << c.what;
        }
        for (const std::string& n : listDir(dir.path())) EXPECT_FALSE(n.ends_with(".part")) << n;
        std::filesystem::remove("noisy.bin"); // the next case starts without it
    }
    // Streaming on a line that does lose bytes: nothing is kept to send
    // again, so the transfer fails, says why, and claims no file.
    {
        // The last argument of transfer() keeps streaming on, which it would otherwise switch off
        // for a relay that drops bytes.
        RelayFaults f = faults(0, 3e-5, 0, 27);
        KermitSettings s = quick();
        Transfer t = transfer({src + "/noisy.bin"}, s, s, &f, true);
        EXPECT_LT(t.sent.result, 0) << t.sent.all();
        EXPECT_LT(t.received.result, 0) << t.received.all();
        EXPECT_TRUE(t.received.said("streaming")) << t.received.all();
        EXPECT_FALSE(exists("noisy.bin"));
        EXPECT_TRUE(t.received.complete().empty());
        std::filesystem::remove("noisy.bin");
    }
}

TEST(KermitEngine, SilentLineEndsWithinItsTimeOuts) {
    TempDir dir;
    std::string src = dir.sub("src");
    writeFile(src + "/f.bin", "data");
    KermitSettings s = quick();
    // Four waits of 200 ms, the first and three retries, would make 0.8 s, so the limit of three
    // seconds below leaves room for a slow machine and still catches a side that goes on waiting.
    s.timeoutMs = 200;
    s.retries = 3;
    RelayFaults silent;
    silent.silent = true;
    auto start = std::chrono::steady_clock::now();
    Transfer t = transfer({src + "/f.bin"}, s, s, &silent);
    auto took = std::chrono::steady_clock::now() - start;
    // Both ends must find out alone, since the relay passes nothing on, not even an error packet
    // from the side that gives up first.
    EXPECT_EQ(t.sent.result, kXferTimeout) << t.sent.all();
    EXPECT_EQ(t.received.result, kXferTimeout) << t.received.all();
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_FALSE(exists("f.bin"));
}

// A poll that returns nonzero stops the transfer, and the value becomes the result of that side,
// here -1.
int abortAfterSomeData(XFER* x) {
    return x->bytesDone > 20000 ? -1 : 0;
}

TEST(KermitEngine, AbortPollEndsBothSidesAndKeepsNoPartialFile) {
    TempDir dir;
    std::string src = dir.sub("src");
    writeFile(src + "/big.bin", randomBytes(400 * 1024, 9));
    // The poll function is set for the whole process, so sender and receiver both call it and
    // either may be the first to pass 20000 bytes. It has to be cleared after the transfer, or the
    // tests that follow would abort too.
    SETABORTXFERFUNCTIONPTR(abortAfterSomeData);
    KermitSettings s = quick();
    // With two packets of 500 bytes in flight the sides stay within about 1000 bytes of each
    // other, so neither can be done with the 400 KB before the poll stops one of them.
    s.window = 2;
    s.maxPacket = 500;
    s.streaming = false; // so that one side is still waiting when the other stops
    Transfer t = transfer({src + "/big.bin"}, s, s);
    SETABORTXFERFUNCTIONPTR(nullptr);
    // Whichever side polled first ends with -1; the other hears the E packet.
    EXPECT_TRUE(t.sent.result == -1 || t.received.result == -1)
        << t.sent.all() << " / " << t.received.all();
    EXPECT_TRUE(t.sent.said("Transfer aborted...") || t.received.said("Transfer aborted..."));
    EXPECT_TRUE(t.sent.said("Remote error") || t.received.said("Remote error"));
    EXPECT_FALSE(exists("big.bin"));
    EXPECT_TRUE(t.received.complete().empty());
    for (const std::string& n : listDir(dir.path())) EXPECT_FALSE(n.ends_with(".part")) << n;
}

TEST(KermitEngine, UnusableNamesAreRefusedAndTheBatchGoesOn) {
    TempDir dir;
    std::string src = dir.sub("src");
    // A name the sender gives that reduces to nothing usable.
    writeFile(src + "/...", "x");
    writeFile(src + "/good.txt", "good\n");
    // The refusal has to work with and without attribute packets, since the sender may learn of it
    // at a different point in each case.
    for (bool attributes : {true, false}) {
        KermitSettings s = quick();
        s.attributes = attributes;
        Transfer t = transfer({src + "/...", src + "/good.txt"}, s, s);
        // Both sides count only the good file. The refused one neither adds to the result nor
        // turns it into an error.
        EXPECT_EQ(t.received.result, 1) << t.received.all();
        EXPECT_EQ(t.sent.result, 1) << t.sent.all();
        EXPECT_TRUE(t.received.said("unusable file name")) << t.received.all();
        EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"good.txt", "src"}));
        std::filesystem::remove("good.txt");
    }
}

TEST(KermitEngine, GlobPatternSendsABatchAndMissingFilesAreReported) {
    TempDir dir;
    std::string src = dir.sub("src");
    writeFile(src + "/a.dat", "a");
    writeFile(src + "/b.dat", "bb");
    writeFile(src + "/c.txt", "c");
    SocketPair sp;
    PortPtr a = openStreamPort(sp.a, sp.a, false);
    PortPtr b = openStreamPort(sp.b, sp.b, false);
    // The two NEWKERMIT calls take no settings and use these shared ones, so they are set before
    // the receiver thread starts and put back to the defaults at the end for the sake of other
    // tests.
    kermitSettings() = quick();
    auto receiver = std::async(std::launch::async, [&] {
        return NEWKERMITRECEIVEWITHOPTIONS(b.get(), ".", nullptr, nullptr,
                                           {kOptAbortOnCarrierLoss, 0});
    });
    // The pattern goes to the sender unexpanded. It matches a.dat and b.dat, hence the result 2 on
    // both sides, and c.txt must stay behind.
    std::string pattern = src + "/*.dat";
    EXPECT_EQ(NEWKERMITSENDWITHOPTIONS(a.get(), pattern.c_str(), nullptr, nullptr, {0}), 2);
    EXPECT_EQ(receiver.get(), 2);
    EXPECT_EQ(readFile("b.dat"), "bb");
    EXPECT_FALSE(exists("c.txt"));
    // A pattern that matches nothing is an error and not an empty batch. No receiver is running by
    // now, so the call must fail without waiting for an answer.
    std::string missing = src + "/none.dat";
    EXPECT_EQ(NEWKERMITSENDWITHOPTIONS(a.get(), missing.c_str(), nullptr, nullptr, {0}),
              kXferFileError);
    kermitSettings() = KermitSettings{};
}

TEST(KermitEngine, SevenBitLineNeedsAndGetsEightBitPrefixing) {
    TempDir dir;
    std::string src = dir.sub("src");
    const std::string data = randomBytes(50 * 1024, 13);
    writeFile(src + "/high.bin", data);
    RelayFaults strip;
    // The relay clears the top bit of what passes. About half of the random bytes have it set, so
    // the file can only arrive whole if that bit travels as a prefix character.
    strip.sevenBit = true;
    KermitSettings s = quick();
    // Both sides must be told that the line has seven bits.
    s.eightBitLine = false;
    Transfer t = transfer({src + "/high.bin"}, s, s, &strip);
    EXPECT_EQ(t.received.result, 1) << t.received.all();
    EXPECT_EQ(readFile("high.bin"), data);
}

TEST(KermitEngine, LineThatGoesAwayEndsTheTransfer) {
    struct Case {
        bool abortOnCarrierLoss;
        int expected;
    };
    // The same event gives two results: with the carrier option a closed line counts as carrier
    // lost, without it as a line error.
    for (Case c : {Case{true, kXferCarrierLost}, Case{false, kXferLineError}}) {
        TempDir dir;
        SocketPair sp;
        PortPtr b = openStreamPort(sp.b, sp.b, false);
        KermitSettings s = quick();
        // Far above the two seconds allowed below, so a pass shows that the closing itself ended
        // the wait and not a time-out.
        s.timeoutMs = 5000;
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::close(sp.a);
            // The descriptor is gone, so the pair must not keep its number: closing it again could
            // hit a descriptor opened since.
            sp.a = -1;
        });
        auto start = std::chrono::steady_clock::now();
        SideLog r = c.abortOnCarrierLoss ? runReceive(b.get(), s) : runReceive(b.get(), s, {0});
        closer.join();
        EXPECT_EQ(r.result, c.expected) << r.all();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

// The sending side spoken by hand, with type 1 checks (the S packets below
// ask for nothing else): one packet, then its answer.
class HandSender {
public:
    // The descriptor stays the caller's; nothing in this class closes it.
    explicit HandSender(int fd) : fd_(fd) {}
    // True when the answer is an ACK; ackData receives its data field.
    bool exchange(int seq, uint8_t type, const std::string& field, std::string* ackData = nullptr) {
        std::string w = encodePacket(seq, type, field, f_);
        if (::write(fd_, w.data(), w.size()) < 0) return false;
        uint8_t buf[512];
        // Packets with another sequence number are skipped. The read has no time-out: when the
        // expected answer does not come, only the end of the line gets us out, which is why the
        // tests shut the socket down before they join the thread.
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return false;
            for (size_t at = 0; at < static_cast<size_t>(n);) {
                // feed() returns how many bytes it used, so a read that holds several packets is
                // worked off one packet at a time.
                at += reader_.feed(buf + at, static_cast<size_t>(n) - at);
                Packet p;
                if (reader_.ready() && reader_.take(1, p) && p.seq == seq) {
                    if (ackData) *ackData = p.data;
                    return p.type == kAck;
                }
            }
        }
    }

private:
    int fd_;
    // Kept between calls, so a packet split over two reads is still put together.
    PacketReader reader_;
    Framing f_;
};

// The string ends with the check type, '1', after an 'N' that declines eighth-bit prefixing. The
// fields that would follow, for repeat counts, capabilities and windows, are absent, so the
// receiver must fall back to the plain protocol.
const std::string kPlainSendInit = "~% @-#N1";

// An attribute is a tag, the length of its value as a printable character, then the value. For n =
// 10 the value "10" has two digits, tochar(2) is 34, the double quote, and the field reads 1"10.
// For n = 6 it reads 1!6.
std::string lengthAttribute(size_t n) {
    const std::string length = std::to_string(n);
    return "1" + std::string(1, static_cast<char>(tochar(static_cast<int>(length.size())))) +
           length;
}

// S, F, A with the length, all the data, then silence where the
// end-of-file packet should come.
void sendAllButTheEnd(int fd, const std::string& data) {
    HandSender h(fd);
    Prefixing none;
    none.prefixAllControls();
    if (!h.exchange(0, kSendInit, kPlainSendInit)) return;
    if (!h.exchange(1, kFileHeader, "whole.bin")) return;
    if (!h.exchange(2, kAttributes, lengthAttribute(data.size()))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // past the report interval
    // The result does not matter: the sender says nothing more either way, and the socket stays
    // open so that the receiver sees silence and not a hang-up.
    h.exchange(3, kData, encodeField(none, data));
}

TEST(KermitEngine, AllTheDataWithoutItsEndNeverPassesForComplete) {
    TempDir dir;
    SocketPair sp;
    const std::string data = "0123456789";
    std::thread peer(sendAllButTheEnd, sp.b, data);
    PortPtr port = openStreamPort(sp.a, sp.a, false);
    KermitSettings s = quick();
    s.timeoutMs = 300;
    s.retries = 2;
    SideLog r = runReceive(port.get(), s);
    ::shutdown(sp.b, SHUT_RDWR);
    // The shutdown above comes first because the peer may still sit in a read that would otherwise
    // never return.
    peer.join();
    EXPECT_EQ(r.result, kXferTimeout) << r.all();
    ASSERT_FALSE(r.reports.empty());
    // All ten bytes have arrived, but the report stops at nine. A count equal to the length is
    // kept for a file whose end was confirmed, so a progress window cannot take this one for done.
    EXPECT_EQ(r.reports.back().fileLength, 10);
    EXPECT_EQ(r.reports.back().bytesDone, 9); // everything but the confirmation
    EXPECT_EQ(r.prematureComplete, 0);
    EXPECT_TRUE(r.complete().empty());
    EXPECT_FALSE(exists("whole.bin"));
}

// A sender that trades parameters in an I packet first, as a client does
// before a server command, and then sends an ordinary batch.
TEST(KermitEngine, InitInfoIsAnsweredAndTheTransferFollows) {
    TempDir dir;
    SocketPair sp;
    std::string infoAnswer;
    bool allAcked = false;
    // The peer writes infoAnswer and allAcked, and this thread reads them only after the join, so
    // they need no lock.
    std::thread peer([&] {
        HandSender h(sp.b);
        allAcked =
            h.exchange(0, kInitInfo, kPlainSendInit, &infoAnswer) &&
            h.exchange(0, kSendInit, kPlainSendInit) && h.exchange(1, kFileHeader, "info.txt") &&
            h.exchange(2, kAttributes, lengthAttribute(6)) && h.exchange(3, kData, "hello#J") &&
            h.exchange(4, kEof, "") && h.exchange(5, kBreak, "");
    });
    PortPtr port = openStreamPort(sp.a, sp.a, false);
    SideLog r = runReceive(port.get(), quick());
    ::shutdown(sp.b, SHUT_RDWR);
    peer.join();
    EXPECT_TRUE(allAcked);
    EXPECT_EQ(r.result, 1) << r.all();
    EXPECT_EQ(readFile("info.txt"), "hello\n");
    // The answer to I settles the parameters as the answer to S does.
    ASSERT_FALSE(infoAnswer.empty());
    SendInit answer = parseSendInit(infoAnswer);
    EXPECT_EQ(answer.CHKT, '1');
    EXPECT_EQ(answer.QBIN, 'N');
}

// Set by one thread and read by the poll on another, hence atomic.
std::atomic<bool> gCancel{false};
int cancelWhenAsked(XFER*) {
    return gCancel ? -1 : 0;
}

// A receiver that accepts the file and then stops reading: the sender's
// window fills the line and its writes stall.
void acceptThenStopReading(int fd) {
    PacketReader reader;
    uint8_t buf[4096];
    int answered = 0; // S, F, A
    while (answered < 3) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        for (size_t at = 0; at < static_cast<size_t>(n);) {
            at += reader.feed(buf + at, static_cast<size_t>(n) - at);
            Packet p;
            // The S packet always carries a type 1 check, and so does its answer. The type agreed
            // on, 3 here, holds from the next packet on.
            const int chkt = answered == 0 ? 1 : 3;
            // An incomplete or damaged packet is passed over without an answer, which leaves it to
            // the sender to repeat it.
            if (!reader.ready() || !reader.take(chkt, p)) continue;
            SendInit mine;
            // A generous offer, so that the sender may have up to 31 packets of 9024 bytes, some
            // 280 KB, under way before it needs an answer. That is what fills the socket once
            // nobody reads.
            mine.CAPAS = CAPAS_LONGPACKETS | CAPAS_WINDOWS | CAPAS_ATTRIBUTES;
            mine.WINDO = 31;
            mine.setLongLength(9024);
            std::string data =
                answered == 0 ? buildSendInit(answerSendInit(mine, parseSendInit(p.data))) : "";
            Framing f;
            f.chkt = chkt;
            std::string w = encodePacket(p.seq, kAck, data, f);
            if (::write(fd, w.data(), w.size()) < 0) return;
            ++answered;
        }
    }
}

TEST(KermitEngine, AbortIsHeardWhileTheLineTakesNoOutput) {
    TempDir dir;
    std::string src = dir.sub("src");
    writeFile(src + "/stuck.bin", randomBytes(4 << 20, 3));
    SocketPair sp;
    std::thread peer(acceptThenStopReading, sp.b);
    PortPtr port = openStreamPort(sp.a, sp.a, false);
    KermitSettings s = quick();
    // Both limits are far beyond the two seconds checked below, so only the abort poll can end the
    // transfer in time.
    s.timeoutMs = 10000;
    s.writeTimeoutMs = 30000;
    // The flag is global, so it is reset before the poll function that reads it is installed.
    gCancel = false;
    SETABORTXFERFUNCTIONPTR(cancelWhenAsked);
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gCancel = true;
    });
    auto start = std::chrono::steady_clock::now();
    SideLog log = runSend(port.get(), {src + "/stuck.bin"}, s);
    auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    SETABORTXFERFUNCTIONPTR(nullptr);
    peer.join();
    EXPECT_EQ(log.result, -1) << log.all();
    EXPECT_TRUE(log.said("Transfer aborted..."));
    EXPECT_LT(took, std::chrono::seconds(2));
}

// A receiver spoken by hand: it ACKs every packet with the check type the
// sender asked for, except where the script says otherwise.
struct Script {
    int window = 1; // offered
    // The answer to the first copy of the first D packet instead of its ACK.
    std::function<std::string(int seq, const Framing& f)> firstData;
    // When false, B packets are read and ignored, however often they are repeated.
    bool answerBreak = true;
    // Has an effect only together with answerBreak = false.
    bool hangUpAtBreak = false;
};

// When copies of the first D packet arrived.
using Arrivals = std::vector<std::chrono::steady_clock::time_point>;

// Runs until the line ends or a write fails, so the caller has to shut down the other end before
// it waits for the result.
Arrivals answerScripted(int fd, const Script& script) {
    PacketReader reader;
    uint8_t buf[4096];
    Framing f;
    // The sequence number of the first D packet, -1 until there is one. Numbers wrap at 64, so
    // this tells copies from later packets only while a transfer stays short, as in the tests
    // here.
    int firstData = -1;
    Arrivals arrivals;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return arrivals;
        for (size_t at = 0; at < static_cast<size_t>(n);) {
            at += reader.feed(buf + at, static_cast<size_t>(n) - at);
            // S packets are checked with type 1 whatever was agreed, since a repeated S may come
            // after f.chkt has changed.
            Packet p;
            if (!reader.ready() || !reader.take(reader.readyType() == kSendInit ? 1 : f.chkt, p))
                continue;
            if (p.type == kBreak && !script.answerBreak) {
                if (script.hangUpAtBreak) ::shutdown(fd, SHUT_RDWR);
                continue;
            }
            std::string w;
            if (p.type == kData && firstData < 0) firstData = p.seq;
            if (p.type == kData && p.seq == firstData) {
                arrivals.push_back(std::chrono::steady_clock::now());
                // Only the first copy gets the scripted answer. Later copies, or a script that
                // returns an empty string, fall through to the normal ACK, so the transfer can
                // recover.
                if (arrivals.size() == 1 && script.firstData) w = script.firstData(p.seq, f);
            }
            if (w.empty()) {
                std::string data;
                if (p.type == kSendInit) {
                    SendInit mine;
                    // Windows are offered only when the script asks for more than one packet;
                    // otherwise the sender has to stop and wait after each.
                    if (script.window > 1) {
                        mine.CAPAS = CAPAS_WINDOWS;
                        mine.WINDO = script.window;
                    }
                    data = buildSendInit(answerSendInit(mine, parseSendInit(p.data)));
                }
                Framing ack = f;
                if (p.type == kSendInit) ack.chkt = 1;
                w = encodePacket(p.seq, kAck, data, ack);
            }
            if (::write(fd, w.data(), w.size()) < 0) return arrivals;
            // Done after the answer is written, because the ACK of S still goes out with type 1.
            // CHKT is a digit character: '3' - '0' gives 3.
            if (p.type == kSendInit) f.chkt = parseSendInit(p.data).CHKT - '0';
        }
    }
}

// What receivers say when a packet arrived damaged, or when their answer
// is damaged itself: the sender sends the packet again at once, long
// before its time-out.
TEST(KermitEngine, DamageTheReceiverShowsIsRepairedAtOnce) {
    // Sequence numbers are taken modulo 64: for a packet 0 the ACK before it is 63, as (0 + 63) &
    // 63. With a window of 4 and packet 3 outstanding, the NAK names 8, past the last number, 6,
    // that the window can hold. The short answer announces more characters than come before the
    // next start mark.
    struct Case {
        const char* what;
        int window;
        std::function<std::string(int, const Framing&)> answer;
        double within; // seconds
    } cases[] = {
        {"an ACK of the packet before (no windows)", 1,
         [](int seq, const Framing& f) { return encodePacket((seq + 63) & 63, kAck, "", f); }, 0.3},
        {"a NAK beyond what it holds (windows)", 4,
         [](int seq, const Framing& f) { return encodePacket((seq + 5) & 63, kNak, "", f); }, 0.3},
        {"an answer cut short", 1,
         [](int, const Framing&) { return std::string("\x01+\x23Y\x01 "); }, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string data = randomBytes(3000, 5);
        writeFile(dir.file("d.bin"), data);
        SocketPair sp;
        Script script;
        script.window = c.window;
        script.firstData = c.answer;
        auto peer = std::async(std::launch::async, [&] { return answerScripted(sp.b, script); });
        PortPtr port = openStreamPort(sp.a, sp.a, false);
        KermitSettings s = quick();
        // With a time-out of five seconds, a second copy within the limit of each case can only
        // have been set off by the answer itself.
        s.timeoutMs = 5000;
        s.maxPacket = 1000;
        SideLog log = runSend(port.get(), {dir.file("d.bin")}, s);
        ::shutdown(sp.a, SHUT_RDWR);
        Arrivals arrivals = peer.get();
        EXPECT_EQ(log.result, 1) << log.all();
        // Must stop the test here, as the next line reads arrivals[1].
        ASSERT_GE(arrivals.size(), 2u);
        EXPECT_LT(std::chrono::duration<double>(arrivals[1] - arrivals[0]).count(), c.within);
    }
}

TEST(KermitEngine, LostAnswerToTheEndOfTheBatchLosesNoFile) {
    TempDir dir;
    std::string src = dir.sub("src");
    writeFile(src + "/a.txt", "a\n");
    writeFile(src + "/b.txt", "bb\n");
    // The answer can be missing in two ways: the receiver falls silent and the sender runs out of
    // retries, or the line closes. Both files were acknowledged before that, so the result is 2
    // with a note in the log, even though the options make a lost carrier abort.
    for (bool hangUp : {false, true}) {
        SocketPair sp;
        Script script;
        script.answerBreak = false;
        script.hangUpAtBreak = hangUp;
        std::thread peer([&] { answerScripted(sp.b, script); });
        PortPtr port = openStreamPort(sp.a, sp.a, false);
        KermitSettings s = quick();
        s.timeoutMs = 200;
        s.retries = 2;
        SideLog log =
            runSend(port.get(), {src + "/a.txt", src + "/b.txt"}, s, {kOptAbortOnCarrierLoss, 0});
        ::shutdown(sp.a, SHUT_RDWR);
        peer.join();
        EXPECT_EQ(log.result, 2) << hangUp << " " << log.all();
        EXPECT_TRUE(log.said("did not confirm the end of the batch")) << log.all();
    }
}

// A value that no other check in these tests uses, so finding it as the result shows that it was
// passed on unchanged.
int stopWaiting(PORT*) {
    return -7;
}

TEST(KermitEngine, PortIdleFunctionCanEndTheWait) {
    TempDir dir;
    // Nobody speaks on the other end, so the receiver stays in its wait, where the idle function
    // is called.
    SocketPair sp;
    PortPtr b = openStreamPort(sp.b, sp.b, false);
    SETPORTIDLEFUNCTIONPTR(stopWaiting);
    SideLog r = runReceive(b.get(), quick());
    SETPORTIDLEFUNCTIONPTR(nullptr);
    EXPECT_EQ(r.result, -7) << r.all();
    EXPECT_TRUE(r.said("Transfer aborted..."));
}

} // namespace
} // namespace mvx::kermit::test
