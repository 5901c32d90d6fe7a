// The frame: its layout table, the meter's colours, Exit's questions, the
// toolbar and accelerator mapping, picture requests, menus and the
// dispatch of commands it does not own.

#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "document/fif/fif_engine.h"
#include "resources/menus.h"
#include "resources/pictures.h"
#include "resources/string_table.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/message_box.h"
#include "shell/frame/shell_state.h"
#include "shell/frame/toolbar_button.h"
#include "tests/shell/captured_boxes.h"
#include "tests/shell/fake_port.h"
#include "tests/shell/qt_test_app.h"

namespace mvx {
namespace {

// A child that takes commands and records them.
class RecordingChild : public QWidget, public CommandTarget {
public:
    // Kept in order of arrival, so a test compares the whole list and sees both a missing command
    // and an extra one.
    std::vector<int> commands;
    qintptr onCommand(int command, const CommandArgs&) override {
        commands.push_back(command);
        return 0;
    }
};

// An owner that records its commands into a list the test keeps, and runs
// what the test gives it inside each.
class RecordingOwner : public CommandTarget {
public:
    // The log is held by reference, so several owners can write to one list, and that list then
    // shows the order across all of them.
    explicit RecordingOwner(std::vector<int>& log, std::function<void(int)> inside = {})
        : log_(log), inside_(std::move(inside)) {}
    qintptr onCommand(int command, const CommandArgs& args) override {
        log_.push_back(command);
        lastArgs = args;
        // Runs after the command is recorded, so commands that arrive while it runs come later in
        // the log than the one that caused them.
        if (inside_) inside_(command);
        // The command number is the answer, so a test can tell from the result of dispatchCommand
        // that an owner handled the command; RecordingChild answers 0.
        return command;
    }
    CommandArgs lastArgs;

private:
    std::vector<int>& log_;
    std::function<void(int)> inside_;
};

// Each test builds its own frame with makeFrame, because some tests first need options of their
// own or none at all. The members are destroyed in reverse order, so the state and the captured
// boxes outlive the frame that uses them.
class FrameTest : public ::testing::Test {
protected:
    // The helper has to stay void: ASSERT_EQ leaves the function with a plain return.
    void makeFrame(FrameOptions options = {}) {
        // A test that names no colour count gets one well above 16, so onCreate shows no display
        // warning and captured.boxes starts out empty. The tests that expect exactly one box
        // depend on this.
        if (!options.displayResolution) options.displayResolution = 1 << 24;
        frame = std::make_unique<FrameWindow>(state, std::move(options));
        ASSERT_EQ(frame->onCreate(), 0);
        frame->createStatusLine();
        frame->resize(1000, 700);
        frame->show();
    }
    // The frame takes ownership of the target; the returned pointer is for looking at lastArgs and
    // is good only while the frame keeps that owner installed.
    RecordingOwner* own(CommandOwner owner, std::function<void(int)> inside = {}) {
        auto target = std::make_unique<RecordingOwner>(owned, std::move(inside));
        RecordingOwner* raw = target.get();
        frame->installCommandOwner(owner, std::move(target));
        return raw;
    }
    // The new child is made the active one, so after several calls the last child added is the one
    // that receives forwarded commands.
    RecordingChild* addChild(const QString& title) {
        auto* child = new RecordingChild;
        QMdiSubWindow* sub = frame->HWNDCLIENT->addSubWindow(child);
        sub->setWindowTitle(title);
        sub->show();
        frame->HWNDCLIENT->setActiveSubWindow(sub);
        return child;
    }

