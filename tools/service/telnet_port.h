#pragma once
// The service's end of a telnet connection as a port of the kit: what the
// caller sends arrives with the telnet commands taken out and doubled IACs
// made single; what the service writes goes out with its IACs doubled. The
// service asks for binary both ways and does the echoing itself (so the
// caller's telnet program sends each key as it is typed); where the caller
// refuses binary, the network-virtual-terminal rules hold: a bare CR goes
// out as CR NUL, and a CR NUL that comes in is a CR.

#include <cstdint>
#include <vector>

#include "comm/kit/stream_port.h"
#include "comm/kit/telnet_nvt.h"

struct telnet_t;
union telnet_event_t;

namespace mvx::service {

class TelnetPort : public PORT {
public:
    // Takes over the connected socket.
    explicit TelnetPort(int socket);
    ~TelnetPort() override;
    TelnetPort(const TelnetPort&) = delete;
    TelnetPort& operator=(const TelnetPort&) = delete;

    // Sends the opening negotiation.
    void negotiate();
    bool sendsBinary() const { return nvt_.localBinary; }
    bool receivesBinary() const { return nvt_.remoteBinary; }

    int readChar() override;
    int peekChar() override;
    int writeChar(uint8_t c) override;
    int close() override;
    int setParameters(int32_t, char, int, int) override { return 0; }
    int useXonXoff(int) override { return 0; }
    int useRtsCts(int) override { return 0; }
    int useDtrDsr(int) override { return 0; }
    int setDtr(int on) override;
    int setRts(int) override { return 0; }
    long txFree() override;
    long txUsed() override { return raw_.txUsed(); }
    long rxFree() override;
    long rxUsed() override;
    int flushTxBuffer() override { return raw_.flushTxBuffer(); }
    int writeBuffer(const uint8_t* buf, size_t count, size_t* written = nullptr) override;
    long readBuffer(uint8_t* buf, size_t count) override;
    long peekBuffer(uint8_t* buf, size_t count) override;
    int dumpStatus() override;
    int sendBreak(int) override { return 0; }
    int modemStatus() override { return raw_.modemStatus(); }
    int lineStatus() override { return 0; }
    int clearLineStatus() override { return 0; }

    int pollFd() const override { return raw_.pollFd(); }
    int pollWriteFd() const override { return raw_.pollWriteFd(); }
    void pump() override { raw_.pump(); }
    int drain(int ms) override { return raw_.drain(ms); }
    int carrier() override { return raw_.carrier(); }
    bool ended() override { return rxHead_ == rx_.size() && raw_.ended(); }

    void telnetEvent(telnet_event_t* ev);

private:
    // Takes what the socket holds through the telnet parser; false when
    // nothing came.
    bool fill();

    StreamPort raw_;
    telnet_t* telnet_ = nullptr;
    std::vector<uint8_t> rx_; // data for the service
    size_t rxHead_ = 0;
    TelnetNvt nvt_;
};

} // namespace mvx::service
