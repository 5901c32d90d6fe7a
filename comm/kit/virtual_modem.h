#pragma once
// A Hayes-style modem in software. In command mode it takes AT command
// lines and answers with result codes (words or digits); ATD dials
// "host:port" (or "host", port 23) over TCP, and the connection is the
// carrier. On line, bytes pass both ways unchanged: telnet is spoken when
// the remote end negotiates (binary both ways where it agrees, IAC
// escaping, the network-virtual-terminal CR rules where it refuses binary),
// plain TCP when it does not. "+++" between guard times of silence returns
// to command mode with the connection kept.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/kit/line_pacer.h"
#include "comm/kit/modem_commands.h"
#include "comm/kit/port.h"
#include "comm/kit/telnet_nvt.h"
#include "comm/kit/unique_fd.h"

struct telnet_t;
union telnet_event_t;

namespace mvx {

// Milliseconds on a monotonic clock; tests pass their own to step the guard
// times and the dial time-out.
using ModemClock = std::function<int64_t()>;

// The command mode is ModemCommands (modem_commands.h), what ATD dials is
// read by dialTargets() (dial_string.h); this is the call: dialing, the
// connection with its telnet, the escape and the readiness for the host.
class VirtualModem : public PORT, private ModemCommands::Actions {
public:
    explicit VirtualModem(int32_t baud, ModemClock clock = {});
    ~VirtualModem() override;
    VirtualModem(const VirtualModem&) = delete;
    VirtualModem& operator=(const VirtualModem&) = delete;

    int readChar() override;
    int peekChar() override;
    int close() override;
    int setParameters(int32_t baud, char parity, int dataBits, int stopBits) override;
    int setDtr(int on) override;
    long txFree() override;
    long txUsed() override;
    long rxFree() override;
    long rxUsed() override;
    int flushTxBuffer() override;
    int writeBuffer(const uint8_t* buf, size_t count, size_t* written = nullptr) override;
    long readBuffer(uint8_t* buf, size_t count) override;
    long peekBuffer(uint8_t* buf, size_t count) override;
    int dumpStatus() override;
    int sendBreak(int ms) override;
    int modemStatus() override;

    int pollFd() const override;
    int pollWriteFd() const override;
    void pump() override;
    int drain(int ms) override;
    int carrier() override;
    void setTransferRunning(bool running) override;

    // What the state looks like from outside (for tools and tests).
    bool onLine() const { return mode_ == Mode::OnLine; }
    bool telnetSpoken() const { return net_ == Net::Telnet; }
    bool binaryBothWays() const { return nvt_.localBinary && nvt_.remoteBinary; }
    // Bytes queued for the host, also those the line's pace still holds.
    size_t waitingForHost() const { return host_.size() - hostHead_; }

    // Event entry of the telnet state tracker.
    void telnetEvent(telnet_event_t* ev);

private:
    enum class Mode { Command, Dialing, OnLine };
    enum class Net { Undecided, Raw, Telnet };

    static constexpr size_t kQueueCapacity = 1024 * 1024;

    int64_t now() const;

    // Moves everything on: dial progress, the escape guard, queued output,
    // input from the connection, carrier loss. Every entry point calls it.
    void service();
    void updateSignals();
    void armTimer(int64_t ms);

    // With S40 set, what arrives on line is handed to the host at the
    // line's speed, except while a file transfer runs.
    bool pacing();
    // How many of the waiting bytes the host may take now.
    size_t readable();
    void taken(size_t n);
    // Waiting bytes that came from the connection.
    size_t waitingFromNet() const;

    void commandByte(uint8_t c);
    void closeSocket();

    // What the AT commands ask of the call. The modem's own lines go to
    // the host as they are made, never at the line's pace.
    void toHost(const std::string& s) override {
        ownBytes_ += s.size();
        toHost(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    void dial(const std::string& dialString) override;
    void hangUp() override;
    bool resumeCall() override;
    int32_t baud() const override { return baud_; }

    struct NameLookup;
    void endLookup();
    void tryNextAddress();
    void dialFailed(ModemCommands::Result r);
    void connected();
    void carrierLost();

    void fromHostOnLine(const uint8_t* buf, size_t count);
    void toNet(const uint8_t* buf, size_t count);
    void fromNet(const uint8_t* buf, size_t count);
    void toHost(const uint8_t* buf, size_t count);
    // Bytes of the connection are about to be queued for the host.
    void arriving();
    void flushNet();

    int32_t baud_;
    ModemClock clock_;
    Mode mode_ = Mode::Command;
    bool closed_ = false;

    ModemCommands commands_;

    // The connection.
    UniqueFd sock_;
    std::vector<std::vector<uint8_t>> addresses_; // sockaddr bytes still to try
    std::shared_ptr<NameLookup> lookup_;          // a host name being looked up
    int64_t dialDeadline_ = 0;
    bool refusedSeen_ = false;
    Net net_ = Net::Undecided;
    telnet_t* telnet_ = nullptr;
    TelnetNvt nvt_;

    // The escape sequence.
    int64_t lastHostByte_ = 0;
    int64_t lastPlus_ = 0;
    int plusCount_ = 0;

    // Queues.
    std::vector<uint8_t> host_; // bytes for the program to read
    size_t hostHead_ = 0;
    std::vector<uint8_t> netOut_; // bytes for the connection
    size_t netOutHead_ = 0;

    // The pace of a line of baud_ bits a second.
    LinePacer pacer_;
    bool pacing_ = false;
    size_t ownBytes_ = 0; // the modem's own lines at the front of the host queue
    int transfers_ = 0;   // file transfers running

    // Readiness for the host's event loop: one epoll descriptor over an
    // eventfd (bytes the host may take wait), a timerfd (guard and dial
    // time-outs), a timerfd for the next paced byte, and the socket.
    UniqueFd epoll_;
    UniqueFd event_;
    UniqueFd timer_;
    UniqueFd paceTimer_;
    bool paceArmed_ = false;
    bool eventSet_ = false;
    bool timerArmed_ = false;
    uint32_t sockEvents_ = 0;
    bool sockInEpoll_ = false;
};

} // namespace mvx
