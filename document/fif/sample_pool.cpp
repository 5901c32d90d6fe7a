#include "document/fif/sample_pool.h"

#include <mutex>

namespace mvx::fif {

namespace {

struct Pool {
    // Kept buffers and the bytes they hold. A decode takes at most a few
    // at once; beyond the bound buffers are freed as if there were no pool.
    static constexpr size_t kMaxBuffers = 8;
    static constexpr size_t kMaxBytes = size_t{48} << 20;
    std::mutex lock;
    std::vector<Samples> kept;
    size_t bytes = 0;
    // Room for every buffer kept, so that handing one back never allocates.
    Pool() { kept.reserve(kMaxBuffers); }
};

Pool& pool() {
    // Never destroyed: a decode on a worker may outlive static destructors.
    static Pool* p = new Pool;
    return *p;
}

} // namespace

void SamplePool::renew(Samples& buffer, size_t n) {
    give(std::move(buffer));
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> hold(p.lock);
        // The smallest kept buffer that holds n samples.
        auto best = p.kept.end();
        for (auto it = p.kept.begin(); it != p.kept.end(); ++it)
            if (it->capacity() >= n && (best == p.kept.end() || it->capacity() < best->capacity()))
                best = it;
        if (best != p.kept.end()) {
            p.bytes -= best->capacity() * sizeof(float);
            buffer = std::move(*best);
            p.kept.erase(best);
        }
    }
    buffer.resize(n);
}

void SamplePool::give(Samples&& buffer) noexcept {
    Samples gone = std::move(buffer); // freed on return unless kept
    const size_t size = gone.capacity() * sizeof(float);
    if (size == 0) return;
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.kept.size() >= Pool::kMaxBuffers || p.bytes + size > Pool::kMaxBytes) return;
    p.bytes += size;
    p.kept.push_back(std::move(gone));
}

} // namespace mvx::fif
