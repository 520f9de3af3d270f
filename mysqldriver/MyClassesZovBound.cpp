// The record set's bound-buffer fetch for the client-library facade: the
// library writes each prepared row into bindings in its own layout. Fixed-size
// numbers land in the record at the width of the record's slot; text, decimals,
// dates, byte strings and blobs land in slots of the fetch buffer (an 8-byte
// length where the library stores the value length, then the value bytes)
// and go through the field's reader, as the rows of the other paths do. A
// value longer than its slot is read on from the slot's end in pieces.
#include <cstdlib>
#include <cstring>

#include "core/MemDataBlob.h"
#include "mysqldriver/MyClassesZov.h"
#include "platform/DateTime.h"
#include "net/MySqlApiClientZov.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

constexpr Integer kSlotLengthSize = 8;  // the library's unsigned long

Integer Align8(Integer n) { return (n + 7) & ~7; }

bool IsBitColumn(TFieldDesc* field) {
  const auto* d = dynamic_cast<TMySQLFieldDesc*>(field);
  return d && d->FMySQLType == MYSQL_TYPE_BIT;
}

// Bytes of the value part of a field's slot.
Integer SlotCapacity(TFieldDesc* field, Word dataType) {
  const auto* d = dynamic_cast<TMySQLFieldDesc*>(field);
  const Byte myType = d ? d->FMySQLType : 0;
  // The library hands a BIT value over as its bytes, whatever it is bound as.
  if (myType == MYSQL_TYPE_BIT) return 8;
  switch (dataType) {
    case dtString: case dtExtString: case dtBytes: case dtVarBytes: case dtExtVarBytes:
      return field->FLength + 2;
    // Up to four UTF-8 bytes a character.
    case dtWideString: case dtExtWideString: return (field->FLength + 1) * 4;
    case dtSingle: case dtFloat: case dtBCD: case dtFMTBCD: return field->FLength + field->FScale + 5;
    case dtDate: case dtTime: case dtDateTime: return Integer(sizeof(MYSQL_TIME_CLIENT));
    case dtBlob: case dtMemo: case dtWideMemo:
      if (myType == MYSQL_TYPE_TINY_BLOB) return 255;
      if (myType >= 250) return DefaultPieceSize;  // the blob column types 250 to 255
      // Text of a VARCHAR or VARBINARY column read as a blob.
      return field->FLength > 0 && field->FLength < DefaultPieceSize ? field->FLength + 1 : DefaultPieceSize;
    default:
      AssertionFailed("No fetch slot for field " + IntToStr(field->FFieldNo) + " of data type " +
                          IntToStr(Integer(dataType)),
                      __FILE__, __LINE__);
  }
}

// The library's type and width for a value bound into the record itself.
struct TFixedBinding {
  Byte Type;
  Integer Width;
  bool Unsigned;
};

TFixedBinding FixedBinding(TFieldDesc* field, Word dataType) {
  switch (dataType) {
    // One byte from the library, widened in the record afterwards.
    case dtInt8: case dtBoolean: return {MYSQL_TYPE_TINY, 1, false};
    // The record's own width: a wider binding would write past the slot.
    case dtUInt8: return field->FSize == 1 ? TFixedBinding{MYSQL_TYPE_TINY, 1, true}
                                           : TFixedBinding{MYSQL_TYPE_SHORT, 2, false};
    case dtInt16: return {MYSQL_TYPE_SHORT, 2, false};
    case dtUInt16: return {MYSQL_TYPE_SHORT, 2, true};
    case dtInt32: return {MYSQL_TYPE_LONG, 4, false};
    case dtUInt32: return {MYSQL_TYPE_LONG, 4, true};
    case dtInt64: return {MYSQL_TYPE_LONGLONG, 8, false};
    case dtUInt64: return {MYSQL_TYPE_LONGLONG, 8, true};
    case dtSingle: return {MYSQL_TYPE_FLOAT, 4, false};
    case dtFloat: return {MYSQL_TYPE_DOUBLE, 8, false};
    default:
      throw Exception(Format("Invalid internal field type $%X (%d) for field %s", Integer(dataType),
                             Integer(dataType), field->FName.c_str()));
  }
}

// The value of a MYSQL_TIME in the binary row encoding the readers take.
Integer TimeToWire(const MYSQL_TIME_CLIENT& t, bool timeColumn, Byte* out) {
  auto put32 = [&](Integer at, std::uint32_t v) { std::memcpy(out + at, &v, 4); };
  if (timeColumn) {
    out[0] = t.neg ? 1 : 0;
    put32(1, t.hour / 24);
    out[5] = Byte(t.hour % 24);
    out[6] = Byte(t.minute);
    out[7] = Byte(t.second);
    put32(8, std::uint32_t(t.second_part));
    return 12;
  }
  out[0] = Byte(t.year & 0xFF);
  out[1] = Byte(t.year >> 8);
  out[2] = Byte(t.month);
  out[3] = Byte(t.day);
  out[4] = Byte(t.hour);
  out[5] = Byte(t.minute);
  out[6] = Byte(t.second);
  put32(7, std::uint32_t(t.second_part));
  return 11;
}

}  // namespace

