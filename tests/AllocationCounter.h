#pragma once

#include <cstddef>

// Counts heap allocations made by the calling thread while a scope is active. The test
// executable replaces malloc and the global operator new to feed it.
namespace AllocationCounter
{
// False in sanitizer builds, whose runtimes own the allocator.
bool isAvailable() noexcept;

void start() noexcept;
std::size_t stop() noexcept;

struct Scope
{
    Scope() noexcept { start(); }
    ~Scope() { stop(); }
};
} // namespace AllocationCounter
