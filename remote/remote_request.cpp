#include "remote/remote_request.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>

#include "comm/files/file_match.h"
#include "comm/files/owned_files.h"
#include "comm/files/received_file.h"
#include "comm/kit/timed.h"
#include "comm/xfer/transfers.h"

namespace mvx {

namespace {

using Clock = std::chrono::steady_clock;

// The rest of a status line too long to show, up to its CR LF, so that it
// does not reach the terminal later as if the service had said it alone.
void dropRestOfLine(PORT* port, Clock::time_point until) {
    char rest[kStatusLineMax + 1];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return;
        if (READSTRINGTIMED(port, rest, sizeof rest, -2, static_cast<int32_t>(left)) !=
            kCommBufferTooSmall)
            return;
    }
}

} // namespace

RemoteRequests::RemoteRequests(RequestHost& host, int16_t& FILERECEIVED, std::string dir)
    : directory(std::move(dir)), host_(host), FILERECEIVED_(FILERECEIVED) {}

int16_t RemoteRequests::SENDREQUESTDATA(PORT* port, const char* request) {
    if (!port || GETCD(port) == 0) {
        host_.reportNoCarrier();
        return -1;
    }
    host_.setBusy(true);
    if (WRITESTRINGTIMED(port, request, '\r', times.writeMs) != 0) {
        host_.setBusy(false);
        host_.reportNotResponding();
        return -1;
    }
    // Resume a partly received file, hold the sender while we write to
    // disk, give up when the carrier goes.
    const int received = NEWZMODEMRECEIVEWITHOPTIONS(
        port, directory, nullptr, [this](XFER* x) { SEARCH_FILE_TRANSFER_IDLE_ROUTIN(x); },
        {kOptZmodemResume, kOptZmodemPauseForDisk, kOptAbortOnCarrierLoss, 0});
    // The status line follows every transfer that ended in order, one of
    // no file as well: it is read then too, though not shown, so that the
    // next request never goes out while the service is still closing the
    // last session (it would take the request line for noise).
    if (received >= 0) {
        const auto until = Clock::now() + std::chrono::milliseconds(times.statusMs);
        char line[kStatusLineMax + 1];
        const int r = READSTRINGTIMED(port, line, sizeof line, -2, times.statusMs);
        if (r == 0 && received > 0)
            host_.showStatusLine(line);
        else if (r == kCommBufferTooSmall)
            dropRestOfLine(port, until);
    }
    host_.setBusy(false);
    return static_cast<int16_t>(received);
}

void RemoteRequests::SEARCH_FILE_TRANSFER_IDLE_ROUTIN(const XFER* x) {
    if (!x) return;
    // The length remembered from an earlier call: the first call for a new
    // file only arms the meter.
    if (x->bytesDone != lastBytes_ && lastLength_ > 0) {
        lastBytes_ = x->bytesDone;
        if (lastBytes_ != 0) {
            if (RequestMeter* m = host_.meter()) {
                // Wider than the bytes count, so a large file cannot overflow.
                const int64_t percent = int64_t{lastBytes_} * 100 / lastLength_;
                m->setPosition(static_cast<int16_t>(percent));
                m->update();
            }
            if (lastBytes_ == lastLength_) FILERECEIVED_ = 1;
        }
    }
    if (x->fileName && lastName_ != x->fileName) {
        lastName_ = x->fileName;
        lastLength_ = lastTime_ = lastBytes_ = lastErrors_ = -1;
    }
    lastTime_ = x->fileTime;
    if (x->fileLength != lastLength_) {
        lastLength_ = x->fileLength;
        if (RequestMeter* m = host_.meter()) {
            m->setRange(100);
            m->setPosition(0);
            m->update();
        }
    }
    lastErrors_ = x->errorCount;
}

void removeRequestedFile(const std::string& dir, const std::string& name) {
    const std::vector<std::string> owned = ownedFiles(dir);
    const std::string prefix = dir.empty() ? std::string("./") : dir + "/";
    bool forgot = false;
    std::vector<std::string> kept;
    for (const std::string& wanted : {name, ReceivedFile::partialName(name)}) {
        // Every copy of ours, not only the first found: a failed transfer
        // may have left one beside an older one.
        while (const auto found = findOwnFile(dir, wanted)) {
            if (::unlink((prefix + *found).c_str()) != 0) break;
            forgot = true;
        }
    }
    if (!forgot) return;
    for (const std::string& n : owned) {
        struct stat st {};
        if (::lstat((prefix + n).c_str(), &st) == 0) kept.push_back(n);
    }
    writeOwnedFiles(kept, dir);
}

} // namespace mvx
