#pragma once
// The Dial dialog: shows the pass, the start of the call, the seconds left
// before the next redial, the modem's last message and the number, and
// drives the dialer with its one-second timer until a final result or
// Cancel.

#include <QDialog>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "comm/dial/dialer.h"

class QLabel;

namespace mvx {

// What the dialer reaches outside the dialog.
struct DialDialogHooks {
    std::function<void(const std::string&)> statusText; // the frame's third field
    std::function<void(uint8_t)> putAnsi;               // the terminal's interpreter
    std::function<void(int)> postCommand;               // to the frame
};

class DialDialog : public QDialog, private DialView {
    Q_OBJECT
public:
    static constexpr int kTimerId = 101;
    static constexpr int kTickMs = 1000;

    DialDialog(PORT& port, std::string phone, int32_t baudRate, DialDialogHooks hooks,
               QWidget* owner = nullptr, int tickMs = kTickMs,
               int replyWaitMs = Dialer::kReplyWaitMs);
    ~DialDialog() override;

    // Shows the dialog and dials until a final result (1) or Cancel (0).
    int exec() override;

    Dialer& dialer() { return dialer_; }
    bool ticking() const;
    QLabel* field(int id) const;

    void reject() override; // Cancel, Escape and the close box

private:
    // DialView
    void setField(int id, const std::string& text) override;
    void setStatusText(const std::string& text) override;
    void beep() override;
    void stopTimer() override;
    void endDialog(int result) override;
    void putAnsi(uint8_t b) override;
    void postCommand(int command) override;

    void onTimer(size_t which);

    DialDialogHooks hooks_;
    Dialer dialer_;
    int tickMs_;
    // The ticks go on while a tick waits for a line, but Qt does not fire
    // a timer again while its own handler runs: before a tick that may
    // wait, the beat moves to the other timer.
    std::array<QTimer, 2> timers_;
};

} // namespace mvx
