// Counts the heap use of the whole program for the tests and benchmarks that
// promise "no allocation" or report allocations and peak bytes: every block
// from malloc, calloc, realloc, the aligned forms and operator new (which
// allocates through malloc). Linked into every program that links the
// test-support library; it counts only while a window is open.
#pragma once

namespace varnoth::test {

// What the program allocated from the window's opening until now. Windows
// may nest; each restores the peak history of the one around it on closing.
// Bytes are the allocator's usable sizes (requested sizes under a sanitizer).
// Under ThreadSanitizer aligned_alloc and memalign are not seen: its runtime
// does not run the malloc hook for them.
// Throws std::logic_error at the first opening if counting is not in effect.
class TAllocWindow {
 public:
  TAllocWindow();
  ~TAllocWindow();
  TAllocWindow(const TAllocWindow&) = delete;
  TAllocWindow& operator=(const TAllocWindow&) = delete;

  // Allocation calls (a realloc is one).
  long long Allocs() const;
  // Bytes allocated minus bytes freed; negative when older blocks were freed.
  long long Live() const;
  // The highest Live seen.
  long long Peak() const;

 private:
  long long FAllocs;
  long long FLive;
  long long FOuterPeak;
};

}  // namespace varnoth::test
