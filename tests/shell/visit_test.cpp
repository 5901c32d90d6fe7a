// The whole visit of the README as a user makes it, with keys and clicks on
// the program started as morvalix starts, against morvalix-service: on the
// virtual modem over loopback, on a pty to the service's --stdio as a
// serial caller at 19,200 bit/s, and with the line cut in the middle of a
// picture. Each step checks what the user sees: the windows shown, the
// menus and lists with their texts, the status line, the files in the
// download directory, and that the user's own files stay as they were.

#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/window/dial_dialog.h"
#include "comm/window/phone_dialog.h"
#include "document/document_model.h"
#include "document/window/document.h"
#include "document/window/document_window.h"
#include "remote/window/remote_menu.h"
#include "shell/app/download_directory.h"
#include "shell/app/shell.h"
#include "shell/app/visit_walk.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/message_box.h"
#include "shell/frame/shell_state.h"
#include "terminal/window/terminal_window.h"
#include "tests/service/service_harness.h"
#include "tests/shell/captured_boxes.h"
#include "tests/shell/qt_test_app.h"
#include "tests/support/files.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/temp_dir.h"
#include "transfer/core/transfer_progress.h"
#include "transfer/window/transfer_dialog.h"

namespace mvx {
namespace {

namespace fs = std::filesystem;

constexpr int kWalkMs = 120000; // a first start of the service encodes its pictures

// Files of the user's that lie where the downloads go, with names the
// clean-up's patterns would take: they must come through the visit whole.
const std::map<std::string, std::string> kUserFiles = {
    {"notes.txt", "my own notes\n"},
    {"holiday.fif", "not a picture of the service's"},
    {"directions.doc", "left at the mill"},
};

// Files of the user's under the very names the service sends (and one in
// another letter case): the program stores its own copies beside them and
// must show those, not take the user's for them.
const std::map<std::string, std::string> kUserFilesUnderServiceNames = {
    {"config.bbs", "my own board's settings\n"},
    {"area.001", "not an area list"},
    {"dir001.000", "nor a directory list"},
    {"julia.fif", "my own drawing of a Julia set"},
    {"julia.txt", "my notes on Julia sets\n"},
    {"Mandelbrot.FIF", "a picture of my own, in capitals"},
};

std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

QStringList texts(const QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    return out;
}

// A stand-in for the telephone network between the modem and the service:
// passes the bytes both ways, and cuts the line once the caller has asked
// for a file ending in cutAfterRequest and that many bytes of the answer
// have come back.
class LineRelay {
public:
    LineRelay(int servicePort, std::string cutAfterRequest, size_t cutAfterBytes)
        : servicePort_(servicePort), request_(std::move(cutAfterRequest)), keep_(cutAfterBytes) {
        const test::LoopbackListener l = test::listenOnLoopback();
        listen_ = l.fd;
        port_ = l.port;
        if (listen_ < 0) return;
        thread_ = std::thread([this] { run(); });
    }
    ~LineRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }
    bool cut() const { return cut_; }

private:
    void run() {
        pollfd l{listen_, POLLIN, 0};
        while (!stop_ && ::poll(&l, 1, 50) <= 0) {
        }
        if (stop_) return;
        const int caller = ::accept(listen_, nullptr, nullptr);
        const int service = test::connectLoopback(servicePort_);
        std::string asked;
        size_t passed = 0;
        bool counting = false;
        char buf[4096];
        while (!stop_ && !cut_) {
            pollfd p[2] = {{caller, POLLIN, 0}, {service, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[0].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(caller, buf, sizeof buf);
                if (n <= 0) break;
                asked.append(buf, static_cast<size_t>(n));
                if (asked.find(request_ + "\r") != std::string::npos) counting = true;
                test::writeAll(service, std::string(buf, static_cast<size_t>(n)));
            }
            if (p[1].revents & (POLLIN | POLLHUP)) {
                size_t n =
                    static_cast<size_t>(std::max<ssize_t>(0, ::read(service, buf, sizeof buf)));
                if (n == 0) break;
                if (counting && passed + n >= keep_) {
                    n = keep_ - passed;
                    cut_ = true;
                }
                if (counting) passed += n;
                test::writeAll(caller, std::string(buf, n));
            }
        }
        // The line drops: both ends see the connection go.
        ::close(caller);
        ::close(service);
    }

    int servicePort_;
    std::string request_;
    size_t keep_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false}, cut_{false};
    std::thread thread_;
};

class Visit : public ::testing::Test {
protected:
    void TearDown() override {
        if (shell) shell->shutDown();
        shell.reset();
        QSettings(QStringLiteral("morvalix"), QStringLiteral("morvalix"))
            .remove(QLatin1String(kDownloadDirectoryKey));
    }

