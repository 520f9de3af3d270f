// A column description and one value, as a MySQL server sends them in a text
// or a binary row, read into a record of a real store and read back: every
// description either gets a field or a clean error, and every value either
// lands inside its field or raises, never reading past its bytes.
//
// Input: type, flags (2 bytes), length in bytes (2), decimals, charset,
// option bits, then the value's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/MemData.h"
#include "core/MemDataBlob.h"
#include "mysqldriver/MyClassesZov.h"
#include "tests/support/FieldSpecs.h"

using namespace varnoth;

namespace {

class OneFieldStore : public TMemData {
 public:
  explicit OneFieldStore(const test::FieldSpec& Spec) : FSpec(Spec) {}
  void CreateFieldDescs() override { test::AddFieldDesc(*this, FSpec); }

 private:
  test::FieldSpec FSpec;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const Byte type = data[0];
  const Cardinal flags = Cardinal(data[1]) | (Cardinal(data[2]) << 8);
  const Integer lengthInBytes = Integer(data[3]) | (Integer(data[4]) << 8);
  const Integer decimals = data[5] % 40;
  const Integer charset = data[6] & 1 ? 63 : 33;
  const Byte options = data[7];
  const bool unicode = options & 1, prepared = options & 2, numberAsString = options & 4;
  const bool optimizedBigInt = options & 8, flat = options & 16;
  const Byte compress = Byte((options >> 5) & 3);
  const bool isNull = options & 128;

  Word dataType = dtUnknown;
  bool fixed = false;
  try {
    if (numberAsString) {
      dataType = dtString;
    } else {
      ConvertMySQLTypeToInternalFormat(type, lengthInBytes, decimals, charset, flags & 128, flags & 32, true,
                                       optimizedBigInt, true, unicode, true, true, true, dataType, fixed);
    }
  } catch (const Exception&) {
    return 0;
  }
  // Lengths as the description gives them: characters, out of the record
  // when empty or long.
  Integer length = unicode && charset != 63 ? lengthInBytes / 4 : lengthInBytes;
  if (length == 0 || (!flat && length >= 32)) {
    if (dataType == dtString) dataType = dtExtString;
    if (dataType == dtWideString) dataType = dtExtWideString;
    if (dataType == dtBytes || dataType == dtVarBytes) dataType = dtExtVarBytes;
  }
  if (dataType == dtFMTBCD) length = length > 64 ? 64 : length;
  const bool blob = dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;

  OneFieldStore store({"F", dataType, Word(blob ? 0 : length), fdkData, fixed, Word(decimals > 6 ? 6 : decimals)});
  store.InitFields();
  TFieldDesc* field = store.Fields()[0];

  TMyFieldReader r;
  r.DataType = dataType;
  r.Length = field->FLength;
  r.Size = field->FSize;
  r.Scale = field->FScale;
  r.MySQLType = type;
  r.IsUnsigned = flags & 32;
  r.Prepared = prepared;
  r.UseUnicode = unicode;
  r.CompressBlob = compress;
  r.FieldName = "F";
  r.Offset = field->FOffset;
  try {
    r.Proc = ChooseMyValueReader(r);
  } catch (const Exception&) {
    return 0;
  }

  // The value in a buffer of exactly its size.
  std::vector<char> value(data + 8, data + size);
  void* rec = nullptr;
  store.AllocRecBuf(rec);
  store.InitRecord(rec);
  TMyReadScratch scratch;
  scratch.Heap = store.StringHeap();
  Byte* dest = static_cast<Byte*>(rec) + r.Offset;
  bool null = isNull;
  try {
    if (isNull)
      ReadMyNullValue(r, dest);
    else
      null = !r.Proc(r, value.data(), Integer(value.size()), dest, scratch);
  } catch (const Exception&) {
    null = true;
    if (blob) ReadMyNullValue(r, dest);
    else if (dataType == dtExtString || dataType == dtExtWideString || dataType == dtExtVarBytes)
      ReadMyNullValue(r, dest);
  }
  store.SetNull(field, rec, null);
  if (!null) {
    Variant v;
    try {
      store.GetFieldAsVariant(field, rec, v);
    } catch (const Exception&) {
    }
  }
  store.FreeComplexFields(rec, true);
  store.FreeRecBuf(rec);
  return 0;
}
