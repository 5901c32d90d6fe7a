// Remote menu mode in a real frame: the list windows filled from present
// files without a request, their placing, hiding and choosing, the item
// drawing, Activate Menu and Terminal Mode with and without carrier, and
// whole visits to morvalix-service over loopback.

#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "comm/files/download_dir.h"
#include "comm/files/owned_files.h"
#include "comm/kit/port_open.h"
#include "comm/kit/timed.h"
#include "comm/xfer/transfers.h"
#include "document/window/documents.h"
#include "remote/window/remote_menu.h"
#include "resources/menus.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"
#include "tests/service/service_harness.h"
#include "tests/shell/captured_boxes.h"
#include "tests/shell/fake_port.h"
#include "tests/shell/qt_test_app.h"
#include "tests/shell/terminal_frame.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace mvx {
namespace {

namespace fs = std::filesystem;

std::string numbered(const char* what, int n) {
    return std::string(what) + " " + std::to_string(n);
}

// Forwards the remote menu's commands, recording the item fetches; with
// fetch set it carries them out too.
struct Spy final : CommandTarget {
    RemoteMenu* menu = nullptr;
    bool fetch = false;
    std::vector<std::pair<int, QString>> fetched;
    std::vector<qintptr> results;
    qintptr onCommand(int command, const CommandArgs& args) override {
        if (command != kCmdFetchMenuItem) return menu->onCommand(command, args);
        fetched.emplace_back(args.index, args.text);
        results.push_back(fetch ? menu->onCommand(command, args) : 0);
        return results.back();
    }
};

class RemoteMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = std::make_unique<FrameWindow>(state, test::frameWithTerminal(terminal));
        ASSERT_EQ(frame->onCreate(), 0);
        frame->createStatusLine();
        frame->resize(1400, 1000);
        frame->show();
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
        frame->installCommandOwner(CommandOwner::Documents,
                                   std::make_unique<Documents>(*frame, terminal));
        menuOwner = std::make_unique<RemoteMenu>(*frame, state, terminal, list);
        auto spy = std::make_unique<Spy>();
        spy->menu = menuOwner.get();
        this->spy = spy.get();
        frame->installCommandOwner(CommandOwner::RemoteMenu, std::move(spy));
        menu = menuOwner.get();
    }
    void TearDown() override {
        menuOwner.reset();
        frame.reset();
        FREEDATALIST(list);
    }

    void fakeLine(int carrier = 1) {
        auto port = std::make_unique<test::FakePort>();
        port->carrierUp = carrier;
        fake = port.get();
        state.PORT = std::move(port);
    }
    // A menu already received: three areas, twenty directories in area 0,
    // three items in each of its first directories, all owned; with number,
    // stored under numbered names (config.1.bbs) as beside files of the
    // user's under the plain ones.
    void presentMenu(int number = 0) {
        auto stored = [&](const std::string& n) { return number ? numberedName(n, number) : n; };
        std::vector<AREA_ENTRY> areas;
        for (int i = 0; i < 3; ++i) areas.push_back(makeAreaEntry(numbered("Area", i)));
        std::vector<DIR_ENTRY> dirs;
        for (int i = 0; i < 20; ++i) dirs.push_back(makeDirEntry(numbered("Directory", i)));
        std::vector<FILE_ENTRY> items;
        for (int i = 0; i < 3; ++i)
            items.push_back(*makeFileEntry(numbered("Picture", i), "pic" + std::to_string(i)));
        ASSERT_EQ(writeConfigFile(stored("config.bbs"), makeConfigHeader(), areas), 0);
        ASSERT_EQ(writeAreaFile(stored(areaFileName(0)), dirs), 0);
        for (int d : {0, 5}) ASSERT_EQ(writeDirFile(stored(dirFileName(0, d)), items), 0);
        for (const std::string n : {"config.bbs", "area.000", "dir000.000", "dir000.005"})
            ASSERT_TRUE(recordOwnedFile(stored(n), "."));
    }
    QMdiSubWindow* terminalChild() const {
        return qobject_cast<QMdiSubWindow*>(terminal->parentWidget());
    }
    static void choose(ListBoxWindow* w, int row) {
        w->list()->setCurrentRow(row);
        w->onCommand(kIdList, kLbnDblClk);
    }
    // Area 0, directory 0: all three levels.
    void openThreeLevels() {
        frame->dispatchCommand(kCmdActivateMenu);
        ASSERT_TRUE(menu->HWNDAREA);
        choose(menu->HWNDAREA, 0);
        ASSERT_TRUE(menu->HWNDDIRECTORY);
        choose(menu->HWNDDIRECTORY, 0);
        ASSERT_TRUE(menu->HWNDFILE);
    }
    static QStringList texts(const ListBoxWindow* w) {
        QStringList out;
        for (int i = 0; i < w->list()->count(); ++i) out << w->list()->item(i)->text();
        return out;
    }
    qsizetype documents() const {
        qsizetype n = 0;
        for (const QMdiSubWindow* w : frame->HWNDCLIENT->subWindowList())
            n += w->objectName() == "documentChild";
        return n;
    }
    static QPoint globalTopLeft(const QWidget* w) { return w->mapToGlobal(QPoint(0, 0)); }

    test::TempDir cwd;
    CapturedBoxes boxes;
    ShellState state;
    test::FakePort* fake = nullptr;
    DATALIST list;
    std::unique_ptr<FrameWindow> frame;
    TerminalWindow* terminal = nullptr;
    std::unique_ptr<RemoteMenu> menuOwner;
    RemoteMenu* menu = nullptr;
    Spy* spy = nullptr;
};