    // The program's folder set up as the demo sets up its own: COM2 on the
    // virtual modem, the dialing directory's entry for the service.
    void modemLine(int port) {
        test::writeFile("morvalix.ports", "COM2=modem\n");
        number = "127.0.0.1:" + std::to_string(port);
        std::string entry = "Demo service";
        entry.resize(20, ' ');
        test::writeFile("morvalix.trm", entry + number + "\r\n");
    }
    std::string downloads() const { return downloadDir.empty() ? cwd.path() : downloadDir; }

    void startProgram() {
        fs::create_directories(downloads());
        for (const auto& [name, text] : userFiles) test::writeFile(downloads() + "/" + name, text);
        shell = std::make_unique<Shell>(state);
        ASSERT_FALSE(shell->start().has_value());
        ASSERT_TRUE(shell->frame());
        shell->frame()->showNormal();
        shell->frame()->resize(1024, 768);
        shell->frame()->activateWindow();
        before = namesIn(downloads());
    }
    // Runs the program's main loop with the walk, checking each step as it
    // is reached, until the program ends. A walk that ends before Exit
    // hands over to after() once no command runs any more; after() ends
    // the program in its turn.
    void walk(const WalkPlan& plan, const std::function<void()>& after = {}) {
        VisitWalk w(*shell, state, plan);
        walker = &w;
        QObject::connect(&w, &VisitWalk::reached, [&](WalkStep step) {
            SCOPED_TRACE(walkStepName(step));
            reached.push_back(step);
            check(step);
        });
        QTimer handOver;
        handOver.setInterval(10);
        QObject::connect(&handOver, &QTimer::timeout, [&] {
            FrameWindow* f = shell->frame();
            if (f->commandDepth() > 0 || state.lineInUse || VisitWalk::modalDialog()) return;
            handOver.stop();
            after();
        });
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the visit took too long, at " << walkStepName(w.current());
            shell->frame()->close();
        });
        QObject::connect(&w, &VisitWalk::finished, [&] {
            std::string told;
            for (const MessageBoxRequest& b : boxes.boxes)
                told += "box: " + b.text.toStdString() + "\n";
            EXPECT_TRUE(w.failure().isEmpty()) << w.failure().toStdString() << "\n"
                                               << w.terminalText().toStdString() << told;
            if (!w.failure().isEmpty() || !after)
                QTimer::singleShot(0, shell->frame(), [this] { shell->frame()->close(); });
            else
                handOver.start();
        });
        w.start();
        giveUp.start(kWalkMs);
        // The walk's last key closes the frame, which ends the main loop (a
        // frame closed already ends it too).
        shell->run();
        walker = nullptr;
    }

    // The name a file the service sends is stored under: numbered where a
    // file of the user's has that very name.
    std::string stored(const std::string& name) const {
        if (!userFiles.count(name)) return name;
        const size_t dot = name.rfind('.');
        return name.substr(0, dot) + ".1" + name.substr(dot);
    }
    bool received(const std::string& name) const {
        return fs::exists(downloads() + "/" + stored(name));
    }
    void expectUserFilesWhole() const {
        for (const auto& [name, text] : userFiles)
            EXPECT_EQ(test::readFile(downloads() + "/" + name), text) << name;
    }
    // Nothing but the user's own files, the program's own and the list of
    // what it received.
    void expectOnlyWhatWasThere() const {
        std::set<std::string> now = namesIn(downloads());
        now.erase(".morvalix-files");
        EXPECT_EQ(now, before);
    }
    QMdiSubWindow* terminalChild() const {
        return qobject_cast<QMdiSubWindow*>(shell->terminal()->parentWidget());
    }
    bool screenShows(const char* text) const { return walker->terminalText().contains(text); }
    void afterTheCut(const LineRelay& relay);

    void check(WalkStep step) {
        FrameWindow* f = shell->frame();
        RemoteMenu* menu = walker->remoteMenu();
        ASSERT_TRUE(f && menu);
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
        const bool serial = walker->plan().entry.isEmpty();
        switch (step) {
        case WalkStep::Started:
            EXPECT_TRUE(terminalChild()->isVisible());
            EXPECT_TRUE(terminalChild()->isMaximized());
            EXPECT_EQ(f->menuBar()->objectName(), "MORVALIX");
            EXPECT_EQ(f->HWNDSTATUSFIELD1->text(), "COM2:19200,N,8,1");
            EXPECT_TRUE(screenShows("ATZ\nOK"));
            break;
        case WalkStep::Directory: {
            auto* d = qobject_cast<PhoneDialog*>(VisitWalk::modalDialog());
            ASSERT_TRUE(d);
            EXPECT_EQ(d->numberField()->text().toStdString(), number);
            EXPECT_EQ(d->nameField()->text().trimmed(), "Demo service");
            break;
        }
        case WalkStep::Dialing: {
            auto* d = qobject_cast<DialDialog*>(VisitWalk::modalDialog());
            ASSERT_TRUE(d);
            EXPECT_EQ(d->field(kDialFieldPass)->text(), "1");
            EXPECT_EQ(d->field(kDialFieldPhone)->text().toStdString(), number);
            const int left = d->field(kDialFieldTimeLeft)->text().toInt();
            EXPECT_TRUE(left > 0 && left <= 60) << left;
            break;
        }
        case WalkStep::Connected:
            EXPECT_TRUE(screenShows("CONNECT 19200"));
            EXPECT_EQ(f->HWNDSTATUSFIELD3->text(), "ON LINE");
            break;
        case WalkStep::Welcome:
            EXPECT_TRUE(screenShows("Morvalix Demo Picture Service"));
            EXPECT_TRUE(screenShows("Press G in the menu"));
            EXPECT_FALSE(received("config.bbs"));
            break;
        case WalkStep::MainMenu:
            EXPECT_TRUE(screenShows("Welcome, Visitor."));
            EXPECT_TRUE(screenShows("[G] Graphics mode"));
            break;
        case WalkStep::Download: {
            auto* d = qobject_cast<TransferDialog*>(walker->transferDialog());
            ASSERT_TRUE(d);
            EXPECT_EQ(d->fieldText(kIdTransferFileName).toStdString(), stored("config.bbs"));
            EXPECT_EQ(d->fieldText(kIdTransferCorrections), "0");
            EXPECT_TRUE(terminalChild()->isVisible());
            break;
        }
        case WalkStep::Areas:
            EXPECT_FALSE(terminalChild()->isVisible());
            EXPECT_EQ(f->menuBar()->objectName(), "IMAGES");
            EXPECT_EQ(texts(menu->HWNDAREA->list()),
                      (QStringList{"Photographs", "Fractals drawn by our own code",
                                   "About this service"}));
            // The focus within the frame (which the display may not have made
            // the active window).
            EXPECT_EQ(f->focusWidget(), menu->HWNDAREA->list());
            EXPECT_TRUE(received("config.bbs"));
            EXPECT_FALSE(received("area.001"));
            break;
        case WalkStep::Directories:
            EXPECT_EQ(texts(menu->HWNDDIRECTORY->list()),
                      (QStringList{"Escape-time sets", "Iterated function systems"}));
            EXPECT_TRUE(received("area.001"));
            // The service's status line of the request went to the terminal.
            EXPECT_TRUE(screenShows("Sent area.001"));
            break;
        case WalkStep::Pictures: {
            QListWidget* l = menu->HWNDFILE->list();
            EXPECT_EQ(texts(l),
                      (QStringList{"A Julia set", "The Mandelbrot set", "Seahorse valley"}));
            EXPECT_EQ(l->selectedItems().size(), 3);
            EXPECT_TRUE(received("dir001.000"));
            EXPECT_TRUE(menu->HWNDAREA->isVisible() && menu->HWNDDIRECTORY->isVisible());
            break;
        }
        case WalkStep::Documents: {
            const QList<DocumentWindow*> docs = walker->documents();
            ASSERT_EQ(docs.size(), 3);
            const char* titles[] = {"A Julia set", "The Mandelbrot set", "Seahorse valley"};
            const char* bases[] = {"julia", "mandelbrot", "seahorse"};
            for (int i = 0; i < 3; ++i) {
                const DOCUMENT& d = docs[i]->document();
                EXPECT_EQ(docs[i]->subWindow()->windowTitle(), titles[i]);
                // The service's picture, as it was received (the document
                // reads it whole, with room after its end).
                const std::string fif =
                    test::readFile(downloads() + "/" + stored(bases[i] + std::string(".fif")));
                EXPECT_GT(fif.size(), 100u) << titles[i];
                EXPECT_EQ(d.HFIF.size(), fif.size() + kFifSlack) << titles[i];
                EXPECT_GT(d.originalWidth(), 0);
                EXPECT_FALSE(d.shownImage().isNull());
                EXPECT_GT(d.LINECOUNT, 3); // the title and the description
                // Each lies whole inside the client, the one before peeking
                // out above it.
                const QRect g = docs[i]->subWindow()->geometry();
                EXPECT_TRUE(f->HWNDCLIENT->viewport()->rect().contains(g)) << titles[i];
                if (i > 0) {
                    EXPECT_GT(g.top(), docs[i - 1]->subWindow()->geometry().top());
                }
            }
            EXPECT_EQ(f->HWNDCLIENT->activeSubWindow(), docs[2]->subWindow());
            for (const char* n : {"julia", "mandelbrot", "seahorse"}) {
                EXPECT_TRUE(received(std::string(n) + ".fif")) << n;
                EXPECT_TRUE(received(std::string(n) + ".txt")) << n;
            }
            EXPECT_FALSE(menu->HWNDFILE->isVisible() || menu->HWNDDIRECTORY->isVisible() ||
                         menu->HWNDAREA->isVisible());
            EXPECT_FALSE(menu->HWNDMETER());
            EXPECT_TRUE(f->isEnabled());
            EXPECT_TRUE(f->HWNDSTATUSFIELD3->text().startsWith("Image Width"));
            break;
        }
        case WalkStep::Zoomed: {
            DocumentWindow* w = walker->documents().value(1);
            ASSERT_TRUE(w);
            const DOCUMENT& d = w->document();
            EXPECT_EQ(f->HWNDCLIENT->activeSubWindow(), w->subWindow());
            EXPECT_TRUE(d.zoomed());
            EXPECT_TRUE(w->subWindow()->isMaximized());
            // Decoded at the size it is shown at, larger than the file's.
            const doc::Size fitted =
                doc::fitImage(d.originalWidth(), d.originalHeight(), d.CLIENTWIDTH, d.CLIENTHEIGHT);
            EXPECT_GT(fitted.width, d.originalWidth());
            EXPECT_EQ(d.shownImage().image.size(), QSize(fitted.width, fitted.height));
            break;
        }
        case WalkStep::TerminalMode:
            EXPECT_TRUE(terminalChild()->isVisible());
            EXPECT_TRUE(terminalChild()->isMaximized());
            EXPECT_EQ(f->menuBar()->objectName(), "MORVALIX");
            EXPECT_FALSE(menu->HWNDAREA || menu->HWNDDIRECTORY || menu->HWNDFILE);
            // Everything received is gone, the user's own files are not.
            expectOnlyWhatWasThere();
            expectUserFilesWhole();
            // The service is back at its text menu.
            EXPECT_FALSE(screenShows("Welcome, Visitor."));
            break;
        case WalkStep::LoggedOff:
            EXPECT_TRUE(screenShows("Thank you for calling, Visitor. Goodbye."));
            if (!serial) {
                EXPECT_TRUE(screenShows("NO CARRIER"));
            }
            EXPECT_EQ(state.PORT->carrier(), 0);
            break;
        case WalkStep::HungUp:
            EXPECT_EQ(f->HWNDSTATUSFIELD1->text(), "OFF LINE");
            EXPECT_EQ(f->HANGUPFLAG, 0);
            break;
        case WalkStep::Exited:
            expectOnlyWhatWasThere();
            expectUserFilesWhole();
            break;
        }
    }

    test::TempDir cwd;
    std::map<std::string, std::string> userFiles = kUserFiles;
    std::string downloadDir; // empty: the current directory
    std::string number;
    CapturedBoxes boxes;
    ShellState state;
    std::unique_ptr<Shell> shell;
    VisitWalk* walker = nullptr;
    std::vector<WalkStep> reached;
    std::set<std::string> before;
    test::ScratchDir serviceDir;
};

