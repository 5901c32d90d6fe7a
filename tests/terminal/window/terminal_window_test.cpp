// The terminal window: the scroll tables, the REPAINT work and the keys
// that reach the port.

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <string>
#include <vector>

#include "terminal/screen_renderer.h"
#include "terminal/window/terminal_settings.h"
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

// A stream with every kind of change the model reports: art in colours,
// wrapped and scrolled lines past the end of the history, erasures of
// both kinds, clears and form feeds, tabs and backspaces.
std::string busyStream() {
    std::string s = "\x1b[0m\x1b[2J";
    uint32_t x = 12345;
    auto rnd = [&](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    for (int i = 0; i < 4000; ++i) {
        switch (rnd(12)) {
        case 0: s += "\r\n"; break;
        case 1:
            s += "\x1b[" + std::to_string(1 + rnd(24)) + ";" + std::to_string(1 + rnd(80)) + "H";
            break;
        case 2: s += "\x1b[" + std::to_string(rnd(3)) + "K"; break;
        case 3:
            if (rnd(40) == 0)
                s += rnd(2) ? "\x1b[2J" : "\x0c";
            else
                s += "\t\b";
            break;
        case 4: s += std::string(81 + rnd(100), static_cast<char>(0xB0 + rnd(3))); break;
        default:
            s += "\x1b[" + std::to_string(30 + rnd(8)) + ";" + std::to_string(40 + rnd(8)) +
                 (rnd(2) ? ";1m" : "m");
            s += std::string(1 + rnd(20), static_cast<char>(0xDB - rnd(60)));
            break;
        }
    }
    return s;
}

TEST(TerminalFrames, OneFrameLeavesTheImagePaintingAfterEveryByteLeaves) {
    TerminalWindow collected, perByte;
    for (TerminalWindow* w : {&collected, &perByte}) {
        w->resize(700, 500); // wider than 80 columns, a partial last row
        w->show();
        w->flushFrame();
    }
    ASSERT_EQ(collected.image().size(), perByte.image().size());
    // The stream ends in lines that scroll, so that the last frames move
    // the image instead of painting it whole.
    const std::string bytes = busyStream() + "\x1b[24;1Hone\r\ntwo\r\nthree";
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t painted = 0;
    auto perByteAt = [&](size_t end) -> const QImage& {
        for (; painted < end; ++painted) {
            perByte.model().PUTANSI(p[painted]);
            perByte.bytesReceived();
            perByte.flushFrame();
        }
        return perByte.image();
    };
    // Frames of a few bytes to a few screens each.
    uint32_t x = 99;
    for (size_t at = 0; at < bytes.size();) {
        x = x * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(1 + (x >> 16) % 700, bytes.size() - at);
        const int before = collected.framesPainted();
        collected.model().PUTANSI(p + at, n);
        collected.bytesReceived();
        // Nothing is painted while the bytes come; one frame brings it all.
        ASSERT_EQ(collected.framesPainted(), before);
        ASSERT_TRUE(collected.framePending());
        collected.flushFrame();
        ASSERT_EQ(collected.framesPainted(), before + 1);
        ASSERT_TRUE(collected.image() == perByteAt(at + n)) << "after byte " << at + n;
        at += n;
    }
    EXPECT_EQ(collected.model().TOPLINE, perByte.model().TOPLINE);
    EXPECT_TRUE(collected.image() == perByte.image());
    EXPECT_EQ(collected.verticalBar()->value(), collected.model().TOPLINE);
    // And it is the model's screen: the first row as the renderer draws it.
    QImage row(640, 16, QImage::Format_RGB32);
    renderRows(collected.model(),
               PixelBuffer{reinterpret_cast<uint32_t*>(row.bits()), 640, 16,
                           static_cast<int>(row.bytesPerLine() / 4)},
               0, 1);
    EXPECT_TRUE(collected.image().copy(0, 0, 640, 16) == row);
}

TEST(TerminalFrames, FramesComeByThemselvesAtMostOneADisplayFrame) {
    TerminalWindow w;
    w.resize(700, 500);
    w.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.framePending(); }, 2000));
    const int before = w.framesPainted();
    // A thousand lines in a few reports: the frame timer paints them once.
    for (int i = 0; i < 10; ++i) {
        for (int l = 0; l < 100; ++l) put(w.model(), "line\r\n");
        w.bytesReceived();
    }
    EXPECT_EQ(w.framesPainted(), before);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.framePending(); }, 2000));
    EXPECT_EQ(w.framesPainted(), before + 1);
    EXPECT_EQ(w.verticalBar()->value(), w.model().TOPLINE);
}