bool TMySQLRecordSet::UsesBoundFetch() {
  return FCommand && FCommand->GetPrepared() && !UsesDirectProtocol();
}

Word TMySQLRecordSet::GetCorrectedDataType(TFieldDesc* Field) {
  const auto* d = dynamic_cast<TMySQLFieldDesc*>(Field);
  if (Field->FDataType == dtFloat && d &&
      (d->FMySQLType == MYSQL_TYPE_DECIMAL || d->FMySQLType == MYSQL_TYPE_NEWDECIMAL) && GetServerPrimaryVer() >= 5)
    return dtBCD;
  return Field->FDataType;
}

// In-record strings and byte strings take a slot too, so that their reader
// cuts UTF-8 at a whole character and terminates them.
bool TMySQLRecordSet::IsNeedFetchBlock(Word DataType) {
  return DataType == dtString || DataType == dtBytes || DataType == dtExtString || DataType == dtWideString ||
         DataType == dtExtWideString || (DataType >= dtBCD && DataType <= dtDateTime) ||
         (DataType >= dtVarBytes && DataType <= dtWideMemo);
}

void TMySQLRecordSet::FillBindingForField(TFieldDesc* Field, MYSQL_BIND& Bind) {
  const Word dt = GetCorrectedDataType(Field);
  Bind = MYSQL_BIND{};
  Bind.length = nullptr;
  if (IsNeedFetchBlock(dt) || IsBitColumn(Field)) {
    // Text for strings and decimals, MYSQL_TIME for dates, bytes for blobs and bits.
    const bool bytes = dt == dtBlob || dt == dtMemo || dt == dtWideMemo || IsBitColumn(Field);
    Bind.buffer_type = bytes ? MYSQL_TYPE_BLOB : ConvertInternalTypeMySQLFormat(dt);
    const Integer offset = FFetchBufferSize;
    Bind.buffer = reinterpret_cast<void*>(NativeInt(offset));  // made an address when the buffer exists
    IncFetchBlockOffset(FFetchBufferSize, Field);
    Bind.buffer_length = Cardinal(SlotCapacity(Field, dt));
    return;
  }
  const TFixedBinding b = FixedBinding(Field, dt);
  Bind.buffer_type = b.Type;
  Bind.buffer_length = Cardinal(b.Width);
  Bind.is_unsigned = b.Unsigned ? 1 : 0;
}

void TMySQLRecordSet::IncFetchBlockOffset(Integer& Offset, TFieldDesc* Field) {
  const Integer slot = kSlotLengthSize + SlotCapacity(Field, GetCorrectedDataType(Field));
  Assert(slot > kSlotLengthSize, "Fetch slot of field " + IntToStr(Field->FFieldNo) + " is empty");
  Offset += Align8(slot);
}

void TMySQLRecordSet::AllocBoundFetchBuffer() {
  // Smart fetch reads rows by key through the text path.
  Assert(FSmartFetchState == sfNone, "Bound fetch with smart fetch");
  FMySQLAPI = FCommand->Connection()->MySQLAPI();
  const Cardinal columns = FMySQLAPI->mysql_stmt_field_count(FCommand->Stmt());
  FFetchBnd.assign(columns, MYSQL_BIND{});
  // Columns no field reads are bound to nothing: the library skips them.
  for (MYSQL_BIND& b : FFetchBnd) b.buffer_type = MYSQL_TYPE_NULL;
  if (FFetchBuffer) std::free(FFetchBuffer);
  FFetchBuffer = nullptr;
  FFetchBufferSize = 0;
  for (const TMyFieldReader& r : FReaders) {
    Assert(r.Column >= 0 && Cardinal(r.Column) < columns, "Field column out of range");
    FillBindingForField((*FFields)[r.Index], FFetchBnd[size_t(r.Column)]);
  }
  FFetchBuffer = std::calloc(size_t(FFetchBufferSize > 0 ? FFetchBufferSize : 8), 1);
  if (!FFetchBuffer) throw EOutOfMemory("Out of memory");
  auto* base = static_cast<Byte*>(FFetchBuffer);
  for (const TMyFieldReader& r : FReaders) {
    MYSQL_BIND& b = FFetchBnd[size_t(r.Column)];
    b.is_null = &FNulls[size_t(r.Index)];
    TFieldDesc* f = (*FFields)[r.Index];
    if (!IsNeedFetchBlock(GetCorrectedDataType(f)) && !IsBitColumn(f)) continue;
    Byte* slot = base + reinterpret_cast<NativeInt>(b.buffer);
    b.length = reinterpret_cast<Cardinal*>(slot);
    b.buffer = slot + kSlotLengthSize;
  }
}

void TMySQLRecordSet::BindFetchBuffers(void* RecBuf) {
  // Fixed-size values are written by the library straight into the record.
  auto* rec = static_cast<Byte*>(RecBuf);
  for (const TMyFieldReader& r : FReaders) {
    MYSQL_BIND& b = FFetchBnd[size_t(r.Column)];
    if (!b.length) b.buffer = rec + r.Offset;
  }
  FCommand->Connection()->CheckStmt(FCommand->Stmt(), FMySQLAPI->_mysql_stmt_bind_result(FCommand->Stmt(), FFetchBnd),
                                    FCommand->Component());
}

