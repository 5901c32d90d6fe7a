#pragma once
// The Dialing Directory dialog: the entries of morvalix.trm in a sorted
// list shown in a fixed-pitch font (so the 20-column names line up), the
// name and number fields, Add and Delete. OK takes the number field as the
// number to dial; OK and Cancel both write the list back to the file.

#include <QDialog>
#include <QLineEdit>

#include <string>
#include <vector>

#include "comm/dial/dialing_directory.h"

class QListWidget;

namespace mvx {

// The number field: refuses letters with a beep, unless the line dials
// host names.
class NumberField : public QLineEdit {
    Q_OBJECT
public:
    NumberField(bool hostNames, QWidget* parent);
    int refused() const { return refused_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool hostNames_;
    int refused_ = 0;
};

class PhoneDialog : public QDialog {
    Q_OBJECT
public:
    enum : int {
        kIdList = 101,
        kIdNumber = 102,
        kIdName = 104,
        kIdAdd = 105,
        kIdDelete = 106,
        kIdSpeed = 115,
        kIdPassword = 117,
    };
    // The longest number the dialer takes (PHONE holds 49 characters).
    static constexpr int kPhoneMax = 49;

    // hostNames: the line is the virtual modem, whose numbers may be host
    // names; path: the directory file.
    explicit PhoneDialog(bool hostNames, QWidget* owner = nullptr,
                         std::string path = kDialingDirectoryFile);

    // After OK: the number to dial.
    const std::string& PHONE() const { return phone_; }
    // The list's entries, in order.
    std::vector<std::string> entries() const;

    // --- the handlers, as the controls and the tests call them ------------
    void onSelection();
    void onAdd();
    void onDelete();
    void onOk();
    void reject() override; // Cancel, Escape and the close box

    QListWidget* list() const { return list_; }
    QLineEdit* nameField() const { return name_; }
    NumberField* numberField() const { return number_; }

private:
    void load();
    // Writes the list to the file; false (after saying why) when it could
    // not, the old file then being as it was.
    bool save();

    bool hostNames_;
    std::string path_;
    bool readable_ = true; // a file there that could not be read is kept
    std::string phone_;
    QListWidget* list_ = nullptr;
    QLineEdit* name_ = nullptr;
    NumberField* number_ = nullptr;
};

} // namespace mvx
