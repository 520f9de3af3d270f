// The two steps both list sorts of the in-memory store share: a stable merge
// sort over an array of entries, and relinking the whole list in the order
// of the sorted array. Internal to MemDataSort*.cpp.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/MemData.h"

namespace varnoth::memdata {

// A stable merge sort. Indices stay in bounds whatever the comparison
// answers, so an inconsistent one (NaN, a faulty collation) can only give a
// strange order, never a crash. Both sorts of the store use this one, so
// the same answers to the same comparisons give the same order.
template <class T, class Less>
void MergeSort(T* a, T* tmp, size_t n, const Less& less) {
  if (n <= 16) {
    for (size_t i = 1; i < n; ++i) {
      T x = a[i];
      size_t j = i;
      for (; j > 0 && less(x, a[j - 1]); --j) a[j] = a[j - 1];
      a[j] = x;
    }
    return;
  }
  const size_t h = n / 2;
  MergeSort(a, tmp, h, less);
  MergeSort(a + h, tmp, n - h, less);
  if (!less(a[h], a[h - 1])) return;  // the halves are already in order
  std::copy(a, a + h, tmp);
  size_t i = 0, j = h, k = 0;
  while (i < h && j < n) a[k++] = less(a[j], tmp[i]) ? a[j++] : tmp[i++];
  while (i < h) a[k++] = tmp[i++];
}

// Relinks every item of the store in the order itemAt(0 .. n - 1) gives and
// renumbers the visible ones (what ReorderItems(roFull) does once the order
// is saved), touching each item once.
template <class ItemAt>
void RelinkInOrder(TMemData& Data, size_t n, const ItemAt& itemAt) {
  TItemHeader* prev = nullptr;
  Integer no = 1;
  for (size_t k = 0; k < n; ++k) {
    // Items lie anywhere: the ones a few places on are fetched ahead.
    if (k + 8 < n) __builtin_prefetch(itemAt(k + 8), 1);
    TItemHeader* i = itemAt(k);
    i->Prev = prev;
    if (prev)
      prev->Next = i;
    else
      Data.FirstItem = i;
    prev = i;
    i->Order = Data.OmitRecord(i) ? 0 : no++;
  }
  prev->Next = nullptr;
  Data.LastItem = prev;
  Data.FRecordNoCache.clear();
  Data.FRecordCount = no - 1;
  Data.FRecordNoOffset = 0;
}

}  // namespace varnoth::memdata
