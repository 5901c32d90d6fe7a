// A whole visit to the picture service over loopback, timed: from CONNECT
// to the last of three documents shown, made as the README's visit is made
// (the walk of shell/app/visit_walk.h: the virtual modem, the dialing
// directory, the automatic download of the menu, an area, a directory and
// three pictures with their texts), against morvalix-service on the demo
// content. Besides the whole, where the time went: into transfers (the
// engines' runs, which the transfer clock counts), into decoding (the
// codec's own account) and into painting (every window's paint, timed
// here as the events are delivered). Each figure is the median of several
// visits, each with a fresh program and download directory.
//
//   morvalix-bench-visit [RUNS]
//
// The service runs without its pause before status lines (it keeps one by
// default for receivers that read past a transfer's end; morvalix does
// not). Runs on the display it is given, or on Qt's offscreen platform.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "comm/kit/port.h"
#include "document/fif/fif_engine.h"
#include "document/window/document_window.h"
#include "shell/app/shell.h"
#include "shell/app/visit_walk.h"
#include "shell/frame/frame_window.h"
#include "shell/frame/message_box.h"
#include "shell/frame/shell_state.h"
#include "tests/service/service_harness.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 7;

double msOf(int64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Times every paint as it is delivered: a window's update (all its dirty
// widgets and the flush to the display) or a paint outside one.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Paint {
        Clock::time_point end;
        int64_t ns;
        bool inTransfer;
    };
    std::vector<Paint> paints;
    // When each document window's first paint ended.
    std::map<const QObject*, Clock::time_point> documentShown;

    bool notify(QObject* receiver, QEvent* event) override {
        const QEvent::Type t = event->type();
        if (t != QEvent::Paint && t != QEvent::UpdateRequest)
            return QApplication::notify(receiver, event);
        // An update paints its window's widgets inside it: only the
        // outermost is timed.
        const bool outermost = depth_++ == 0;
        const bool inTransfer = mvx::TransferClock::instance().running > 0;
        const Clock::time_point start = Clock::now();
        const bool result = QApplication::notify(receiver, event);
        const Clock::time_point end = Clock::now();
        --depth_;
        if (t == QEvent::Paint) {
            if (const QObject* d = documentOf(receiver)) documentShown.emplace(d, end);
        }
        if (outermost) {
            paints.push_back(
                {end, std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count(),
                 inTransfer});
        }
        return result;
    }

private:
    static const QObject* documentOf(const QObject* o) {
        for (; o; o = o->parent())
            if (qobject_cast<const mvx::DocumentWindow*>(o)) return o;
        return nullptr;
    }
    int depth_ = 0;
};

struct Visit {
    std::vector<std::pair<mvx::WalkStep, double>> steps; // ms after CONNECT
    double totalMs = 0, transferMs = 0, decodeMs = 0, paintMs = 0, paintInTransferMs = 0;
    int transfers = 0, decodes = 0;
    uintmax_t bytes = 0;
    bool ok = false;
};

uintmax_t bytesReceived(const std::string& dir) {
    uintmax_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.rfind("morvalix.", 0) != 0 && name[0] != '.')
            n += e.file_size();
    }
    return n;
}

