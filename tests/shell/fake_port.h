#pragma once
// A port that records what is written to it and hands out what a test
// queued for it, with a carrier the test sets.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "comm/kit/port.h"

namespace mvx::test {

struct FakePort : PORT {
    std::deque<uint8_t> incoming;
    std::string written;
    int carrierUp = 0;
    int flushes = 0;
    std::vector<int> breaks; // the length of each break sent, ms
    int closes = 0;
    int rtsCts = -1, xonXoff = -1, dtrDsr = -1;

    void queue(const std::string& bytes) {
        incoming.insert(incoming.end(), bytes.begin(), bytes.end());
    }

    int readChar() override {
        if (incoming.empty()) return kCommNoData;
        const int c = incoming.front();
        incoming.pop_front();
        return c;
    }
    int peekChar() override { return incoming.empty() ? int{kCommNoData} : int{incoming.front()}; }
    int writeChar(uint8_t c) override {
        written.push_back(static_cast<char>(c));
        return 0;
    }
    int close() override {
        ++closes;
        return 0;
    }
    int setParameters(int32_t, char, int, int) override { return 0; }
    int useXonXoff(int on) override { return xonXoff = on, 0; }
    int useRtsCts(int on) override { return rtsCts = on, 0; }
    int useDtrDsr(int on) override { return dtrDsr = on, 0; }
    int setDtr(int) override { return 0; }
    int setRts(int) override { return 0; }
    long txFree() override { return 4096; }
    long txUsed() override { return 0; }
    long rxFree() override { return 4096; }
    long rxUsed() override { return static_cast<long>(incoming.size()); }
    int flushTxBuffer() override { return ++flushes, 0; }
    int writeBuffer(const uint8_t* buf, size_t count, size_t* done = nullptr) override {
        written.append(reinterpret_cast<const char*>(buf), count);
        if (done) *done = count;
        return 0;
    }
    long readBuffer(uint8_t* buf, size_t count) override {
        size_t n = 0;
        while (n < count && !incoming.empty()) {
            buf[n++] = incoming.front();
            incoming.pop_front();
        }
        return static_cast<long>(n);
    }
    long peekBuffer(uint8_t* buf, size_t count) override {
        size_t n = 0;
        for (; n < count && n < incoming.size(); ++n) buf[n] = incoming[n];
        return static_cast<long>(n);
    }
    int dumpStatus() override { return 0; }
    int sendBreak(int ms) override {
        breaks.push_back(ms);
        return 0;
    }
    int modemStatus() override { return carrierUp > 0 ? kModemStatusDcd : 0; }
    int lineStatus() override { return 0; }
    int clearLineStatus() override { return 0; }
    int pollFd() const override { return -1; }
    int drain(int) override { return 0; }
    int carrier() override { return carrierUp; }
};

} // namespace mvx::test
