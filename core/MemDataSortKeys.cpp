// The store's fast sort: each row's leading sort values become one string of
// order-preserving bytes, built once per row (numbers big-endian with the
// sign bit flipped, text as its bytes or its collation sort key), and rows
// are sorted by the first 16 of those bytes (a radix sort of two integers);
// only rows whose 16 bytes are equal look further. Every pair of rows is
// ordered as CompareRecords orders it and the sort is stable, so the order
// is the one the slower path gives.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

#include <sys/mman.h>

#include "core/MemDataPrivate.h"
#include "core/MemDataSortDetail.h"
#include "platform/CodePages.h"
#include "platform/Collation.h"

namespace varnoth {

using namespace memdata;

namespace {

inline Byte* Rec(TItemHeader* Item) noexcept { return TBlockManager::GetRecordPtr(Item); }

// How a column's value becomes key bytes.
enum class TKeyKind : Byte {
  Signed,        // two's complement of SlotWidth bytes
  Unsigned,      // SlotWidth bytes
  Boolean,       // any non-zero byte is true
  Single,        // IEEE float
  Double,        // IEEE double
  AnsiBytes,     // 8-bit text, byte order
  WideUnits,     // UTF-16 text, code-unit order
  AnsiCollated,  // 8-bit text in the ANSI code page, collation order
  WideCollated,  // UTF-16 text, collation order
  Near,          // a number equal to any other within Delta (first column only)
};

struct TKeyColumn {
  TKeyKind Kind;
  Byte SlotWidth = 0;    // bytes of a fixed-size value in the record
  Byte KeyWidth = 0;     // integers: bytes of (value - Min) in the key
  bool Ext = false;      // the slot holds the address of the text
  bool Trim = false;     // trailing blanks and controls do not count
  bool Finite = false;   // Double: an infinite value gives up the fast sort (NaN always does)
  bool Descending = false;
  bool InvertNull = false;
  bool Marker = false;   // some row is null: every value starts with a null mark
  unsigned Flags = 0;    // collation flags
  double Delta = 0;      // Near: the tolerance
  std::uint64_t Min = 0, Max = 0;  // integers: the range of the ordered values
  Integer ValueOffset = 0;
  Integer NullIndex = 0;
  Integer Size = 0;      // the slot's size

