#include "document/fif/parallel.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace mvx::fif {

namespace {

constexpr int kMaxWorkers = 7; // threads kept besides the callers'

struct Job {
    const std::function<void()>& work;
    int active = 0; // workers running it (guarded by the pool's mutex)
    std::condition_variable done;
};

class Pool {
public:
    void run(int helpers, const std::function<void()>& work) {
        Job job{work, 0, {}};
        {
            std::lock_guard lock(mutex_);
            helpers = std::min(helpers, grow(helpers));
            for (int i = 0; i < helpers; ++i) queue_.push_back(&job);
        }
        for (int i = 0; i < helpers; ++i) wake_.notify_one();
        // Whatever way the work ends here, the job outlives every worker
        // that took it; what no worker took in the meantime this thread has
        // done.
        struct Finish {
            Pool& pool;
            Job& job;
            ~Finish() {
                std::unique_lock lock(pool.mutex_);
                std::erase(pool.queue_, &job);
                job.done.wait(lock, [&] { return job.active == 0; });
            }
        } finish{*this, job};
        work();
    }

private:
    // Starts workers up to `wanted` (within the limit) and returns how many
    // there are. Called with the mutex held.
    int grow(int wanted) {
        while (workers_ < std::min(wanted, kMaxWorkers)) {
            try {
                std::thread(&Pool::loop, this).detach();
            } catch (const std::system_error&) {
                break;
            }
            ++workers_;
        }
        return workers_;
    }

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            Job* job = queue_.front();
            queue_.pop_front();
            ++job->active;
            lock.unlock();
            job->work();
            lock.lock();
            // The caller cannot return before this thread lets the mutex
            // go, so the job is still there.
            if (--job->active == 0) job->done.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job*> queue_;
    int workers_ = 0;
};

// Never destroyed: the workers wait on it until the process ends.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

} // namespace

void runOnWorkers(int helpers, const std::function<void()>& work) {
    if (helpers < 1) {
        work();
        return;
    }
    pool().run(helpers, work);
}

int availableThreads() {
    const auto cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, kMaxWorkers + 1);
}

} // namespace mvx::fif
