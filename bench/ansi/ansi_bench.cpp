// Throughput of the screen model's PUTANSI against libvterm's screen layer
// on the same bytes: (a) plain text with line ends, (b) colour ANSI art with
// cursor positioning, (c) random bytes. Run by hand:
//   build/bin/morvalix-bench-ansi [megabytes]

#include "bench/support/bbs_streams.h"
#include "terminal/screen_model.h"

#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using mvx::bench::ansiArt;
using mvx::bench::plainText;
using Clock = std::chrono::steady_clock;

// Bytes per call, as a read from the line hands them over.
constexpr size_t kChunk = 4096;

std::vector<uint8_t> randomBytes(size_t size, std::mt19937& rng) {
    std::vector<uint8_t> out(size);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Best MB/s of a few timed rounds, each feeding the data at least once and
// for at least 0.3 s.
template <typename Feed> double measure(const std::vector<uint8_t>& data, Feed feed) {
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        size_t bytes = 0;
        const auto start = Clock::now();
        double seconds = 0;
        do {
            feed(data);
            bytes += data.size();
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < 0.3);
        best = std::max(best, bytes / seconds / 1e6);
    }
    return best;
}

double ours(const std::vector<uint8_t>& data) {
    mvx::ScreenModel model;
    mvx::HeadlessView view(model);
    model.setView(&view);
    return measure(data, [&](const std::vector<uint8_t>& d) {
        for (size_t at = 0; at < d.size(); at += kChunk)
            model.PUTANSI(d.data() + at, std::min(kChunk, d.size() - at));
    });
}

double libvterm(const std::vector<uint8_t>& data) {
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const double r = measure(data, [&](const std::vector<uint8_t>& d) {
        for (size_t at = 0; at < d.size(); at += kChunk)
            vterm_input_write(vt, reinterpret_cast<const char*>(d.data()) + at,
                              std::min(kChunk, d.size() - at));
    });
    vterm_free(vt);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
    const size_t size = (mb ? mb : 4) << 20;
    std::mt19937 rng(437);
    struct Set {
        const char* name;
        std::vector<uint8_t> data;
    } sets[] = {{"(a) plain text", plainText(size, rng)},
                {"(b) colour ANSI art", ansiArt(size, rng)},
                {"(c) random bytes", randomBytes(size, rng)}};
    std::printf("%-22s %12s %12s %8s\n", "input", "morvalix", "libvterm", "ratio");
    for (const Set& s : sets) {
        const double a = ours(s.data), b = libvterm(s.data);
        std::printf("%-22s %8.1f MB/s %7.1f MB/s %7.2fx\n", s.name, a, b, a / b);
    }
    return 0;
}
