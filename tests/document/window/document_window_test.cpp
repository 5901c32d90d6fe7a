// Document windows in a real frame: opening from a FIF file and a text file,
// the layout on screen, zoom and unzoom with the menu's texts, the decoding
// of a resized zoomed window, Close All, command 108, palettes of small
// displays, scrolling and the page text.

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/window/document.h"
#include "document/window/document_window.h"
#include "document/window/documents.h"
#include "resources/menus.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/shell_state.h"
#include "tests/document/fif_test_images.h"
#include "tests/shell/captured_boxes.h"
#include "tests/shell/qt_test_app.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace mvx {
namespace {

// The screen the documents are laid out for: a text column of 190 pixels,
// and images wider than 400 are shown at half size beside their text.
constexpr int kScreenWidth = 600;

const char* const kText = "Lighthouse at Dusk\r\n\r\n"
                          "The keeper climbs the spiral stairs each evening, well-known to the\r\n"
                          "village below, and lights the great lamp as the tide turns.\r\n\r\n"
                          "Ships far out on the grey water see its beam sweep the rocks, and\r\n"
                          "steer clear of the reef that has claimed so many before them.\r\n";

void writeFif(const std::string& path, int w, int h) {
    test::writeFile(path, fif::testing::encoded(fif::testing::scene(w, h), 30));
}

class DocumentWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files = new test::ScratchDir;
        writeFif(files->file("small.fif"), 200, 150);
        writeFif(files->file("wide.fif"), 480, 320);
        test::writeFile(files->file("text.txt"), kText);
        test::writeFile(files->file("damaged.fif"), "FIF? not an image at all");
    }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }

    void makeFrame(int32_t colours = 1 << 24) {
        FrameOptions options;
        options.displayResolution = colours;
        options.createTerminal = [this](QMdiArea* client) {
            terminal = new QWidget;
            return client->addSubWindow(terminal, Qt::FramelessWindowHint);
        };
        frame = std::make_unique<FrameWindow>(state, options);
        ASSERT_EQ(frame->onCreate(), 0);
        frame->createStatusLine();
        frame->setFrameMenu(imagesMenu());
        frame->resize(1000, 750);
        frame->show();
        // Remote menu mode: the terminal is minimized and hidden.
        terminal->parentWidget()->showMinimized();
        terminal->parentWidget()->hide();
        auto owner = std::make_unique<Documents>(*frame, terminal);
        documents = owner.get();
        documents->setScreenSize(kScreenWidth, 500);
        frame->installCommandOwner(CommandOwner::Documents, std::move(owner));
    }

    DocumentWindow* open(const char* image, const char* text = nullptr, bool maximized = false) {
        QMdiSubWindow* sub =
            documents->openFiles(text ? QString::fromStdString(files->file(text)) : QString(),
                                 QString::fromStdString(files->file(image)), "Title", maximized);
        QCoreApplication::processEvents();
        return sub ? qobject_cast<DocumentWindow*>(sub->widget()) : nullptr;
    }

    QString zoomMenuText() const { return frame->menuBar()->findChild<QAction*>("cmd211")->text(); }

    // Zoom or unzoom the active document as the Image menu does.
    void zoomCommand() {
        frame->dispatchCommand(kCmdZoom);
        QCoreApplication::processEvents();
    }

    static test::ScratchDir* files;
    CapturedBoxes boxes;
    ShellState state;
    std::unique_ptr<FrameWindow> frame;
    QWidget* terminal = nullptr;
    Documents* documents = nullptr;
};

test::ScratchDir* DocumentWindowTest::files = nullptr;

// Where a child of the page lies in the document's client area.
QRect inClient(const DocumentWindow* w, const QWidget* child) {
    return child->geometry().translated(0, w->page()->y());
}

QRect qrect(const doc::Rect& r) {
    return QRect(r.left, r.top, r.width(), r.height());
}