Visit visitOnce(TimedApplication& app, int port) {
    Visit v;
    char pattern[] = "/tmp/morvalix-visit-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir || ::chdir(dir) != 0) return v;
    std::ofstream("morvalix.ports") << "COM2=modem\n";
    std::string entry = "Demo service";
    entry.resize(20, ' ');
    std::ofstream("morvalix.trm", std::ios::binary) << entry << "127.0.0.1:" << port << "\r\n";

    mvx::ShellState state;
    mvx::Shell shell(state);
    if (shell.start()) return v;
    shell.frame()->showNormal();
    shell.frame()->resize(1024, 768);
    shell.frame()->activateWindow();

    mvx::WalkPlan plan;
    plan.pollMs = 1;
    plan.last = mvx::WalkStep::Documents;
    mvx::VisitWalk walk(shell, state, plan);
    mvx::TransferClock& transfers = mvx::TransferClock::instance();
    mvx::fif::FifEngine& engine = mvx::fif::fifEngine();
    Clock::time_point start;
    int64_t transferNs0 = 0;
    int transferRuns0 = 0;
    mvx::fif::FifEngine::DecodeTime decode0;
    size_t paints0 = 0;
    QObject::connect(&walk, &mvx::VisitWalk::reached, [&](mvx::WalkStep step) {
        if (step >= mvx::WalkStep::Connected) {
            v.steps.emplace_back(
                step,
                step == mvx::WalkStep::Connected
                    ? 0.0
                    : std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        if (step == mvx::WalkStep::Connected) {
            start = Clock::now();
            transferNs0 = transfers.totalNs;
            transferRuns0 = transfers.runs;
            decode0 = engine.decodeTime();
            paints0 = app.paints.size();
        } else if (step == mvx::WalkStep::Documents) {
            v.transferMs = msOf(transfers.totalNs - transferNs0);
            v.transfers = transfers.runs - transferRuns0;
            const mvx::fif::FifEngine::DecodeTime decode = engine.decodeTime();
            v.decodeMs = msOf(decode.ns - decode0.ns);
            v.decodes = decode.decodes - decode0.decodes;
            v.bytes = bytesReceived(".");
        }
    });
    QObject::connect(&walk, &mvx::VisitWalk::finished, [&] {
        if (!walk.failure().isEmpty()) {
            std::fprintf(stderr, "the visit stopped: %s\n",
                         walk.failure().toLocal8Bit().constData());
            shell.frame()->close();
            return;
        }
        // The documents' first paints follow their showing; the visit ends
        // with the last of them.
        QTimer::singleShot(300, shell.frame(), [&] {
            // The visit ends once the last document has shown.
            Clock::time_point end = start;
            for (const auto& [document, shown] : app.documentShown) end = std::max(end, shown);
            app.documentShown.clear();
            for (size_t i = paints0; i < app.paints.size(); ++i) {
                const TimedApplication::Paint& p = app.paints[i];
                if (p.end > end) continue;
                v.paintMs += msOf(p.ns);
                if (p.inTransfer) v.paintInTransferMs += msOf(p.ns);
            }
            v.totalMs = std::chrono::duration<double, std::milli>(end - start).count();
            v.ok = v.decodes > 0;
            shell.frame()->close();
        });
    });
    walk.start();
    shell.run();
    if (::chdir("/") == 0) fs::remove_all(dir);
    return v;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRuns;
    TimedApplication app(argc, argv);
    // No message box may wait for a user: the visit counts any as a failure.
    int boxes = 0;
    mvx::setMessageBoxHook([&](const mvx::MessageBoxRequest&) {
        ++boxes;
        return mvx::kIdOk;
    });

    char pattern[] = "/tmp/morvalix-visit-service-XXXXXX";
    const char* serviceDir = ::mkdtemp(pattern);
    if (!serviceDir) return 1;
    mvx::test::ServiceProcess service(mvx::test::demoContent(), serviceDir,
                                      {"--status-delay", "0"});
    if (!service.started()) {
        std::fprintf(stderr, "morvalix-service did not start\n");
        return 1;
    }

    std::vector<double> total, transfer, decode, paint, paintInTransfer;
    std::vector<std::vector<double>> steps(mvx::kWalkSteps);
    Visit last;
    for (int i = 0; i < runs; ++i) {
        const Visit v = visitOnce(app, service.port());
        if (!v.ok || boxes > 0) {
            std::fprintf(stderr, "visit %d failed (%d message boxes)\n", i + 1, boxes);
            return 1;
        }
        total.push_back(v.totalMs);
        transfer.push_back(v.transferMs);
        decode.push_back(v.decodeMs);
        paint.push_back(v.paintMs);
        paintInTransfer.push_back(v.paintInTransferMs);
        for (const auto& [step, ms] : v.steps) steps[static_cast<size_t>(step)].push_back(ms);
        last = v;
    }
    service.stop();
    fs::remove_all(serviceDir);

    const double t = median(total);
    const auto share = [t](double ms) { return t > 0 ? 100.0 * ms / t : 0.0; };
    const double rest =
        t - median(transfer) - median(decode) - (median(paint) - median(paintInTransfer));
    std::printf("A visit over loopback, CONNECT to the last of three documents shown "
                "(median of %d, %s):\n",
                runs, qPrintable(QGuiApplication::platformName()));
    std::printf("  whole visit   %7.1f ms   %ju bytes received\n", t, last.bytes);
    std::printf("  transfers     %7.1f ms   %4.1f %%   (%d ZMODEM receives)\n", median(transfer),
                share(median(transfer)), last.transfers);
    std::printf("  decoding      %7.1f ms   %4.1f %%   (%d pictures)\n", median(decode),
                share(median(decode)), last.decodes);
    std::printf("  painting      %7.1f ms   %4.1f %%   (%.1f ms of it during transfers)\n",
                median(paint), share(median(paint)), median(paintInTransfer));
    std::printf("  the rest      %7.1f ms   %4.1f %%   (requests and answers on the line, "
                "layout, opening the windows)\n",
                rest, share(rest));
    std::printf("Each step reached, ms after CONNECT:\n");
    for (int i = 0; i < mvx::kWalkSteps; ++i) {
        if (steps[static_cast<size_t>(i)].empty() ||
            i == static_cast<int>(mvx::WalkStep::Connected))
            continue;
        std::printf("  %-16s %7.1f\n", mvx::walkStepName(static_cast<mvx::WalkStep>(i)).c_str(),
                    median(steps[static_cast<size_t>(i)]));
    }
    return 0;
}
