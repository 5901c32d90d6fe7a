// Buffers of samples, and a pool that keeps them between decodes.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace mvx::fif {

// Allocates like std::allocator but leaves the elements of a growing
// vector uninitialized: the decoder writes every sample of a plane before it
// reads one, and zeroing megabytes first only to overwrite them costs.
template <typename T> struct UninitializedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UninitializedAllocator<U>; };
    UninitializedAllocator() = default;
    template <typename U> UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The samples of a plane at some scale, row by row.
using Samples = std::vector<float, UninitializedAllocator<float>>;

// Buffers of samples kept for reuse between decodes. Freed and allocated
// again for every picture, buffers of a megabyte or so often go back to the
// system in between and fault in afresh, a few hundred pages a decode;
// kept here (a few of them, up to a bound in all) they are reused. Safe
// from any thread.
struct SamplePool {
    // Makes `buffer` one of n samples, their values undefined. The buffer
    // it held goes back first, so it may be the one that comes back.
    static void renew(Samples& buffer, size_t n);
    // Hands a buffer back; one beyond the bound is freed.
    static void give(Samples&& buffer) noexcept;
};

} // namespace mvx::fif
