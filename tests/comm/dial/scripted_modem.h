#pragma once
// A modem for the dialer's tests: it records every write with the tick it
// was made in, hands out the bytes a test queued, and calls the test back
// whenever a read finds nothing waiting (the moment the real program's idle
// function would deliver further ticks or a click on Cancel).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "comm/dial/dialer.h"
#include "comm/kit/line_parameters.h"
#include "comm/kit/port.h"

namespace mvx::test {

struct ScriptedModem : PORT {
    struct Write {
        int tick;
        std::string bytes;
        bool operator==(const Write&) const = default;
    };
    std::vector<Write> writes;
    int tick = 0; // set by the test before each tick
    std::deque<uint8_t> incoming;
    std::function<void()> whenEmpty;
    int emptyReads = 0;
    // The line-setting operations in the order called ("close",
    // "rtscts 1", "params 2400 E 7 1", ...).
    std::vector<std::string> calls;
    std::vector<std::string>* log_ = &calls; // another port's list, to see the order across ports
    std::string name;                        // tells ports apart in a shared list
    // Sees every write, to answer it.
    std::function<void(const std::string&)> onWrite;

    void queue(const std::string& bytes) {
        incoming.insert(incoming.end(), bytes.begin(), bytes.end());
    }

    int readChar() override {
        if (incoming.empty()) {
            ++emptyReads;
            if (whenEmpty) whenEmpty();
        }
        if (incoming.empty()) return kCommNoData;
        const int c = incoming.front();
        incoming.pop_front();
        return c;
    }
    int peekChar() override { return incoming.empty() ? int{kCommNoData} : int{incoming.front()}; }
    int close() override { return log("close"), 0; }
    int setParameters(int32_t baud, char parity, int bits, int stop) override {
        log("params " + std::to_string(baud) + " " + parity + " " + std::to_string(bits) + " " +
            std::to_string(stop));
        return status < 0 ? kCommGeneralError : checkLineParameters(baud, parity, bits, stop);
    }
    int useXonXoff(int on) override { return log("xonxoff " + std::to_string(on)), 0; }
    int useRtsCts(int on) override { return log("rtscts " + std::to_string(on)), 0; }
    int useDtrDsr(int on) override { return log("dtrdsr " + std::to_string(on)), 0; }
    void log(const std::string& call) { log_->push_back(name.empty() ? call : name + ": " + call); }
    long txFree() override { return 4096; }
    long txUsed() override { return 0; }
    long rxFree() override { return 4096; }
    long rxUsed() override { return static_cast<long>(incoming.size()); }
    int flushTxBuffer() override { return 0; }
    int writeBuffer(const uint8_t* buf, size_t count, size_t* done = nullptr) override {
        writes.push_back({tick, std::string(reinterpret_cast<const char*>(buf), count)});
        if (done) *done = count;
        if (onWrite) onWrite(writes.back().bytes);
        return 0;
    }
    long readBuffer(uint8_t* buf, size_t count) override {
        size_t n = 0;
        for (int c; n < count && (c = readChar()) >= 0;) buf[n++] = static_cast<uint8_t>(c);
        return static_cast<long>(n);
    }
    int pollFd() const override { return -1; }
    int drain(int) override { return 0; }
    int carrier() override { return 0; }
};

// The Dial dialog as the dialer sees it, recording what it is told.
struct RecordingDialView : DialView {
    std::map<int, std::string> fields;
    std::vector<std::pair<int, std::string>> fieldHistory;
    std::vector<std::string> statusTexts;
    int beeps = 0;
    int timerStops = 0;
    std::vector<int> results; // every endDialog
    std::string terminal;     // bytes through the interpreter
    std::vector<int> posted;

    void setField(int id, const std::string& text) override {
        fields[id] = text;
        fieldHistory.emplace_back(id, text);
    }
    void setStatusText(const std::string& text) override { statusTexts.push_back(text); }
    void beep() override { ++beeps; }
    void stopTimer() override { ++timerStops; }
    void endDialog(int result) override { results.push_back(result); }
    void putAnsi(uint8_t b) override { terminal += static_cast<char>(b); }
    void postCommand(int command) override { posted.push_back(command); }
};

} // namespace mvx::test