TEST_F(Visit, OnTheVirtualModemFromTheDialingDirectoryToExit) {
    test::ServiceProcess service(test::demoContent(), serviceDir.path(), {});
    ASSERT_TRUE(service.started());
    modemLine(service.port());
    startProgram();
    walk(WalkPlan{});
    std::vector<WalkStep> all;
    for (int i = 0; i < kWalkSteps; ++i) all.push_back(static_cast<WalkStep>(i));
    EXPECT_EQ(reached, all);
    // The service saw the visit the program made.
    const std::string log = service.log();
    for (const char* request :
         {"area.001", "dir001.000", "julia.fif", "julia.txt", "mandelbrot.fif", "seahorse.txt"})
        EXPECT_NE(log.find(request), std::string::npos) << request << "\n" << log;
}

TEST_F(Visit, UsersOwnFilesUnderTheServicesNamesAreNeitherTakenForItsFilesNorTouched) {
    userFiles.insert(kUserFilesUnderServiceNames.begin(), kUserFilesUnderServiceNames.end());
    test::ServiceProcess service(test::demoContent(), serviceDir.path(), {});
    ASSERT_TRUE(service.started());
    modemLine(service.port());
    startProgram();
    walk(WalkPlan{});
    EXPECT_EQ(reached.size(), static_cast<size_t>(kWalkSteps));
    // Each list and picture was asked for, none taken for present.
    const std::string log = service.log();
    for (const char* request :
         {"area.001", "dir001.000", "julia.fif", "julia.txt", "mandelbrot.fif", "mandelbrot.txt"})
        EXPECT_NE(log.find(request), std::string::npos) << request << "\n" << log;
}

