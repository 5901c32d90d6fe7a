// Document windows, timed in a real frame: opening a 512 x 512 picture with
// 2 KB of text (decoding, palette, layout, first paint), zooming it to a
// 1920 x 1080 window (decoding at that size, paint), and the memory that ten
// open documents of different pictures take. Each time is the median of
// several runs, on a true-colour display and on a 256-colour one.
//
//   morvalix-bench-document
//
// Runs on Qt's offscreen platform unless a display is set.

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/fif/fif_codec.h"
#include "document/fif/image_file.h"
#include "document/window/document.h"
#include "document/window/document_window.h"
#include "document/window/documents.h"
#include "resources/menus.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/shell_state.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Targets.
constexpr double kOpenMs = 50, kZoomMs = 100, kTenDocumentsMb = 60;
// An odd count gives the median a true middle: of nine sorted times it is index 9 / 2 = 4, the
// fifth.
constexpr int kRuns = 9;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes its own copy to sort, so the caller's times keep their order. There must be at least one
// value; with an even count it returns the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The second number in statm is the resident set, counted in pages, hence the page size. For
// example, 25,600 pages of 4,096 bytes come to 100 MB. It yields 0 if the file can't be read.
double residentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// About 2 KB of description, as the service sends with a picture.
std::string description() {
    std::string text = "Astronaut on a Spacewalk\r\n\r\n";
    // Whole sentences are appended until the length reaches 2,048 bytes, so the result runs past
    // that by less than one sentence.
    const char* sentence = "The crew member works outside the station, tethered to the "
                           "well-known handrails, while the earth turns below.\r\n";
    while (text.size() < 2048) text += sentence;
    return text;
}

// The stream is a temporary, closed at the end of the statement, so the bytes have left its buffer
// before anyone opens the path.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Ten different 512 x 512 pictures: the photograph, shifted in colour.
std::vector<std::string> makePictures(const fs::path& dir) {
    mvx::fif::RgbImage photo;
    const std::string err =
        mvx::fif::loadImage(MORVALIX_SOURCE_DIR "/bench/fif/images/astronaut.png", photo);
    if (!err.empty()) {
        std::fprintf(stderr, "%s\n", err.c_str());
        std::exit(1);
    }
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        // A fresh copy each time, so that the shifts don't add up from one picture to the next.
        mvx::fif::RgbImage im = photo;
        for (size_t p = 0; p < im.rgb.size(); ++p) {
            // Picture i has 7 * i added to one channel, i % 3, and the other two stay as they are.
            // Picture 4 gets 28 more green, where a value of 250 stops at 255 instead of wrapping
            // round to 22. Picture 0 is the photograph unchanged.
            im.rgb[p] = static_cast<uint8_t>(
                std::min(255, im.rgb[p] + 7 * i * (static_cast<int>(p % 3) == i % 3)));
        }
        std::vector<uint8_t> fif;
        mvx::fif::encodeFif(im, {}, fif);
        paths.push_back((dir / ("picture" + std::to_string(i) + ".fif")).string());
        writeFile(paths.back(), fif);
    }
    return paths;
}

// One frame with its documents, at a given number of colours. The state is declared before the
// frame that is built on it, so it is destroyed after it.
struct Bench {
    mvx::ShellState state;
    std::unique_ptr<mvx::FrameWindow> frame;
    mvx::Documents* documents = nullptr;

    explicit Bench(int32_t colours) {
        mvx::FrameOptions options;
        options.displayResolution = colours;
        frame = std::make_unique<mvx::FrameWindow>(state, options);
        if (frame->onCreate() != 0) std::exit(1);
        frame->createStatusLine();
        frame->setFrameMenu(mvx::imagesMenu());
        frame->show();
        auto owner = std::make_unique<mvx::Documents>(*frame, nullptr);
        // Kept as a plain pointer because the ownership moves away below, which leaves `owner`
        // empty.
        documents = owner.get();
        documents->setScreenSize(1916, 1050);
        frame->installCommandOwner(mvx::CommandOwner::Documents, std::move(owner));
        // The MDI client 1920 x 1080, as a maximized frame on such a screen.
        frame->resize(1920, 1080 + (frame->height() - frame->HWNDCLIENT->height()));
        // Handles the events of showing and resizing now, so that they don't fall into the first
        // timed open.
        QCoreApplication::processEvents();
    }