TEST_F(RemoteMenuTest, PresentListsSendNothingFirstFillTwelvePlacedBesideTheLine) {
    fakeLine();
    presentMenu();
    frame->dispatchCommand(kCmdActivateMenu);
    ListBoxWindow* area = menu->HWNDAREA;
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->isVisible());
    EXPECT_FALSE(terminalChild()->isVisible());
    EXPECT_EQ(frame->menuBar()->objectName(), "IMAGES");
    EXPECT_EQ(globalTopLeft(area), globalTopLeft(frame->HWNDCLIENT));
    EXPECT_EQ(texts(area), (QStringList{"Area 0", "Area 1", "Area 2"}));
    EXPECT_EQ(area->list()->currentRow(), 0);
    EXPECT_TRUE(area->list()->hasFocus());

    choose(area, 0);
    ListBoxWindow* dir = menu->HWNDDIRECTORY;
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->isVisible());
    EXPECT_TRUE(dir->list()->hasFocus());
    EXPECT_EQ(dir->list()->count(), 12);
    EXPECT_EQ(dir->size(), area->size());
    const QPoint a = globalTopLeft(area);
    EXPECT_EQ(globalTopLeft(dir), QPoint((a.x() + a.x() + area->width()) / 2, a.y()));
    // The same area again shows the whole list, and the window stays.
    const QPoint before = globalTopLeft(dir);
    choose(area, 0);
    EXPECT_EQ(dir->list()->count(), 20);
    EXPECT_EQ(texts(dir).back(), "Directory 19");
    EXPECT_EQ(globalTopLeft(dir), before);

    // Line 5 scrolled to the top of the directory list: the file window's
    // top is the directory window's.
    dir->list()->scrollToItem(dir->list()->item(5), QAbstractItemView::PositionAtTop);
    ASSERT_EQ(dir->list()->indexAt(QPoint(0, 0)).row(), 5);
    choose(dir, 5);
    ListBoxWindow* file = menu->HWNDFILE;
    ASSERT_TRUE(file);
    const QPoint d = globalTopLeft(dir);
    EXPECT_EQ(globalTopLeft(file), QPoint((d.x() + d.x() + dir->width()) / 2, d.y()));
    EXPECT_EQ(texts(file), (QStringList{"Picture 0", "Picture 1", "Picture 2"}));
    EXPECT_EQ(file->list()->selectedItems().size(), 1);
    EXPECT_TRUE(file->list()->item(0)->isSelected());
    // Line 2 of the directory list while it is at the top: two lines down.
    dir->list()->scrollToTop();
    const QPoint fileBefore = globalTopLeft(file);
    delete file;
    choose(dir, 5);
    EXPECT_EQ(globalTopLeft(menu->HWNDFILE).y(), d.y() + 5 * dir->lineHeight());
    EXPECT_EQ(globalTopLeft(menu->HWNDFILE).x(), fileBefore.x());

    EXPECT_EQ(fake->written, ""); // every list was present
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(list.AREASEL, 0);
    EXPECT_EQ(list.DIRSEL, 5);
}

