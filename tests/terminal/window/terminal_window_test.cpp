// The terminal window: the scroll tables, the REPAINT work and the keys
// that reach the port.

#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <string>
#include <vector>

#include "terminal/window/terminal_window.h"
#include "tests/shell/fake_port.h"
#include "tests/shell/qt_test_app.h"

namespace mvx {
namespace {

void put(ScreenModel& m, const std::string& bytes) {
    for (char c : bytes) m.PUTANSI(static_cast<uint8_t>(c));
}

class TerminalWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.setPortSource([this] { return &port; });
        window.resize(800, 600);
        window.show();
        m = &window.model();
        // 24 visible rows whatever the font.
        window.onSize(80 * m->CXCHAR, 24 * m->CYCHAR);
    }
    test::FakePort port;
    TerminalWindow window;
    ScreenModel* m = nullptr;
};

TEST_F(TerminalWindowTest, VerticalScrollTable) {
    struct Case {
        int from, code, thumb, to;
    };
    const Case cases[] = {
        {0, kSbLineUp, 0, 0},          {5, kSbLineUp, 0, 4},
        {71, kSbLineDown, 0, 72},      {72, kSbLineDown, 0, 72},
        {30, kSbPageUp, 0, 6},         {24, kSbPageUp, 0, 0},
        {10, kSbPageUp, 0, 0},         {0, kSbPageUp, 0, 0},
        {60, kSbPageDown, 0, 84},      {72, kSbPageDown, 0, 72},
        {3, kSbThumbPosition, 90, 90}, {3, kSbThumbTrack, 50, 3},
        {3, kSbEndScroll, 0, 3},       {3, 99, 0, 3},
    };
    for (const Case& c : cases) {
        m->TOPLINE = static_cast<int16_t>(c.from);
        window.verticalBar()->setValue(c.from);
        window.onVScroll(c.code, c.thumb);
        EXPECT_EQ(m->TOPLINE, c.to) << "from " << c.from << " code " << c.code;
        EXPECT_EQ(window.verticalBar()->value(), c.to) << "from " << c.from << " code " << c.code;
    }
}

TEST_F(TerminalWindowTest, BarActionsTakeTheScrollTable) {
    // What the user's clicks on the bars do: the table's action, and the
    // bar shows the result, not the slider's own step.
    m->TOPLINE = 30;
    window.verticalBar()->setValue(30);
    window.verticalBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(m->TOPLINE, 6);
    EXPECT_EQ(window.verticalBar()->value(), 6);
    window.verticalBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(m->TOPLINE, 5);
    EXPECT_EQ(window.verticalBar()->value(), 5);
    m->TOPLINE = 72;
    window.verticalBar()->setValue(72);
    window.verticalBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(m->TOPLINE, 72);
    EXPECT_EQ(window.verticalBar()->value(), 72);
    window.horizontalBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(m->HORIZONTALOFFSET, 1);
    EXPECT_EQ(window.horizontalBar()->value(), 1);
    // A page click or a thumb drag on the horizontal bar is no action of
    // the table, and the bar keeps showing the offset.
    window.horizontalBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(m->HORIZONTALOFFSET, 1);
    EXPECT_EQ(window.horizontalBar()->value(), 1);
    for (QScrollBar* bar : {window.horizontalBar(), window.verticalBar()}) {
        bar->setSliderDown(true);
        bar->setSliderPosition(40);
        bar->setSliderDown(false);
    }
    EXPECT_EQ(m->HORIZONTALOFFSET, 1);
    EXPECT_EQ(window.horizontalBar()->value(), 1);
    EXPECT_EQ(m->TOPLINE, 40); // the vertical thumb's position is taken
    EXPECT_EQ(window.verticalBar()->value(), 40);
}

TEST_F(TerminalWindowTest, WheelScrollsTheHistoryThreeLinesANotch) {
    m->TOPLINE = 10;
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&window, &e);
    };
    wheel(120);
    EXPECT_EQ(m->TOPLINE, 7);
    wheel(-240);
    EXPECT_EQ(m->TOPLINE, 13);
    wheel(60); // half a notch waits for the other half
    EXPECT_EQ(m->TOPLINE, 13);
    wheel(60);
    EXPECT_EQ(m->TOPLINE, 10);
    EXPECT_EQ(window.verticalBar()->value(), 10);
}

