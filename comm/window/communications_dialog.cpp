#include "comm/window/communications_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "comm/window/dialog_parts.h"

namespace mvx {

namespace {

// Each group of choices and the value of the copy it sets.
struct ChoiceGroup {
    const char* title;
    std::span<const LineChoice> choices;
    void (*set)(LineParameters&, int32_t);
    int32_t (*get)(const LineParameters&);
};

const std::array<ChoiceGroup, 6> kGroups = {{
    {"Serial Port", kPortChoices,
     [](LineParameters& p, int32_t v) { p.PORTNUMBER = static_cast<int16_t>(v); },
     [](const LineParameters& p) -> int32_t { return p.PORTNUMBER; }},
    {"Baud Rate", kBaudChoices, [](LineParameters& p, int32_t v) { p.BAUD_RATE = v; },
     [](const LineParameters& p) -> int32_t { return p.BAUD_RATE; }},
    {"Parity", kParityChoices,
     [](LineParameters& p, int32_t v) { p.PARITY = static_cast<char>(v); },
     [](const LineParameters& p) -> int32_t { return p.PARITY; }},
    {"Data Bits", kDataBitsChoices,
     [](LineParameters& p, int32_t v) { p.BITS = static_cast<int16_t>(v); },
     [](const LineParameters& p) -> int32_t { return p.BITS; }},
    {"Stop Bits", kStopBitsChoices,
     [](LineParameters& p, int32_t v) { p.STOP_BITS = static_cast<int16_t>(v); },
     [](const LineParameters& p) -> int32_t { return p.STOP_BITS; }},
    {"Hand Shaking", kHandShakingChoices,
     [](LineParameters& p, int32_t v) { p.HAND_SHAKING = static_cast<int16_t>(v); },
     [](const LineParameters& p) -> int32_t { return p.HAND_SHAKING; }},
}};

} // namespace

CommunicationsDialog::CommunicationsDialog(const LineParameters& line, QWidget* owner,
                                           std::string cfgPath)
    : QDialog(owner), copy_(line), cfgPath_(std::move(cfgPath)) {
    setObjectName(QStringLiteral("COMMUNICATIONS"));
    setWindowTitle(QStringLiteral("Communication Parameters"));

    std::array<QGroupBox*, kGroups.size()> boxes{};
    for (size_t g = 0; g < kGroups.size(); ++g) {
        boxes[g] = makeGroup(kGroups[g].title, kGroups[g].choices);
        checkValue(kGroups[g].choices, kGroups[g].get(line));
    }

    auto* ok = withId(new QPushButton(QStringLiteral("OK"), this), 1);
    auto* cancel = withId(new QPushButton(QStringLiteral("Cancel"), this), 2);
    auto* save = withId(new QPushButton(QStringLiteral("&Save"), this), kIdSave);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CommunicationsDialog::onOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &CommunicationsDialog::onSave);

    // Three columns of groups of like height (port and stop bits, speed,
    // parity and data bits), the handshake and the buttons beside them.
    auto* grid = new QGridLayout(this);
    grid->addWidget(boxes[0], 0, 0);
    grid->addWidget(boxes[4], 1, 0);
    grid->addWidget(boxes[1], 0, 1, 2, 1);
    grid->addWidget(boxes[2], 0, 2);
    grid->addWidget(boxes[3], 1, 2);
    auto* side = new QVBoxLayout;
    side->addWidget(boxes[5]);
    side->addStretch(1);
    side->addWidget(dialogRule(this));
    for (QPushButton* b : {ok, cancel, save}) side->addWidget(b);
    grid->addLayout(side, 0, 3, 2, 1);
    grid->setRowStretch(1, 1);
}

QGroupBox* CommunicationsDialog::makeGroup(const char* title, std::span<const LineChoice> choices) {
    auto* box = new QGroupBox(QString::fromLatin1(title), this);
    auto* column = new QVBoxLayout(box);
    for (const LineChoice& c : choices) {
        auto* radio = withId(new QRadioButton(fromBytes(std::string(c.text)), box), c.id);
        // Checking is the dialog's business: a value outside the group's
        // list leaves every button of the group unchecked.
        radio->setAutoExclusive(false);
        const int id = c.id;
        connect(radio, &QRadioButton::clicked, this, [this, id] { onChoice(id); });
        column->addWidget(radio);
    }
    column->addStretch(1);
    return box;
}

QRadioButton* CommunicationsDialog::choiceButton(int id) const {
    return findChild<QRadioButton*>(QStringLiteral("id%1").arg(id));
}

void CommunicationsDialog::checkValue(std::span<const LineChoice> choices, int32_t value) {
    for (const LineChoice& c : choices) {
        if (QRadioButton* b = choiceButton(c.id)) b->setChecked(c.value == value);
    }
}

void CommunicationsDialog::onChoice(int id) {
    for (const ChoiceGroup& g : kGroups) {
        for (const LineChoice& c : g.choices) {
            if (c.id != id) continue;
            g.set(copy_, c.value);
            checkValue(g.choices, c.value);
            return;
        }
    }
}

void CommunicationsDialog::onSave() {
    writeLineParameters(copy_, cfgPath_);
    onOk();
}

} // namespace mvx
