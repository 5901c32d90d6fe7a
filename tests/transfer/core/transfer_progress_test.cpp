// The transfer idle routine driven by tables of the kit's reports: what
// each report writes into the progress dialog, when the meter moves, when
// a file counts as complete, and which files an automatic download treats
// specially.

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transfer/core/transfer_progress.h"

namespace mvx {
namespace {

using Fields = std::vector<std::pair<int, std::string>>;

struct RecordingView : TransferView {
    Fields fields;
    std::optional<int> meter;
    void setField(int id, const std::string& text) override { fields.emplace_back(id, text); }
    void setMeter(int percent) override { meter = percent; }
};

// One report and what it must do.
struct Step {
    const char* name; // null: the record names no file
    int32_t bytesDone, fileLength, fileTime;
    int16_t errors;
    int64_t atMs;
    Fields fields;       // written by this report, in order
    int meter;           // its position, or -1 when it does not move
    int16_t received;    // FILERECEIVED afterwards
    int16_t config;      // DOCONFIG afterwards
    const char* fifName; // FIFNAME afterwards (null: none)
};

struct Session {
    int16_t FILERECEIVED = 0;
    int16_t MENUREQUESTINPROGRESS = 0;
    int64_t now = 0;
    TransferProgress progress{FILERECEIVED, MENUREQUESTINPROGRESS, [this] { return now; }};
    RecordingView view;
    Session() { progress.setView(&view); }

    // A new transfer, as every transfer command starts one.
    void start() {
        progress.newTransfer();
        FILERECEIVED = 0;
        progress.DOCONFIG = 0;
        progress.FIFNAME.reset();
    }
    // Reports of file name of length bytes, with each count done in turn.
    void report(const char* name, int32_t length, std::initializer_list<int32_t> done) {
        XFER x;
        x.fileName = name;
        x.fileLength = length;
        for (int32_t d : done) {
            x.bytesDone = d;
            progress.MY_FILE_TRANSFER_IDLE_ROUTINE(&x);
        }
    }
    void play(const std::vector<Step>& steps) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            SCOPED_TRACE("report " + std::to_string(i));
            view.fields.clear();
            view.meter.reset();
            now = s.atMs;
            XFER x;
            x.fileName = s.name;
            x.bytesDone = s.bytesDone;
            x.fileLength = s.fileLength;
            x.fileTime = s.fileTime;
            x.errorCount = s.errors;
            progress.MY_FILE_TRANSFER_IDLE_ROUTINE(&x);
            EXPECT_EQ(view.fields, s.fields);
            EXPECT_EQ(view.meter.value_or(-1), s.meter);
            EXPECT_EQ(FILERECEIVED, s.received);
            EXPECT_EQ(progress.DOCONFIG, s.config);
            EXPECT_EQ(progress.FIFNAME.value_or("(none)"), s.fifName ? s.fifName : "(none)");
        }
    }
};

TEST(TransferProgress, ABatchOfTwoFilesFillsTheFieldsAndCountsTheCompleteOne) {
    Session r;
    r.start();
    r.play({
        // The first report of a file only fills the fields: the meter has no
        // length to go by yet. The bytes field still follows the memory of
        // the last file (-1 at the start of the program).
        {"a.bin",
         0,
         1000,
         100,
         0,
         0,
         {{301, "0"}, {305, "a.bin"}, {306, ""}, {304, ""}, {121, "1000"}, {300, "0"}},
         -1,
         0,
         0,
         nullptr},
        // From the second on, the meter moves; the speed is measured from
        // the file's first report.
        {"a.bin",
         500,
         1000,
         100,
         0,
         1000,
         {{301, "500"}, {306, "500"}, {304, "0:01"}},
         50,
         0,
         0,
         nullptr},
        // Bytes done equal to the length: the file is complete.
        {"a.bin",
         1000,
         1000,
         100,
         2,
         1500,
         {{301, "1000"}, {306, "666"}, {304, "0:00"}, {300, "2"}},
         100,
         1,
         0,
         nullptr},
        // Nothing new: nothing is written.
        {"a.bin", 1000, 1000, 100, 2, 1600, {}, -1, 1, 0, nullptr},
        // The next file of the batch: its name, and its numbers start over.
        // Its length is announced as 0: it never moves the meter and never
        // counts as complete.
        {"b.dat",
         0,
         0,
         -1,
         2,
         2000,
         {{305, "b.dat"}, {306, ""}, {304, ""}, {121, "0"}, {300, "2"}},
         -1,
         1,
         0,
         nullptr},
        {"b.dat", 300, 0, -1, 2, 3000, {{301, "300"}, {306, "300"}}, -1, 1, 0, nullptr},
        // A record without a name changes nothing but the numbers.
        {nullptr, 600, 0, -1, 3, 3600, {{301, "600"}, {306, "375"}, {300, "3"}}, -1, 1, 0, nullptr},
    });
}

