/*
 * Runs one side of a transfer through send or receive and records what its callbacks report, so
 * that a test can judge it afterwards. runSend and runReceive build a SideLog, hand the engine two
 * lambdas that append to it, and store the return value in result. The lambdas hold the log by
 * reference, so they must not be called once the run has returned.
 */
#include "kermit_run.h"

#include <algorithm>
#include <filesystem>

namespace mvx::kermit::test {

// Compares only with the last name kept: repeated final reports of one file count once, but a name
// that returns after another file is listed again.
std::vector<std::string> SideLog::complete() const {
    std::vector<std::string> out;
    for (const Report& r : reports)
        if (r.fileLength > 0 && r.bytesDone == r.fileLength &&
            (out.empty() || out.back() != r.name))
            out.push_back(r.name);
    return out;
}

bool SideLog::said(const std::string& part) const {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

std::string SideLog::all() const {
    std::string s = "result " + std::to_string(result) + ":";
    for (const std::string& m : messages) s += " [" + m + "]";
    return s;
}

namespace {

XferMessageRoutine messages(SideLog& log) {
    return [&log](const char* t) { log.messages.emplace_back(t ? t : ""); };
}

XferIdleRoutine reports(SideLog& log, bool receiving, const std::string& dir = ".") {
    return [&log, receiving, dir](XFER* x) {
        std::string name = x->fileName ? x->fileName : "";
        log.reports.push_back({name, x->bytesDone, x->fileLength, x->fileTime, x->errorCount});
        // What the progress window takes for a complete file must already
        // lie in the download directory, whole.
        std::error_code ec;
        // On an error file_size gives the largest uintmax_t, which no positive length equals, so a
        // missing file counts as premature too.
        if (receiving && x->fileLength > 0 && x->bytesDone == x->fileLength &&
            std::filesystem::file_size(dir + "/" + name, ec) !=
                static_cast<uintmax_t>(x->fileLength))
            ++log.prematureComplete;
    };
}

} // namespace

SideLog runSend(PORT* port, const std::vector<std::string>& files, const KermitSettings& s,
                std::initializer_list<int> options) {
    SideLog log;
    log.result = send(port, files, messages(log), reports(log, false), options, s);
    return log;
}

SideLog runReceive(PORT* port, const KermitSettings& s, std::initializer_list<int> options,
                   const std::string& dir) {
    SideLog log;
    log.result = receive(port, dir, messages(log), reports(log, true, dir), options, s);
    return log;
}

} // namespace mvx::kermit::test