TEST_F(RemoteMenuTest, TheUsersFilesUnderTheMenusNamesAreNeitherShownNorTakenForPresent) {
    fakeLine();
    // The user's own files under the menu's names: no menu yet.
    const std::vector<AREA_ENTRY> myAreas = {makeAreaEntry("Mine")};
    const std::vector<DIR_ENTRY> myDirs = {makeDirEntry("My directory")};
    ASSERT_EQ(writeConfigFile("config.bbs", makeConfigHeader(), myAreas), 0);
    ASSERT_EQ(writeAreaFile(areaFileName(0), myDirs), 0);
    test::writeFile(dirFileName(0, 5), "my own notes");
    std::vector<std::pair<std::string, std::string>> users;
    for (const std::string n : {"config.bbs", "area.000", "dir000.005"})
        users.emplace_back(n, test::readFile(n));
    frame->dispatchCommand(kCmdActivateMenu);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Menu not currently available");
    EXPECT_FALSE(menu->HWNDAREA);

    // The service's, stored beside them, are shown and count as present;
    // the file list of directory 5 the program has no copy of is asked for.
    presentMenu(1);
    fs::remove(numberedName(dirFileName(0, 5), 1));
    frame->dispatchCommand(kCmdActivateMenu);
    ASSERT_TRUE(menu->HWNDAREA);
    EXPECT_EQ(texts(menu->HWNDAREA), (QStringList{"Area 0", "Area 1", "Area 2"}));
    choose(menu->HWNDAREA, 0);
    ASSERT_TRUE(menu->HWNDDIRECTORY);
    EXPECT_EQ(texts(menu->HWNDDIRECTORY).front(), "Directory 0");
    choose(menu->HWNDDIRECTORY, 0);
    ASSERT_TRUE(menu->HWNDFILE);
    EXPECT_EQ(texts(menu->HWNDFILE), (QStringList{"Picture 0", "Picture 1", "Picture 2"}));
    EXPECT_EQ(fake->written, "");
    // The service cancels the answer at once.
    for (int i = 0; i < 8; ++i) fake->incoming.push_back(0x18);
    choose(menu->HWNDDIRECTORY, 5);
    EXPECT_EQ(fake->written.substr(0, 11), dirFileName(0, 5) + "\r");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text, tableString(kStrMenuItemRequestFailed));
    for (const auto& [name, text] : users) EXPECT_EQ(test::readFile(name), text) << name;

    // Terminal Mode takes the program's copies away, not the user's.
    frame->dispatchCommand(kCmdTerminalMode);
    for (const auto& [name, text] : users) EXPECT_EQ(test::readFile(name), text) << name;
    for (const std::string n : {"config.bbs", "area.000", "dir000.000"})
        EXPECT_FALSE(fs::exists(numberedName(n, 1))) << n;
}

