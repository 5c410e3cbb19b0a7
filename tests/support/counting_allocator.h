// A counting allocator for checks that a path allocates nothing.
//
// Include this header in exactly one source file of a program: it replaces
// the process's malloc family - and with it operator new, which allocates
// through malloc - with thin wrappers around the C library's own allocator.
// Allocations are counted only on the threads being watched, so that the
// program's other threads (a stand-in service, a test framework) may
// allocate freely meanwhile. The first few counted allocations keep their
// call stacks, to say where they came from.
//
// The sanitizers bring allocators of their own; under them nothing is
// replaced and kCountingAllocatorAvailable is false.
#pragma once

#include <errno.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "tests/support/process_threads.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELKIN_COUNTING_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELKIN_COUNTING_ALLOCATOR 0
#endif
#endif
#ifndef VELKIN_COUNTING_ALLOCATOR
#define VELKIN_COUNTING_ALLOCATOR 1
#endif

namespace velkin::testing {

inline constexpr bool kCountingAllocatorAvailable = VELKIN_COUNTING_ALLOCATOR != 0;

namespace counting_detail {

constexpr int kMaxWatched = 16;
constexpr int kMaxTraces = 4;
constexpr int kTraceDepth = 24;

inline std::atomic<int> watched[kMaxWatched];
inline std::atomic<int> watchedCount{0};
inline std::atomic<uint64_t> allocations{0};
inline void* traces[kMaxTraces][kTraceDepth];
inline int traceDepths[kMaxTraces];
inline std::atomic<int> traceCount{0};
inline thread_local int threadId = 0;
inline thread_local bool inside = false;  // a trace being taken must not count itself

inline void Count() {
  const int n = watchedCount.load(std::memory_order_acquire);
  if (n == 0 || inside) return;
  if (threadId == 0) threadId = CurrentThreadId();
  for (int i = 0; i < n; ++i) {
    if (watched[i].load(std::memory_order_relaxed) != threadId) continue;
    allocations.fetch_add(1, std::memory_order_relaxed);
    int t = traceCount.load(std::memory_order_relaxed);
    if (t < kMaxTraces && traceCount.compare_exchange_strong(t, t + 1)) {
      inside = true;
      traceDepths[t] = backtrace(traces[t], kTraceDepth);
      inside = false;
    }
    return;
  }
}

}  // namespace counting_detail

// Counts the allocations of thread `tid` from now on.
inline void WatchThread(int tid) {
  using namespace counting_detail;
  const int n = watchedCount.load();
  if (n >= kMaxWatched) return;
  watched[n].store(tid);
  watchedCount.store(n + 1, std::memory_order_release);
}

// Stops counting on every thread.
inline void UnwatchAll() { counting_detail::watchedCount.store(0, std::memory_order_release); }

// Allocations counted since the last ResetAllocationCount.
inline uint64_t AllocationCount() { return counting_detail::allocations.load(); }

inline void ResetAllocationCount() {
  counting_detail::allocations.store(0);
  counting_detail::traceCount.store(0);
}

// The call stacks of the first counted allocations since the reset, one frame
// a line (symbolised as far as the dynamic symbol table allows; addr2line on
// the addresses gives files and lines).
inline std::string AllocationTraces() {
  using namespace counting_detail;
  std::string text;
  const int n = traceCount.load() < kMaxTraces ? traceCount.load() : kMaxTraces;
  for (int t = 0; t < n; ++t) {
    text += "allocation " + std::to_string(t + 1) + ":\n";
    inside = true;
    char** symbols = backtrace_symbols(traces[t], traceDepths[t]);
    inside = false;
    for (int i = 0; i < traceDepths[t]; ++i) text += std::string("  ") + (symbols ? symbols[i] : "?") + "\n";
    free(symbols);
  }
  return text;
}

// True when allocations on a watched thread are counted: the calling thread
// allocates through malloc and through operator new while it is watched.
// Leaves no thread watched and the count at 0.
inline bool CountingAllocatorWorks() {
  static void* volatile sink;
  UnwatchAll();
  ResetAllocationCount();
  WatchThread(CurrentThreadId());
  sink = malloc(24);
  free(sink);
  sink = ::operator new(24);
  ::operator delete(sink);
  const uint64_t counted = AllocationCount();
  UnwatchAll();
  ResetAllocationCount();
  return counted == 2;
}

// Loads what backtrace needs before anything is counted, since its first
// call allocates.
inline void PrepareAllocationTraces() {
  void* frames[2];
  backtrace(frames, 2);
}

}  // namespace velkin::testing

#if VELKIN_COUNTING_ALLOCATOR

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) noexcept {
  velkin::testing::counting_detail::Count();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  velkin::testing::counting_detail::Count();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
  velkin::testing::counting_detail::Count();
  return __libc_realloc(p, size);
}
void free(void* p) noexcept { __libc_free(p); }
void* memalign(size_t alignment, size_t size) noexcept {
  velkin::testing::counting_detail::Count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  velkin::testing::counting_detail::Count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  velkin::testing::counting_detail::Count();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}  // extern "C"

#endif
