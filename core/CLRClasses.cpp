/*
 * Implements the out-of-line helpers: heap blocks and pointer-to-string reads for Marshal, and
 * MemoryStream. MemoryStream keeps a byte vector whose size is the capacity, plus a logical length
 * and a position. Writes extend length and capacity through SetLength. Reads, seeks and ToArray
 * are bounded by the capacity, not by the length.
 */
#include "core/CLRClasses.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace varnoth {

void* Marshal::AllocHGlobal(NativeInt cb) {
  // A size of zero or less still allocates one byte, so a usable pointer comes back; failure
  // throws like operator new.
  void* p = std::malloc(cb > 0 ? size_t(cb) : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* Marshal::ReallocHGlobal(void* p, NativeInt cb) {
  // On failure realloc leaves the old block untouched, so p stays valid when bad_alloc is thrown.
  void* q = std::realloc(p, cb > 0 ? size_t(cb) : 1);
  if (!q) throw std::bad_alloc();
  return q;
}

void Marshal::FreeHGlobal(void* p) { std::free(p); }

AnsiString Marshal::PtrToStringAnsi(const void* p, Integer len) {
  // A null pointer gives an empty string without reading anything.
  if (!p) return {};
  const char* s = static_cast<const char*>(p);
  return len < 0 ? AnsiString(s) : AnsiString(s, size_t(len));
}

WideString Marshal::PtrToStringUni(const void* p, Integer len) {
  if (!p) return {};
  const WideChar* s = static_cast<const WideChar*>(p);
  if (len >= 0) return WideString(s, size_t(len));
  size_t n = 0;
  while (s[n]) ++n;
  return WideString(s, n);
}

// ---- MemoryStream --------------------------------------------------------------

namespace {
// Stream sizes are 32-bit; a request beyond that is refused rather than wrapped.
Integer CheckedEnd(Integer position, Integer count) {
  // Summed in 64 bits so the check itself cannot overflow: position 2147483000 plus count 1000
  // gives 2147484000, which is over the limit and throws.
  const Int64 end = Int64(position) + count;
  if (end > std::numeric_limits<Integer>::max()) throw EStreamError("Stream size exceeds 2 GB");
  return Integer(end);
}
}  // namespace

MemoryStream::MemoryStream(Integer capacity) : FData(size_t(std::max<Integer>(capacity, 0))) {}

void MemoryStream::SetLength(Integer value) {
  const Integer capacity = Capacity();
  if (value > capacity) {
    // Grows by half again or straight to value, whichever is larger: capacity 100 and value 120
    // give 150, value 200 gives 200. A smaller value only lowers FLength; the capacity never
    // shrinks.
    const Int64 grown = Int64(capacity) + capacity / 2;
    FData.resize(size_t(std::max<Int64>(grown, value)));
  }
  FLength = value;
}

void MemoryStream::SetPosition(Integer value) {
  // Moving past the end extends the length, and newly resized bytes read as zero.
  if (value > FLength) SetLength(value);
  FPosition = value;
}

void MemoryStream::Write(const void* buffer, Integer offset, Integer count) {
  // A negative position or a count of zero or less writes nothing.
  if (FPosition < 0 || count <= 0) return;
  const Integer end = CheckedEnd(FPosition, count);
  if (end > FLength) SetLength(end);
  std::memcpy(FData.data() + FPosition, static_cast<const Byte*>(buffer) + offset, size_t(count));
  FPosition = end;
}

void MemoryStream::WriteByte(Byte value) {
  if (FPosition < 0) return;
  const Integer end = CheckedEnd(FPosition, 1);
  if (end > FLength) SetLength(end);
  FData[size_t(FPosition)] = value;
  FPosition = end;
}

Integer MemoryStream::Read(void* buffer, Integer offset, Integer count) {
  if (FPosition < 0 || count <= 0) return 0;
  // Bounded by the capacity: with capacity 150, length 120, position 110 and count 50, it reads 40
  // bytes, 30 of them past the length.
  const Integer n = std::min(count, Capacity() - FPosition);
  if (n <= 0) return 0;
  std::memcpy(static_cast<Byte*>(buffer) + offset, FData.data() + FPosition, size_t(n));
  FPosition += n;
  return n;
}

Byte MemoryStream::ReadByte() {
  if (FPosition < 0 || FPosition >= Capacity()) return 0;
  return FData[size_t(FPosition++)];
}

Integer MemoryStream::Seek(Integer offset, Integer origin) {
  Int64 p = FPosition;
  switch (origin) {
    case 0: p = offset; break;
    case 1: p += offset; break;
    case 2: p = Int64(Capacity()) - offset; break;
    default: break;
  }
  // The result is clamped to 0 through the capacity, and an unknown origin keeps the current
  // position.
  FPosition = Integer(std::clamp<Int64>(p, 0, Capacity()));
  return FPosition;
}

TBytes MemoryStream::ToArray() const {
  // Copies up to Position, not up to Length.
  const Integer n = std::clamp<Integer>(FPosition, 0, Capacity());
  return TBytes(FData.begin(), FData.begin() + n);
}

void MemoryStream::Close() {
  // Swapping with an empty array releases the storage, which clear alone would keep.
  TBytes().swap(FData);
  FPosition = 0;
  FLength = 0;
}

}  // namespace varnoth
