// Counts the heap allocations of a benchmark program. Every C and C++
// allocation passes through malloc, so wrapping the C entry points sees them
// all. Include from exactly one file of a program (it defines malloc).
#pragma once

#include <malloc.h>

#include <cstddef>

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace alloc_counter {
inline bool Counting = true;  // off: allocations pass uncounted
inline long long Allocs = 0;  // calls while counting
inline long long Live = 0;    // usable bytes allocated and not yet freed
inline long long Peak = 0;    // highest Live seen

inline void Reset() { Allocs = Live = Peak = 0; }
inline void Track(void* p) {
  if (!Counting || !p) return;
  ++Allocs;
  Live += static_cast<long long>(malloc_usable_size(p));
  if (Live > Peak) Peak = Live;
}
inline void Untrack(void* p) {
  if (Counting && p) Live -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace alloc_counter

extern "C" void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  alloc_counter::Track(p);
  return p;
}
extern "C" void* calloc(size_t n, size_t m) {
  void* p = __libc_calloc(n, m);
  alloc_counter::Track(p);
  return p;
}
extern "C" void* realloc(void* old, size_t n) {
  alloc_counter::Untrack(old);
  void* p = __libc_realloc(old, n);
  alloc_counter::Track(p);
  return p;
}
extern "C" void free(void* p) {
  alloc_counter::Untrack(p);
  __libc_free(p);
}