TEST(TerminalScale, TwiceTheScaleShowsTheSameModelTwiceAsLarge) {
    TerminalWindow w;
    w.setScale(CellScale{1});
    w.show();
    const QSize oneX = w.sizeHint();
    w.setScale(CellScale{2});
    EXPECT_EQ(TerminalSettings::scale(), 2);
    const QSize twoX = w.sizeHint();
    EXPECT_EQ(twoX.width() - w.verticalBar()->sizeHint().width(),
              2 * (oneX.width() - w.verticalBar()->sizeHint().width()));
    w.resize(twoX);
    QCoreApplication::processEvents();
    ScreenModel& m = w.model();
    // The model sees 24 rows of its own 16-pixel cells.
    EXPECT_EQ(m.CYCHAR, 16);
    EXPECT_EQ(m.WINDOWHEIGHT, 24);
    EXPECT_EQ(w.TERMCLIENTHEIGHT, 24 * 16);
    EXPECT_EQ(w.image().size(), QSize(640, 384));
    put(m, "\x1b[1;1H\x1b[0;31;47m\xDB\xDC");
    w.bytesReceived();
    w.flushFrame();
    const QImage shot = w.canvas()->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(1280, 768));
    // Each model pixel is a 2 x 2 block of the same colour.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(shot.pixel(x, y), w.image().pixel(x / 2, y / 2)) << x << ',' << y;
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(128, 0, 0));      // the full block, red
    EXPECT_EQ(shot.pixelColor(21, 5), QColor(192, 192, 192)); // top of the half block
    EXPECT_EQ(shot.pixelColor(21, 30), QColor(128, 0, 0));
    // A line down moves the picture by one scaled row.
    w.onVScroll(kSbLineDown);
    w.flushFrame();
    const QImage after = w.canvas()->grab().toImage();
    EXPECT_EQ(after.pixel(5, 5), shot.pixel(5, 5 + 32));
    EXPECT_EQ(after.pixel(5, 700), shot.pixel(5, 732));
    // The caret sits at the bottom edge of the cursor cell, scaled.
    w.activateWindow();
    w.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.hasFocus(); }, 2000));
    // The next window starts at the remembered scale.
    TerminalWindow next;
    EXPECT_EQ(next.scale().factor, 2);
    w.setScale(CellScale{1});
}

