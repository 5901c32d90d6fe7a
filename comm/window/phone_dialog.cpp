#include "comm/window/phone_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

#include "comm/window/dialog_parts.h"
#include "shell/frame/message_box.h"

namespace mvx {

NumberField::NumberField(bool hostNames, QWidget* parent)
    : QLineEdit(parent), hostNames_(hostNames) {}

void NumberField::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    if (text.size() == 1 && text[0].unicode() < 128 &&
        !numberFieldTakes(static_cast<char>(text[0].unicode()), hostNames_)) {
        ++refused_;
        QApplication::beep();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

PhoneDialog::PhoneDialog(bool hostNames, QWidget* owner, std::string path)
    : QDialog(owner), hostNames_(hostNames), path_(std::move(path)) {
    setObjectName(QStringLiteral("PHONE"));
    setWindowTitle(QStringLiteral("Dialing Directory"));

    // The system's fixed-pitch font, so that the 20-column names line up.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    list_ = withId(new QListWidget(this), kIdList);
    list_->setFont(fixed);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setMinimumSize(QFontMetrics(fixed).horizontalAdvance(QString(44, QLatin1Char('M'))),
                          QFontMetrics(fixed).lineSpacing() * 10);
    connect(list_, &QListWidget::itemSelectionChanged, this, &PhoneDialog::onSelection);

    name_ = withId(new QLineEdit(this), kIdName);
    number_ = withId(new NumberField(hostNames_, this), kIdNumber);
    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("Name:"), name_);
    fields->addRow(QStringLiteral("Number:"), number_);

    auto* add = withId(new QPushButton(QStringLiteral("&Add"), this), kIdAdd);
    auto* del = withId(new QPushButton(QStringLiteral("&Delete"), this), kIdDelete);
    auto* ok = withId(new QPushButton(QStringLiteral("OK"), this), 1);
    auto* cancel = withId(new QPushButton(QStringLiteral("Cancel"), this), 2);
    ok->setDefault(true);
    connect(add, &QPushButton::clicked, this, &PhoneDialog::onAdd);
    connect(del, &QPushButton::clicked, this, &PhoneDialog::onDelete);
    connect(ok, &QPushButton::clicked, this, &PhoneDialog::onOk);
    connect(cancel, &QPushButton::clicked, this, &PhoneDialog::reject);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {add, del}) buttons->addWidget(b);
    buttons->addWidget(dialogRule(this));
    for (QPushButton* b : {ok, cancel}) buttons->addWidget(b);
    buttons->addStretch(1);

    // Shown as the directory has always shown them; nothing reads them, so
    // they take no input.
    auto* settings = new QGroupBox(QStringLiteral("Settings"), this);
    auto* speed = withId(new QComboBox(settings), kIdSpeed);
    speed->addItem(QStringLiteral("57600"));
    auto* password = withId(new QLineEdit(settings), kIdPassword);
    password->setEchoMode(QLineEdit::Password);
    speed->setEnabled(false);
    password->setEnabled(false);
    auto* settingsForm = new QFormLayout(settings);
    settingsForm->addRow(QStringLiteral("Speed:"), speed);
    settingsForm->addRow(QStringLiteral("Password:"), password);

    auto* information = new QGroupBox(QStringLiteral("Information"), this);
    auto* informationColumn = new QVBoxLayout(information);
    for (auto [id, text] :
         {std::pair{307, "Last Date:"}, {308, "Last Time:"}, {309, "Connects:"}}) {
        auto* label = withId(new QLabel(QString::fromLatin1(text), information), id);
        label->setEnabled(false);
        informationColumn->addWidget(label);
    }

    auto* grid = new QGridLayout(this);
    grid->addWidget(list_, 0, 0, 1, 2);
    grid->addLayout(buttons, 0, 2, 2, 1);
    grid->addLayout(fields, 1, 0, 1, 2);
    grid->addWidget(settings, 2, 0);
    grid->addWidget(information, 2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    load();
}

void PhoneDialog::load() {
    std::vector<std::string> lines;
    const int error = readDialingDirectory(path_, lines);
    if (error != 0 && error != ENOENT) {
        // Writing the empty list back would lose the file's entries.
        readable_ = false;
        messageBox(
            this,
            QStringLiteral("Unable to read the dialing directory %1: %2. It is left as it is.")
                .arg(fromBytes(path_), QString::fromLocal8Bit(std::strerror(error))),
            QString(), kMbIconStop);
    }
    // The list is sorted whatever the file's order.
    std::vector<std::string> sorted;
    for (std::string& line : lines) {
        const size_t at = sortedPosition(sorted, line);
        sorted.insert(sorted.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    }
    for (const std::string& line : sorted) list_->addItem(fromBytes(line));
}

std::vector<std::string> PhoneDialog::entries() const {
    std::vector<std::string> all;
    for (int i = 0; i < list_->count(); ++i) all.push_back(toBytes(list_->item(i)->text()));
    return all;
}

void PhoneDialog::onSelection() {
    const QList<QListWidgetItem*> chosen = list_->selectedItems();
    if (chosen.isEmpty()) return;
    const std::string entry = toBytes(chosen.front()->text());
    // On the virtual modem a host name is longer than a phone number: the
    // whole number comes back.
    number_->setText(
        fromBytes(entryNumber(entry, hostNames_ ? kEntryNumberMax : kEntryNumberShown)));
    name_->setText(fromBytes(entryName(entry)));
}

void PhoneDialog::onAdd() {
    const std::string entry = makeDialingEntry(toBytes(name_->text()), toBytes(number_->text()));
    const size_t at = sortedPosition(entries(), entry);
    list_->insertItem(static_cast<int>(at), fromBytes(entry));
}

void PhoneDialog::onDelete() {
    const QList<QListWidgetItem*> chosen = list_->selectedItems();
    if (!chosen.isEmpty()) delete list_->takeItem(list_->row(chosen.front()));
}

void PhoneDialog::onOk() {
    phone_ = toBytes(number_->text()).substr(0, kPhoneMax);
    save();
    done(Accepted);
}

void PhoneDialog::reject() {
    save();
    QDialog::reject();
}

bool PhoneDialog::save() {
    if (!readable_) return false;
    const int error = writeDialingDirectory(path_, entries());
    if (error == 0) return true;
    messageBox(this,
               QStringLiteral("Unable to save the dialing directory in %1: %2. The file is left as "
                              "it was.")
                   .arg(fromBytes(path_), QString::fromLocal8Bit(std::strerror(error))),
               QString(), kMbIconStop);
    return false;
}

} // namespace mvx
