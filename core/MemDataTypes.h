// The internal data type codes that type every value the library holds in a
// record, a parameter or a converter. Part of the record engine's unit
// (core/MemData.h includes it); kept apart so that lower-level code can name
// the codes without the whole engine.
#pragma once

#include <initializer_list>

#include "platform/Types.h"

namespace varnoth {

constexpr Word dtUnknown = 0;
constexpr Word dtString = 1;
constexpr Word dtExtString = 2;
constexpr Word dtWideString = 3;
constexpr Word dtExtWideString = 4;
constexpr Word dtFixedChar = 5;
constexpr Word dtFixedWideChar = 6;
constexpr Word dtInt8 = 7;
constexpr Word dtInt16 = 8;
constexpr Word dtSmallint = dtInt16;
constexpr Word dtInt32 = 9;
constexpr Word dtInteger = dtInt32;
constexpr Word dtInt64 = 10;
constexpr Word dtLargeint = dtInt64;
constexpr Word dtUInt8 = 11;
constexpr Word dtByte = dtUInt8;
constexpr Word dtUInt16 = 12;
constexpr Word dtWord = dtUInt16;
constexpr Word dtUInt32 = 13;
constexpr Word dtLongWord = dtUInt32;
constexpr Word dtUInt64 = 14;
constexpr Word dtSingle = 15;
constexpr Word dtFloat = 16;
constexpr Word dtExtended = 17;
constexpr Word dtCurrency = 18;
constexpr Word dtBCD = 19;
constexpr Word dtFMTBCD = 20;
constexpr Word dtDate = 21;
constexpr Word dtTime = 22;
constexpr Word dtDateTime = 23;
constexpr Word dtSQLTimeStamp = 24;
constexpr Word dtSQLTimeStampOffset = 25;
constexpr Word dtBoolean = 26;
constexpr Word dtBytes = 27;
constexpr Word dtVarBytes = 28;
constexpr Word dtExtVarBytes = 29;
constexpr Word dtBlob = 30;
constexpr Word dtMemo = 31;
constexpr Word dtWideMemo = 32;
constexpr Word dtVariant = 33;
constexpr Word dtObject = 34;
constexpr Word dtReference = 35;
constexpr Word dtArray = 36;
constexpr Word dtTable = 37;
constexpr Word dtGuid = 38;
constexpr Word dtCursor = 39;
constexpr Word dtXML = 40;

// A set of a small enumeration (at most 32 members), as the library's set
// types: constexpr, no allocation, compared by value.
template <class E>
class TEnumSet {
 public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> items) {
    for (E e : items) FBits |= Bit(e);
  }
  constexpr bool Contains(E e) const { return (FBits & Bit(e)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TEnumSet& Include(E e) {
    FBits |= Bit(e);
    return *this;
  }
  constexpr TEnumSet& Exclude(E e) {
    FBits &= ~Bit(e);
    return *this;
  }
  constexpr TEnumSet operator+(TEnumSet o) const { return FromBits(FBits | o.FBits); }
  constexpr TEnumSet operator-(TEnumSet o) const { return FromBits(FBits & ~o.FBits); }
  constexpr TEnumSet operator*(TEnumSet o) const { return FromBits(FBits & o.FBits); }
  constexpr bool operator==(const TEnumSet&) const = default;
  constexpr Cardinal Bits() const { return FBits; }
  static constexpr TEnumSet FromBits(Cardinal bits) {
    TEnumSet s;
    s.FBits = bits;
    return s;
  }

 private:
  static constexpr Cardinal Bit(E e) { return Cardinal(1) << unsigned(e); }
  Cardinal FBits = 0;
};

// How a descriptor's value is laid out: a column, a field the dataset added
// to every row, or a field the dataset computes (kept behind the record).
enum TFieldDescKind : Byte { fdkData = 0, fdkCached = 1, fdkCalculated = 2 };

enum TCompareOption : Byte {
  coCaseInsensitive = 0,
  coPartialKey = 1,
  coPartialCompare = 2,
  coOrdinalCompare = 3,
  coInvertNullOrder = 4
};
using TCompareOptions = TEnumSet<TCompareOption>;

enum TSortType : Byte { stCaseSensitive = 0, stCaseInsensitive = 1, stBinary = 2 };

// Forms of a date or time in the caller's memory (the record holds the
// date-time float).
enum TDateFormat : Byte { dfMSecs = 0, dfDateTime = 1, dfTime = 2, dfDate = 3 };

enum TConnLostCause : Byte {
  clUnknown = 0,
  clExecute = 1,
  clOpen = 2,
  clRefresh = 3,
  clApply = 4,
  clServiceQuery = 5,
  clTransStart = 6,
  clConnectionApply = 7,
  clConnect = 8
};

enum TUpdateRecKind : Byte { ukUpdate = 0, ukInsert = 1, ukDelete = 2 };
using TUpdateRecKinds = TEnumSet<TUpdateRecKind>;

}  // namespace varnoth