TEST(TerminalScale, CtrlPlusMinusAndZeroChangeTheScale) {
    TerminalWindow w;
    w.setScale(CellScale{1});
    w.show();
    w.activateWindow();
    w.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.hasFocus(); }, 2000));
    test::FakePort port;
    w.setPortSource([&] { return &port; });
    QTest::keyClick(&w, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(w.scale().factor, 2);
    QTest::keyClick(&w, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(w.scale().factor, 3);
    QTest::keyClick(&w, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(w.scale().factor, 3);
    QTest::keyClick(&w, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(w.scale().factor, 2);
    QTest::keyClick(&w, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(w.scale().factor, 1); // the display's own ratio, 1 here
    EXPECT_EQ(port.written, "");    // none of them reached the line
    EXPECT_EQ(TerminalSettings::scale(), 1);
}

// --- selection, copy and paste ---------------------------------------------

class TerminalEditTest : public TerminalWindowTest {
protected:
    // The window point at the middle of a cell of the window.
    QPoint at(int windowRow, int col) const {
        return QPoint(col * m->CXCHAR + m->CXCHAR / 2, windowRow * m->CYCHAR + m->CYCHAR / 2);
    }
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(&window, Qt::LeftButton, {}, from);
        QTest::mouseMove(&window, to);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, to);
    }
};

TEST_F(TerminalEditTest, DragDoubleAndTripleClickSelectAndCopy) {
    put(*m, "\x1b[2;1HHello BBS world\x1b[3;1Hsecond \x82t\xE9   ");
    drag(at(1, 6), at(1, 8));
    EXPECT_EQ(window.selectedText(), "BBS");
    window.copySelection();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "BBS");
    // A drag over two rows; the second row's trailing blanks are dropped.
    drag(at(1, 10), at(2, 79));
    EXPECT_EQ(window.selectedText(), "world\nsecond \u00e9t\u0398");
    // A click alone selects nothing.
    QTest::mouseClick(&window, Qt::LeftButton, {}, at(1, 2));
    EXPECT_FALSE(window.selection().active());
    // A double click takes the word, a third click the row.
    QTest::mouseDClick(&window, Qt::LeftButton, {}, at(1, 1));
    EXPECT_EQ(window.selectedText(), "Hello");
    QTest::mousePress(&window, Qt::LeftButton, {}, at(1, 1));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, at(1, 1));
    EXPECT_EQ(window.selectedText(), "Hello BBS world");
    // Ctrl+Insert copies.
    QGuiApplication::clipboard()->clear();
    window.setFocus();
    QTest::keyClick(&window, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Hello BBS world");
    EXPECT_EQ(port.written, "");
}

TEST_F(TerminalEditTest, SelectionReachesIntoTheHistoryAndShowsInverted) {
    for (int i = 0; i < 40; ++i) put(*m, "line " + std::to_string(i) + "\r\n");
    window.flushFrame();
    // Scrolled back to the top of the history, the drag starts at buffer
    // row 0; scrolled forward again it ends on the live screen.
    window.onVScroll(kSbThumbPosition, 0);
    QTest::mousePress(&window, Qt::LeftButton, {}, at(0, 0));
    window.onVScroll(kSbThumbPosition, 16);
    QTest::mouseMove(&window, at(23, 6));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, at(23, 6));
    const QString text = window.selectedText();
    EXPECT_TRUE(text.startsWith("line 0\nline 1\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\nline 39")) << text.toStdString();
    // The selected cells show inverted.
    window.flushFrame();
    const QImage shot = window.canvas()->grab().toImage();
    const QImage& image = window.image();
    const QPoint p(2, 23 * m->CYCHAR + 2);
    EXPECT_EQ(shot.pixel(p) & 0xFFFFFF, ~image.pixel(p) & 0xFFFFFF);
    const QPoint q(7 * m->CXCHAR + 2, 23 * m->CYCHAR + 2); // past the end of the selection
    EXPECT_EQ(shot.pixel(q) & 0xFFFFFF, image.pixel(q) & 0xFFFFFF);
}

TEST_F(TerminalEditTest, ReceivedBytesOverTheSelectionEndIt) {
    put(*m, "\x1b[5;1Hkeep this\x1b[10;1Hand this");
    drag(at(4, 0), at(4, 3));
    ASSERT_EQ(window.selectedText(), "keep");
    put(*m, "\x1b[10;1Helsewhere");
    EXPECT_EQ(window.selectedText(), "keep");
    put(*m, "\x1b[5;3HX");
    EXPECT_FALSE(window.selection().active());
    // Lines at the bottom of a full buffer move the selected cells up.
    put(*m, "\x1b[24;1H");
    for (int i = 0; i < 72; ++i) put(*m, "\r\n");
    ASSERT_EQ(m->TOPLINE, 72);
    drag(at(20, 0), at(20, 3));
    put(*m, "\x1b[21;1Hmark\x1b[24;1H");
    drag(at(20, 0), at(20, 3));
    ASSERT_EQ(window.selectedText(), "mark");
    put(*m, "\r\n\r\n");
    EXPECT_EQ(window.selectedText(), "mark");
    EXPECT_EQ(window.selection().range(*m).first.row, 72 + 20 - 2);
    // A clear ends it.
    put(*m, "\x1b[2J");
    EXPECT_FALSE(window.selection().active());
}

