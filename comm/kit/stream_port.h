#pragma once
// A port over a pair of byte-stream descriptors (pty, socket, pipe, or one
// descriptor for both). Reads come in large chunks into a receive buffer;
// writes go straight to the descriptor and what does not fit waits in a
// large transmit queue that pump() moves on. Carrier is "the stream is
// open": it drops for good at end of file or a hard error on either side.

#include <vector>

#include "comm/kit/port.h"
#include "comm/kit/unique_fd.h"

namespace mvx {

class StreamPort : public PORT {
public:
    static constexpr size_t kRxCapacity = 64 * 1024;
    static constexpr size_t kTxCapacity = 1024 * 1024;

    StreamPort(int readFd, int writeFd, bool ownsFds);
    ~StreamPort() override;
    StreamPort(const StreamPort&) = delete;
    StreamPort& operator=(const StreamPort&) = delete;

    int readChar() override;
    int peekChar() override;
    int close() override;
    int setParameters(int32_t baud, char parity, int dataBits, int stopBits) override;
    long txFree() override;
    long txUsed() override;
    long rxFree() override;
    long rxUsed() override;
    int flushTxBuffer() override;
    int writeBuffer(const uint8_t* buf, size_t count, size_t* written = nullptr) override;
    long readBuffer(uint8_t* buf, size_t count) override;
    long peekBuffer(uint8_t* buf, size_t count) override;
    int dumpStatus() override;

    int pollFd() const override;
    int pollWriteFd() const override;
    void pump() override;
    int drain(int ms) override;
    int carrier() override;
    bool ended() override;
    // A stream is reliable unless its descriptor is a serial device (a
    // program's standard input on a serial line).
    bool reliable() const override { return !serialDevice_; }

protected:
    int readFd() const { return readFd_; }
    int writeFd() const { return writeFd_; }
    // Drops the receive buffer and the transmit queue (after a line flush).
    void discardBuffered();
    // Takes over one descriptor for both directions (a port that opens its
    // own device after construction).
    void adoptDescriptor(UniqueFd fd);

private:
    // Reads what the descriptor holds into the receive buffer; false when
    // nothing came.
    bool fill();
    // One read into buf: the count, or 0 when nothing came (the stream is
    // marked closed when nothing ever will).
    size_t readSome(uint8_t* buf, size_t count);
    bool hungUp() const;
    bool bytesWaiting() const;
    // Writes directly; returns the count taken (0 when the line is full or
    // broken, in which case the stream may be marked closed).
    size_t writeDirect(const uint8_t* buf, size_t count);
    void markClosed();
    void restoreFlags();

    int readFd_;
    int writeFd_;
    // What the port closes (nothing when it was only lent the descriptors).
    UniqueFd ownedRead_;
    UniqueFd ownedWrite_;
    bool open_ = true;
    bool isSocket_ = false;
    bool isTty_ = false;
    bool serialDevice_ = false;
    int readFlags_ = -1;
    int writeFlags_ = -1;
    std::vector<uint8_t> rx_;
    size_t rxHead_ = 0;
    size_t rxTail_ = 0;
    std::vector<uint8_t> tx_;
    size_t txHead_ = 0;
};

} // namespace mvx