TEST_F(RemoteMenuTest, EscapeHidesOneWindowFocusHidesLowerLevelsActivateShowsThemAgain) {
    fakeLine();
    presentMenu();
    openThreeLevels();
    ListBoxWindow *area = menu->HWNDAREA, *dir = menu->HWNDDIRECTORY, *file = menu->HWNDFILE;
    QTest::keyClick(file->list(), Qt::Key_Escape);
    EXPECT_FALSE(file->isVisible());
    EXPECT_TRUE(dir->isVisible());
    EXPECT_TRUE(area->isVisible());
    area->list()->setFocus();
    EXPECT_FALSE(dir->isVisible());
    EXPECT_TRUE(area->isVisible());

    // Activate Menu while the area window shows: nothing more.
    frame->dispatchCommand(kCmdActivateMenu);
    EXPECT_FALSE(dir->isVisible());
    // Choosing again shows the lower level without moving it.
    const QPoint at = globalTopLeft(dir);
    choose(area, 0);
    EXPECT_TRUE(dir->isVisible());
    EXPECT_EQ(globalTopLeft(dir), at);
    // Directory focus hides the file window only.
    choose(dir, 0);
    EXPECT_TRUE(file->isVisible());
    dir->list()->setFocus();
    EXPECT_FALSE(file->isVisible());
    EXPECT_TRUE(area->isVisible());

    // All hidden (Escape in each): Activate Menu shows all three, the
    // deepest with the focus, and asks for nothing.
    choose(dir, 0);
    for (ListBoxWindow* w : {file, dir, area}) QTest::keyClick(w->list(), Qt::Key_Escape);
    for (ListBoxWindow* w : {file, dir, area}) EXPECT_FALSE(w->isVisible());
    frame->dispatchCommand(kCmdActivateMenu);
    for (ListBoxWindow* w : {file, dir, area}) EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(file->list()->hasFocus());
    EXPECT_EQ(fake->written, "");
}

TEST_F(RemoteMenuTest, UnSelectThenOkDoesNothingOkSendsEachItemInAscendingOrder) {
    fakeLine();
    presentMenu();
    openThreeLevels();
    ListBoxWindow* file = menu->HWNDFILE;
    QTest::mouseClick(file->findChild<QPushButton*>("id200"), Qt::LeftButton);
    EXPECT_TRUE(file->list()->selectedItems().isEmpty());
    QTest::mouseClick(file->findChild<QPushButton*>("id1"), Qt::LeftButton);
    EXPECT_TRUE(spy->fetched.empty());
    EXPECT_TRUE(file->isVisible());

    // Marked in the order 2, 0, 1; Enter chooses like OK.
    for (int row : {2, 0, 1}) {
        const QRect r = file->list()->visualItemRect(file->list()->item(row));
        QTest::mouseClick(file->list()->viewport(), Qt::LeftButton, {}, r.center());
    }
    ASSERT_EQ(file->list()->selectedItems().size(), 3);
    QTest::keyClick(file->list(), Qt::Key_Return);
    ASSERT_EQ(spy->fetched.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(spy->fetched[static_cast<size_t>(i)].first, i);
        EXPECT_EQ(spy->fetched[static_cast<size_t>(i)].second,
                  QString::fromStdString(numbered("Picture", i)));
    }
    for (ListBoxWindow* w : {menu->HWNDFILE, menu->HWNDDIRECTORY, menu->HWNDAREA})
        EXPECT_FALSE(w->isVisible());

    // A file list received that cannot be loaded shows no items, and OK
    // does nothing.
    test::writeFile(dirFileName(0, 1), "not a packed file");
    ASSERT_TRUE(recordOwnedFile(dirFileName(0, 1), "."));
    frame->dispatchCommand(kCmdActivateMenu);
    choose(menu->HWNDDIRECTORY, 1);
    EXPECT_EQ(menu->HWNDFILE->list()->count(), 0);
    menu->HWNDFILE->onCommand(kIdListOk, 0);
    EXPECT_EQ(spy->fetched.size(), 3u);
}

