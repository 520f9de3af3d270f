// The internal data type codes that type every value the library holds in a
// record, a parameter or a converter. Part of the record engine's unit
// (core/MemData.h includes it); kept apart so that lower-level code can name
// the codes without the whole engine.
#pragma once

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

}  // namespace varnoth
