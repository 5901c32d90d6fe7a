#pragma once
// The About box: the program's icon in a picture panel and eight lines about
// the program. Only its OK button closes it; Escape and the window's close
// button leave it open.

#include <QDialog>
#include <QPixmap>

class QLabel;

namespace mvx {

class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* owner);
    ~AboutBox() override;

    // ABOUTWNDPROC's handling of the OK command (id 1): ends the box with
    // result 1 and releases the icon. Other command ids are not handled.
    bool onCommand(int id);

    bool holdsIcon() const { return !ABOUTICON.isNull(); }
    // How many About icons are loaded right now, program-wide.
    static int iconsHeld();

    void reject() override; // Escape: not handled, the box stays open

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void releaseIcon();

    QPixmap ABOUTICON;
    QLabel* picture_ = nullptr;
};

// Where the box opens over owner: (-44, 18) dialog units from the owner's
// client area, moved as little as needed to lie whole on the owner's screen.
QPoint aboutBoxPosition(const QWidget* owner, QSize box);

// Command 103: runs the box modally over the frame; its result is ignored.
void runAboutBox(QWidget* frame);

} // namespace mvx
