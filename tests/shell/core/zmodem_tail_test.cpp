// The tail of a ZMODEM receive: the sender's leftovers are dropped and the
// remote's text shows, until the line has been quiet or the tail has run
// its longest.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/core/zmodem_tail.h"

namespace mvx {
namespace {

// What the terminal shows of bytes arriving in pieces at the given times.
struct Piece {
    std::string bytes;
    int64_t atMs;
};

std::string shownOf(ZmodemTail& tail, const std::vector<Piece>& pieces, bool* ended = nullptr) {
    std::vector<uint8_t> out;
    for (const Piece& p : pieces) {
        if (!tail.running(p.atMs, out)) {
            if (ended) *ended = true;
            out.insert(out.end(), p.bytes.begin(), p.bytes.end());
            continue;
        }
        tail.take(reinterpret_cast<const uint8_t*>(p.bytes.data()), p.bytes.size(), p.atMs, out);
    }
    return std::string(out.begin(), out.end());
}

const std::string kZfin = "**\x18"
                          "B0800000000022d\r\x8a";
const std::string kZrqinit = "**\x18"
                             "B00000000000000\r\x8a\x11";
const std::string kCancel = std::string(10, '\x18') + std::string(10, '\b');

TEST(ZmodemTail, DropsTheSendersLeftoversAndShowsTheRemotesText) {
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::string shown;
    };
    const Case cases[] = {
        {"the closing OO", {{"OO\r\nThanks for calling", 10}}, "\r\nThanks for calling"},
        {"OO split over reads", {{"O", 10}, {"OMenu", 20}}, "Menu"},
        {"only two O", {{"OOOK", 10}}, "OK"},
        {"a repeated ZFIN, then OO", {{kZfin + "OO", 10}}, ""},
        {"a header split over reads",
         {{kZrqinit.substr(0, 3), 10},
          {kZrqinit.substr(3, 9), 20},
          {kZrqinit.substr(12) + "x", 30}},
         "x"},
        {"headers one after another", {{kZrqinit + kZrqinit + kZfin + "$ ", 10}}, "$ "},
        {"a line end after a header's own", {{kZrqinit + "\r\nmenu", 10}}, "\r\nmenu"},
        {"a header without its line end", {{kZfin.substr(0, 18) + "\x11ok", 10}}, "ok"},
        {"a header with one ZPAD and the cancel sequence",
         {{"*\x18"
           "B0100000023be50\r\x8a\x11" +
               kCancel + "aborted\r\n",
           10}},
         "aborted\r\n"},
        {"stars that are no header", {{"** menu **\r\n", 10}}, "** menu **\r\n"},
        {"a header broken at its digits",
         {{"**\x18"
           "B08zz",
           10}},
         "**\x18"
         "B08zz"},
        {"upper-case digits are no header",
         {{"**\x18"
           "B0800000000022D\r\n",
           10}},
         "**\x18"
         "B0800000000022D\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZmodemTail tail;
        tail.begin(0);
        EXPECT_EQ(shownOf(tail, c.pieces), c.shown);
    }
}

TEST(ZmodemTail, EndsAfterAQuietMomentOrAtItsLongest) {
    {
        // Quiet for a moment: a new transfer's start is the remote's again,
        // and what was held back shows.
        ZmodemTail tail;
        tail.begin(0);
        bool ended = false;
        EXPECT_EQ(shownOf(tail, {{"OO", 100}, {"**", 900}, {kZrqinit, 900 + ZmodemTail::kQuietMs}},
                          &ended),
                  "**" + kZrqinit);
        EXPECT_TRUE(ended);
    }
    {
        // Bytes that keep coming hold it open, but not for ever.
        ZmodemTail tail;
        tail.begin(0);
        bool ended = false;
        std::vector<Piece> pieces;
        for (int64_t t = 500; t < ZmodemTail::kLongestMs; t += 500) pieces.push_back({kZfin, t});
        EXPECT_EQ(shownOf(tail, pieces, &ended), "");
        EXPECT_FALSE(ended);
        EXPECT_EQ(shownOf(tail, {{kZrqinit, ZmodemTail::kLongestMs}}, &ended), kZrqinit);
        EXPECT_TRUE(ended);
    }
    // Not begun: no tail.
    ZmodemTail none;
    std::vector<uint8_t> out;
    EXPECT_FALSE(none.running(0, out));
}

} // namespace
} // namespace mvx