TEST_F(TerminalWindowTest, HorizontalScrollTable) {
    window.onHScroll(kSbLineUp);
    EXPECT_EQ(m->HORIZONTALOFFSET, 0);
    EXPECT_EQ(window.horizontalBar()->value(), 0);
    for (int i = 0; i < 10; ++i) window.onHScroll(kSbLineDown);
    EXPECT_EQ(m->HORIZONTALOFFSET, 10);
    EXPECT_EQ(window.horizontalBar()->value(), 10);
    window.onHScroll(kSbLineUp);
    EXPECT_EQ(m->HORIZONTALOFFSET, 9);
    window.onHScroll(kSbPageDown);
    EXPECT_EQ(m->HORIZONTALOFFSET, 9);
    // Line right stops where the bar's range ends.
    for (int i = 0; i < 200; ++i) window.onHScroll(kSbLineDown);
    EXPECT_EQ(m->HORIZONTALOFFSET, ScreenModel::SCREENWIDTH);
}

TEST_F(TerminalWindowTest, SizeChangeSetsRowsAndBars) {
    window.onSize(400, 10 * m->CYCHAR + 3);
    EXPECT_EQ(m->WINDOWHEIGHT, 10);
    EXPECT_EQ(window.TERMCLIENTHEIGHT, 10 * m->CYCHAR + 3);
    EXPECT_EQ(window.verticalBar()->maximum(), 96);
    EXPECT_EQ(window.horizontalBar()->maximum(), 80);
}

TEST_F(TerminalWindowTest, KeysReachThePortWithoutEcho) {
    port.carrierUp = 0; // no carrier: keys still go out
    window.setFocus();
    QTest::keyClicks(&window, "at\r");
    QTest::keyClick(&window, Qt::Key_Up);
    QTest::keyClick(&window, Qt::Key_Down);
    QTest::keyClick(&window, Qt::Key_Right);
    QTest::keyClick(&window, Qt::Key_Left);
    QTest::keyClick(&window, Qt::Key_Tab);
    QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(port.written, std::string("at\r\x1b[A\x1b[B\x1b[C\x1b[D\t\x03"));
    // Letters beyond ASCII go out in the line's code page; what it lacks
    // is not sent at all.
    port.written.clear();
    for (const char16_t u : {u'\u00e9', u'\u00c7', u'\u20ac', u'!'}) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(u)));
        QCoreApplication::sendEvent(&window, &press);
    }
    EXPECT_EQ(port.written, std::string("\x82\x80!"));
    // Alt with a letter is no typed character.
    port.written.clear();
    QTest::keyClick(&window, Qt::Key_Q, Qt::AltModifier);
    EXPECT_EQ(port.written, "");
    // Nothing was echoed onto the screen.
    EXPECT_EQ(m->TEXTBUFFER[0], ' ');
    EXPECT_EQ(m->WHEREX, 1);
}

