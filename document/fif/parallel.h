// Work spread over a few threads for the codec's independent tasks.
#pragma once

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace mvx::fif {

// Runs body(0) .. body(count - 1) on up to `threads` threads, this one
// among them, each task once, in order of the index as threads come free
// (put the longest tasks first). This thread does all that is left when the
// system starts fewer threads than asked: the work must not fail, or a
// thread be left unjoined, for want of one. A std::bad_alloc in any task is
// thrown here once all threads are done; the remaining tasks are skipped.
template <typename Body> void parallelFor(int count, int threads, Body&& body) {
    threads = std::max(1, std::min(threads, count));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (int i = next++; i < count && !failed; i = next++) {
            try {
                body(i);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    if (threads > 1) {
        try {
            pool.reserve(static_cast<size_t>(threads - 1));
            for (int t = 1; t < threads; ++t) pool.emplace_back(work);
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    }
    work();
    for (auto& th : pool) th.join();
    if (failed) throw std::bad_alloc();
}

// The threads worth starting for the codec's work: the processor's cores.
inline int availableThreads() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace mvx::fif
