// Without a sanitizer the C allocation functions are defined here over
// glibc's own entry points, which every C and C++ allocation of the process
// reaches. A sanitizer owns malloc itself, so under one the counts come from
// its allocator hooks instead; operator new is left alone either way, which
// keeps the sanitizer's new/delete mismatch checks.
#include "tests/support/AllocCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARNOTH_ALLOC_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARNOTH_ALLOC_HOOKS 1
#endif
#endif

#if defined(VARNOTH_ALLOC_HOOKS)
// Part of every sanitizer runtime; the header ships with clang only.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                          void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);
#else
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);
#endif

namespace varnoth::test {
namespace {

std::atomic<int> OpenWindows{0};
std::atomic<long long> AllocCount{0};
std::atomic<long long> LiveBytes{0};
std::atomic<long long> PeakBytes{0};

bool Counting() { return OpenWindows.load(std::memory_order_relaxed) > 0; }

void RaisePeak(long long to) {
  long long peak = PeakBytes.load(std::memory_order_relaxed);
  while (to > peak && !PeakBytes.compare_exchange_weak(peak, to, std::memory_order_relaxed)) {
  }
}

void Allocated(long long bytes) {
  AllocCount.fetch_add(1, std::memory_order_relaxed);
  RaisePeak(LiveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

void Freed(long long bytes) { LiveBytes.fetch_sub(bytes, std::memory_order_relaxed); }

#if defined(VARNOTH_ALLOC_HOOKS)
void MallocHook(const volatile void* p, std::size_t n) {
  if (p && Counting()) Allocated(static_cast<long long>(n));
}
void FreeHook(const volatile void* p) {
  // Called before the block is released, so its size is still known.
  if (p && Counting()) Freed(static_cast<long long>(__sanitizer_get_allocated_size(p)));
}
#endif

// Through a volatile pointer, so the compiler cannot drop the pair.
void* (*volatile ProbeMalloc)(std::size_t) = std::malloc;

// Installs the hooks where needed and proves that a malloc is seen: a test
// that asserts zero allocations must never pass because nothing counted.
void CheckCounting() {
  static std::once_flag once;
  static bool working = false;
  std::call_once(once, [] {
#if defined(VARNOTH_ALLOC_HOOKS)
    if (__sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook) == 0) return;
#endif
    OpenWindows.fetch_add(1);
    const long long before = AllocCount.load();
    std::free(ProbeMalloc(24));
    working = AllocCount.load() > before;
    OpenWindows.fetch_sub(1);
  });
  if (!working) throw std::logic_error("allocation counting is not in effect in this program");
}

}  // namespace

TAllocWindow::TAllocWindow() {
  CheckCounting();
  OpenWindows.fetch_add(1);
  FAllocs = AllocCount.load();
  FLive = LiveBytes.load();
  FOuterPeak = PeakBytes.exchange(FLive);
}

TAllocWindow::~TAllocWindow() {
  RaisePeak(FOuterPeak);
  OpenWindows.fetch_sub(1);
}

long long TAllocWindow::Allocs() const { return AllocCount.load() - FAllocs; }
long long TAllocWindow::Live() const { return LiveBytes.load() - FLive; }
long long TAllocWindow::Peak() const { return PeakBytes.load() - FLive; }

}  // namespace varnoth::test

#if !defined(VARNOTH_ALLOC_HOOKS)
namespace {
using namespace varnoth::test;

void* Track(void* p) {
  if (p && Counting()) Allocated(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void Untrack(void* p) {
  if (p && Counting()) Freed(static_cast<long long>(malloc_usable_size(p)));
}
}  // namespace

extern "C" void* malloc(std::size_t n) noexcept { return Track(__libc_malloc(n)); }
extern "C" void* calloc(std::size_t n, std::size_t m) noexcept { return Track(__libc_calloc(n, m)); }
extern "C" void* realloc(void* old, std::size_t n) noexcept {
  const std::size_t before = old && Counting() ? malloc_usable_size(old) : 0;
  void* p = __libc_realloc(old, n);
  // A failed realloc keeps the old block; a zero size frees it.
  if (p || n == 0) Freed(static_cast<long long>(before));
  return Track(p);
}
extern "C" void free(void* p) noexcept {
  Untrack(p);
  __libc_free(p);
}
extern "C" void* memalign(std::size_t align, std::size_t n) noexcept { return Track(__libc_memalign(align, n)); }
extern "C" void* aligned_alloc(std::size_t align, std::size_t n) noexcept { return Track(__libc_memalign(align, n)); }
extern "C" int posix_memalign(void** out, std::size_t align, std::size_t n) noexcept {
  if (align % sizeof(void*) != 0 || (align & (align - 1)) != 0) return EINVAL;
  void* p = Track(__libc_memalign(align, n));
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
#endif
