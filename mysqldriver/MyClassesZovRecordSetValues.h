// Reading one column value of a fetched MySQL row into its place in a record
// buffer: text rows of plain queries and binary rows of prepared statements.
// Each field gets its reader once, when it is described; the readers then
// only parse the value's bytes (never past its length) and write at most the
// field's buffer. Numbers and dates allocate nothing.
#pragma once

#include <vector>

#include "core/MemDataTypes.h"
#include "platform/Types.h"

namespace varnoth {

class TStringHeap;
struct TMyFieldReader;

// Per record set: the string heap of out-of-record values and the scratch
// buffers of UTF-8 text, which only ever grow.
struct TMyReadScratch {
  TStringHeap* Heap = nullptr;
  std::vector<WideChar> Ws;
};

// Reads one non-NULL value; false when it reads as NULL (a zero date).
using TMyValueReadProc = bool (*)(const TMyFieldReader& f, const char* value, Integer len, Byte* dest,
                                  TMyReadScratch& scratch);

// What a reader needs of its field, fixed at description.
struct TMyFieldReader {
  TMyValueReadProc Proc = nullptr;
  Word DataType = dtUnknown;
  Integer Length = 0;  // the field's Length: characters or bytes
  Integer Size = 0;    // bytes of the value in the record
  Integer Scale = 0;
  Integer Decimals = 0;  // the column's own, for binary values shown as text
  Byte MySQLType = 0;
  bool IsUnsigned = false;
  bool Prepared = false;  // values in the binary row encoding
  bool UseUnicode = false;
  bool NullForZeroDate = true;
  bool NullForZeroVantorDate = false;
  Byte CompressBlob = 0;  // TCompressBlobMode
  String FieldName;
  // The table's largest fetched TIMESTAMP when this is its row-version field.
  double* MaxTimestamp = nullptr;
  // Where the value comes from and goes to: its column in the row, its offset
  // in the record, its place among the fields.
  Integer Column = 0;
  Integer Offset = 0;
  Integer Index = 0;
};

// The reader of a field's data type and row kind; raises for a type no
// MySQL column is read as.
TMyValueReadProc ChooseMyValueReader(const TMyFieldReader& f);
// A NULL value: out-of-record references cleared, a blob object made when
// the record has none.
void ReadMyNullValue(const TMyFieldReader& f, Byte* dest);
// The conversions the readers share, exposed for the tests.
double MyTextToFloat(const char* value, Integer len);
// The 1899-12-30 based value of a text DATE/TIME/DATETIME/TIMESTAMP; ok false
// for a zero or invalid date.
double MyTextToDateTime(const TMyFieldReader& f, const char* value, Integer len, bool& ok);
double MyBinToDateTime(const TMyFieldReader& f, const char* value, Integer len, bool& ok);

// The value 0100-01-01 given to zero dates when they do not read as NULL.
inline constexpr double MyZeroDate = -657434.0;

}  // namespace varnoth
