#include "shell/frame/about_box.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <array>

#include "morvalix_version.h"
#include "resources/pictures.h"

namespace mvx {

namespace {

int gIconsHeld = 0;

// Dialog units of the box's layout, two pixels each in both directions.
constexpr int kDlu = 2;
QRect dluRect(int x, int y, int w, int h) {
    return {x * kDlu, y * kDlu, w * kDlu, h * kDlu};
}

QFrame* panel(QWidget* parent, int id, QRect r, QFrame::Shadow shadow) {
    auto* f = new QFrame(parent);
    f->setObjectName(QStringLiteral("id%1").arg(id));
    f->setFrameStyle(QFrame::Panel | shadow);
    f->setLineWidth(r.height() <= kDlu ? 1 : 2);
    f->setGeometry(r);
    return f;
}

struct TextLine {
    int id;
    int y;
    const char* text;
    bool bold;
};

// Three lines above the inner separator, five below it.
constexpr std::array<TextLine, 8> kLines = {{
    {105, 16, "Morvalix", true},
    {107, 26, "BBS communications program", false},
    {108, 36, nullptr, false}, // "Version" and the version
    {109, 58, "ANSI terminal, CP437 glyphs", false},
    {109, 72, "XMODEM, YMODEM, ZMODEM, Kermit", false},
    {109, 82, "Graphics service client with", false},
    {109, 92, "fractal-coded image documents", false},
    {109, 102, "Free software under GPL v3+", false},
}};

} // namespace

QPoint aboutBoxPosition(const QWidget* owner, QSize box) {
    // The template places the box at (-44, 18) dialog units from the owner's
    // client area, which for a frame means below its menu bar.
    const QWidget* client = owner;
    if (const auto* frame = qobject_cast<const QMainWindow*>(owner);
        frame && frame->centralWidget())
        client = frame->centralWidget();
    QPoint at = client->mapToGlobal(QPoint(-44 * kDlu, 18 * kDlu));
    // A frame at the screen's left edge (maximised, as it always is) would
    // put the box's left part off the screen: keep it whole on the screen.
    if (const QScreen* screen = owner->screen()) {
        const QRect avail = screen->availableGeometry();
        at.setX(std::clamp(at.x(), avail.left(),
                           std::max(avail.left(), avail.right() + 1 - box.width())));
        at.setY(std::clamp(at.y(), avail.top(),
                           std::max(avail.top(), avail.bottom() + 1 - box.height())));
    }
    return at;
}

AboutBox::AboutBox(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("About"));
    setWindowTitle(QStringLiteral("Morvalix for Windows"));
    setModal(true);
    setFixedSize(283 * kDlu, 160 * kDlu);
    // A modal frame with caption and system menu, no sizing and no help.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    if (owner) move(aboutBoxPosition(owner, size()));

    // WM_INITDIALOG: the icon is loaded when the box opens.
    ABOUTICON = loadIconPicture("morvwin", 96);
    ++gIconsHeld;

    QFrame* background = panel(this, 101, dluRect(0, 0, 283, 160), QFrame::Raised);
    background->setAutoFillBackground(true);
    panel(this, 102, dluRect(0, 125, 283, 1), QFrame::Sunken);
    QFrame* picturePanel = panel(this, 106, dluRect(8, 8, 99, 110), QFrame::Sunken);
    panel(this, 103, dluRect(112, 8, 163, 110), QFrame::Sunken);
    panel(this, 104, dluRect(112, 53, 163, 1), QFrame::Sunken);

    // The picture panel asks for its picture and gets the icon.
    picture_ = new QLabel(picturePanel);
    picture_->setObjectName(QStringLiteral("aboutPicture"));
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setGeometry(picturePanel->contentsRect());
    picture_->setPixmap(ABOUTICON);

    for (const TextLine& line : kLines) {
        const QString text = line.text ? QString::fromLatin1(line.text)
                                       : QStringLiteral("Version ") + QString::fromLatin1(kVersion);
        auto* label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("id%1").arg(line.id));
        QFont f = label->font();
        f.setBold(line.bold);
        label->setFont(f);
        label->setGeometry(dluRect(115, line.y - 1, 156, 11));
    }

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("id1"));
    ok->setDefault(true);
    ok->setGeometry(dluRect(243, 132, 32, 20));
    connect(ok, &QPushButton::clicked, this, [this] { onCommand(1); });
}

AboutBox::~AboutBox() {
    releaseIcon();
}

int AboutBox::iconsHeld() {
    return gIconsHeld;
}

void AboutBox::releaseIcon() {
    if (ABOUTICON.isNull()) return;
    ABOUTICON = QPixmap();
    picture_->clear();
    --gIconsHeld;
}

bool AboutBox::onCommand(int id) {
    if (id != 1) return false;
    done(1);
    releaseIcon();
    return true;
}

void AboutBox::reject() {
    // The cancel command (id 2) is not handled: the box stays open.
    onCommand(2);
}

void AboutBox::closeEvent(QCloseEvent* event) {
    // The system menu's Close is the cancel command too.
    if (isVisible()) event->ignore();
}

void runAboutBox(QWidget* frame) {
    AboutBox box(frame);
    box.exec();
}

} // namespace mvx
