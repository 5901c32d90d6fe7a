#pragma once
// What the transfer callbacks do with the kit's reports: the idle routine
// fills the progress dialog's fields from each XFER record, moves its
// meter, measures the speed, tells when a file is complete (FILERECEIVED)
// and notices the files an automatic download treats specially, the
// service's menu file CONFIG.BBS (DOCONFIG) and FIF images (FIFNAME). The
// message routine shows the kit's texts. The dialog is reached through
// TransferView, so a test drives all of it with a table of reports.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "comm/kit/xfer.h"
#include "transfer/core/transfer_rate.h"

namespace mvx {

// The controls of the "Transfer" dialog that the callbacks write.
enum TransferControl : int {
    kIdTransferCancel = 2,
    kIdTransferMeter = 110, // the meter; the "Time remaining:" label shares the id
    kIdTransferLength = 121,
    kIdTransferDirection = 122, // "Receiving:", or "Sending" during sends
    kIdTransferCorrections = 300,
    kIdTransferBytesDone = 301,
    kIdTransferLastMessage = 303,
    kIdTransferTimeLeft = 304,
    kIdTransferFileName = 305,
    kIdTransferRate = 306,
};

// The progress dialog as the callbacks see it.
struct TransferView {
    virtual ~TransferView() = default;
    // The text of a field; kept whole (the window shortens it to fit).
    virtual void setField(int id, const std::string& text) = 0;
    // The meter's position, 0 to 100.
    virtual void setMeter(int percent) = 0;
};

class TransferProgress {
public:
    using Clock = std::function<int64_t()>; // monotonic milliseconds

    // FILERECEIVED is set here; MENUREQUESTINPROGRESS is read (no image
    // is noted during a remote request). clock: the steady clock when empty.
    TransferProgress(int16_t& FILERECEIVED, const int16_t& MENUREQUESTINPROGRESS, Clock clock = {});

    // Where the fields go (none: only the flags are kept).
    void setView(TransferView* view) { view_ = view; }

    // Before each transfer: the first name reported is then always new.
    void newTransfer() { lastName_ = kNoName; }

    // The kit's idle routine: called with the record whenever it changes.
    void MY_FILE_TRANSFER_IDLE_ROUTINE(const XFER* x);
    // The kit's message routine.
    void MY_FILE_TRANSFER_MESSAGE_ROUTINE(const char* text);

    // A file named CONFIG.BBS (in any letter case) came whole, or one stored
    // as CONFIG.N.BBS beside a file of the user's of that name.
    int16_t DOCONFIG = 0;
    // The name of the last FIF image (a name ending in "fif", in any letter
    // case) that came whole outside a remote request; kept whole.
    std::optional<std::string> FIFNAME;

    // What the routine remembers between calls (for tests).
    const std::string& lastName() const { return lastName_; }

    // The name the memory holds before each transfer.
    static constexpr const char* kNoName = "GARBAGE";

private:
    void show(int id, const std::string& text);
    void showSpeed();

    int16_t& FILERECEIVED_;
    const int16_t& MENUREQUESTINPROGRESS_;
    Clock clock_;
    TransferView* view_ = nullptr;

    // Kept for the program's life; a new name resets the numbers.
    std::string lastName_ = kNoName;
    int32_t lastBytesDone_ = -1;
    int32_t lastFileLength_ = -1;
    int32_t lastFileTime_ = -1;
    int32_t lastErrorCount_ = -1;

    // What the current file is, noticed by its name and counted once it is
    // complete (a batch may end in a file that never arrives whole).
    bool currentIsConfig_ = false;
    bool currentIsImage_ = false;

    TransferRate rate_;
    std::string shownRate_, shownTimeLeft_;
};

// Whether a name is the service's menu file (also as the numbered name it
// is stored under beside a user's file), or an image by its last three
// letters (no dot needed).
bool isConfigName(const std::string& name);
bool isImageName(const std::string& name);

} // namespace mvx