    // Repaints at once rather than waiting for a paint event, so a caller's clock covers the
    // painting. The caller deletes the window.
    QMdiSubWindow* open(const std::string& picture, const std::string& text) {
        QMdiSubWindow* sub = documents->openFiles(QString::fromStdString(text),
                                                  QString::fromStdString(picture), "Picture");
        sub->widget()->repaint(); // the first paint, text and image
        QCoreApplication::processEvents();
        return sub;
    }

    // Each run opens a new window, zooms it and deletes it. With nine runs and ten pictures, no
    // picture comes up twice within one report.
    void report(const char* display, const std::vector<std::string>& pictures,
                const std::string& text, bool targets) {
        std::vector<double> opens, zooms;
        for (int i = 0; i < kRuns; ++i) {
            auto t0 = Clock::now();
            QMdiSubWindow* sub = open(pictures[static_cast<size_t>(i) % pictures.size()], text);
            opens.push_back(msSince(t0));
            // The clock starts again here, so the zoom time leaves out the opening.
            t0 = Clock::now();
            frame->dispatchCommand(mvx::kCmdZoom);
            QCoreApplication::processEvents(); // the image child's zoom comes posted
            sub->widget()->repaint();
            zooms.push_back(msSince(t0));
            // Checked after both times are taken, so it costs them nothing. A square picture
            // fitted into 1920 x 1080 is 1080 high; any other height means the time measured is
            // not that of the intended decode.
            auto* window = qobject_cast<mvx::DocumentWindow*>(sub->widget());
            if (!window || !window->document().zoomed() ||
                window->document().shownImage().image.height() != 1080) {
                std::fprintf(stderr, "the zoom did not decode at the window's size\n");
                std::exit(1);
            }
            delete sub;
            // Clears what the deletion left queued before the next run's clock starts.
            QCoreApplication::processEvents();
        }
        auto line = [&](const char* what, double ms, double target) {
            if (targets) {
                std::printf("%-44s %7.1f ms   (target %.0f ms: %s)\n", what, ms, target,
                            ms <= target ? "met" : "MISSED");
            } else {
                std::printf("%-44s %7.1f ms\n", what, ms);
            }
        };
        std::printf("-- %s display\n", display);
        line("open 512 x 512 with 2 KB of text", median(opens), kOpenMs);
        line("zoom to 1920 x 1080", median(zooms), kZoomMs);
    }
};

} // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform when constructed. A platform
    // the user has set is kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The process id keeps runs at the same time out of each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("mvx-bench-document-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::vector<std::string> pictures = makePictures(dir);
    const std::string text = (dir / "picture.txt").string();
    {
        const std::string d = description();
        writeFile(text, std::vector<uint8_t>(d.begin(), d.end()));
    }

    {
        // The block ends this frame before the 256-colour one is built.
        Bench bench(1 << 24);
        // Memory first, in a frame no document has been in yet.
        const double before = residentMb();
        std::vector<QMdiSubWindow*> open;
        for (const std::string& p : pictures) open.push_back(bench.open(p, text));
        // Read while all ten windows are still open; the frame itself is already in `before` and
        // so isn't counted.
        const double grown = residentMb() - before;
        std::printf("-- memory\n%-44s %7.1f MB   (target %.0f MB: %s)\n",
                    "ten open documents, more than at start", grown, kTenDocumentsMb,
                    grown <= kTenDocumentsMb ? "met" : "MISSED");
        // The timed runs then start with none of these documents open.
        for (QMdiSubWindow* sub : open) delete sub;
        QCoreApplication::processEvents();
        bench.report("true-colour", pictures, text, true);
    }
    {
        Bench bench(256);
        bench.report("256-colour", pictures, text, false);
    }
    fs::remove_all(dir);
    return 0;
}
