/*
 * Checks parallelFor by its effects: tasks count their runs in atomics, calls overlap and nest,
 * and one task spins on another's flag, so a scheduling fault shows as a wrong count or a hang.
 */
#include "document/fif/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

using namespace mvx::fif;

TEST(Parallel, EveryTaskRunsOnceWhateverTheThreads) {
    // 1, 2 and 5 divide 200 evenly; 64 leaves a remainder of 8.
    for (int threads : {1, 2, 5, 64}) {
        std::vector<std::atomic<int>> runs(200);
        parallelFor(200, threads, [&](int i) { ++runs[static_cast<size_t>(i)]; });
        for (const auto& r : runs) ASSERT_EQ(r, 1) << threads;
    }
}

TEST(Parallel, CallsFromSeveralThreadsAndNestedCallsFinish) {
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round)
                parallelFor(4, 4, [&](int) { parallelFor(3, 3, [&](int) { ++total; }); });
        });
    for (auto& t : callers) t.join();
    // 2400 in all; a lost or repeated inner task changes the sum.
    EXPECT_EQ(total, 4 * 50 * 4 * 3);
}

TEST(Parallel, ATaskMayWaitForAnEarlierOne) {
    // Task 2 waits for task 1: once taken, task 1 is run to its end, also
    // when task 0 has failed in the meantime.
    for (bool fail : {false, true}) {
        // Fresh for each pass, or task 2 would not wait in the second.
        std::atomic<bool> awaitedDone{false};
        const auto body = [&](int i) {
            if (i == 0 && fail) throw std::bad_alloc();
            if (i == 1) {
                // Gives task 2 a chance to start waiting before the flag is set.
                std::this_thread::yield();
                awaitedDone = true;
            } else if (i == 2) {
                while (!awaitedDone) std::this_thread::yield();
            }
        };
        if (fail)
            EXPECT_THROW(parallelFor(3, 3, body), std::bad_alloc);
        else
            parallelFor(3, 3, body);
    }
}
