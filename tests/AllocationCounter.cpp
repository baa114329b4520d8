/*
 * Counts the heap allocations a thread makes by replacing the C allocation functions and the
 * global operator new and delete. Each replacement bumps a thread-local counter while counting is
 * on, then hands the request to the C library's internal entry points. start clears the count and
 * switches counting on; stop switches it off and returns the count. operator new goes through
 * malloc, so a C++ allocation counts once. free and delete never count. In sanitizer builds
 * nothing is replaced and isAvailable reports false.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define TAVLO_SANITIZED 1
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
        #define TAVLO_SANITIZED 1
    #endif
#endif
#ifndef TAVLO_SANITIZED
    #define TAVLO_SANITIZED 0
#endif

#if ! TAVLO_SANITIZED
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}
#endif

namespace
{
// Thread-local, so allocations made by other threads while one thread counts are left out.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

[[maybe_unused]] inline void note() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace

namespace AllocationCounter
{
bool isAvailable() noexcept { return ! TAVLO_SANITIZED; }

void start() noexcept
{
    // Cleared before counting is switched on, so a call to stop returns only what happened since
    // the last start.
    allocations = 0;
    counting = true;
}

std::size_t stop() noexcept
{
    counting = false;
    return allocations;
}
} // namespace AllocationCounter

#if ! TAVLO_SANITIZED
// The C allocator, which JUCE's HeapBlock uses, and the C++ one on top of it.
extern "C"
{
    void* malloc (std::size_t size)
    {
        note();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        note();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, std::size_t size)
    {
        note();
        return __libc_realloc (pointer, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        note();
        // aligned_alloc and posix_memalign both hand the request to memalign.
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        note();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }

    void free (void* pointer) { __libc_free (pointer); }
}

void* operator new (std::size_t size)
{
    // A zero-byte request asks for one byte, so operator new still returns a non-null pointer.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif
