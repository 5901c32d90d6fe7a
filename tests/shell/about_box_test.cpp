// The About box: its caption and icon, and that only OK closes it.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "shell/frame/about_box.h"
#include "tests/shell/qt_test_app.h"

namespace mvx {
namespace {

TEST(AboutBox, OnlyOkClosesIt) {
    QWidget owner;
    owner.show();
    AboutBox box(&owner);
    EXPECT_EQ(box.windowTitle(), "Morvalix for Windows");
    EXPECT_TRUE(box.isModal());
    box.show();
    auto* picture = box.findChild<QLabel*>("aboutPicture");
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->pixmap().isNull());

    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_TRUE(box.isVisible());
    box.close();
    EXPECT_TRUE(box.isVisible());
    EXPECT_FALSE(box.onCommand(2));
    EXPECT_TRUE(box.isVisible());

    QTest::mouseClick(box.findChild<QPushButton*>("id1"), Qt::LeftButton);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), 1);
    EXPECT_FALSE(box.holdsIcon());
}

TEST(AboutBox, EightLinesAndTheIconOncePerOpening) {
    QWidget owner;
    for (int round = 0; round < 3; ++round) {
        const int before = AboutBox::iconsHeld();
        AboutBox box(&owner);
        EXPECT_EQ(AboutBox::iconsHeld(), before + 1);
        int lines = 0;
        for (QLabel* l : box.findChildren<QLabel*>()) {
            if (l->objectName().startsWith("id10")) ++lines;
        }
        EXPECT_EQ(lines, 8);
        // exec() returns once OK is pressed.
        QTimer::singleShot(0, &box, [&box] { box.onCommand(1); });
        EXPECT_EQ(box.exec(), 1);
        EXPECT_EQ(AboutBox::iconsHeld(), before);
    }
}

TEST(AboutBox, OpensBelowTheMenuBarAndWholeOnTheScreen) {
    QMainWindow frame;
    frame.setMenuBar(new QMenuBar(&frame));
    frame.menuBar()->addMenu(QStringLiteral("&File"));
    frame.setCentralWidget(new QWidget(&frame));
    const QRect avail = frame.screen()->availableGeometry();
    const QSize box(283 * 2, 160 * 2);

    // Room on the left: the template's place from the client area's corner.
    frame.setGeometry(avail.left() + 200, avail.top() + 50, 500, 400);
    frame.show();
    QApplication::processEvents();
    const QPoint client = frame.centralWidget()->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(aboutBoxPosition(&frame, box), client + QPoint(-88, 36));

    // A frame at the screen's edge (maximised): the box stays on the screen.
    frame.move(avail.topLeft());
    QApplication::processEvents();
    const QPoint at = aboutBoxPosition(&frame, box);
    EXPECT_EQ(at.x(), avail.left());
    EXPECT_EQ(at.y(), frame.centralWidget()->mapToGlobal(QPoint(0, 36)).y());
}

} // namespace
} // namespace mvx