TEST_F(TerminalWindowTest, EditingAndFunctionKeysSendTheirSequences) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* sent;
    };
    const Case cases[] = {
        {Qt::Key_Home, Qt::NoModifier, "\x1b[H"},
        {Qt::Key_End, Qt::NoModifier, "\x1b[K"},
        {Qt::Key_PageUp, Qt::NoModifier, "\x1b[V"},
        {Qt::Key_PageDown, Qt::NoModifier, "\x1b[U"},
        {Qt::Key_Insert, Qt::NoModifier, "\x1b[@"},
        {Qt::Key_Delete, Qt::NoModifier, "\x7f"},
        {Qt::Key_F1, Qt::NoModifier, "\x1bOP"},
        {Qt::Key_F2, Qt::NoModifier, "\x1bOQ"},
        {Qt::Key_F3, Qt::NoModifier, "\x1bOR"},
        {Qt::Key_F4, Qt::NoModifier, "\x1bOS"},
        {Qt::Key_F5, Qt::NoModifier, "\x1bOt"},
        {Qt::Key_F6, Qt::NoModifier, "\x1bOu"},
        {Qt::Key_F7, Qt::NoModifier, "\x1bOv"},
        {Qt::Key_F8, Qt::NoModifier, "\x1bOl"},
        {Qt::Key_F9, Qt::NoModifier, "\x1bOw"},
        {Qt::Key_F10, Qt::NoModifier, "\x1bOx"},
        {Qt::Key_F11, Qt::NoModifier, "\x1b[23~"},
        {Qt::Key_F12, Qt::NoModifier, "\x1b[24~"},
        // The keypad's keys without Num Lock are the same keys.
        {Qt::Key_Home, Qt::KeypadModifier, "\x1b[H"},
        {Qt::Key_Up, Qt::ShiftModifier, "\x1b[A"},
        // Alt with any of them is the frame's: nothing goes to the line.
        {Qt::Key_F4, Qt::AltModifier, ""},
        {Qt::Key_Home, Qt::AltModifier, ""},
    };
    window.setFocus();
    for (const Case& c : cases) {
        port.written.clear();
        QTest::keyClick(&window, c.key, c.modifiers);
        EXPECT_EQ(port.written, c.sent)
            << "key " << std::hex << c.key << " modifiers " << c.modifiers.toInt();
    }
}

TEST_F(TerminalWindowTest, ScrollBarMenusMoveTheViewWithTheThumb) {
    auto run = [&](QScrollBar* bar, const QString& text, QPoint pos = {}) {
        std::unique_ptr<QMenu> menu(window.scrollBarMenu(bar, pos));
        for (QAction* a : menu->actions()) {
            if (a->text() == text) {
                a->trigger();
                return true;
            }
        }
        return false;
    };
    QScrollBar* v = window.verticalBar();
    m->TOPLINE = 40;
    v->setValue(40);
    ASSERT_TRUE(run(v, "Top"));
    EXPECT_EQ(m->TOPLINE, 0);
    EXPECT_EQ(v->value(), 0);
    ASSERT_TRUE(run(v, "Bottom"));
    EXPECT_EQ(m->TOPLINE, 72);
    EXPECT_EQ(v->value(), 72);
    ASSERT_TRUE(run(v, "Page Up"));
    EXPECT_EQ(m->TOPLINE, 48);
    ASSERT_TRUE(run(v, "Scroll Up"));
    EXPECT_EQ(m->TOPLINE, 47);
    ASSERT_TRUE(run(v, "Scroll Down"));
    ASSERT_TRUE(run(v, "Page Down"));
    EXPECT_EQ(m->TOPLINE, 72);
    EXPECT_EQ(v->value(), 72);
    // Scroll Here near the top of the bar: the view goes to the thumb.
    v->resize(16, 400);
    ASSERT_TRUE(run(v, "Scroll Here", QPoint(8, 1)));
    EXPECT_EQ(m->TOPLINE, 0);
    EXPECT_EQ(v->value(), 0);
    QScrollBar* h = window.horizontalBar();
    ASSERT_TRUE(run(h, "Scroll Right"));
    EXPECT_EQ(m->HORIZONTALOFFSET, 1);
    EXPECT_EQ(h->value(), 1);
    ASSERT_TRUE(run(h, "Scroll Left"));
    EXPECT_EQ(m->HORIZONTALOFFSET, 0);
    EXPECT_FALSE(run(h, "Top")); // no entry that would move the thumb alone
    EXPECT_EQ(v->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(TerminalWindowTest, RepaintKeepsTheCursorRowInView) {
    window.onSize(80 * m->CXCHAR, 10 * m->CYCHAR);
    window.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A window made smaller leaves the cursor where it was: thirteen rows
    // down, three below the last visible row.
    m->WHEREX = 5;
    m->WHEREY = 13;
    window.bytesReceived();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.REPAINT == 0 && m->TOPLINE == 3; }, 2000));
    EXPECT_EQ(window.verticalBar()->value(), 3);
    EXPECT_TRUE(window.caretShown());
    EXPECT_EQ(window.caretPos(), QPoint(4 * m->CXCHAR, m->WHEREY * m->CYCHAR));
}