TEST_F(RemoteMenuTest, RadioButtonsSetTheDisplayChoices) {
    fakeLine();
    presentMenu();
    openThreeLevels();
    ListBoxWindow* file = menu->HWNDFILE;
    auto radio = [&](int id) {
        return file->findChild<QRadioButton*>(QStringLiteral("id%1").arg(id));
    };
    EXPECT_TRUE(radio(kIdImageAndData)->isChecked());
    EXPECT_TRUE(radio(kIdCascade)->isChecked());
    QTest::mouseClick(radio(kIdImageOnly), Qt::LeftButton);
    QTest::mouseClick(radio(kIdFullScreen), Qt::LeftButton);
    EXPECT_EQ(menu->IMAGEONLY, 1);
    EXPECT_EQ(menu->FULLSCREEN, 1);
    EXPECT_FALSE(radio(kIdImageAndData)->isChecked());
    // A new file window starts from the choices.
    delete file;
    choose(menu->HWNDDIRECTORY, 0);
    EXPECT_TRUE(menu->HWNDFILE->findChild<QRadioButton*>("id113")->isChecked());
    EXPECT_TRUE(menu->HWNDFILE->findChild<QRadioButton*>("id110")->isChecked());
    menu->HWNDFILE->onCommand(kIdImageAndData, 0);
    menu->HWNDFILE->onCommand(kIdCascade, 0);
    EXPECT_EQ(menu->IMAGEONLY, 0);
    EXPECT_EQ(menu->FULLSCREEN, 0);
}

TEST_F(RemoteMenuTest, ItemsArePurpleOnGreyWhiteOnPurpleSelectedWithThePointerMark) {
    fakeLine();
    presentMenu();
    openThreeLevels();
    const ItemLook plain = menu->HWNDAREA->onDrawItem(false);
    const ItemLook chosen = menu->HWNDAREA->onDrawItem(true);
    EXPECT_EQ(plain.text, QColor(0x80, 0x00, 0x80));
    EXPECT_EQ(plain.background.color(), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(chosen.text, QColor(Qt::white));
    EXPECT_EQ(chosen.background.color(), QColor(0x80, 0x00, 0x80));
    ASSERT_TRUE(plain.face && chosen.face);
    EXPECT_NE(plain.face, chosen.face);
    EXPECT_EQ(plain.face->size(), QSize(27, 13));
    EXPECT_EQ(menu->HWNDFILE->onDrawItem(false).face, nullptr);

    // On screen: row 0 selected (purple), row 1 grey, a navy pointer mark.
    const QListWidget* l = menu->HWNDAREA->list();
    const QImage shot = l->viewport()->grab().toImage();
    const QRect r0 = l->visualItemRect(l->item(0)), r1 = l->visualItemRect(l->item(1));
    EXPECT_EQ(shot.pixelColor(r0.right() - 2, r0.center().y()), QColor(0x80, 0x00, 0x80));
    EXPECT_EQ(shot.pixelColor(r1.right() - 2, r1.center().y()), QColor(0xC0, 0xC0, 0xC0));
    bool navy = false, purpleText = false;
    for (int x = r1.left(); x < r1.right(); ++x) {
        navy |= shot.pixelColor(x, r1.center().y()) == QColor(0, 0, 128);
        for (int y = r1.top(); y <= r1.bottom(); ++y)
            purpleText |= shot.pixelColor(x, y) == QColor(0x80, 0x00, 0x80);
    }
    EXPECT_TRUE(navy);
    EXPECT_TRUE(purpleText);
}

TEST_F(RemoteMenuTest, CommandsWithoutCarrierOrMenu) {
    fakeLine(0);
    frame->dispatchCommand(kCmdActivateMenu);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, tableString(kStrNoCarrier));
    EXPECT_EQ(boxes.boxes[0].flags, kMbIconStop);
    EXPECT_EQ(boxes.boxes[0].owner, frame.get());
    EXPECT_TRUE(terminalChild()->isVisible());

    // Carrier but no menu yet: the terminal has gone, Terminal Mode brings
    // it back.
    fake->carrierUp = 1;
    frame->dispatchCommand(kCmdActivateMenu);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text, "Menu not currently available");
    EXPECT_FALSE(terminalChild()->isVisible());
    EXPECT_FALSE(menu->HWNDAREA);
    frame->dispatchCommand(kCmdTerminalMode);
    EXPECT_TRUE(terminalChild()->isVisible());
    EXPECT_EQ(fake->written, "\r");
    // While the terminal shows, Terminal Mode does nothing.
    frame->dispatchCommand(kCmdTerminalMode);
    EXPECT_EQ(fake->written, "\r");
}