// A port that notes when each write came.
struct TimedPort : test::FakePort {
    std::vector<std::pair<qint64, std::string>> writes;
    QElapsedTimer clock;
    TimedPort() { clock.start(); }
    int writeBuffer(const uint8_t* buf, size_t count, size_t* done = nullptr) override {
        writes.emplace_back(clock.elapsed(),
                            std::string(reinterpret_cast<const char*>(buf), count));
        return test::FakePort::writeBuffer(buf, count, done);
    }
};

TEST(TerminalPaste, LinesGoOutWithCrAtTheSettingsPace) {
    TimedPort port;
    TerminalWindow window;
    window.setPortSource([&] { return &port; });
    window.show();
    EXPECT_EQ(TerminalSettings::pasteLineDelayMs(), 30); // the default
    window.pasteText(QString::fromUtf8("dir\nread 1\r\ncaf\u00e9\rlast"));
    EXPECT_EQ(port.written, "dir\r"); // the first line at once
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.pasting(); }, 5000));
    EXPECT_EQ(port.written, "dir\rread 1\rcaf\x82\rlast");
    ASSERT_EQ(port.writes.size(), 4u);
    for (size_t i = 1; i < port.writes.size(); ++i)
        EXPECT_GE(port.writes[i].first - port.writes[i - 1].first, 29) << i;
    // A slower pace from the settings.
    TerminalSettings::setPasteLineDelayMs(80);
    port.writes.clear();
    window.pasteText("a\nb");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.pasting(); }, 5000));
    ASSERT_EQ(port.writes.size(), 2u);
    EXPECT_GE(port.writes[1].first - port.writes[0].first, 79);
    TerminalSettings::setPasteLineDelayMs(30);
}

TEST(TerminalPaste, EscapeStopsItAndShiftInsertAndTheMiddleButtonPaste) {
    test::FakePort port;
    TerminalWindow window;
    window.setPortSource([&] { return &port; });
    window.show();
    window.activateWindow();
    window.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.hasFocus(); }, 2000));
    window.pasteText("one\ntwo\nthree\n");
    EXPECT_TRUE(window.pasting());
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.pasting());
    QTest::qWait(100);
    EXPECT_EQ(port.written, "one\r"); // and no ESC went out
    // Escape with no paste running is a key for the line.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(port.written, "one\r\x1b");
    port.written.clear();
    QGuiApplication::clipboard()->setText("from the clipboard");
    QTest::keyClick(&window, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(port.written, "from the clipboard");
    port.written.clear();
    QTest::mouseClick(&window, Qt::MiddleButton, {}, QPoint(20, 20));
    EXPECT_EQ(port.written, "from the clipboard");
}