TEST_F(Visit, OnASerialLineAt19200StraightToTheService) {
    // The downloads go where the settings say.
    downloadDir = cwd.file("downloads");
    QSettings(QStringLiteral("morvalix"), QStringLiteral("morvalix"))
        .setValue(QLatin1String(kDownloadDirectoryKey), QString::fromStdString(downloadDir));
    int master = -1, slave = -1;
    char name[64] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    test::writeFile("morvalix.ports", std::string("COM1=") + name + "\n");
    test::writeFile("morvalix.cfg", "0,19200,N,8,1,0\r\n");
    startProgram();
    EXPECT_EQ(shell->frame()->HWNDSTATUSFIELD1->text(), "COM1:19200,N,8,1");
    // The modem reset goes out to a line without a modem; the service
    // answers the call once the line is up, as a BBS's port does.
    bool found = false;
    test::readUntil(master, "ATZ\r\n", 5000, &found);
    ASSERT_TRUE(found);
    test::ServiceProcess service(test::demoContent(), serviceDir.path(), {}, master);
    // The line drops once the service has ended the call and its last words
    // are on the screen, as the carrier of a serial line goes when the far
    // end lets go of it (a pty's end, closed, would take the words with it).
    QTimer lineEnd;
    QObject::connect(&lineEnd, &QTimer::timeout, [&] {
        if (master >= 0 && walker && walker->terminalText().contains("Goodbye.") &&
            service.wait(1) >= 0) {
            ::close(master);
            master = -1;
        }
    });
    lineEnd.start(10);
    WalkPlan plan;
    plan.entry.clear();
    walk(plan);
    if (master >= 0) ::close(master);
    ASSERT_FALSE(reached.empty());
    EXPECT_EQ(reached.front(), WalkStep::Welcome);
    EXPECT_EQ(reached.back(), WalkStep::Exited);
    EXPECT_EQ(reached.size(), static_cast<size_t>(kWalkSteps - 4));
    EXPECT_EQ(service.wait(10000), 0) << service.log();
    // Nothing of the visit went to the folder the program was started in.
    for (const char* n : {"config.bbs", "area.001", "julia.fif", "julia.txt"})
        EXPECT_FALSE(fs::exists(cwd.file(n))) << n;
}