TEST_F(RemoteMenuTest, TerminalModeFreesDeletesDestroysAndSendsTheLoneCr) {
    fakeLine();
    presentMenu();
    test::writeFile("notes.txt", "the user's own");
    openThreeLevels();
    // The carrier gone: string 10, and everything stays.
    fake->carrierUp = 0;
    frame->dispatchCommand(kCmdTerminalMode);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, tableString(kStrNoLongerOnLine));
    EXPECT_TRUE(menu->HWNDAREA && menu->HWNDDIRECTORY && menu->HWNDFILE);
    EXPECT_EQ(list.AREACOUNT, 3);
    EXPECT_TRUE(fs::exists("area.000"));
    EXPECT_EQ(fake->written, "");
    // The terminal is back all the same (the way out while off line).
    EXPECT_TRUE(terminalChild()->isVisible());

    terminalChild()->hide();
    fake->carrierUp = 1;
    terminal->model().PUTANSI(reinterpret_cast<const uint8_t*>("text"), 4);
    frame->dispatchCommand(kCmdTerminalMode);
    EXPECT_FALSE(menu->HWNDAREA || menu->HWNDDIRECTORY || menu->HWNDFILE);
    EXPECT_EQ(list.AREACOUNT + list.DIRCOUNT + list.FILECOUNT, 0);
    for (const char* n : {"config.bbs", "area.000", "dir000.000"}) EXPECT_FALSE(fs::exists(n)) << n;
    EXPECT_TRUE(fs::exists("notes.txt"));
    EXPECT_EQ(frame->menuBar()->objectName(), "MORVALIX");
    EXPECT_EQ(fake->written, "\r");
    EXPECT_TRUE(terminalChild()->isVisible());
    EXPECT_TRUE(terminalChild()->isMaximized());
    EXPECT_EQ(terminal->model().TEXTBUFFER[0], ' ');
}

// --- against the service ---------------------------------------------------------

constexpr int kServiceMs = 120000; // a first start encodes the demo's pictures

class ServiceVisit : public RemoteMenuTest {
protected:
    void SetUp() override {
        RemoteMenuTest::SetUp();
        // Each status line right after its transfer: the program reads it
        // all the same.
        service = std::make_unique<test::ServiceProcess>(
            test::demoContent(), cwd.sub("service"),
            std::vector<std::string>{"--raw", "--status-delay", "0"});
        ASSERT_TRUE(service->started());
        const int fd = test::connectLoopback(service->port());
        ASSERT_GE(fd, 0);
        state.PORT = openStreamPort(fd, fd, true);
    }
    void TearDown() override {
        RemoteMenuTest::TearDown();
        state.PORT.reset();
        if (service) service->stop();
    }
    bool expect(const std::string& text, int ms = kServiceMs) {
        std::string seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (seen.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            const int c = readCharTimed(state.PORT.get(), 100);
            if (c >= 0) seen += static_cast<char>(c);
            if (c == kCommGeneralError) return false;
        }
        return true;
    }
    void type(const std::string& text) {
        ASSERT_EQ(WRITESTRINGTIMED(state.PORT.get(), text.c_str(), -1, 1000), 0);
    }
    // Logs in, enters graphics mode and takes the menu as the automatic
    // download does.
    void enterGraphics() {
        ASSERT_TRUE(expect("Name: "));
        type("Visitor\r");
        ASSERT_TRUE(expect("Your choice: "));
        type("g");
        ASSERT_TRUE(expect(std::string("**\x18") + "B0"));
        ASSERT_EQ(NEWZMODEMRECEIVEWITHOPTIONS(state.PORT.get(), ".", nullptr, nullptr,
                                              {kOptZmodemResume, kOptAbortOnCarrierLoss, 0}),
                  1);
        ASSERT_TRUE(fs::exists("config.bbs"));
    }
    std::unique_ptr<test::ServiceProcess> service;
};