TEST_F(DocumentWindowTest, OpensWithTheTextBesideTheFramedImage) {
    makeFrame();
    DocumentWindow* w = open("small.fif", "text.txt");
    ASSERT_NE(w, nullptr);
    const DOCUMENT& d = w->document();
    EXPECT_EQ(w->subWindow()->windowTitle(), "Title");
    EXPECT_FALSE(w->subWindow()->windowIcon().isNull()); // its picture, small
    EXPECT_EQ(frame->HWNDCURRENTCHILD, w->subWindow());
    EXPECT_EQ(d.IMAGEWIDTH, 200);
    EXPECT_EQ(d.HALFSIZE, 0);
    EXPECT_EQ(d.LAYOUTWIDTH, 200 + 12 + 20 + kScreenWidth / 3);
    EXPECT_EQ(d.line(0), "Lighthouse at Dusk ");
    EXPECT_GT(d.LINECOUNT, 8);
    EXPECT_TRUE(d.HWNDBITMAP->isVisible());
    EXPECT_EQ(inClient(w, d.HWNDCANVAS), qrect(d.frameRect()));
    EXPECT_EQ(inClient(w, d.HWNDBITMAP), qrect(d.imageRect()));
    EXPECT_EQ(d.shownImage().image.size(), QSize(200, 150));
    // The window shows the whole layout.
    EXPECT_GE(d.CLIENTWIDTH, d.LAYOUTWIDTH);
    EXPECT_GE(d.CLIENTHEIGHT, d.LAYOUTHEIGHT);

    // Taking the focus shows the picture's size in the status line.
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    frame->HWNDCLIENT->setActiveSubWindow(nullptr);
    frame->HWNDCLIENT->setActiveSubWindow(w->subWindow());
    EXPECT_TRUE(w->hasFocus());
    const auto size = std::filesystem::file_size(files->file("small.fif"));
    EXPECT_EQ(frame->HWNDSTATUSFIELD3->text(),
              QString("Image Width 200 pels Image Height 150 pels, Image Size %1 bytes").arg(size));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(DocumentWindowTest, TitleIsUnderlinedAndTextIsDrawn) {
    makeFrame();
    DocumentWindow* w = open("small.fif", "text.txt");
    const DOCUMENT& d = w->document();
    const QImage page = w->page()->grab().toImage();
    auto dark = [&](int x, int y) { return qGray(page.pixel(x, y)) < 64; };
    // The title's underline: a long run of dark pixels in the first line.
    int longest = 0;
    for (int y = 0; y < d.LINEHEIGHT; ++y) {
        int run = 0;
        for (int x = d.LEFTMARGIN; x < d.LEFTMARGIN + d.columnWidth(); ++x) {
            run = dark(x, y) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    EXPECT_GT(longest, 60);
    // Body lines carry ink but no such run.
    int ink = 0;
    for (int y = 2 * d.LINEHEIGHT; y < 3 * d.LINEHEIGHT; ++y) {
        for (int x = d.LEFTMARGIN; x < d.LEFTMARGIN + d.columnWidth(); ++x) ink += dark(x, y);
    }
    EXPECT_GT(ink, 20);
}

TEST_F(DocumentWindowTest, WideImageWithTextIsHalvedAndZoomsSharp) {
    makeFrame();
    DocumentWindow* w = open("wide.fif", "text.txt");
    DOCUMENT& d = w->document();
    EXPECT_EQ(d.HALFSIZE, 1);
    EXPECT_EQ(d.IMAGEWIDTH, 240);
    EXPECT_EQ(d.shownImage().image.size(), QSize(240, 160));

    zoomCommand();
    EXPECT_TRUE(d.zoomed());
    EXPECT_TRUE(w->subWindow()->isMaximized());
    EXPECT_FALSE(d.HWNDBITMAP->isVisible());
    EXPECT_FALSE(w->page()->isVisible());
    EXPECT_EQ(zoomMenuText(), "&UnZoom");
    // Decoded at the size it is shown at, not stretched from the file's.
    const doc::Size fitted = doc::fitImage(480, 320, d.CLIENTWIDTH, d.CLIENTHEIGHT);
    EXPECT_GT(fitted.width, 480);
    EXPECT_EQ(d.shownImage().image.size(), QSize(fitted.width, fitted.height));
    // The scroll messages are ignored while zoomed.
    w->onVScroll(doc::kSbLineDown);
    EXPECT_EQ(d.FIRSTLINE, 0);

    zoomCommand();
    EXPECT_FALSE(d.zoomed());
    EXPECT_FALSE(w->subWindow()->isMaximized());
    EXPECT_TRUE(d.HWNDBITMAP->isVisible());
    EXPECT_EQ(zoomMenuText(), "&Zoom");
    EXPECT_EQ(d.shownImage().image.size(), QSize(240, 160));
}

TEST_F(DocumentWindowTest, WithoutTextTheImageIsCentredAtItsOwnSize) {
    makeFrame();
    DocumentWindow* w = open("wide.fif");
    const DOCUMENT& d = w->document();
    EXPECT_EQ(d.HALFSIZE, 0);
    EXPECT_EQ(d.IMAGEWIDTH, 480);
    EXPECT_EQ(d.LAYOUTWIDTH, 480 + 12 + 20);
    EXPECT_TRUE(w->horizontalBar()->isHidden());
    EXPECT_TRUE(w->verticalBar()->isHidden());
    EXPECT_EQ(inClient(w, d.HWNDBITMAP), qrect(d.centredImageRect()));
    w->subWindow()->resize(300, 200); // smaller than the image: still centred
    EXPECT_EQ(inClient(w, d.HWNDBITMAP), qrect(d.centredImageRect()));
    EXPECT_LT(d.HWNDBITMAP->x(), 0);
}

TEST_F(DocumentWindowTest, UnzoomRestoresEvenWhenMaximizedBefore) {
    makeFrame();
    DocumentWindow* w = open("small.fif", "text.txt", true);
    ASSERT_TRUE(w->subWindow()->isMaximized());
    // A double click on the image zooms, one on the document unzooms.
    QTest::mouseDClick(w->document().HWNDBITMAP, Qt::LeftButton);
    EXPECT_TRUE(w->document().zoomed());
    QTest::mouseDClick(w->client(), Qt::LeftButton);
    EXPECT_FALSE(w->document().zoomed());
    EXPECT_FALSE(w->subWindow()->isMaximized());
}

TEST_F(DocumentWindowTest, MinimizedHidesTheFrameAndImage) {
    makeFrame();
    DocumentWindow* w = open("small.fif", "text.txt");
    w->subWindow()->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->document().HWNDBITMAP->isHidden());
    EXPECT_TRUE(w->document().HWNDCANVAS->isHidden());
    w->subWindow()->showNormal();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w->document().HWNDBITMAP->isHidden());
}

TEST_F(DocumentWindowTest, ActivationShowsTheActiveDocumentsZoomText) {
    makeFrame();
    DocumentWindow* a = open("small.fif", "text.txt");
    DocumentWindow* b = open("wide.fif", "text.txt");
    zoomCommand(); // b is active
    ASSERT_TRUE(b->document().zoomed());
    frame->HWNDCLIENT->setActiveSubWindow(a->subWindow());
    EXPECT_EQ(zoomMenuText(), "&Zoom");
    frame->HWNDCLIENT->setActiveSubWindow(b->subWindow());
    EXPECT_EQ(zoomMenuText(), "&UnZoom");
}

TEST_F(DocumentWindowTest, ResizedZoomedWindowDecodesAgainOffItsThread) {
    makeFrame();
    DocumentWindow* w = open("small.fif", "text.txt");
    DOCUMENT& d = w->document();
    zoomCommand();
    const QSize before = d.shownImage().image.size();
    frame->resize(700, 560);
    QCoreApplication::processEvents();
    const doc::Size wanted = doc::fitImage(200, 150, d.CLIENTWIDTH, d.CLIENTHEIGHT);
    ASSERT_NE(QSize(wanted.width, wanted.height), before);
    // Until the new image comes, the one there is is shown stretched.
    if (d.decodingInBackground()) {
        EXPECT_EQ(d.shownImage().image.size(), before);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d.decodingInBackground(); }, 10000));
    EXPECT_EQ(d.shownImage().image.size(), QSize(wanted.width, wanted.height));
    // Closing while a decoding runs waits for it.
    frame->resize(900, 700);
    QCoreApplication::processEvents();
    w->subWindow()->close();
    delete w->subWindow();
}

