// The allocation counter that the "no allocation" tests and the benchmarks'
// figures rest on: every way of allocating is seen, freeing brings Live back,
// and an inner window leaves the outer window's peak intact.
#include "tests/support/AllocCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace varnoth::test {
namespace {

// Through volatile pointers and an opaque use, so the compiler can neither
// drop an allocation nor pair it with its release.
void* (*volatile Malloc)(std::size_t) = std::malloc;
void* (*volatile Calloc)(std::size_t, std::size_t) = std::calloc;
void* (*volatile Realloc)(void*, std::size_t) = std::realloc;
void (*volatile Free)(void*) = std::free;
template <class T>
T* Escape(T* p) {
  asm volatile("" : : "g"(p) : "memory");
  return p;
}

struct alignas(64) Aligned {
  char Bytes[64];
};

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(AllocCounter, SeesEveryWayOfAllocating) {
  const struct {
    const char* Name;
    void (*Run)();
    long long Allocs;
    bool HiddenByThreadSanitizer = false;
  } cases[] = {
      {"malloc", [] { Free(Escape(Malloc(40))); }, 1},
      {"calloc", [] { Free(Escape(Calloc(5, 8))); }, 1},
      {"realloc", [] { Free(Escape(Realloc(Escape(Malloc(8)), 4000))); }, 2},
      {"strdup", [] { Free(Escape(strdup("some text"))); }, 1},
      {"aligned_alloc", [] { Free(Escape(aligned_alloc(256, 512))); }, 1, true},
      {"new", [] { delete Escape(new long(7)); }, 1},
      {"a string and its text", [] { delete Escape(new std::string(100, 'x')); }, 2},
      {"new[]", [] { delete[] Escape(new char[300]); }, 1},
      {"aligned new", [] { delete Escape(new Aligned); }, 1},
  };
  for (const auto& c : cases) {
    // That runtime does not run the malloc hook for the aligned C functions
    // (it still runs the free hook), so they cannot be counted there.
    if (kThreadSanitizer && c.HiddenByThreadSanitizer) continue;
    const TAllocWindow window;
    c.Run();
    EXPECT_EQ(window.Allocs(), c.Allocs) << c.Name;
    EXPECT_EQ(window.Live(), 0) << c.Name;
    EXPECT_GT(window.Peak(), 0) << c.Name;
  }
}

TEST(AllocCounter, LiveAndPeakFollowTheBlocks) {
  const TAllocWindow outer;
  void* big = Escape(Malloc(1 << 20));
  const long long afterBig = outer.Live();
  EXPECT_GE(afterBig, 1 << 20);
  Free(big);
  {
    const TAllocWindow inner;
    void* small = Escape(Malloc(1000));
    EXPECT_GE(inner.Live(), 1000);
    Free(small);
    EXPECT_EQ(inner.Live(), 0);
    EXPECT_GE(inner.Peak(), 1000);
    EXPECT_LT(inner.Peak(), 1 << 20) << "the inner window saw the outer window's peak";
  }
  EXPECT_GE(outer.Peak(), afterBig) << "the inner window lost the outer window's peak";
}

}  // namespace
}  // namespace varnoth::test
