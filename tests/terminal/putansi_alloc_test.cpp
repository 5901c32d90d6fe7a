// PUTANSI runs for every byte from the line: it must never allocate. This
// binary replaces the global allocator to count what the calls ask for.

#include "terminal/screen_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {
std::atomic<long> gAllocations{0};
}

// The replacement pairs malloc with free throughout; GCC cannot see that
// once the standard operators are inlined into library code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
    ++gAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace mvx {
namespace {

TEST(PutAnsiAllocationTest, NoAllocationPerByteOrBlock) {
    std::string input;
    for (int i = 0; i < 200; ++i)
        input += "\x1b[1;3" + std::to_string(i % 8) + ";44mline " + std::to_string(i) +
                 "\t\x1b[K\x1b[5;10H\x1b[s\x1b[u\x1b[?7l" + std::string(100, 'x') +
                 "\x1b[7h\r\n\f\b\x1b[2J\x1b[" + std::string(200, '9');
    ScreenModel m;
    HeadlessView v(m);
    m.setView(&v);
    const long before = gAllocations.load();
    for (char c : input) m.PUTANSI(static_cast<uint8_t>(c));
    m.PUTANSI(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    EXPECT_EQ(gAllocations.load() - before, 0);
}

} // namespace
} // namespace mvx