  bool IsInteger() const noexcept {
    return Kind == TKeyKind::Signed || Kind == TKeyKind::Unsigned || Kind == TKeyKind::Boolean;
  }
};

// A Near value's prefix is floor(value / Delta), held within +-kNearLimit;
// two values whose prefixes differ by more than kNearSlack are further apart
// than Delta whatever the rounding. Values beyond the limit (infinities
// too) get the limit's prefix and are compared as values.
constexpr std::uint64_t kNearSlack = 2;
constexpr double kNearLimit = 1125899906842624.0;  // 2^50
constexpr std::uint64_t kNearBias = std::uint64_t(1) << 55;

// One row in the sort: 16 key bytes as two big-endian numbers (first the
// key's first 16, later the next 16 while rows tie), the row's place in the
// list (the radix sort's last word, which keeps it stable), and where the
// rest of its key lies in the arena. Offset 0 is the empty rest.
constexpr size_t kPrefixBytes = 16;
struct TKeyEntry {
  std::uint64_t Prefix[2];
  std::uint32_t Row;
  std::uint32_t Offset;
};

// A fresh page costs a fault, and at millions of rows the faults of the
// sort's arrays cost more than the sorting: large ones ask for huge pages.
// Only a hint; where the system gives none, nothing changes.
template <class T>
void PreferHugePages(const std::vector<T>& v) {
  constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t from = (start + huge - 1) & ~(huge - 1);
  const std::uintptr_t to = (start + v.capacity() * sizeof(T)) & ~(huge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

inline bool SamePrefix(const TKeyEntry& a, const TKeyEntry& b) noexcept {
  return a.Prefix[0] == b.Prefix[0] && a.Prefix[1] == b.Prefix[1];
}

inline bool ByPrefix(const TKeyEntry& a, const TKeyEntry& b) noexcept {
  if (a.Prefix[0] != b.Prefix[0]) return a.Prefix[0] < b.Prefix[0];
  if (a.Prefix[1] != b.Prefix[1]) return a.Prefix[1] < b.Prefix[1];
  return a.Row < b.Row;
}

inline bool ByRow(const TKeyEntry& a, const TKeyEntry& b) noexcept { return a.Row < b.Row; }

// Sorts by (Prefix, Row): an in-place radix sort on the prefix bytes from
// the first (Byte counts up to 15), small groups by insertion. No buffer: a
// large one costs more in fresh pages than the sorting it saves.
void SortByPrefix(TKeyEntry* a, size_t n, size_t byte = 0) {
  if (n <= 32) {
    for (size_t i = 1; i < n; ++i) {
      const TKeyEntry x = a[i];
      size_t j = i;
      for (; j > 0 && ByPrefix(x, a[j - 1]); --j) a[j] = a[j - 1];
      a[j] = x;
    }
    return;
  }
  if (byte == kPrefixBytes) {  // equal prefixes
    std::sort(a, a + n, ByRow);
    return;
  }
  const size_t word = byte / 8;
  const unsigned shift = unsigned(56 - 8 * (byte % 8));
  auto digit = [word, shift](const TKeyEntry& e) { return size_t((e.Prefix[word] >> shift) & 255); };
  size_t count[256] = {};
  for (size_t i = 0; i < n; ++i) ++count[digit(a[i])];
  if (count[digit(a[0])] == n) {  // one value at this byte
    SortByPrefix(a, n, byte + 1);
    return;
  }
  size_t next[256], end[256];
  size_t sum = 0;
  for (size_t d = 0; d < 256; ++d) {
    next[d] = sum;
    sum += count[d];
    end[d] = sum;
  }
  // Each entry goes straight to the next free place of its group.
  for (size_t d = 0; d < 256; ++d) {
    while (next[d] < end[d]) {
      TKeyEntry e = a[next[d]];
      for (size_t t = digit(e); t != d; t = digit(e)) std::swap(e, a[next[t]++]);
      a[next[d]++] = e;
    }
  }
  for (size_t d = 0, from = 0; d < 256; from += count[d], ++d)
    if (count[d] > 1) SortByPrefix(a + from, count[d], byte + 1);
}

// Arena records: the length as 7-bit groups (low first, high bit = more),
// then the bytes.
void PutLength(std::vector<Byte>& arena, size_t n) {
  do {
    arena.push_back(Byte(n & 0x7F) | (n > 0x7F ? 0x80 : 0));
    n >>= 7;
  } while (n != 0);
}

struct TRest {
  const Byte* Bytes;
  size_t Length;
};

inline TRest RestAt(const Byte* arena, std::uint32_t offset) noexcept {
  const Byte* p = arena + offset;
  size_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const Byte b = *p++;
    n |= size_t(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  return {p, n};
}

// Big-endian numbers of 8 bytes from `from` on, zeros past the end.
inline std::uint64_t WordAt(const Byte* bytes, size_t length, size_t from) noexcept {
  std::uint64_t v = 0;
  for (size_t i = from; i < from + 8; ++i) v = v << 8 | (i < length ? bytes[i] : 0);
  return v;
}

// The key of the row being built; grows to the longest key and is reused.
class TKeyBuffer {
 public:
  void Clear() noexcept { FLength = 0; }
  size_t Length() const noexcept { return FLength; }
  const Byte* Data() const noexcept { return FBytes.data(); }
  // n more bytes at the end, to be written by the caller.
  Byte* Append(size_t n) {
    if (FLength + n > FBytes.size()) FBytes.resize(std::max(FBytes.size() * 2, FLength + n + 64));
    Byte* p = FBytes.data() + FLength;
    FLength += n;
    return p;
  }
  void Put(Byte b) { *Append(1) = b; }
  void PutBigEndian(std::uint64_t v, size_t width) {
    Byte* p = Append(width);
    for (size_t i = width; i-- > 0; v >>= 8) p[i] = Byte(v);
  }
  // Room for at least n bytes at the end, counted once committed.
  Byte* Reserve(size_t n) {
    Byte* p = Append(n);
    FLength -= n;
    return p;
  }
  void Commit(size_t n) noexcept { FLength += n; }
  void Invert(size_t from) noexcept {
    for (size_t i = from; i < FLength; ++i) FBytes[i] = Byte(~FBytes[i]);
  }

 private:
  std::vector<Byte> FBytes;
  size_t FLength = 0;
};

// An integer value mapped to an unsigned one of the same order.
std::uint64_t OrderedInteger(const TKeyColumn& c, const Byte* slot) noexcept {
  constexpr std::uint64_t sign = std::uint64_t(1) << 63;
  switch (c.Kind) {
    case TKeyKind::Boolean: return *slot != 0 ? 1 : 0;
    case TKeyKind::Signed:
      switch (c.SlotWidth) {
        case 1: return std::uint64_t(std::int64_t(Rd<std::int8_t>(slot))) ^ sign;
        case 2: return std::uint64_t(std::int64_t(Rd<std::int16_t>(slot))) ^ sign;
        case 4: return std::uint64_t(std::int64_t(Rd<std::int32_t>(slot))) ^ sign;
        default: return std::uint64_t(Rd<std::int64_t>(slot)) ^ sign;
      }
    default:
      switch (c.SlotWidth) {
        case 1: return Rd<std::uint8_t>(slot);
        case 2: return Rd<std::uint16_t>(slot);
        case 4: return Rd<std::uint32_t>(slot);
        default: return Rd<std::uint64_t>(slot);
      }
  }
}

Byte BytesFor(std::uint64_t v) noexcept {
  Byte n = 0;
  for (; v != 0; v >>= 8) ++n;
  return n;
}

// IEEE bits whose unsigned order is the numbers' order, both zeros alike.
std::uint64_t OrderedBits(double v) noexcept {
  if (v == 0) v = 0;
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return bits >> 63 ? ~bits : bits | (std::uint64_t(1) << 63);
}

std::uint32_t OrderedBits(float v) noexcept {
  if (v == 0) v = 0;
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits >> 31 ? ~bits : bits | (std::uint32_t(1) << 31);
}

// The text of a value as the comparison sees it: up to its NUL (within the
// slot for text held in the record), trailing blanks and controls dropped
// where the store trims.
template <class Char>
std::basic_string_view<Char> TextOf(const TKeyColumn& c, const Byte* slot) {
  const Char* p;
  size_t n;
  if (c.Ext) {
    p = Rd<const Char*>(slot);
    if (!p) return {};
    n = std::char_traits<Char>::length(p);
  } else {
    p = reinterpret_cast<const Char*>(slot);
    n = 0;
    const size_t max = size_t(c.Size) / sizeof(Char);
    while (n < max && p[n]) ++n;
  }
  if (c.Trim)
    while (n > 0 && unsigned(std::make_unsigned_t<Char>(p[n - 1])) <= ' ') --n;
  return {p, n};
}

// The plan of one sort column: how its values become key bytes; false where
// they cannot (the plan stops there). First: the key's first column.
bool PlanKeyColumn(TKeyColumn& c, const TFieldDesc* f, const TCompareOptions& o, bool First, bool AnsiIsUTF8,
                   bool Trim) {
  const bool ordinal = o.Contains(coOrdinalCompare);
  auto fixed = [&c](TKeyKind kind, Byte width) {
    c.Kind = kind;
    c.SlotWidth = width;
  };
  // A tolerance makes equality non-transitive: only a first column can
  // carry it (see kNearSlack); otherwise the plan stops there.
  auto nearOr = [&](double delta, TKeyKind exact, Byte width) {
    if (delta > 0) {
      fixed(TKeyKind::Near, width);
      c.Delta = delta;
      return First;
    }
    fixed(exact, width);
    return true;
  };
  bool ok = true;
  switch (f->FDataType) {
    case dtInt8: fixed(TKeyKind::Signed, 1); break;
    case dtInt16: fixed(TKeyKind::Signed, 2); break;
    case dtInt32: fixed(TKeyKind::Signed, 4); break;
    case dtInt64:
    case dtBCD: fixed(TKeyKind::Signed, 8); break;
    case dtUInt8: fixed(TKeyKind::Unsigned, 1); break;
    case dtUInt16: fixed(TKeyKind::Unsigned, 2); break;
    case dtUInt32: fixed(TKeyKind::Unsigned, 4); break;
    case dtUInt64: fixed(TKeyKind::Unsigned, 8); break;
    case dtBoolean: fixed(TKeyKind::Boolean, 1); break;
    case dtSingle: ok = nearOr(SingleValueDelta, TKeyKind::Single, 4); break;
    case dtFloat:
    case dtCurrency: ok = nearOr(DoubleValueDelta, TKeyKind::Double, 8); break;
    case dtDate:
    case dtTime:
    case dtDateTime:
      // Compared within DateTimeValueDelta even when it is 0, where only
      // finite values behave as numbers; a negative one never compares equal.
      ok = DateTimeValueDelta >= 0 && nearOr(DateTimeValueDelta, TKeyKind::Double, 8);
      c.Finite = true;
      break;
    case dtString:
    case dtExtString:
      c.Kind = ordinal ? TKeyKind::AnsiBytes : TKeyKind::AnsiCollated;
      c.Ext = f->FDataType == dtExtString;
      c.Trim = !c.Ext && Trim;
      // With UTF-8 as the ANSI code page the comparison collates UTF-8 directly.
      ok = ordinal || !AnsiIsUTF8;
      break;
    case dtWideString:
    case dtExtWideString:
      c.Kind = ordinal ? TKeyKind::WideUnits : TKeyKind::WideCollated;
      c.Ext = f->FDataType == dtExtWideString;
      c.Trim = Trim;
      break;
    default: ok = false;
  }
  return ok && c.Size >= (c.Ext ? Integer(sizeof(void*)) : Integer(c.SlotWidth));
}

// The first pass: the rows, which columns have nulls, integer ranges. Null
// marks only where some row is null and integers only as wide as their
// range keep more of the key inside the prefix.
void ScanKeyColumns(TItemHeader* First, std::vector<TKeyColumn>& Cols, std::vector<TItemHeader*>& Items) {
  for (TItemHeader* item = First; item; item = item->Next) {
    Items.push_back(item);
    const Byte* rec = Rec(item);
    for (TKeyColumn& c : Cols) {
      if (rec[c.NullIndex] == 1) {
        c.Marker = true;
      } else if (c.IsInteger()) {
        const std::uint64_t v = OrderedInteger(c, rec + c.ValueOffset);
        c.Min = std::min(c.Min, v);
        c.Max = std::max(c.Max, v);
      }
    }
  }
  for (TKeyColumn& c : Cols)
    if (c.IsInteger()) c.KeyWidth = c.Min <= c.Max ? BytesFor(c.Max - c.Min) : 0;
}

// A value that is not null as key bytes; false where it has no place in an
// order (NaN, a failed conversion). Wide: the reused room for decoded text.
inline bool PutKeyValue(TKeyBuffer& Key, const TKeyColumn& c, const Byte* slot, WideString& Wide) {
  switch (c.Kind) {
    case TKeyKind::Signed:
    case TKeyKind::Unsigned:
    case TKeyKind::Boolean: Key.PutBigEndian(OrderedInteger(c, slot) - c.Min, c.KeyWidth); break;
    case TKeyKind::Single: {
      const float v = Rd<float>(slot);
      if (std::isnan(v)) return false;  // equal to everything: no order to keep
      Key.PutBigEndian(OrderedBits(v), 4);
      break;
    }
    case TKeyKind::Double: {
      const double v = Rd<double>(slot);
      if (std::isnan(v) || (c.Finite && std::isinf(v))) return false;
      Key.PutBigEndian(OrderedBits(v), 8);
      break;
    }
    case TKeyKind::AnsiBytes: {
      // The text has no NUL, so the closing 0 sorts a shorter text first.
      const std::string_view t = TextOf<char>(c, slot);
      if (!t.empty()) std::memcpy(Key.Append(t.size()), t.data(), t.size());
      Key.Put(0);
      break;
    }
    case TKeyKind::WideUnits: {
      const std::u16string_view t = TextOf<WideChar>(c, slot);
      Byte* p = Key.Append(2 * t.size() + 2);
      for (WideChar u : t) {
        *p++ = Byte(u >> 8);
        *p++ = Byte(u);
      }
      p[0] = p[1] = 0;
      break;
    }
    case TKeyKind::AnsiCollated:
    case TKeyKind::WideCollated: {
      std::u16string_view t;
      if (c.Kind == TKeyKind::WideCollated) {
        t = TextOf<WideChar>(c, slot);
      } else {
        // Decoded as CompareStringA decodes: never more units than bytes.
        const std::string_view a = TextOf<char>(c, slot);
        Wide.resize(a.size());
        const int units =
            a.empty() ? 0 : MultiByteToWideChar(CP_ACP, a.data(), int(a.size()), Wide.data(), int(Wide.size()));
        if (units < 0) return false;
        t = std::u16string_view(Wide.data(), size_t(units));
      }
      // The sort key ends with its only 0 byte.
      int room = int(std::max<size_t>(64, 4 * t.size() + 16));
      int len = SortKeyW(t.data(), int(t.size()), c.Flags, Key.Reserve(size_t(room)), room);
      if (len > room) {
        room = len;
        len = SortKeyW(t.data(), int(t.size()), c.Flags, Key.Reserve(size_t(room)), room);
      }
      if (len <= 0 || len > room) return false;
      Key.Commit(size_t(len));
      break;
    }
    case TKeyKind::Near: break;
  }
  return true;
}

// The second pass: each row's entry, its key's first 16 bytes in the
// prefix (a Near first column: its prefix there) and the rest in the arena;
// false where a value has no order or the keys grow too long.
bool BuildKeyEntries(const std::vector<TItemHeader*>& Items, const std::vector<TKeyColumn>& Cols, bool NearFirst,
                     std::vector<TKeyEntry>& Entries, std::vector<Byte>& Arena) {
  const size_t n = Items.size();
  Entries.reserve(n);
  PreferHugePages(Entries);
  Arena.assign(1, 0);  // offset 0: the empty rest
  // Keys of long texts copy the texts (their sort keys are longer still):
  // past some 256 bytes a row the value comparison costs less memory.
  const size_t arenaLimit =
      std::min<size_t>(std::numeric_limits<std::uint32_t>::max(), n * 256 + (size_t(64) << 20));
  TKeyBuffer key;
  WideString wide;
  for (size_t row = 0; row < n; ++row) {
    const Byte* rec = Rec(Items[row]);
    TKeyEntry e{{0, 0}, std::uint32_t(row), 0};
    key.Clear();
    double nearValue = std::numeric_limits<double>::quiet_NaN();  // NaN: null
    for (const TKeyColumn& c : Cols) {
      const bool isNull = rec[c.NullIndex] == 1;
      const Byte* slot = rec + c.ValueOffset;
      if (c.Kind == TKeyKind::Near) {
        std::uint64_t p = std::uint64_t(c.InvertNull ? 2 : 0) << 56 | kNearBias;
        if (!isNull) {
          nearValue = c.SlotWidth == 4 ? double(Rd<float>(slot)) : Rd<double>(slot);
          if (std::isnan(nearValue)) return false;  // greater than anything, both ways round
          const double q = std::clamp(std::floor(nearValue / c.Delta), -kNearLimit, kNearLimit);
          p = std::uint64_t(1) << 56 | (kNearBias + std::uint64_t(std::int64_t(q)));
        }
        e.Prefix[0] = c.Descending ? ~p : p;
        continue;
      }
      const size_t start = key.Length();
      if (c.Marker) key.Put(isNull ? (c.InvertNull ? 2 : 0) : 1);
      if (!isNull && !PutKeyValue(key, c, slot, wide)) return false;
      if (c.Descending) key.Invert(start);
    }

    const Byte* bytes = key.Data();
    size_t rest = key.Length();
    if (!NearFirst) {
      e.Prefix[0] = WordAt(bytes, rest, 0);
      e.Prefix[1] = WordAt(bytes, rest, 8);
      const size_t head = std::min(rest, kPrefixBytes);
      bytes += head;
      rest -= head;
    }
    if (NearFirst || rest > 0) {
      const size_t length = rest + (NearFirst ? 8 : 0);
      const size_t at = Arena.size();
      if (at + 10 + length > arenaLimit) return false;
      if (row == 255) {  // once, from the first rows
        Arena.reserve(at / 256 * n * 5 / 4 + 4096);
        PreferHugePages(Arena);
      }
      PutLength(Arena, length);
      if (NearFirst) Arena.insert(Arena.end(), reinterpret_cast<const Byte*>(&nearValue),
                                  reinterpret_cast<const Byte*>(&nearValue) + 8);
      Arena.insert(Arena.end(), bytes, bytes + rest);
      e.Offset = std::uint32_t(at);
    }
    Entries.push_back(e);
  }
  return true;
}

// The order where a tolerance, or a column without key bytes, may compare
// rows in no consistent order: then the merge sort of the slower path asks
// the same questions and gets the same answers, so the order is still its
// order. Rest: the columns past the key bytes compared as values.
template <class CompareRest>
void SortWithTies(std::vector<TKeyEntry>& Entries, const Byte* Base, const TKeyColumn& First, bool NearFirst,
                  bool HasRest, const CompareRest& Rest) {
  const size_t n = Entries.size();
  const double delta = First.Delta;
  const bool descending = First.Descending;
  auto tie = [&](const TKeyEntry& a, const TKeyEntry& b) -> Integer {
    const TRest x = RestAt(Base, a.Offset), y = RestAt(Base, b.Offset);
    size_t skip = 0;
    if (NearFirst) {
      const double u = Rd<double>(x.Bytes), v = Rd<double>(y.Bytes);
      if (!std::isnan(u)) {  // both null (NaN) or both not: their prefixes are far apart otherwise
        const Integer r = OrderWithin(u, v, delta);
        if (r != 0) return descending ? -r : r;
      }
      skip = 8;
    }
    const size_t m = std::min(x.Length, y.Length) - skip;
    const int c = m > 0 ? std::memcmp(x.Bytes + skip, y.Bytes + skip, m) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    if (x.Length != y.Length) return x.Length < y.Length ? -1 : 1;
    return HasRest ? Rest(a.Row, b.Row) : 0;
  };
  std::vector<TKeyEntry> buffer;
  buffer.reserve(n / 2 + 1);
  PreferHugePages(buffer);
  buffer.resize(n / 2 + 1);
  if (NearFirst) {
    MergeSort(Entries.data(), buffer.data(), n, [&](const TKeyEntry& a, const TKeyEntry& b) {
      const std::uint64_t p = a.Prefix[0], q = b.Prefix[0];
      if ((p > q ? p - q : q - p) > kNearSlack) return p < q;
      return tie(a, b) < 0;
    });
  } else {
    MergeSort(Entries.data(), buffer.data(), n, [&](const TKeyEntry& a, const TKeyEntry& b) {
      if (a.Prefix[0] != b.Prefix[0]) return a.Prefix[0] < b.Prefix[0];
      if (a.Prefix[1] != b.Prefix[1]) return a.Prefix[1] < b.Prefix[1];
      return tie(a, b) < 0;
    });
  }
}

// The order where every column has key bytes: one consistent order, the one
// a stable sort gives. By the first 16 bytes, then each run of equal ones by
// the next 16, and so on. Keys are prefix-free (no key is the start of a
// longer one), so rows still equal when one key has ended have equal keys.
void SortByKeyRuns(std::vector<TKeyEntry>& Entries, const std::vector<Byte>& Arena) {
  const size_t n = Entries.size();
  SortByPrefix(Entries.data(), n);
  if (Arena.size() <= 1) return;
  const Byte* base = Arena.data();
  struct TRun {
    size_t From, To, Chunk;
  };
  std::vector<TRun> stack;
  auto pushRuns = [&](size_t from, size_t to, size_t chunk) {
    for (size_t i = from; i < to;) {
      size_t j = i + 1;
      while (j < to && SamePrefix(Entries[j], Entries[i])) ++j;
      if (j - i > 1) stack.push_back({i, j, chunk});
      i = j;
    }
  };
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && SamePrefix(Entries[j], Entries[i])) ++j;
    if (j - i > 1) stack.push_back({i, j, 0});
    i = j;
    while (!stack.empty()) {
      const TRun r = stack.back();
      stack.pop_back();
      TKeyEntry* run = Entries.data() + r.From;
      const size_t m = r.To - r.From;
      if (RestAt(base, run[0].Offset).Length <= kPrefixBytes * r.Chunk) continue;  // equal keys
      for (size_t k = 0; k < m; ++k) {
        // The rests lie in row order: the next ones are fetched ahead.
        __builtin_prefetch(base + Entries[std::min(r.From + k + 8, n - 1)].Offset);
        const TRest rest = RestAt(base, run[k].Offset);
        run[k].Prefix[0] = WordAt(rest.Bytes, rest.Length, kPrefixBytes * r.Chunk);
        run[k].Prefix[1] = WordAt(rest.Bytes, rest.Length, kPrefixBytes * r.Chunk + 8);
      }
      SortByPrefix(run, m);
      pushRuns(r.From, r.To, r.Chunk + 1);
    }
  }
}

}  // namespace

bool TMemData::SortByKeyBytes() {
  if (!ComparesValuesPlainly() || !FirstItem) return false;

  // ---- the plan: the leading columns that have key bytes ----
  const Integer count = FIndexFields->Count();
  const bool ansiIsUTF8 = GetACP() == CP_UTF8;
  std::vector<TKeyColumn> cols;
  Byte* rec0 = Rec(FirstItem);
  for (Integer i = 0; i < count; ++i) {
    TSortColumn* sc = FIndexFields->Items(i);
    TFieldDesc* f = sc->FieldDesc;
    if (f->FHasParent || f->FFieldDescKind == fdkCalculated) break;
    const TCompareOptions o = GetSortOptions(sc);
    if (o.Contains(coPartialKey) || o.Contains(coPartialCompare)) break;
    TKeyColumn c{};
    c.Descending = sc->DescendingOrder;
    c.InvertNull = o.Contains(coInvertNullOrder);
    c.Flags = SORT_STRINGSORT | (o.Contains(coCaseInsensitive) ? NORM_IGNORECASE : 0u);
    c.Size = f->FSize;
    if (!PlanKeyColumn(c, f, o, i == 0, ansiIsUTF8, NeedTrim(f->FFixed))) break;
    // Checked once here: every record has the same layout.
    c.ValueOffset = Integer(FieldPtr(rec0, f) - rec0);
    c.NullIndex = Integer(NullPtr(rec0, f) - rec0);
    c.Min = ~std::uint64_t(0);
    cols.push_back(c);
  }
  if (cols.empty()) return false;
  const Integer covered = Integer(cols.size());
  const bool nearFirst = cols[0].Kind == TKeyKind::Near;

  // ---- first pass: the rows, which columns have nulls, integer ranges ----
  std::vector<TItemHeader*> items;
  items.reserve(size_t(FRecordCount > 0 ? FRecordCount : 0));
  PreferHugePages(items);
  ScanKeyColumns(FirstItem, cols, items);
  const size_t n = items.size();
  if (n > std::numeric_limits<std::uint32_t>::max()) return false;

  // ---- second pass: the keys ----
  std::vector<TKeyEntry> entries;
  std::vector<Byte> arena;
  if (!BuildKeyEntries(items, cols, nearFirst, entries, arena)) return false;

  // ---- the order ----
  if (nearFirst || covered < count)
    SortWithTies(entries, arena.data(), cols[0], nearFirst, covered < count, [&](std::uint32_t a, std::uint32_t b) {
      return CompareColumns(Rec(items[a]), Rec(items[b]), covered);
    });
  else
    SortByKeyRuns(entries, arena);

  // The items in their new order, written over the sorted entries (8 bytes
  // each, so never over one not yet read): read ahead in order, items[] is
  // read at random only here.
  Byte* sorted = reinterpret_cast<Byte*>(entries.data());
  for (size_t k = 0; k < n; ++k) {
    if (k + 16 < n) __builtin_prefetch(&items[entries[k + 16].Row]);
    std::memcpy(sorted + 8 * k, &items[entries[k].Row], sizeof(TItemHeader*));
  }
  RelinkInOrder(*this, n, [sorted](size_t k) { return Rd<TItemHeader*>(sorted + 8 * k); });
  return true;
}

}  // namespace varnoth