TEST(TransferProgress, TheMenuFileAndImagesCountOnceTheyAreComplete) {
    Session r;
    struct Case {
        const char* name;
        int16_t request; // MENUREQUESTINPROGRESS
        int16_t config;
        const char* fif;
    };
    const Case cases[] = {
        {"CONFIG.BBS", 0, 1, nullptr},
        {"config.bbs", 0, 1, nullptr},
        {"Config.Bbs", 1, 1, nullptr},
        {"config.bbs.1", 0, 0, nullptr},
        // Stored beside a file of the user's called config.bbs.
        {"config.1.bbs", 0, 1, nullptr},
        {"CONFIG.12.BBS", 1, 1, nullptr},
        {"config.01.bbs", 0, 0, nullptr},
        {"myconfig.1.bbs", 0, 0, nullptr},
        {"picture.fif", 0, 0, "picture.fif"},
        {"PICTURE.FIF", 0, 0, "PICTURE.FIF"},
        {"photofIf", 0, 0, "photofIf"}, // no dot needed
        {"picture.fif", 1, 0, nullptr}, // a remote request's image is its own
        {"fif", 0, 0, "fif"},
        {"if", 0, 0, nullptr},
    };
    // A file before them, so that each case finds the memory of a file.
    r.report("prime", 10, {0, 10});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(c.request ? " in a request" : ""));
        r.start();
        r.MENUREQUESTINPROGRESS = c.request;
        const Fields first = {{305, c.name}, {306, ""}, {304, ""}, {121, "10"}, {300, "0"}};
        // The memory of the last file leaves the first report's bytes
        // field alone (0 is not above its 10).
        r.play({
            {c.name, 0, 10, -1, 0, 0, first, -1, 0, 0, nullptr},
            // Noticed by its name, counted only once it has come whole: a
            // batch may end in a file that never does.
            {c.name, 5, 10, -1, 0, 100, {{301, "5"}}, 50, 0, 0, nullptr},
            // Whole: its speed over the reports held, and nothing left.
            {c.name,
             10,
             10,
             -1,
             0,
             200,
             {{301, "10"}, {306, "50"}, {304, "0:00"}},
             100,
             1,
             c.config,
             c.fif},
        });
    }
    // A batch with both: the menu file and the last image that came whole.
    r.start();
    r.MENUREQUESTINPROGRESS = 0;
    for (const char* name : {"CONFIG.BBS", "one.fif", "two.fif"}) r.report(name, 4, {0, 2, 4});
    r.report("three.fif", 4, {0, 2}); // it never comes whole
    EXPECT_EQ(r.progress.DOCONFIG, 1);
    EXPECT_EQ(r.progress.FIFNAME, "two.fif");
}

TEST(TransferProgress, TheSameFileTwiceIsCompleteBothTimes) {
    Session r;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        r.start();
        EXPECT_EQ(r.progress.lastName(), "GARBAGE");
        // The second time the bytes field keeps the last file's memory for
        // the first report, as the routine's steps go.
        Fields first = {{305, "same.txt"}, {306, ""}, {304, ""}, {121, "64"}, {300, "0"}};
        if (round == 0) first.insert(first.begin(), {301, "0"});
        r.play({
            {"same.txt", 0, 64, 1700000000, 0, 0, first, -1, 0, 0, nullptr},
            // Whole in its second report: the speed since the first.
            {"same.txt",
             64,
             64,
             1700000000,
             0,
             10,
             {{301, "64"}, {306, "6400"}, {304, "0:00"}},
             100,
             1,
             0,
             nullptr},
        });
    }
}

TEST(TransferProgress, AFirstReportIsNeverTakenForTheLastFilesEnd) {
    Session r;
    r.start();
    r.report("big.bin", 1000, {0, 400});
    // The next transfer begins with another file whose first report has
    // as many bytes as the last file's length (a resumed file): that says
    // nothing about this file.
    r.start();
    r.report("held.bin", 5000, {1000});
    EXPECT_EQ(r.FILERECEIVED, 0);
}

TEST(TransferProgress, LargeFilesMoveTheMeterAndMessagesShow) {
    Session r;
    r.start();
    XFER x;
    x.fileName = "huge.iso";
    x.fileLength = 2'000'000'000; // bytes x 100 is beyond 32 bits
    x.bytesDone = 0;
    r.progress.MY_FILE_TRANSFER_IDLE_ROUTINE(&x);
    x.bytesDone = 1'500'000'000;
    r.progress.MY_FILE_TRANSFER_IDLE_ROUTINE(&x);
    EXPECT_EQ(r.view.meter, 75);
    r.view.fields.clear();
    r.progress.MY_FILE_TRANSFER_MESSAGE_ROUTINE("Transfer aborted...");
    r.progress.MY_FILE_TRANSFER_IDLE_ROUTINE(nullptr);
    EXPECT_EQ(r.view.fields, (Fields{{303, "Transfer aborted..."}}));
    // Without a view the flags are still kept.
    r.progress.setView(nullptr);
    x.bytesDone = x.fileLength;
    r.progress.MY_FILE_TRANSFER_IDLE_ROUTINE(&x);
    EXPECT_EQ(r.FILERECEIVED, 1);
}

} // namespace
} // namespace mvx
