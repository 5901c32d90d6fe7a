// Pack and unpack throughput on 1 MB of English text and 1 MB of random
// bytes, file to file, for the program's coder and for the plain reference
// coder that moves every byte through stdio one at a time. Reported as
// bytes_per_second of plain data.

#include "remote/lzhuf.h"
#include "tests/remote/lzhuf_reference.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kSize = 1 << 20;

// English prose: the system's licence texts, repeated to 1 MB (repeats lie
// far outside the 4 KB ring, so they help the coder no more than new text).
Bytes englishText() {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/share/common-licenses", ec)) {
        std::ifstream f(entry.path());
        text.append(std::istreambuf_iterator<char>(f), {});
    }
    if (text.empty()) {
        static const char* words[] = {"the",  "of",    "and",  "to",     "a",    "in",
                                      "that", "is",    "was",  "he",     "for",  "it",
                                      "with", "as",    "his",  "on",     "be",   "at",
                                      "by",   "board", "menu", "system", "line", "file"};
        std::mt19937 rng(1);
        while (text.size() < kSize) {
            text += words[rng() % std::size(words)];
            text += rng() % 12 == 0 ? ".\n" : " ";
        }
    }
    Bytes out;
    while (out.size() < kSize) out.insert(out.end(), text.begin(), text.end());
    out.resize(kSize);
    return out;
}

Bytes randomBytes() {
    std::mt19937 rng(2);
    Bytes b(kSize);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

struct Files {
    std::string plain, packed, out;
    Files(const Bytes& data, const std::string& tag) {
        std::string base = (fs::temp_directory_path() /
                            ("mvx-pack-bench-" + std::to_string(::getpid()) + "-" + tag))
                               .string();
        plain = base + ".plain";
        packed = base + ".packed";
        out = base + ".out";
        std::ofstream(plain, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        if (mvx::PACK(plain, packed) != 0) std::abort();
    }
    ~Files() {
        fs::remove(plain);
        fs::remove(packed);
        fs::remove(out);
    }
};

const Bytes& input(int which) {
    static const Bytes english = englishText();
    static const Bytes random = randomBytes();
    return which == 0 ? english : random;
}

int referenceRun(int (*coder)(std::FILE*, std::FILE*), const std::string& in,
                 const std::string& out) {
    std::FILE* i = std::fopen(in.c_str(), "rb");
    std::FILE* o = std::fopen(out.c_str(), "wb");
    int rc = coder(i, o);
    std::fclose(i);
    std::fclose(o);
    return rc;
}

void setLabel(benchmark::State& state, int which) {
    state.SetLabel(which == 0 ? "english" : "random");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Pack(benchmark::State& state) {
    int which = static_cast<int>(state.range(0));
    Files f(input(which), "pack");
    for (auto _ : state) benchmark::DoNotOptimize(mvx::PACK(f.plain, f.out));
    setLabel(state, which);
}

void BM_Unpack(benchmark::State& state) {
    int which = static_cast<int>(state.range(0));
    Files f(input(which), "unpack");
    for (auto _ : state) benchmark::DoNotOptimize(mvx::UNPACK(f.out, f.packed));
    setLabel(state, which);
}

void BM_ReferencePack(benchmark::State& state) {
    int which = static_cast<int>(state.range(0));
    Files f(input(which), "refpack");
    for (auto _ : state)
        benchmark::DoNotOptimize(referenceRun(mvx::reference::encode, f.plain, f.out));
    setLabel(state, which);
}

void BM_ReferenceUnpack(benchmark::State& state) {
    int which = static_cast<int>(state.range(0));
    Files f(input(which), "refunpack");
    for (auto _ : state)
        benchmark::DoNotOptimize(referenceRun(mvx::reference::decode, f.packed, f.out));
    setLabel(state, which);
}

BENCHMARK(BM_Pack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferencePack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceUnpack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
