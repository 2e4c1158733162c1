// Counts every heap allocation of the process by replacing the global
// operator new, so a benchmark can report allocations per message.
// Include it in exactly one source file of a benchmark executable.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {

inline std::atomic<uint64_t> g_allocations{0};

// Allocations made so far by the whole process.
inline uint64_t allocationCount() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace bench

void* operator new(size_t size) {
  bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
