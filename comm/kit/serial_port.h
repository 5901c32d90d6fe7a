#pragma once
// A serial device through termios: speed, parity (mark and space through
// CMSPAR), data and stop bits, RTS/CTS and XON/XOFF, the DTR and RTS lines,
// carrier detect, breaks and queue counts. The device is held exclusively
// (lock file and flock) until the port closes.

#include <string>
#include <termios.h>

#include "comm/kit/device_lock.h"
#include "comm/kit/line_parameters.h"
#include "comm/kit/stream_port.h"

namespace mvx {

class SerialPort : public StreamPort {
public:
    // Opens and locks path and sets the line; status tells how it went.
    SerialPort(const std::string& path, int32_t baud, char parity, int dataBits, int stopBits);
    ~SerialPort() override;

    int close() override;
    int setParameters(int32_t baud, char parity, int dataBits, int stopBits) override;
    int useXonXoff(int on) override;
    int useRtsCts(int on) override;
    int useDtrDsr(int on) override;
    int setDtr(int on) override;
    int setRts(int on) override;
    long txUsed() override;
    long txFree() override;
    int flushTxBuffer() override;
    int sendBreak(int ms) override;
    int modemStatus() override;
    int lineStatus() override;
    int clearLineStatus() override;
    int drain(int ms) override;
    int carrier() override;
    bool reliable() const override { return false; }

private:
    static UniqueFd openDevice(const std::string& path, int16_t* status, std::string* why);
    int modemLines(int* bits);
    bool readErrorCounts(long counts[4]);

    DeviceLock lock_;
    termios saved_{};
    bool haveSaved_ = false;
    long errorBase_[4] = {};
};

// Puts the character frame into t (size, parity, stop bits) after checking
// all four parameters: 0, or the kit code of a bad value. The speed itself
// is set on the device (setTtySpeed), which may still refuse it.
int setLineTermios(termios* t, int32_t baud, char parity, int dataBits, int stopBits);

} // namespace mvx