void TMySQLRecordSet::GetDataFromRowPrepClient(void* RecBuf) {
  auto* rec = static_cast<Byte*>(RecBuf);
  const auto* base = static_cast<const Byte*>(FFetchBuffer);
  for (const TMyFieldReader& r : FReaders) {
    const MYSQL_BIND& b = FFetchBnd[size_t(r.Column)];
    Byte* dest = rec + r.Offset;
    if (FNulls[size_t(r.Index)]) {
      ReadMyNullValue(r, dest);
      continue;
    }
    if (!b.length) {
      // The library wrote the value at its binding's width.
      if (r.DataType == dtBoolean) {
        const std::int16_t v = static_cast<const char*>(b.buffer)[0] != 0 ? -1 : 0;
        std::memcpy(dest, &v, 2);
      } else if (r.DataType == dtInt8 && r.Size == 2) {
        const std::int16_t v = std::int8_t(dest[0]);
        std::memcpy(dest, &v, 2);
      } else if (r.DataType == dtInt64 && r.IsUnsigned && (dest[7] & 0x80)) {
        UInt64 v;
        std::memcpy(&v, dest, 8);
        throw Exception("Value is out of range: " + std::to_string(v));
      }
      continue;
    }
    const auto* slot = reinterpret_cast<const Byte*>(b.length);
    Assert(slot >= base && slot + kSlotLengthSize + b.buffer_length <= base + FFetchBufferSize,
           "Fetch slot outside the fetch buffer");
    UInt64 length;
    std::memcpy(&length, slot, sizeof length);
    const char* value = reinterpret_cast<const char*>(b.buffer);
    Integer len = 0;
    Byte wire[12];
    if (b.buffer_type == MYSQL_TYPE_DATE || b.buffer_type == MYSQL_TYPE_TIME ||
        b.buffer_type == MYSQL_TYPE_DATETIME) {
      MYSQL_TIME_CLIENT t;
      std::memcpy(&t, b.buffer, sizeof t);
      // A DATE column's value is encoded strictly: one that does not exist
      // raises. The library reports any empty value (a zero date, but also a
      // TIME of 00:00:00) as a date of zeros, so only the DATE column is
      // checked, and a zero month or day there stands for the zero date.
      const bool dateColumn = r.MySQLType == MYSQL_TYPE_DATE || r.MySQLType == MYSQL_TYPE_NEWDATE;
      if (t.time_type < 0 || (dateColumn && (t.month == 0 || t.day == 0))) {
        SetZeroDate((*FFields)[r.Index], RecBuf);
        continue;
      }
      if (dateColumn && t.time_type == 0) EncodeDate(Word(t.year), Word(t.month), Word(t.day));
      len = TimeToWire(t, r.MySQLType == MYSQL_TYPE_TIME, wire);
      value = reinterpret_cast<const char*>(wire);
    } else if (length <= b.buffer_length) {
      len = Integer(length);
    } else {
      // The rest of a long value, column-wise from the slot's end.
      if (length > UInt64(0x7FFFFFFF)) throw Exception("Value is too long for field " + r.FieldName);
      FUtf8Buff.resize(size_t(length));
      std::memcpy(FUtf8Buff.data(), b.buffer, b.buffer_length);
      std::vector<MYSQL_BIND> piece(FFetchBnd.size());
      UInt64 pieceLength = 0;
      Byte pieceNull = 0;
      MYSQL_BIND& p = piece[size_t(r.Column)];
      p.length = reinterpret_cast<Cardinal*>(&pieceLength);
      p.is_null = &pieceNull;
      p.buffer_type = b.buffer_type;
      for (UInt64 at = b.buffer_length; at < length;) {
        const UInt64 n = length - at < UInt64(DefaultPieceSize) ? length - at : UInt64(DefaultPieceSize);
        p.buffer = FUtf8Buff.data() + at;
        p.buffer_length = Cardinal(n);
        FCommand->CheckStmt(
            FMySQLAPI->_mysql_stmt_fetch_column(FCommand->Stmt(), piece, Cardinal(r.Column), Cardinal(at)));
        at += n;
      }
      value = reinterpret_cast<const char*>(FUtf8Buff.data());
      len = Integer(length);
    }
    FNulls[size_t(r.Index)] = r.Proc(r, value, len, dest, FScratch) ? 0 : 1;
  }
  std::memcpy(rec + DataSize(), FNulls.data(), FNulls.size());
}

void TMySQLRecordSet::SetZeroDate(TFieldDesc* Field, void* RecBuf) {
  for (const TMyFieldReader& r : FReaders) {
    if (r.Index >= 0 && (*FFields)[r.Index] == Field) {
      if (FNullForZeroDate) {
        FNulls[size_t(r.Index)] = 1;
      } else {
        std::memcpy(static_cast<Byte*>(RecBuf) + r.Offset, &MyZeroDate, sizeof(double));
        FNulls[size_t(r.Index)] = 0;
      }
      return;
    }
  }
}

}  // namespace varnoth