    // Tests change the state after the frame is made, for instance to put in a port, and the frame
    // must see those changes.
    ShellState state;
    CapturedBoxes captured;
    std::unique_ptr<FrameWindow> frame;
    std::vector<int> owned; // commands that reached an installed owner
};

// The panel is 36 high, or the client's height if that is less, and sits at the bottom. The fields
// start 4 below its top and are 8 lower than it, never below 0. Their left edges stay at 10, 170
// and 330 whatever the width; only their widths shrink.
TEST(FrameLayout, StatusLineGeometryTable) {
    struct Case {
        int w, h;
        Box panel, field1, field2, field3, mdi;
    };
    // Worked for 300x400: the panel starts at 400 - 36 = 364. Field 1 has its full 150, field 2
    // gets 300 - 180 = 120 and field 3 gets 300 - 340, held at 0. The client area keeps 400 - 72 =
    // 328. At width 1000 field 3 takes all that is left, 1000 - 340 = 660.
    const Case cases[] = {
        // A 30-pixel client: the panel takes it all, no room for the client.
        {500,
         30,
         {0, 0, 500, 30},
         {10, 4, 150, 22},
         {170, 4, 150, 22},
         {330, 4, 160, 22},
         {0, 36, 500, 0}},
        {300,
         400,
         {0, 364, 300, 36},
         {10, 368, 150, 28},
         {170, 368, 120, 28},
         {330, 368, 0, 28},
         {0, 36, 300, 328}},
        {1000,
         700,
         {0, 664, 1000, 36},
         {10, 668, 150, 28},
         {170, 668, 150, 28},
         {330, 668, 660, 28},
         {0, 36, 1000, 628}},
        {36, 36, {0, 0, 36, 36}, {10, 4, 16, 28}, {170, 4, 0, 28}, {330, 4, 0, 28}, {0, 36, 36, 0}},
        {0, 5, {0, 0, 0, 5}, {10, 4, 0, 0}, {170, 4, 0, 0}, {330, 4, 0, 0}, {0, 36, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const FrameLayout l = computeFrameLayout(c.w, c.h);
        // The tool strip keeps its height of 36 even when the client is lower than that, as in the
        // 0x5 case; only its width follows the window.
        EXPECT_EQ(l.toolStrip, (Box{0, 0, c.w, 36}));
        EXPECT_EQ(l.statusPanel, c.panel);
        EXPECT_EQ(l.field1, c.field1);
        EXPECT_EQ(l.field2, c.field2);
        EXPECT_EQ(l.field3, c.field3);
        EXPECT_EQ(l.mdiClient, c.mdi);
    }
}

TEST_F(FrameTest, WidgetsFollowTheLayoutAndCarryTheirIds) {
    makeFrame();
    // Lays out at once for the size makeFrame asked for, so the checks below do not depend on when
    // a resize event arrives. The expected numbers are those of the 1000x700 row in the layout
    // table.
    frame->onSize(1000, 700);
    // Widgets are found by object name, "id" and their number. findChild also checks the class, so
    // a widget of another type under the right name comes back as null.
    auto* field3 = frame->findChild<QLabel*>("id1005");
    ASSERT_NE(field3, nullptr);
    EXPECT_EQ(field3->geometry(), QRect(330, 668, 660, 28));
    auto* field1 = frame->findChild<QLabel*>("id1003");
    ASSERT_NE(field1, nullptr);
    EXPECT_EQ(field1->text(), " OFF LINE ");
    EXPECT_NE(frame->findChild<QWidget*>("id1002"), nullptr);
    EXPECT_NE(frame->findChild<PercentMeter*>("id1004"), nullptr);
    EXPECT_EQ(frame->findChild<QWidget*>("id3")->geometry(), QRect(0, 0, 1000, 36));
    EXPECT_EQ(frame->HWNDCLIENT->geometry(), QRect(0, 36, 1000, 628));
    EXPECT_EQ(frame->directories.DATA_DIRECTORY, ".");
    EXPECT_EQ(frame->directories.TEMP_DIR, privateTempDir());
}

TEST(FreeMemoryMeter, ColoursAndLabelsAroundTwenty) {
    struct Case {
        int position;
        QColor background;
        const char* label;
    };
    // 20 is the last red value and 21 the first green one; 0 and 100 are the ends of the range.
    // The text is white on both colours.
    const Case cases[] = {{20, QColor(255, 0, 0), "Free Mem 20%"},
                          {21, QColor(0, 255, 0), "Free Mem 21%"},
                          {0, QColor(255, 0, 0), "Free Mem 0%"},
                          {100, QColor(0, 255, 0), "Free Mem 100%"}};
    for (const Case& c : cases) {
        const MeterLook look = freeMemoryMeterLook(c.position);
        EXPECT_EQ(look.background, c.background) << c.position;
        EXPECT_EQ(look.text, QColor(255, 255, 255));
        EXPECT_EQ(look.label, c.label);
    }
}

TEST_F(FrameTest, MeterLabelDoesNotRepaintEndlessly) {
    makeFrame();
    PercentMeter* meter = frame->HWNDSTATUSFIELD2;
    meter->setRange(100);
    meter->setPosition(85);
    EXPECT_EQ(meter->currentLook().label, "Free Mem 85%");
    meter->repaint();
    QTest::qWait(50);
    // The count is taken after a wait, once the paints caused by the new position and the explicit
    // repaint are done. If painting set off another paint, for example by changing the label, the
    // count would go on rising during the second wait.
    const int settled = meter->paintCount();
    // Without at least one paint the comparison below would also hold for a meter that never
    // draws.
    EXPECT_GE(settled, 1);
    QTest::qWait(100);
    EXPECT_EQ(meter->paintCount(), settled);
}

TEST_F(FrameTest, ExitOffLineClosesWithoutAQuestion) {
    makeFrame();
    auto port = std::make_unique<test::FakePort>();
    state.PORT = std::move(port);
    QSignalSpy quit(frame.get(), &FrameWindow::quitRequested);
    frame->dispatchCommand(kCmdExit);
    EXPECT_TRUE(captured.boxes.empty());
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(frame->isVisible());
}

TEST_F(FrameTest, ExitOnLineAsksAndOnlyYesExits) {
    makeFrame();
    // state.PORT owns the port; the raw pointer is kept to read its counters, also after the exit
    // has gone through.
    auto* port = new test::FakePort;
    port->carrierUp = 1;
    state.PORT.reset(port);
    QSignalSpy quit(frame.get(), &FrameWindow::quitRequested);

    // The answer is set before the command, since the captured box returns it at once instead of
    // waiting for a user.
    captured.answer = kIdNo;
    frame->dispatchCommand(kCmdExit);
    ASSERT_EQ(captured.boxes.size(), 1u);
    // The texts reach the user as they stand, spelling included.
    EXPECT_EQ(captured.boxes[0].text,
              "Your are still on-line, are you sure you want to exit the program");
    EXPECT_EQ(captured.boxes[0].caption, "Morvalix");
    EXPECT_EQ(captured.boxes[0].flags, unsigned{kMbYesNo});
    EXPECT_EQ(captured.boxes[0].owner, frame.get());
    // No must leave the session as it was: no quit, nothing flushed and polling still on.
    EXPECT_EQ(quit.count(), 0);
    EXPECT_EQ(port->flushes, 0);
    EXPECT_EQ(state.PORTPOLLING, 1);

    // Yes flushes the port once and turns polling off in addition to asking the loop to quit.
    captured.answer = kIdYes;
    frame->dispatchCommand(kCmdExit);
    EXPECT_EQ(port->flushes, 1);
    EXPECT_EQ(state.PORTPOLLING, 0);
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(FrameTest, ExitDuringHangUpIsRefused) {
    makeFrame();
    auto* port = new test::FakePort;
    port->carrierUp = 1;
    state.PORT.reset(port);
    // The carrier is up as well, so the hang-up has to be checked before the on-line question. A
    // single box with the refusal shows that the question is not asked on top of it.
    frame->HANGUPFLAG = 1;
    QSignalSpy quit(frame.get(), &FrameWindow::quitRequested);
    frame->dispatchCommand(kCmdExit);
    ASSERT_EQ(captured.boxes.size(), 1u);
    EXPECT_EQ(captured.boxes[0].text, tableString(kStrCannotExitNow));
    EXPECT_EQ(captured.boxes[0].caption, "Morvalix");
    EXPECT_EQ(captured.boxes[0].flags, unsigned{kMbIconExclamation});
    EXPECT_EQ(quit.count(), 0);
    EXPECT_TRUE(frame->isVisible());
}

TEST_F(FrameTest, ToolbarButtonsSendTheirCommands) {
    makeFrame();
    own(CommandOwner::Dialer);
    own(CommandOwner::RemoteMenu);
    RecordingChild* child = addChild("doc");
    const auto buttons = frame->toolbarButtons();
    // Clicked in the order toolbarButtons returns them. Both owners write to one list, so owned
    // shows the buttons' order whichever owner got each command.
    for (ToolbarButton* b : buttons) QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(owned, (std::vector<int>{603, 601, 205}));
    // 211 has no owner: the active child gets it.
    EXPECT_EQ(child->commands, (std::vector<int>{211}));
    // There is no fifth button.
    frame->onToolbarClick(7);
    // A command without an owner would land at the active child, so the unchanged count shows that
    // an index past the buttons sends no such command.
    EXPECT_EQ(child->commands.size(), 1u);
}

TEST_F(FrameTest, AcceleratorsMapToTheirCommands) {
    makeFrame();
    own(CommandOwner::Dialer);
    own(CommandOwner::RemoteMenu);
    frame->activateWindow();
    // Qt fires window shortcuts only in the active window, so the keys must wait until activation
    // has come through.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    for (char key : {'d', 'a', 't', 'p', 'h'}) {
        QTest::keyClick(frame.get(), key, Qt::AltModifier);
    }
    // The list follows the keys one for one: d sends 601, a 205, t 210, p 603 and h 602.
    EXPECT_EQ(owned, (std::vector<int>{601, 205, 210, 603, 602}));
    // Alt+X is the frame's own Exit: off line it closes at once.
    QSignalSpy quit(frame.get(), &FrameWindow::quitRequested);
    QTest::keyClick(frame.get(), 'x', Qt::AltModifier);
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(FrameTest, PictureRequestTypes) {
    makeFrame();
    ToolbarButton* b = frame->toolbarButtons()[2];
    // At creation every button got its raised and pressed picture.
    EXPECT_EQ(b->picture(0).cacheKey(), frame->TOOLBARBITMAPS[4].cacheKey());
    // Button n has pictures 2n and 2n + 1, here 4 and 5. Equal cache keys mean the same pixmap
    // data, not just a picture that looks alike.
    EXPECT_EQ(b->picture(1).cacheKey(), frame->TOOLBARBITMAPS[5].cacheKey());
    struct Case {
        int lowWord, type;
        bool set;
    };
    // The high byte of the low word picks one of four picture pairs and the low byte the state, 0
    // raised or 1 pressed. Types 0 and 6 are answered. The refused rows have another type, a pair
    // of 4 or a state of 2.
    const Case cases[] = {{0x0201, 0, true},  {0x0300, 6, true},  {0x0100, 1, false},
                          {0x0100, 5, false}, {0x0400, 0, false}, {0x0102, 0, false}};
    for (const Case& c : cases) {
        // Both pictures are cleared before each request, so one left by an earlier case cannot
        // pass for this one's, and a refusal shows as two null pictures.
        b->setPicture(0, QPixmap());
        b->setPicture(1, QPixmap());
        EXPECT_EQ(frame->onPictureRequest(b, c.lowWord, c.type), c.set)
            << std::hex << c.lowWord << " type " << c.type;
        // This local hides the fixture's shell state inside the loop.
        const int state = c.lowWord & 0xFF;
        if (c.set) {
            // For 0x0201 this gives 2 * 2 + 1 = 5, for 0x0300 it gives 3 * 2 + 0 = 6.
            const int index = (c.lowWord >> 8) * 2 + state;
            EXPECT_EQ(b->picture(state).cacheKey(), frame->TOOLBARBITMAPS[index].cacheKey());
        } else {
            EXPECT_TRUE(b->picture(0).isNull() && b->picture(1).isNull());
        }
    }
}

TEST(Pictures, EightToolbarPicturesAndTheIcon) {
    for (std::string_view name : kToolbarPictureNames) {
        const QPixmap p = loadPicture(name);
        EXPECT_EQ(p.size(), QSize(64, 32)) << name;
    }
    // Raised and pressed pictures differ.
    EXPECT_NE(loadPicture("CommUp").toImage(), loadPicture("CommDn").toImage());
    EXPECT_TRUE(loadPicture("Nothing").isNull());
    EXPECT_EQ(loadIconPicture("morvwin", 32).size(), QSize(32, 32));
    EXPECT_TRUE(loadIconPicture("other", 32).isNull());
}

TEST_F(FrameTest, MenusAsTabled) {
    makeFrame();
    QMenuBar* bar = frame->menuBar();
    QStringList titles;
    for (QAction* a : bar->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Communications", "&Receive Files", "&Send Files"}));
    QMenu* receive = bar->actions()[2]->menu();
    QStringList items;
    std::vector<int> ids;
    for (QAction* a : receive->actions()) {
        items << a->text();
        // Each action carries the command it sends in its data, so the mapping can be read without
        // triggering the item.
        ids.push_back(a->data().toInt());
    }
    EXPECT_EQ(items, (QStringList{"XModem", "XModem G", "YModem", "YModem G", "ZModem", "Kermit"}));
    EXPECT_EQ(ids, (std::vector<int>{400, 401, 401, 402, 403, 404}));
    QAction* open = bar->actions()[0]->menu()->actions()[0];
    EXPECT_EQ(open->text(), "Open...");
    EXPECT_FALSE(open->isEnabled());

    // This puts a new menu bar in place, so bar must not be used from here on; menuBar() is asked
    // again.
    frame->setFrameMenu(imagesMenu());
    titles.clear();
    for (QAction* a : frame->menuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Image", "&Window", "&Remote Menu"}));
    QMenu* window = frame->menuBar()->actions()[2]->menu();
    EXPECT_EQ(window->actions()[2]->text(), "C&loseAll");
    EXPECT_EQ(window->actions()[2]->data().toInt(), 104);
}

TEST_F(FrameTest, MenuItemMayReplaceTheMenuBar) {
    // Activate Menu chosen from the menu puts the other menu bar in place
    // while the chosen item is still being delivered.
    makeFrame();
    // The owner swaps the bar while trigger() on one of its actions is still on the stack, so the
    // old bar may not be deleted on the spot.
    own(CommandOwner::RemoteMenu, [this](int) { frame->setFrameMenu(imagesMenu()); });
    frame->setFrameMenu(imagesMenu());
    // A QPointer turns null when its object is destroyed, which is how the test sees the old bar
    // go. It goes although the new menu is the same one, so a bar is rebuilt even then.
    QPointer<QMenuBar> old = frame->menuBar();
    QAction* activate = old->actions()[3]->menu()->actions()[0];
    ASSERT_EQ(activate->data().toInt(), kCmdActivateMenu);
    activate->trigger();
    // Deferred deletions are sent by name here, since no event loop runs in this test to carry
    // them out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(frame->currentMenu(), &imagesMenu());
    EXPECT_EQ(frame->menuBar()->actions().size(), 4);
}

TEST_F(FrameTest, WindowListInTheThirdPopup) {
    makeFrame();
    addChild("Terminal Window");
    addChild("Second");
    QMenu* receive = frame->menuBar()->actions()[2]->menu();
    // The window list is filled in when the popup is about to show, so emitting the signal stands
    // in for opening the menu.
    emit receive->aboutToShow();
    emit receive->aboutToShow(); // refilled, not doubled
    QStringList entries;
    for (QAction* a : receive->actions()) {
        // The property marks the entries added for the window list, among them a separator, and so
        // keeps the menu's own protocol items out of the comparison.
        if (a->property("windowList").toBool() && !a->isSeparator()) entries << a->text();
    }
    EXPECT_EQ(entries, (QStringList{"&1 Terminal Window", "&2 Second"}));
    // "Second" was added last and is active until now, so the check below sees a real change.
    frame->dispatchCommand(kCmdWindowListFirst);
    EXPECT_EQ(frame->HWNDCLIENT->activeSubWindow()->windowTitle(), "Terminal Window");
}

TEST_F(FrameTest, UnknownCommandsGoToTheActiveChild) {
    makeFrame();
    RecordingChild* child = addChild("doc");
    frame->dispatchCommand(206);
    frame->dispatchCommand(kCmdAttributes);
    frame->dispatchCommand(203, {0, "text"}); // forwarded, as 206 and 207
    EXPECT_EQ(child->commands, (std::vector<int>{206, 212, 203}));
    EXPECT_EQ(frame->HWNDCURRENTCHILD->widget(), child);
    // An owned command without an owner does nothing; once its owner is
    // installed the owner gets it with what came with it, the child never.
    frame->dispatchCommand(kCmdFetchMenuItem, {7, "Title"});
    RecordingOwner* remote = own(CommandOwner::RemoteMenu);
    // The owner's return value comes back through dispatchCommand.
    EXPECT_EQ(frame->dispatchCommand(kCmdFetchMenuItem, {7, "Title"}), kCmdFetchMenuItem);
    // One entry only: the command sent before the owner was installed was dropped, not kept for
    // later.
    EXPECT_EQ(owned, (std::vector<int>{2024}));
    EXPECT_EQ(remote->lastArgs.index, 7);
    EXPECT_EQ(remote->lastArgs.text, "Title");
    EXPECT_EQ(child->commands.size(), 3u);
    // A child that takes no commands (the terminal) is not asked.
    auto* plain = new QWidget;
    QMdiSubWindow* sub = frame->HWNDCLIENT->addSubWindow(plain);
    sub->show();
    frame->HWNDCLIENT->setActiveSubWindow(sub);
    frame->dispatchCommand(kCmdZoom);
    // The frame tracks the active child whether or not it takes commands.
    EXPECT_EQ(frame->HWNDCURRENTCHILD->widget(), plain);
}

TEST_F(FrameTest, PostedCommandRunsAfterTheCurrentEvent) {
    makeFrame();
    own(CommandOwner::Documents);
    frame->postCommand(kCmdOpenImage, {0, "picture.fif"});
    EXPECT_TRUE(owned.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(owned, (std::vector<int>{108}));
    // The arguments are kept with the posted command until it is delivered. The cast is valid
    // because own() installed this very type.
    EXPECT_EQ(
        static_cast<RecordingOwner*>(frame->commandOwner(CommandOwner::Documents))->lastArgs.text,
        "picture.fif");
}

// A transfer runs inside its command while the kit's idle function lets the
// window system deliver events; commands that arrive then must not start a
// second exchange on the line, while those that do not use it still run.
TEST_F(FrameTest, LineCommandsDoNotStartInsideARunningOne) {
    makeFrame();
    int refusedInside = 0;
    own(CommandOwner::Transfers, [&](int command) {
        // The same owner also gets 401 and 503 further down, and those must not run the nested
        // part again.
        if (command != kCmdReceiveZmodem) return;
        // The idle function delivers waiting events only while a transfer is marked as running, so
        // without this flag the posted commands would stay in the queue.
        state.FILEDOWNLOADINPROGRESS = 1;
        frame->postCommand(kCmdReceiveYmodem); // another transfer
        frame->postCommand(kCmdDialPhone);     // a dial
        frame->postCommand(kCmdHangUpPhone);   // hanging up always runs
        frame->postCommand(kCmdOpenImage);     // does not use the line
        const size_t before = owned.size();
        // The kit waiting on the line.
        for (int i = 0; i < 20; ++i) MY_PORT_IDLE_FUNCTION(state, nullptr);
        // Four were posted and owned grows from one entry to three, by 602 and 108, which leaves 4
        // - 2 = 2 refused.
        refusedInside = 4 - static_cast<int>(owned.size() - before);
        state.FILEDOWNLOADINPROGRESS = 0;
    });
    own(CommandOwner::Dialer);
    own(CommandOwner::Documents);
    frame->dispatchCommand(kCmdReceiveZmodem);
    EXPECT_EQ(owned, (std::vector<int>{403, 602, 108}));
    EXPECT_EQ(refusedInside, 2);
    // The claim on the line ends with the command that took it; otherwise the commands below would
    // be refused too.
    EXPECT_FALSE(state.lineInUse);
    // Once the transfer is over the same commands run.
    frame->dispatchCommand(kCmdReceiveYmodem);
    frame->dispatchCommand(kCmdDialPhone);
    // 401 and 601 appear once each, so the refused ones were dropped and not run late.
    EXPECT_EQ(owned, (std::vector<int>{403, 602, 108, 401, 601}));
    // Code that works the line outside a command holds it the same way.
    {
        LineClaim request(state);
        ASSERT_TRUE(request);
        // The failed claim is a temporary that is destroyed right here. Its end must not release
        // the line held by request, and the refused send that follows shows that it does not.
        EXPECT_FALSE(LineClaim(state));
        frame->dispatchCommand(kCmdSendZmodem);
    }
    EXPECT_EQ(owned.back(), 601);
    frame->dispatchCommand(kCmdSendZmodem);
    // The claim ended with the block above, so the same command now reaches its owner.
    EXPECT_EQ(owned.back(), 503);
}

TEST(Kit, CallbacksAnswerFromTheStateTheyAreGiven) {
    // Two states side by side show that each callback uses the one it is handed and not something
    // shared.
    ShellState a, b;
    a.ABORTTRANSFER = 1;
    EXPECT_EQ(MY_ABORT_MODEM_ROUTINE(a, nullptr), -1);
    EXPECT_EQ(MY_ABORT_MODEM_ROUTINE(b, nullptr), 0);
    // The idle function delivers waiting events only during a transfer of
    // its own state.
    int delivered = 0;
    // The queued call waits in the event queue until something delivers events, which makes it a
    // probe for whether the idle function did.
    QObject receiver;
    QMetaObject::invokeMethod(
        &receiver, [&] { ++delivered; }, Qt::QueuedConnection);
    // An upload opens the gate just as a download does. Only b is marked, so the call made with a
    // must leave the event waiting.
    b.FILEUPLOADINPROGRESS = 1;
    EXPECT_EQ(MY_PORT_IDLE_FUNCTION(a, nullptr), 0);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(MY_PORT_IDLE_FUNCTION(b, nullptr), 0);
    EXPECT_EQ(delivered, 1);
}

TEST_F(FrameTest, TileAndCascadeArrangeTheChildren) {
    makeFrame();
    addChild("a");
    addChild("b");
    addChild("c");
    // The list is in order of creation by default, so subs[0] to subs[2] are a, b and c.
    const auto subs = frame->HWNDCLIENT->subWindowList();
    subs[2]->showMinimized(); // icons are not tiled
    frame->HWNDCLIENT->setActiveSubWindow(subs[1]);
    frame->dispatchCommand(kCmdTile);
    // Horizontally: one above the other, as wide as the client, the active
    // child at the top.
    const QRect area = frame->HWNDCLIENT->viewport()->rect();
    // Two children are left to tile. The upper one gets half the height rounded down and the lower
    // one the rest, so no row is lost: a height of 601 splits into 300 and 301.
    EXPECT_EQ(subs[1]->geometry(), QRect(0, 0, area.width(), area.height() / 2));
    EXPECT_EQ(subs[0]->geometry(),
              QRect(0, area.height() / 2, area.width(), area.height() - area.height() / 2));
    EXPECT_TRUE(subs[2]->isMinimized());
    frame->dispatchCommand(kCmdCascade);
    EXPECT_NE(subs[0]->pos(), subs[1]->pos());
}

TEST(FrameCreation, SixteenColourDisplayIsWarnedAbout) {
    struct Case {
        int32_t colours;
        bool warned;
    };
    for (const Case c : {Case{16, true}, Case{2, true}, Case{256, false}, Case{1 << 24, false}}) {
        // Made anew for each case and before the frame, so it is in place when onCreate shows its
        // box and the count starts at zero.
        CapturedBoxes captured;
        ShellState state;
        FrameOptions options;
        options.displayResolution = c.colours;
        FrameWindow frame(state, options);
        // The warning does not stop creation; onCreate answers 0 with 16 colours as well.
        EXPECT_EQ(frame.onCreate(), 0);
        EXPECT_EQ(frame.DISPLAYRESOLUTION, c.colours);
        ASSERT_EQ(captured.boxes.size(), c.warned ? 1u : 0u) << c.colours;
        if (c.warned) {
            EXPECT_EQ(captured.boxes[0].text, tableString(kStrSixteenColourDriver));
            EXPECT_EQ(captured.boxes[0].caption, "WARNING");
            EXPECT_EQ(captured.boxes[0].flags, unsigned{kMbOk});
        }
    }
}

TEST(FrameCreation, CodecFailureRefusesCreation) {
    CapturedBoxes captured;
    ShellState state;
    FrameOptions options;
    options.displayResolution = 256;
    // Any codec result other than 0 would stand for a failure here; 3 checks that the frame
    // answers with its own -1 and does not pass the codec's number on.
    options.startCodec = [] { return 3; };
    FrameWindow frame(state, options);
    EXPECT_EQ(frame.onCreate(), -1);
    // 256 colours raise no display warning, so the only box is the one about the codec.
    ASSERT_EQ(captured.boxes.size(), 1u);
    EXPECT_EQ(captured.boxes[0].text, tableString(kStrCodecDidNotStart));
    EXPECT_EQ(captured.boxes[0].caption, "");
    EXPECT_EQ(captured.boxes[0].flags, unsigned{kMbIconStop});
}

TEST(FrameCreation, StartsAndStopsTheEngineTheDocumentsDecodeWith) {
    CapturedBoxes captured;
    ShellState state;
    FrameOptions options;
    options.displayResolution = 256;
    fif::Dib dib;
    // Decodes an empty buffer and uses the error as a probe: the engine answers "damaged" when it
    // is running and "not started" when it is not.
    const auto decode = [&] {
        return fif::fifEngine().FIFBUFFERTOBUFFER({}, 0, dib, 0, nullptr, 1);
    };
    {
        FrameWindow frame(state, options);
        ASSERT_EQ(frame.onCreate(), 0);
        // Started: an empty file is damaged, not refused.
        EXPECT_EQ(decode(), fif::kFifDamaged);
        frame.show();
        frame.close();
    }
    // Checked after the block, when the frame has been both closed and destroyed.
    EXPECT_EQ(decode(), fif::kFifNotStarted);
}

TEST(FrameDestruction, ReleasesInOrderAndEndsTheLoop) {
    CapturedBoxes captured;
    ShellState state;
    std::vector<std::string> order;
    FrameOptions options;
    options.displayResolution = 256;
    // The three hooks only note their names, so the list shows both the order and that each ran
    // once.
    options.freeDataList = [&] { order.push_back("datalist"); };
    options.restoreColorMap = [&] { order.push_back("colormap"); };
    options.deleteFiles = [&] { order.push_back("files"); };
    FrameWindow frame(state, options);
    ASSERT_EQ(frame.onCreate(), 0);
    frame.show();
    QSignalSpy quit(&frame, &FrameWindow::quitRequested);
    // Closing does the release, not the destructor: everything below is checked while the frame
    // object still exists.
    frame.close();
    EXPECT_EQ(order, (std::vector<std::string>{"datalist", "colormap", "files"}));
    ASSERT_EQ(quit.count(), 1);
    // The signal's argument is the exit code for the loop.
    EXPECT_EQ(quit[0][0].toInt(), 0);
    EXPECT_TRUE(frame.TOOLBARBITMAPS[0].isNull());
}

TEST(StringTable, IdsOutsideTheTableAreEmpty) {
    // One below the first id and one above the last, the nearest ids on either side that must give
    // no text.
    EXPECT_EQ(loadString(kStringTableFirst - 1), "");
    EXPECT_EQ(loadString(kStringTableLast + 1), "");
}

} // namespace
} // namespace mvx
