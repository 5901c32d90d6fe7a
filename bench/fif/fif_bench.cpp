// Quality and speed of the FIF codec against JPEG and WebP at the same file
// size.
//
//   fif_bench [--quick] [--pictures DIR] [folder of PNG photographs]
//
// For every photograph and rate: our file size in bits per pixel, PSNR and
// SSIM over RGB against the original, encode and decode times; then JPEG
// (cjpeg -optimize at the highest quality not above our size, decoded by
// libjpeg in this process and by djpeg) and WebP (cwebp -size -pass 10 aimed
// at our size, decoded by dwebp) with the same measures, all in one run so
// the machine state is shared. --quick leaves out the timing rounds (for
// trying out coding choices); --pictures writes, for the lower rate, each
// photograph decoded from our file, WebP's and JPEG's side by side, in
// that order, into DIR.
#include "document/fif/fif_codec.h"
#include "document/fif/fif_engine.h"
#include "document/fif/image_file.h"

#include <jpeglib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace mvx::fif;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Runs argv with stdin and stdout redirected to files; wall time in seconds,
// negative on failure.
double run(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
    std::fflush(stdout); // or the child flushes our buffered lines again
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "wb", stderr)) _exit(127);
        if (!in.empty() && !std::freopen(in.c_str(), "rb", stdin)) _exit(127);
        if (!out.empty() && !std::freopen(out.c_str(), "wb", stdout)) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return seconds(t0, Clock::now());
}

bool isGrey(const RgbImage& im) {
    for (size_t i = 0; i < im.rgb.size(); i += 3)
        if (im.rgb[i] != im.rgb[i + 1] || im.rgb[i] != im.rgb[i + 2]) return false;
    return true;
}

void writePnm(const std::string& path, const RgbImage& im, bool grey) {
    std::ofstream out(path, std::ios::binary);
    out << (grey ? "P5\n" : "P6\n") << im.width << ' ' << im.height << "\n255\n";
    for (size_t i = 0; i < im.rgb.size(); i += grey ? 3 : 1) out.put(static_cast<char>(im.rgb[i]));
}

// The median of several runs: steadier than the best one on a shared
// machine, and every time below is taken the same way.
double medianOf(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

template <typename F> double median(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(f());
    return medianOf(std::move(t));
}

// Decodes a JPEG file held in memory with the library djpeg is built on,
// in this process, at 1 / denom of its size (1 or 2), into `rgb`: the same
// work as our decoder's, without a process start or a file write. False
// when the library reports an error.
bool decodeJpeg(const std::vector<uint8_t>& file, int denom, std::vector<uint8_t>& rgb) {
    struct Failure {
        jpeg_error_mgr mgr;
        std::jmp_buf at;
    } failure;
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&failure.mgr);
    failure.mgr.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<Failure*>(c->err)->at, 1);
    };
    if (setjmp(failure.at)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(denom);
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t{cinfo.output_width} * 3;
    rgb.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &rgb[stride * cinfo.output_scanline];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Rounds of cold decoding at each size: more than the other timings take,
// as the ratio of the two is a target of its own.
constexpr int kColdRounds = 21;
// Rounds of each decoder as a process.
constexpr int kProcessRounds = 15;

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The largest WebP file not above `bytes`: cwebp aims at a size and lands
// somewhat off it, so the aim is moved until the file comes within a
// percent below the target. Empty when cwebp fails or nothing fits.
std::vector<uint8_t> webpWithin(const std::string& png, size_t bytes, const std::string& out,
                                double& seconds) {
    std::vector<uint8_t> best;
    double aim = static_cast<double>(bytes);
    for (int i = 0; i < 8; ++i) {
        const double t = run({"cwebp", "-quiet", "-size", std::to_string(std::lround(aim)), "-pass",
                              "10", png, "-o", out},
                             "", "");
        if (t < 0) return {};
        std::vector<uint8_t> file = readBytes(out);
        if (file.size() <= bytes && file.size() > best.size()) {
            best = std::move(file);
            seconds = t;
        } else if (file.size() > bytes) {
            aim *= 0.995 * static_cast<double>(bytes) / static_cast<double>(file.size());
            continue;
        }
        if (static_cast<double>(best.size()) >= 0.99 * static_cast<double>(bytes)) break;
        aim *= static_cast<double>(bytes) / static_cast<double>(std::max<size_t>(best.size(), 1));
    }
    return best;
}

// Pictures side by side with a gap of white between them.
RgbImage sideBySide(const std::vector<const RgbImage*>& pictures) {
    constexpr int kGap = 8;
    RgbImage out;
    for (const RgbImage* p : pictures) {
        out.width += p->width + (out.width > 0 ? kGap : 0);
        out.height = std::max(out.height, p->height);
    }
    out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 255);
    int x0 = 0;
    for (const RgbImage* p : pictures) {
        for (int y = 0; y < p->height; ++y)
            std::copy_n(&p->rgb[static_cast<size_t>(y) * p->width * 3], p->width * 3,
                        &out.rgb[(static_cast<size_t>(y) * out.width + x0) * 3]);
        x0 += p->width + kGap;
    }
    return out;
}

