#include "transfer/core/transfer_progress.h"

#include "comm/files/download_dir.h"
#include "comm/files/file_match.h"
#include "comm/kit/steady_ms.h"

#include <algorithm>
#include <string_view>

namespace mvx {

bool isConfigName(const std::string& name) {
    if (sameFileName(name, "CONFIG.BBS")) return true;
    // Stored under a numbered name beside a file of the user's.
    const auto plain = unnumberedName(name);
    return plain && sameFileName(plain->name, "CONFIG.BBS");
}

bool isImageName(const std::string& name) {
    return name.size() >= 3 && sameFileName(std::string_view(name).substr(name.size() - 3), "FIF");
}

TransferProgress::TransferProgress(int16_t& FILERECEIVED, const int16_t& MENUREQUESTINPROGRESS,
                                   Clock clock)
    : FILERECEIVED_(FILERECEIVED), MENUREQUESTINPROGRESS_(MENUREQUESTINPROGRESS),
      clock_(clock ? std::move(clock) : Clock(steadyMs)) {}

void TransferProgress::show(int id, const std::string& text) {
    if (view_) view_->setField(id, text);
}

void TransferProgress::MY_FILE_TRANSFER_IDLE_ROUTINE(const XFER* x) {
    if (!x) return;
    // A report that names another file than the one remembered is that
    // file's first: the numbers remembered belong to the last file, so
    // they say nothing about whether this one is complete.
    const bool newName = x->fileName && lastName_ != x->fileName;

    // 1. Bytes done, the meter, and completion, against the length
    // remembered from earlier reports: the meter moves from a file's
    // second report on.
    if (x->bytesDone > lastBytesDone_) {
        show(kIdTransferBytesDone, std::to_string(x->bytesDone));
        lastBytesDone_ = x->bytesDone;
        if (lastFileLength_ > 0) {
            // In 64 bits: a file of more than 21 MB would overflow 32.
            const int64_t percent = int64_t{x->bytesDone} * 100 / lastFileLength_;
            if (view_) view_->setMeter(static_cast<int>(std::clamp<int64_t>(percent, 0, 100)));
            if (lastBytesDone_ == lastFileLength_ && !newName) {
                FILERECEIVED_ = 1;
                if (currentIsConfig_) DOCONFIG = 1;
                if (currentIsImage_) FIFNAME = lastName_;
            }
        }
        rate_.sample(x->bytesDone, clock_());
        showSpeed();
    }

    // 2. A new file: what it is, its name, and the numbers start over.
    if (newName) {
        const std::string name = x->fileName;
        currentIsConfig_ = isConfigName(name);
        currentIsImage_ = !currentIsConfig_ && !MENUREQUESTINPROGRESS_ && isImageName(name);
        show(kIdTransferFileName, name);
        lastName_ = name;
        lastBytesDone_ = lastFileLength_ = lastFileTime_ = lastErrorCount_ = -1;
        // The speed is measured from here: a small file may come whole in
        // its next report.
        rate_.restart();
        if (x->bytesDone >= 0) rate_.sample(x->bytesDone, clock_());
        shownRate_.clear();
        shownTimeLeft_.clear();
        show(kIdTransferRate, shownRate_);
        show(kIdTransferTimeLeft, shownTimeLeft_);
    }

    // 3. The file's time is remembered; control 304 shows the time left
    // instead (showSpeed), which says more during a transfer.
    if (x->fileTime != lastFileTime_) lastFileTime_ = x->fileTime;

    // 4. The announced length.
    if (x->fileLength != lastFileLength_) {
        show(kIdTransferLength, std::to_string(x->fileLength));
        lastFileLength_ = x->fileLength;
    }

    // 5. Corrections.
    if (int32_t{x->errorCount} != lastErrorCount_) {
        show(kIdTransferCorrections, std::to_string(x->errorCount));
        lastErrorCount_ = x->errorCount;
    }
}

void TransferProgress::showSpeed() {
    std::string rate = rate_.rateText(lastFileLength_);
    std::string left = rate_.timeLeftText(lastFileLength_);
    if (rate != shownRate_) show(kIdTransferRate, shownRate_ = std::move(rate));
    if (left != shownTimeLeft_) show(kIdTransferTimeLeft, shownTimeLeft_ = std::move(left));
}

void TransferProgress::MY_FILE_TRANSFER_MESSAGE_ROUTINE(const char* text) {
    show(kIdTransferLastMessage, text ? text : "");
}

} // namespace mvx