TEST_F(TerminalWindowTest, CaretFollowsTheFocus) {
    window.activateWindow();
    window.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.hasFocus(); }, 2000));
    m->WHEREX = 3;
    m->WHEREY = 2;
    window.clearFocus();
    EXPECT_FALSE(window.caretShown());
    window.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.caretShown(); }, 2000));
    EXPECT_EQ(window.caretPos(), QPoint(2 * m->CXCHAR, 2 * m->CYCHAR));
}

TEST_F(TerminalWindowTest, CaretShowsOnEveryBackground) {
    window.activateWindow();
    window.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.hasFocus(); }, 2000));
    // Row 2 white, row 3 blue: the caret under a row-1 cell lies on row 2's
    // top, the one under a row-2 cell on row 3's.
    put(*m, "\x1b[2;1H\x1b[0;47m" + std::string(80, ' ') + "\x1b[0m\x1b[1;1H");
    window.bytesReceived();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.REPAINT == 0 && window.caretShown(); }, 2000));
    auto caretPixel = [&] {
        QTest::qWait(20);
        const QImage shot = window.canvas()->grab().toImage();
        return shot.pixelColor(window.caretPos() + QPoint(1, 0));
    };
    EXPECT_EQ(caretPixel(), QColor(63, 63, 63)); // silver inverted
    put(*m, "\x1b[2;1H");
    window.bytesReceived();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.REPAINT == 0 && window.caretPos().y() == 2 * m->CYCHAR; }, 2000));
    EXPECT_EQ(caretPixel(), QColor(255, 255, 127)); // blue inverted
}

TEST_F(TerminalWindowTest, MovedCaretLeavesNoTrace) {
    window.activateWindow();
    window.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.hasFocus(); }, 2000));
    auto receive = [&](const std::string& bytes, int column) {
        put(*m, bytes);
        window.bytesReceived();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return window.REPAINT == 0 && window.caretShown() &&
                       window.caretPos().x() == (column - 1) * m->CXCHAR;
            },
            2000));
        QTest::qWait(20);
    };
    receive("abc", 4);
    const QPoint before = window.caretPos();
    receive("def", 7);
    // What is on the screen, not a fresh rendering of the window.
    const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    // Where the caret was, the blank row below shows its own blue again.
    for (int dx = 0; dx < m->CXCHAR; ++dx) {
        EXPECT_EQ(shot.pixelColor(before + QPoint(dx, 0)), QColor(0, 0, 128)) << dx;
        EXPECT_EQ(shot.pixelColor(before + QPoint(dx, 1)), QColor(0, 0, 128)) << dx;
    }
    EXPECT_EQ(shot.pixelColor(window.caretPos() + QPoint(1, 0)), QColor(255, 255, 127));

    // Lines that scroll the image move no caret copies into view: the one
    // caret is all that differs from the blue of the blank screen.
    receive("\x1b[24;1Hghi", 4);
    receive("\n\njk", 3);
    const QImage after = window.screen()->grabWindow(window.winId()).toImage();
    int inverted = 0;
    for (int y = 0; y < window.canvas()->height(); ++y)
        for (int x = 0; x < window.canvas()->width(); ++x)
            if (after.pixelColor(x, y) == QColor(255, 255, 127)) ++inverted;
    EXPECT_EQ(inverted, 2 * m->CXCHAR);
}

TEST(TerminalChild, MadeWithoutCaptionAndTitled) {
    QMdiArea client;
    client.resize(640, 480);
    client.show();
    QMdiSubWindow* sub = createTerminalWindow(&client);
    sub->showMaximized();
    EXPECT_EQ(sub->windowTitle(), "Terminal Window");
    EXPECT_TRUE(sub->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(sub->isMaximized());
    EXPECT_EQ(TerminalWindow::HWNDTERMINAL, sub->widget());
}

} // namespace
} // namespace mvx
