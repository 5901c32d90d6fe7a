// Work spread over a few threads for the codec's independent tasks.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>

namespace mvx::fif {

// Runs `work` on up to `helpers` of the codec's worker threads while this
// thread runs it too, and returns once every worker that took it is done
// with it. The workers are started on first use and kept for the life of
// the process: starting threads for every image would cost more than a
// small image's work. With no helpers wanted, or when fewer workers are
// free or can be started, fewer take part; `work` must then be able to do
// everything on this thread.
void runOnWorkers(int helpers, const std::function<void()>& work);

// Runs body(0) .. body(count - 1) on up to `threads` threads, this one
// among them, each task once, in order of the index as threads come free
// (put the longest tasks first). A task that has been taken is always run
// to its end, so a task may wait for one with a lower index. A std::bad_alloc
// in any task is thrown here once all threads are done; the tasks not yet
// taken are then skipped.
template <typename Body> void parallelFor(int count, int threads, Body&& body) {
    threads = std::max(1, std::min(threads, count));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const std::function<void()> work = [&] {
        while (!failed) {
            const int i = next++;
            if (i >= count) return;
            try {
                body(i);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
    };
    runOnWorkers(threads - 1, work);
    if (failed) throw std::bad_alloc();
}

// The threads worth using for the codec's work: the processor's cores, up
// to the number of workers kept.
int availableThreads();

} // namespace mvx::fif