TEST_F(TerminalEditTest, MenuCopiesTheScreenAsAnsiAndSavesItAsPng) {
    put(*m, "\x1b[2J\x1b[1;31;43mcolours\x1b[0m on the screen");
    std::unique_ptr<QMenu> menu(window.contextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text();
    for (const char* t : {"&Copy", "&Paste", "Copy Screen as &ANSI", "Save Screen as P&NG...",
                          "Zoom &In", "Zoom &Out", "&Normal Size"})
        EXPECT_TRUE(texts.contains(QString::fromLatin1(t))) << t;
    auto action = [&](const char* text) {
        for (QAction* a : menu->actions())
            if (a->text() == QLatin1String(text)) return a;
        return static_cast<QAction*>(nullptr);
    };
    EXPECT_FALSE(action("&Copy")->isEnabled()); // nothing selected
    action("Copy Screen as &ANSI")->trigger();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const QByteArray ansi = data->data("text/x-ansi");
    ScreenModel replay;
    replay.PUTANSI(reinterpret_cast<const uint8_t*>(ansi.constData()),
                   static_cast<size_t>(ansi.size()));
    for (int c = 0; c < 80; ++c) {
        EXPECT_EQ(replay.charAt(0, c), m->charAt(0, c)) << c;
        EXPECT_EQ(replay.attrAt(0, c), m->attrAt(0, c)) << c;
    }
    EXPECT_TRUE(data->text().startsWith("\x1b[0m\x1b[2J"));

    QTemporaryDir dir;
    const QString path = dir.filePath("shot.png");
    QString asked;
    window.askSaveFile = [&](const QString& title, const QString&, const QString&) {
        asked = title;
        return path;
    };
    action("Save Screen as P&NG...")->trigger();
    EXPECT_EQ(asked, "Save Screen as PNG");
    QImage png(path);
    ASSERT_FALSE(png.isNull());
    ASSERT_EQ(png.size(), QSize(640, 24 * 16));
    QImage expected(640, 24 * 16, QImage::Format_RGB32);
    renderScreen(*m, PixelBuffer{reinterpret_cast<uint32_t*>(expected.bits()), 640, 24 * 16,
                                 static_cast<int>(expected.bytesPerLine() / 4)});
    EXPECT_TRUE(png.convertToFormat(QImage::Format_RGB32) == expected);
    // A file that cannot be written is reported.
    QString reported;
    window.reportError = [&](const QString& text) { reported = text; };
    EXPECT_FALSE(window.saveScreenPng(dir.filePath("no/such/folder/shot.png")));
    EXPECT_TRUE(reported.contains("cannot write")) << reported.toStdString();
}

TEST_F(TerminalEditTest, MenuStartsAndStopsACaptureOfEitherKind) {
    QTemporaryDir dir;
    QStringList asked;
    window.askSaveFile = [&](const QString&, const QString& name, const QString&) {
        asked << name;
        return dir.filePath(name);
    };
    QStringList changes;
    QObject::connect(&window, &TerminalWindow::captureChanged,
                     [&](const QString& path) { changes << path; });
    auto trigger = [&](const char* text) {
        std::unique_ptr<QMenu> menu(window.contextMenu());
        for (QAction* a : menu->actions()) {
            if (a->text() == QLatin1String(text)) {
                if (!a->isEnabled()) return false;
                a->trigger();
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(trigger("&Stop Capture")); // none runs
    ASSERT_TRUE(trigger("Capture to File (&Text)..."));
    EXPECT_TRUE(window.capturing());
    EXPECT_FALSE(trigger("Capture to File (&ANSI)...")); // one at a time
    const std::string bytes = "\x1b[31mred\x1b[0m text\r\n";
    window.captureReceived(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(trigger("&Stop Capture"));
    EXPECT_FALSE(window.capturing());
    ASSERT_TRUE(trigger("Capture to File (&ANSI)..."));
    window.captureReceived(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    window.stopCapture();
    EXPECT_EQ(asked, QStringList({"capture.txt", "capture.ans"}));
    EXPECT_EQ(changes, QStringList({dir.filePath("capture.txt"), QString(),
                                    dir.filePath("capture.ans"), QString()}));
    QFile text(dir.filePath("capture.txt")), raw(dir.filePath("capture.ans"));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_EQ(text.readAll(), "red text\n");
    EXPECT_EQ(raw.readAll().toStdString(), bytes);
    // A file that cannot be made is reported and no capture runs.
    QString reported;
    window.reportError = [&](const QString& t) { reported = t; };
    EXPECT_FALSE(window.startCapture(dir.filePath("no/such/folder"), CaptureMode::Raw));
    EXPECT_FALSE(window.capturing());
    EXPECT_TRUE(reported.contains("cannot write")) << reported.toStdString();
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