TEST_F(ServiceVisit, AreaDirectoryThreeItemsTheSecondFailingThenTerminalMode) {
    spy->fetch = true;
    enterGraphics();
    frame->dispatchCommand(kCmdActivateMenu);
    ASSERT_TRUE(menu->HWNDAREA);
    EXPECT_EQ(menu->HWNDAREA->list()->count(), 3);
    choose(menu->HWNDAREA, 1);
    ASSERT_TRUE(menu->HWNDDIRECTORY);
    EXPECT_TRUE(fs::exists("area.001"));
    EXPECT_EQ(menu->HWNDDIRECTORY->list()->count(), 2);
    choose(menu->HWNDDIRECTORY, 0);
    ASSERT_TRUE(menu->HWNDFILE);
    ASSERT_EQ(menu->HWNDFILE->list()->count(), 3);
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();
    // The service has no files for the second item.
    std::snprintf(list.FILES[1]->BASENAME, sizeof list.FILES[1]->BASENAME, "%s", "nosuch");
    for (int i = 0; i < 3; ++i) menu->HWNDFILE->list()->item(i)->setSelected(true);
    menu->HWNDFILE->onCommand(kIdListOk, 0);

    EXPECT_EQ(spy->results, (std::vector<qintptr>{0, -1, 0})) << service->log();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, tableString(kStrMenuItemRequestFailed));
    EXPECT_EQ(boxes.boxes[0].flags, kMbIconExclamation);
    EXPECT_EQ(documents(), 2);
    EXPECT_FALSE(fs::exists("nosuch.fif"));
    EXPECT_TRUE(frame->isEnabled());
    EXPECT_FALSE(menu->HWNDMETER());
    EXPECT_EQ(state.MENUREQUESTINPROGRESS + state.FILEDOWNLOADINPROGRESS, 0);
    // The status lines went to the terminal.
    const std::string screen(reinterpret_cast<const char*>(terminal->model().TEXTBUFFER.data()),
                             terminal->model().TEXTBUFFER.size());
    EXPECT_NE(screen.find("Sent area.001"), std::string::npos);

    // Fetched again, the first item opens from what is present.
    const std::size_t boxesBefore = boxes.boxes.size();
    EXPECT_EQ(frame->dispatchCommand(kCmdFetchMenuItem, CommandArgs{0, QStringLiteral("again")}),
              0);
    EXPECT_EQ(documents(), 3);
    EXPECT_EQ(boxes.boxes.size(), boxesBefore);

    frame->dispatchCommand(kCmdTerminalMode);
    EXPECT_TRUE(expect("Your choice: ", 10000));
    for (const char* n : {"config.bbs", "area.001", "dir001.000"}) EXPECT_FALSE(fs::exists(n)) << n;
    EXPECT_TRUE(terminalChild()->isVisible());
}

TEST_F(ServiceVisit, CarrierLoss) {
    enterGraphics();
    frame->dispatchCommand(kCmdActivateMenu);
    ASSERT_TRUE(menu->HWNDAREA);
    service->stop();
    // The line's end shows once the port reads it.
    for (int i = 0; i < 50 && state.PORT->carrier() > 0; ++i) {
        state.PORT->pump();
        readCharTimed(state.PORT.get(), 10);
    }
    ASSERT_EQ(GETCD(state.PORT.get()), 0);
    choose(menu->HWNDAREA, 2);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, tableString(kStrNoLongerOnLine));
    EXPECT_EQ(boxes.boxes[1].text, tableString(kStrMenuItemRequestFailed));
    EXPECT_EQ(boxes.boxes[1].owner, menu->HWNDDIRECTORY.data());
    EXPECT_EQ(menu->HWNDDIRECTORY->list()->count(), 0);

    frame->dispatchCommand(kCmdTerminalMode);
    EXPECT_EQ(boxes.boxes.back().text, tableString(kStrNoLongerOnLine));
    EXPECT_TRUE(menu->HWNDAREA);
    EXPECT_TRUE(fs::exists("config.bbs"));
    frame->dispatchCommand(kCmdActivateMenu);
    EXPECT_EQ(boxes.boxes.back().text, tableString(kStrNoCarrier));
}

} // namespace
} // namespace mvx
