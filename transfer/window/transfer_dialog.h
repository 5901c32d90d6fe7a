#pragma once
// The "Transfer" dialog (TRANSFERWNDPROC): the modal progress window of
// every file transfer. It shows the file's name, the bytes moved, the
// announced length, the kit's last message, the corrections, the speed and
// the time left, with a percent meter; Cancel asks the transfer to abort
// while no file of it is complete. The controls carry their ids as object
// names ("id305"), laid out as the template places them in dialog units of
// the dialog's font.
//
// The transfer itself runs inside the dialog's modal loop: once the dialog
// is shown and idle it emits idle(), whose handler makes the kit call and
// ends the dialog with 1 when the kit returns.

#include <QDialog>

#include <string>

#include "transfer/core/transfer_progress.h"

class QLabel;

namespace mvx {

class ElidedField;
class PercentMeter;
struct ShellState;

class TransferDialog : public QDialog, public TransferView {
    Q_OBJECT
public:
    // The dialog's initialization: ABORTTRANSFER cleared; for a send
    // (sendPath not empty) the direction reads "Sending" and the chosen
    // path and its length show from the start.
    TransferDialog(ShellState& state, const std::string& sendPath, QWidget* owner);
    ~TransferDialog() override;

    // TransferView: the callbacks' fields and meter.
    void setField(int id, const std::string& text) override;
    void setMeter(int percent) override;

    // The whole text of a field (as the callbacks gave it).
    QString fieldText(int id) const;
    PercentMeter* meter() const { return meter_; }

    // The buttons: 1 (the transfer is over) ends the dialog with 1; 2 is
    // Cancel, which asks the transfer to abort unless a file of it is
    // complete already, and ends the dialog with 0. Ending the dialog does
    // not stop a transfer by itself: the kit stops at its next poll of the
    // abort routine, and the dialog goes once the transfer has returned.
    void onCommand(int id);
    void accept() override { onCommand(QDialog::Accepted); }
    void reject() override { onCommand(kIdTransferCancel); }

signals:
    // The dialog is shown and has nothing to do (emitted once).
    void idle();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ElidedField* field(int id) const;

    ShellState& state_;
    PercentMeter* meter_ = nullptr;
    bool idleSent_ = false;
};

} // namespace mvx