TEST_F(DocumentWindowTest, CloseAllClosesTheDocumentsAndLeavesTheTerminal) {
    makeFrame();
    open("small.fif", "text.txt");
    open("wide.fif");
    ASSERT_EQ(documents->windows().size(), 2);
    frame->dispatchCommand(kCmdCloseAll);
    EXPECT_TRUE(documents->windows().isEmpty());
    ASSERT_EQ(frame->HWNDCLIENT->subWindowList().size(), 1);
    EXPECT_EQ(frame->HWNDCLIENT->subWindowList()[0]->widget(), terminal);
}

TEST_F(DocumentWindowTest, WindowsOpenCascadedAndStartAgainAtTheTopLeft) {
    makeFrame();
    const QStyle* style = frame->style();
    const int step = style->pixelMetric(QStyle::PM_TitleBarHeight) +
                     style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    std::vector<QRect> placed;
    // Until the cascade has come back to the top left twice.
    for (int restarted = 0; restarted < 2 && placed.size() < 60;) {
        placed.push_back(open("small.fif", "text.txt")->subWindow()->geometry());
        restarted += placed.size() > 1 && placed.back().topLeft() == QPoint(0, 0);
    }
    const QRect room = frame->HWNDCLIENT->viewport()->rect();
    EXPECT_EQ(placed[0].topLeft(), QPoint(0, 0));
    int restarts = 0;
    for (size_t i = 1; i < placed.size(); ++i) {
        // Each whole inside the client: a step down and right of the one
        // before, or back at the top left when the next step would not fit.
        EXPECT_TRUE(room.contains(placed[i])) << i;
        if (placed[i].topLeft() == QPoint(0, 0)) {
            ++restarts;
            EXPECT_FALSE(room.contains(placed[i - 1].translated(step, step))) << i;
        } else {
            EXPECT_EQ(placed[i].topLeft(), placed[i - 1].topLeft() + QPoint(step, step)) << i;
        }
    }
    EXPECT_EQ(restarts, 2);
}

