#include "transfer/window/transfer_dialog.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

#include "shell/frame/free_mem_meter.h"
#include "shell/frame/shell_state.h"
#include "transfer/window/elided_field.h"

namespace mvx {

namespace {

// Dialog units of the template: the dialog is 194 x 138 of them.
constexpr int kWidthDu = 194;
constexpr int kHeightDu = 138;

enum class Kind { Panel, Rule, Label, Field, Meter, Button };

struct Control {
    int id;
    Kind kind;
    const char* text;
    int x, y, w, h;
};

// In template order, which is also the order they lie on each other (the
// panels under what they hold). The meter comes before the label that
// shares its id, so looking up id 110 finds the meter.
constexpr Control kTemplate[] = {
    {101, Kind::Panel, "", 0, 0, 194, 138},
    {122, Kind::Label, "Receiving:", 8, 10, 38, 10},
    {kIdTransferFileName, Kind::Field, "", 50, 10, 87, 11},
    {105, Kind::Label, "Percent Complete", 8, 30, 129, 10},
    {kIdTransferMeter, Kind::Meter, "", 8, 40, 129, 12},
    {114, Kind::Panel, "", 8, 60, 129, 69},
    {106, Kind::Label, "Bytes received:", 16, 65, 55, 10},
    {kIdTransferBytesDone, Kind::Field, "", 74, 65, 56, 10},
    {113, Kind::Label, "File length:", 21, 74, 50, 10},
    {kIdTransferLength, Kind::Field, "", 74, 74, 56, 10},
    {104, Kind::Label, "Last message:", 21, 83, 50, 10},
    {kIdTransferLastMessage, Kind::Field, "", 74, 83, 56, 10},
    {107, Kind::Label, "Corrections:", 21, 92, 50, 10},
    {kIdTransferCorrections, Kind::Field, "", 74, 92, 56, 10},
    {109, Kind::Label, "Bytes/second:", 21, 101, 50, 10},
    {kIdTransferRate, Kind::Field, "", 74, 101, 56, 10},
    {115, Kind::Rule, "", 8, 114, 128, 1},
    {110, Kind::Label, "Time remaining:", 15, 117, 56, 10},
    {kIdTransferTimeLeft, Kind::Field, "", 74, 117, 56, 10},
    {112, Kind::Rule, "", 147, 0, 1, 138},
    {kIdTransferCancel, Kind::Button, "Cancel", 154, 109, 32, 20},
};

// The size of a dialog unit in pixels, from the font as the window system
// measured it: a quarter of the average letter's width, an eighth of the
// line's height.
struct DialogUnits {
    double x, y;
    explicit DialogUnits(const QFontMetrics& fm)
        : x(fm.horizontalAdvance(
                QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
            52.0 / 4.0),
          y(fm.height() / 8.0) {}
    QRect rect(int l, int t, int w, int h) const {
        const int left = qRound(l * x), top = qRound(t * y);
        return {left, top, std::max(1, qRound((l + w) * x) - left),
                std::max(1, qRound((t + h) * y) - top)};
    }
};

QString idName(int id) {
    return QStringLiteral("id%1").arg(id);
}

} // namespace

TransferDialog::TransferDialog(ShellState& state, const std::string& sendPath, QWidget* owner)
    : QDialog(owner), state_(state) {
    setObjectName(QStringLiteral("Transfer"));
    setWindowTitle(QStringLiteral("Download"));
    setModal(true);
    const DialogUnits du(fontMetrics());
    const QRect whole = du.rect(0, 0, kWidthDu, kHeightDu);
    setFixedSize(whole.size());

    for (const Control& c : kTemplate) {
        QWidget* w = nullptr;
        const QString text = QString::fromLatin1(c.text);
        switch (c.kind) {
        case Kind::Panel: {
            auto* panel = new QFrame(this);
            // The background is raised, the panel behind the figures sunk.
            panel->setFrameStyle(QFrame::Panel | (c.id == 101 ? QFrame::Raised : QFrame::Sunken));
            w = panel;
            break;
        }
        case Kind::Rule: {
            auto* rule = new QFrame(this);
            rule->setFrameStyle((c.w > c.h ? QFrame::HLine : QFrame::VLine) | QFrame::Sunken);
            w = rule;
            break;
        }
        case Kind::Label: {
            auto* label = new QLabel(text, this);
            label->setTextFormat(Qt::PlainText);
            // Labels beside figures line up on their right edge, the
            // heading above the meter sits over its middle.
            label->setAlignment(c.id == 105   ? Qt::AlignHCenter | Qt::AlignVCenter
                                : c.id == 122 ? Qt::AlignLeft | Qt::AlignVCenter
                                              : Qt::AlignRight | Qt::AlignVCenter);
            w = label;
            break;
        }
        case Kind::Field: {
            auto* field = new ElidedField(this);
            field->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            // A path keeps its file's name in sight: shortened in the middle.
            if (c.id == kIdTransferFileName) field->setElideMode(Qt::ElideMiddle);
            w = field;
            break;
        }
        case Kind::Meter: {
            meter_ = new PercentMeter(this);
            meter_->setRange(100);
            meter_->setPosition(0);
            // White on the highlight, readable over both parts of the bar.
            const QColor highlight = palette().color(QPalette::Highlight);
            meter_->setLookQuery([highlight](int position) {
                return MeterLook{Qt::white, highlight, QStringLiteral("%1%").arg(position)};
            });
            w = meter_;
            break;
        }
        case Kind::Button: {
            auto* button = new QPushButton(text, this);
            connect(button, &QPushButton::clicked, this, [this] { onCommand(kIdTransferCancel); });
            button->setAutoDefault(false);
            w = button;
            break;
        }
        }
        w->setObjectName(idName(c.id));
        w->setGeometry(du.rect(c.x, c.y, c.w, c.h));
    }

    state_.ABORTTRANSFER = 0;
    if (!sendPath.empty()) {
        if (auto* direction = findChild<QLabel*>(idName(kIdTransferDirection)))
            direction->setText(QStringLiteral("Sending"));
        struct stat st {};
        if (::stat(sendPath.c_str(), &st) == 0)
            setField(kIdTransferLength, std::to_string(st.st_size));
        setField(kIdTransferFileName, sendPath);
    }
}

TransferDialog::~TransferDialog() = default;

ElidedField* TransferDialog::field(int id) const {
    return findChild<ElidedField*>(idName(id));
}

void TransferDialog::setField(int id, const std::string& text) {
    // Names and messages are bytes from the line or the disk: Latin-1 keeps
    // each byte one character.
    if (ElidedField* f = field(id))
        f->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void TransferDialog::setMeter(int percent) {
    meter_->setPosition(percent);
}

QString TransferDialog::fieldText(int id) const {
    const ElidedField* f = field(id);
    return f ? f->text() : QString();
}

void TransferDialog::onCommand(int id) {
    if (id == QDialog::Accepted) {
        done(QDialog::Accepted);
    } else if (id == kIdTransferCancel) {
        // A file that came whole is kept whatever follows: the transfer
        // then goes on to its end, out of sight.
        if (state_.FILERECEIVED == 0) state_.ABORTTRANSFER = 1;
        done(QDialog::Rejected);
    }
}

void TransferDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (idleSent_) return;
    idleSent_ = true;
    // The first moment the shown dialog has nothing to do.
    QTimer::singleShot(0, this, [this] { emit idle(); });
}

} // namespace mvx
