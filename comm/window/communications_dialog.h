#pragma once
// The Communication Parameters dialog: radio buttons for port, speed,
// parity, data bits, stop bits and handshake, grouped as the line's six
// values. It works on a copy of the line's values; OK hands the copy back
// for the caller to apply, Save writes it to morvalix.cfg first, Cancel
// leaves everything as it was.

#include <QDialog>

#include <span>

#include "comm/dial/line_choices.h"
#include "comm/kit/line_parameters.h"

class QGroupBox;
class QRadioButton;

namespace mvx {

class CommunicationsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kIdSave = 700;

    // line is the line's values in force; cfgPath where Save writes them.
    explicit CommunicationsDialog(const LineParameters& line, QWidget* owner = nullptr,
                                  std::string cfgPath = kLineConfigFile);

    // The dialog's copy of the values.
    const LineParameters& chosen() const { return copy_; }

    // --- the handlers, as the buttons and the tests call them -------------
    // A radio button: its value goes into the copy, and it alone is checked
    // in its group.
    void onChoice(int id);
    // Writes the copy to the file (a failure says nothing), then as OK.
    void onSave();
    void onOk() { accept(); }

    QRadioButton* choiceButton(int id) const;

private:
    QGroupBox* makeGroup(const char* title, std::span<const LineChoice> choices);
    void checkValue(std::span<const LineChoice> choices, int32_t value);

    LineParameters copy_;
    std::string cfgPath_;
};

} // namespace mvx