// What the user sees once the line was cut under the first picture.
void Visit::afterTheCut(const LineRelay& relay) {
    FrameWindow* f = shell->frame();
    EXPECT_TRUE(relay.cut());
    // Each picture's failure is told; without carrier, so is the line's end.
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.front().text, tableString(kStrMenuItemRequestFailed));
    for (const MessageBoxRequest& b : boxes.boxes) {
        EXPECT_TRUE(b.text == tableString(kStrMenuItemRequestFailed) ||
                    b.text == tableString(kStrNoLongerOnLine))
            << b.text.toStdString();
    }
    EXPECT_TRUE(f->isEnabled());
    EXPECT_EQ(state.MENUREQUESTINPROGRESS + state.FILEDOWNLOADINPROGRESS, 0);
    // No picture opened, and none lies in the folder: what came of the
    // first is gone, the others were never sent.
    EXPECT_TRUE(walker->documents().isEmpty());
    for (const std::string& n : namesIn(downloads())) {
        EXPECT_EQ(n.find("julia"), std::string::npos) << n;
        EXPECT_EQ(n.find("mandelbrot"), std::string::npos) << n;
        EXPECT_EQ(n.find("seahorse"), std::string::npos) << n;
    }
    // The modem has dropped the carrier (its NO CARRIER went to the transfer
    // it cut, as a modem's does).
    EXPECT_EQ(state.PORT->carrier(), 0);

    // Terminal Mode brings the terminal back, saying the line is gone.
    const size_t told = boxes.boxes.size();
    QTest::keyClick(f, Qt::Key_T, Qt::AltModifier);
    ASSERT_EQ(boxes.boxes.size(), told + 1);
    EXPECT_EQ(boxes.boxes.back().text, tableString(kStrNoLongerOnLine));
    EXPECT_TRUE(terminalChild()->isVisible());
    // Exit, off line, asks nothing and takes the menu files with it.
    QTest::keyClick(f, Qt::Key_X, Qt::AltModifier);
    EXPECT_EQ(boxes.boxes.size(), told + 1);
    EXPECT_FALSE(f->isVisible());
    expectOnlyWhatWasThere();
    expectUserFilesWhole();
}

TEST_F(Visit, TheLineCutInTheMiddleOfAPictureIsReportedAndLeavesNoPictureBehind) {
    test::ServiceProcess service(test::demoContent(), serviceDir.path(), {});
    ASSERT_TRUE(service.started());
    // The first picture is cut after 4 KB of its transfer.
    LineRelay relay(service.port(), "julia.fif", 4096);
    ASSERT_GT(relay.port(), 0);
    modemLine(relay.port());
    startProgram();
    WalkPlan plan;
    plan.last = WalkStep::Pictures; // its action asks for the three pictures
    walk(plan, [&] {
        afterTheCut(relay);
        if (shell->frame()->isVisible()) shell->frame()->close();
    });
}

} // namespace
} // namespace mvx