// A line of the summary table at the end.
struct Summary {
    std::string image;
    double rate, bpp, psnr, ssim, webpBpp, webpPsnr, webpSsim, jpegBpp, jpegPsnr, jpegSsim;
    double encS, decRatio;
};

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    fs::path folder = MORVALIX_SOURCE_DIR "/bench/fif/images", pictures;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            quick = true;
        else if (a == "--pictures" && i + 1 < argc)
            pictures = argv[++i];
        else if (!a.empty() && a[0] != '-')
            folder = a;
        else {
            std::fprintf(stderr, "usage: fif_bench [--quick] [--pictures DIR] [folder]\n");
            return 2;
        }
    }
    if (!pictures.empty()) fs::create_directories(pictures);
    const fs::path tmp = fs::temp_directory_path() / ("fif_bench_" + std::to_string(getpid()));
    fs::create_directories(tmp);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    const std::string ppm = (tmp / "in.pnm").string(), jpg = (tmp / "out.jpg").string(),
                      dec = (tmp / "dec.ppm").string(), fif = (tmp / "out.fif").string(),
                      webp = (tmp / "out.webp").string();

    std::printf(
        "FIF: size, PSNR and SSIM over RGB, encode time (2 threads), decode times in ms (on\n"
        "the decoder's default of 2 threads) at own size and at half size, cold (file parsed\n"
        "each time) and warm (through the engine, which keeps the parsed code of a file it\n"
        "decodes again; medians of 9), and the parsing alone that cold decodes of both sizes\n"
        "share. JPEG: cjpeg -optimize at the highest quality not above our size, decoded to\n"
        "RGB by libjpeg in this process (lib: own size). WebP: cwebp -size -pass 10 at the\n"
        "largest size not above ours. Cold decodes of both codecs are medians of %d rounds\n"
        "that take them all in turns. dW, dJ: our PSNR over WebP's and JPEG's. dec/lib: our\n"
        "cold decode over libjpeg's. half/f: our cold half size over cold own size. Below\n"
        "each line: libjpeg at half size, and the decoders as processes writing a 24-bit PPM\n"
        "(djpeg -rgb, dwebp -ppm; medians of %d rounds in turns).\n\n",
        kColdRounds, kProcessRounds);
    std::printf("%-13s %4s | %5s %5s %5s %4s %5s %5s %5s %5s %5s | %5s %5s %5s %4s | %5s %5s %5s "
                "| %5s %5s %5s %5s\n",
                "image", "rate", "bpp", "PSNR", "SSIM", "enc", "dec", "half", "parse", "warm",
                "w.hlf", "bpp", "PSNR", "SSIM", "lib", "bpp", "PSNR", "SSIM", "dW", "dJ", "d/lib",
                "hlf/f");
    std::vector<Summary> summary;
    for (const fs::path& file : files) {
        RgbImage original;
        if (std::string e = loadImage(file.string(), original); !e.empty()) {
            std::fprintf(stderr, "%s\n", e.c_str());
            continue;
        }
        const bool grey = isGrey(original);
        writePnm(ppm, original, grey);
        const double pixels = double(original.width) * original.height;
        for (double rate : {0.25, 0.5}) {
            EncodeOptions opt;
            opt.targetBytes = static_cast<size_t>(rate * pixels / 8);
            opt.threads = 2;
            std::vector<uint8_t> data;
            const auto t0 = Clock::now();
            if (std::string e = encodeFif(original, opt, data); !e.empty()) {
                std::fprintf(stderr, "%s: %s\n", file.c_str(), e.c_str());
                continue;
            }
            const double encS = seconds(t0, Clock::now());
            {
                std::ofstream(fif, std::ios::binary)
                    .write(reinterpret_cast<const char*>(data.data()),
                           static_cast<std::streamsize>(data.size()));
            }
            const double bpp = 8.0 * static_cast<double>(data.size()) / pixels;

            // The highest JPEG quality whose file is not larger than ours.
            int lo = 1, hi = 100, q = 0;
            double jpegEnc = 0;
            while (lo <= hi) {
                const int mid = (lo + hi) / 2;
                const double t =
                    run({"cjpeg", "-optimize", "-quality", std::to_string(mid)}, ppm, jpg);
                if (t < 0) {
                    std::fprintf(stderr, "cjpeg failed (is libjpeg-turbo-progs installed?)\n");
                    return 1;
                }
                if (fs::file_size(jpg) <= data.size()) {
                    q = mid;
                    jpegEnc = t;
                    lo = mid + 1;
                } else {
                    hi = mid - 1;
                }
            }
            if (q == 0) {
                std::fprintf(stderr, "%s: no JPEG fits in %zu bytes\n", file.c_str(), data.size());
                continue;
            }
            run({"cjpeg", "-optimize", "-quality", std::to_string(q)}, ppm, jpg);
            const double jpegBpp = 8.0 * static_cast<double>(fs::file_size(jpg)) / pixels;
            const std::vector<uint8_t> jpegFile = readBytes(jpg);

            double webpEnc = 0;
            const std::vector<uint8_t> webpFile =
                webpWithin(file.string(), data.size(), webp, webpEnc);
            if (webpFile.empty()) {
                std::fprintf(stderr, "cwebp failed on %s (is webp installed?)\n", file.c_str());
                return 1;
            }
            {
                std::ofstream(webp, std::ios::binary)
                    .write(reinterpret_cast<const char*>(webpFile.data()),
                           static_cast<std::streamsize>(webpFile.size()));
            }
            const double webpBpp = 8.0 * static_cast<double>(webpFile.size()) / pixels;

            // Cold decodes, ours and libjpeg's, at both sizes, taken in
            // turns with the order rotated every round, so that a change in
            // the machine's speed during the run weighs on all alike; the
            // parsing alone (the work both our sizes share) in the same
            // rounds.
            RgbImage decoded, half;
            std::vector<uint8_t> rgb;
            std::vector<double> runs[5]; // full, half, lib full, lib half, parse
            bool libFailed = false;
            const std::function<void()> steps[5] = {
                [&] { decodeFif(data, 0, 0, decoded); },
                [&] { decodeFif(data, halfOf(original.width), halfOf(original.height), half); },
                [&] { libFailed |= !decodeJpeg(jpegFile, 1, rgb); },
                [&] { libFailed |= !decodeJpeg(jpegFile, 2, rgb); },
                [&] {
                    FifCode code;
                    parseFif(data, code);
                },
            };
            const int coldRounds = quick ? 1 : kColdRounds;
            for (int round = 0; round < coldRounds; ++round)
                for (int k = 0; k < 5; ++k) {
                    const int step = (k + round) % 5;
                    const auto a = Clock::now();
                    steps[step]();
                    runs[step].push_back(seconds(a, Clock::now()));
                }
            if (libFailed) {
                std::fprintf(stderr, "libjpeg cannot read %s\n", jpg.c_str());
                return 1;
            }
            const double decMs = 1000 * medianOf(runs[0]);
            const double halfMs = 1000 * medianOf(runs[1]);
            const double libMs = 1000 * medianOf(runs[2]);
            const double libHalfMs = 1000 * medianOf(runs[3]);
            const double parseMs = 1000 * medianOf(runs[4]);
            const double ours = psnr(original, decoded), oursSsim = ssim(original, decoded);

            // Through the display engine, as a document decodes again at
            // zoom and unzoom: the parsed code is kept, only the size varies.
            FifEngine engine;
            engine.INITFIFDECOMPRESS();
            Dib dib;
            const FIFRESOLUTION halfRes{1, 0, 0, 1, 0, 0};
            engine.FIFBUFFERTOBUFFER(data, 0, dib, 0, nullptr, 2);
            const int warmRounds = quick ? 1 : 9;
            const double warmMs = 1000 * median(warmRounds, [&] {
                                      const auto a = Clock::now();
                                      engine.FIFBUFFERTOBUFFER(data, 0, dib, 0, nullptr, 2);
                                      return seconds(a, Clock::now());
                                  });
            const double warmHalfMs = 1000 * median(warmRounds, [&] {
                                          const auto a = Clock::now();
                                          engine.FIFBUFFERTOBUFFER(data, 0, dib, 0, &halfRes, 2);
                                          return seconds(a, Clock::now());
                                      });

            // The decoders as processes writing a 24-bit PPM, in turns.
            std::vector<double> djpegRuns, dwebpRuns, oursRuns;
            const int processRounds = quick ? 1 : kProcessRounds;
            for (int round = 0; round < processRounds; ++round)
                for (int k = 0; k < 3; ++k) {
                    const int which = (k + round) % 3;
                    if (which == 0)
                        djpegRuns.push_back(run({"djpeg", "-rgb", jpg}, "", dec));
                    else if (which == 1)
                        dwebpRuns.push_back(
                            run({"dwebp", "-quiet", webp, "-ppm", "-o", dec}, "", ""));
                    else
                        oursRuns.push_back(
                            run({MORVALIX_BIN_DIR "/morvalix-fif", "decode", fif, dec}, "", ""));
                }
            for (const auto* r : {&djpegRuns, &dwebpRuns, &oursRuns})
                if (*std::min_element(r->begin(), r->end()) < 0) {
                    std::fprintf(stderr, "a decoder failed on %s\n", file.c_str());
                    return 1;
                }
            const double djpegMs = 1000 * medianOf(djpegRuns);
            const double dwebpMs = 1000 * medianOf(dwebpRuns);
            const double oursProcMs = 1000 * medianOf(oursRuns);
            run({"djpeg", "-rgb", jpg}, "", dec);
            RgbImage j, wp;
            const bool jpegRead = loadImage(dec, j).empty();
            run({"dwebp", "-quiet", webp, "-ppm", "-o", dec}, "", "");
            const bool webpRead = loadImage(dec, wp).empty();
            const double jpegPsnr = jpegRead ? psnr(original, j) : 0;
            const double jpegSsim = jpegRead ? ssim(original, j) : 0;
            const double webpPsnr = webpRead ? psnr(original, wp) : 0;
            const double webpSsim = webpRead ? ssim(original, wp) : 0;
            std::printf("%-13s %4.2f | %5.3f %5.2f %5.3f %4.2f %5.2f %5.2f %5.2f %5.2f %5.2f | "
                        "%5.3f %5.2f %5.3f %4.2f | %5.3f %5.2f %5.3f | %+5.2f %+5.2f %5.2f %5.2f\n",
                        file.filename().c_str(), rate, bpp, ours, oursSsim, encS, decMs, halfMs,
                        parseMs, warmMs, warmHalfMs, jpegBpp, jpegPsnr, jpegSsim, libMs, webpBpp,
                        webpPsnr, webpSsim, ours - webpPsnr, ours - jpegPsnr, decMs / libMs,
                        halfMs / decMs);
            std::printf("%-13s      (libjpeg at half size %.2f ms, half/full %.2f; as processes "
                        "writing PPM: morvalix-fif decode %.1f ms, djpeg %.1f ms, ratio %.2f, "
                        "dwebp %.1f ms; warm half/full %.2f; cjpeg %.2f s, cwebp %.2f s)\n",
                        "", libHalfMs, libHalfMs / libMs, oursProcMs, djpegMs, oursProcMs / djpegMs,
                        dwebpMs, warmHalfMs / warmMs, jpegEnc, webpEnc);
            std::fflush(stdout);
            summary.push_back({file.stem().string(), rate, bpp, ours, oursSsim, webpBpp, webpPsnr,
                               webpSsim, jpegBpp, jpegPsnr, jpegSsim, encS, oursProcMs / djpegMs});
            if (!pictures.empty() && rate == 0.25 && jpegRead && webpRead) {
                const fs::path to = pictures / (file.stem().string() + "_0.25bpp.png");
                if (std::string e = saveImage(to.string(), sideBySide({&decoded, &wp, &j}));
                    !e.empty())
                    std::fprintf(stderr, "%s\n", e.c_str());
            }
        }
    }
    std::printf("\n| photograph | bpp | FIF PSNR | FIF SSIM | WebP bpp | WebP PSNR | WebP SSIM | "
                "JPEG bpp | JPEG PSNR | JPEG SSIM | encode s | decode / djpeg |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Summary& r : summary)
        std::printf("| %s | %.3f | %.2f | %.4f | %.3f | %.2f | %.4f | %.3f | %.2f | %.4f | %.2f | "
                    "%.2f |\n",
                    r.image.c_str(), r.bpp, r.psnr, r.ssim, r.webpBpp, r.webpPsnr, r.webpSsim,
                    r.jpegBpp, r.jpegPsnr, r.jpegSsim, r.encS, r.decRatio);
    fs::remove_all(tmp);
    return 0;
}