TEST_F(DocumentWindowTest, TheFrameGoesWithDocumentsOpen) {
    // As each document closes another becomes active and tells the frame
    // its page; the frame, going, takes that and does nothing with it,
    // whichever of its other owners have gone already.
    makeFrame();
    struct Quiet final : CommandTarget {
        qintptr onCommand(int, const CommandArgs&) override { return 0; }
    };
    for (CommandOwner o : {CommandOwner::RemoteMenu, CommandOwner::Transfers, CommandOwner::Dialer})
        frame->installCommandOwner(o, std::make_unique<Quiet>());
    open("small.fif", "text.txt");
    open("wide.fif", "text.txt");
    DocumentWindow* last = open("small.fif");
    frame->HWNDCLIENT->setActiveSubWindow(documents->windows().front()->subWindow());
    ASSERT_NE(last->subWindow(), frame->HWNDCLIENT->activeSubWindow());
    frame.reset();
    documents = nullptr;
}

TEST_F(DocumentWindowTest, OpenImageCommand) {
    makeFrame();
    frame->setFrameMenu(terminalMenu());
    CommandArgs missing;
    missing.text = QString::fromStdString(files->file("absent.fif"));
    frame->dispatchCommand(kCmdOpenImage, missing);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Unable to open Image file");
    EXPECT_EQ(boxes.boxes[0].flags, kMbIconStop);
    EXPECT_EQ(boxes.boxes[0].caption, "");
    EXPECT_EQ(boxes.boxes[0].owner, frame.get());
    EXPECT_TRUE(documents->windows().isEmpty());

    CommandArgs image;
    image.text = QString::fromStdString(files->file("small.fif"));
    frame->dispatchCommand(kCmdOpenImage, image);
    ASSERT_EQ(documents->windows().size(), 1);
    const DocumentWindow* w = documents->windows()[0];
    EXPECT_EQ(w->subWindow()->windowTitle(), image.text);
    EXPECT_FALSE(w->document().hasText());
    EXPECT_EQ(frame->currentMenu(), &imagesMenu());
    // The terminal now has a caption like the documents.
    EXPECT_TRUE(terminal->parentWidget()->windowFlags() & Qt::WindowTitleHint);
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(DocumentWindowTest, DamagedImageIsReportedOnceAndOpensEmpty) {
    makeFrame();
    DocumentWindow* w = open("damaged.fif", "text.txt");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, tableString(kStrDecompressionMemory));
    EXPECT_EQ(boxes.boxes[0].flags, kMbIconStop);
    EXPECT_TRUE(w->document().HDIB.empty());
    EXPECT_GT(w->document().LINECOUNT, 0);
    zoomCommand(); // nothing to show, but the state changes all the same
    EXPECT_TRUE(w->document().zoomed());
    w->grab();
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(DocumentWindowTest, SixteenColourDisplaySavesItsOwnMapOnce) {
    makeFrame(16);
    fif::FifEngine& engine = fif::fifEngine();
    const fif::ColourMap standard = fif::FifEngine::standardVgaMap();
    ASSERT_EQ(engine.displayMap(), standard);
    // The first paint of the active document puts its colours into effect.
    DocumentWindow* w = open("small.fif", "text.txt");
    EXPECT_TRUE(w->document().shownImage().paletteIndices);
    ASSERT_TRUE(documents->SYSTEMCOLORMAP.has_value());
    EXPECT_EQ(*documents->SYSTEMCOLORMAP, standard);
    const fif::ColourMap first = engine.displayMap();
    EXPECT_NE(first, standard);
    EXPECT_EQ(std::memcmp(first.data() + 4, w->document().COLORMAP.data() + 4, 56), 0);
    // The next document's colours replace them; the saved map stays the
    // display's own.
    DocumentWindow* next = open("wide.fif", "text.txt");
    next->document().HWNDBITMAP->grab();
    EXPECT_NE(engine.displayMap(), first);
    EXPECT_EQ(*documents->SYSTEMCOLORMAP, standard);
    documents->restoreColorMap(); // at exit
    EXPECT_EQ(engine.displayMap(), standard);
}

TEST_F(DocumentWindowTest, ScrollingMovesTheImageWithTheTextAndTellsThePage) {
    makeFrame();
    DocumentWindow* w = open("small.fif", "text.txt");
    DOCUMENT& d = w->document();
    w->subWindow()->resize(300, 140);
    QCoreApplication::processEvents();
    EXPECT_FALSE(w->verticalBar()->isHidden());
    EXPECT_FALSE(w->horizontalBar()->isHidden());
    EXPECT_EQ(w->horizontalBar()->maximum(), d.LAYOUTWIDTH - d.CLIENTWIDTH);
    const int top = d.HWNDBITMAP->y();
    w->onVScroll(doc::kSbLineDown);
    EXPECT_EQ(d.FIRSTLINE, 1);
    EXPECT_EQ(d.HWNDBITMAP->y(), top - d.LINEHEIGHT);
    EXPECT_EQ(w->verticalBar()->value(), 1);
    EXPECT_EQ(frame->HWNDSTATUSFIELD3->text(), QString::fromStdString(d.pageText()));
    EXPECT_TRUE(frame->HWNDSTATUSFIELD3->text().startsWith(" Page 1 of "));
    w->onHScroll(doc::kSbLineDown);
    EXPECT_EQ(d.HOFFSET, -10);
    EXPECT_EQ(w->horizontalBar()->value(), 10);
}

} // namespace
} // namespace mvx
