// Field values as variants: the conversions between a value in a record
// buffer and the platform's Variant, and the field-level wrappers.
#include <cmath>

#include "core/CLRClasses.h"
#include "core/MemDataPrivate.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/NumberFormat.h"
#include "platform/SysUtils.h"

namespace varnoth {

using namespace memdata;

namespace {

// Shared by the writers' rejecting branches and the text-only helpers below, so each of them
// throws the same EConvertError message.
[[noreturn]] void CannotConvert() { throw EConvertError(SCannotConvertType); }

// The platform's numeric variant kinds: smallint .. currency and shortint .. UInt64.
bool IsNumericVar(TVarType t) { return (t >= varSmallint && t <= varCurrency) || (t >= varShortInt && t <= varUInt64); }
bool IsStrVar(TVarType t) { return t == varOleStr || t == varUString || t == varString; }

// The variant type of a byte array, the only form ByteArrayOf accepts and the form the blob writer
// stores as raw bytes.
constexpr TVarType kByteArray = varArray | varByte;

const TBytes& ByteArrayOf(const Variant& v) {
  MEMDATA_CHECK(v.VType() == kByteArray, SInvalidVType);
  return v.Bytes();
}

// Drops trailing bytes up to and including space, so tabs, line ends and NULs go too; the Byte
// cast keeps bytes of 128 and above, which a signed char would make negative, from counting as
// blanks: "ab \t" becomes "ab".
AnsiString TrimRightAnsi(const AnsiString& s) {
  size_t n = s.size();
  while (n > 0 && Byte(s[n - 1]) <= ' ') --n;
  return s.substr(0, n);
}

// Text parsed as a 32-bit integer, as every "else text" rule of the writers does.
Integer TextAsInteger(const Variant& v) {
  // Non-text variants are rejected before StrToInt is reached, so a date or boolean variant never
  // gets parsed.
  if (!IsStrVar(v.VType())) CannotConvert();
  return StrToInt(v.AsString());
}

// Float kinds and parsed text go through SetScale with the field's Scale unless the value came
// from the database, while integer kinds are returned unscaled; the float test comes first because
// varCurrency also lies inside IsNumericVar's range.
double FloatFrom(const Variant& v, Integer Scale, bool IsDatabaseValue) {
  const TVarType t = v.VType();
  if (t == varSingle || t == varDouble || t == varCurrency) {
    const double d = v.AsDouble();
    return IsDatabaseValue ? d : SetScale(d, Scale);
  }
  if (IsNumericVar(t)) return v.AsDouble();
  if (!IsStrVar(t)) CannotConvert();
  // Text is parsed with the library's FormatSettings, so the decimal separator is the one those
  // settings hold.
  const double d = StrToFloat(v.AsString(), FormatSettings);
  return IsDatabaseValue ? d : SetScale(d, Scale);
}

}  // namespace

// Reads one value laid out as DataType at DataBuf and sets Value to the matching variant; the Ext
// kinds keep a pointer in the buffer and the value at that pointer, the others hold it inline, and
// blob, memo and variant kinds go through the object InternalGetObject returns for the buffer.
void TData::GetDataAsVariant(const void* DataBuf, Word DataType, Word, Integer FieldLength, bool HasParent,
                             bool IsFixed, Variant& Value, bool UseRollback) {
  switch (DataType) {
    case dtString:
    case dtExtString:
    case dtGuid: {
      // For dtExtString a null stored pointer reads as empty text rather than failing.
      const char* p = DataType == dtExtString ? Rd<const char*>(DataBuf) : static_cast<const char*>(DataBuf);
      AnsiString s(p ? p : "");
      // GUID text is kept as it is; other strings lose trailing blanks only when NeedTrim answers
      // true for the field's fixed flag.
      if (DataType != dtGuid && NeedTrim(IsFixed)) s = TrimRightAnsi(s);
      Value = Variant(s);
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      const WideChar* p =
          DataType == dtExtWideString ? Rd<const WideChar*>(DataBuf) : static_cast<const WideChar*>(DataBuf);
      WideString s;
      // The length is counted up to a fixed upper bound, and a null pointer leaves the string
      // empty.
      if (p) s.assign(p, StrLenW16(p, size_t(-1) / 4));
      if (NeedTrim(IsFixed)) {
        size_t n = s.size();
        while (n > 0 && s[n - 1] == u' ') --n;
        s.resize(n);
        // Only trailing spaces are cut here, and the trimmed text is handed over as UTF-8 while
        // untrimmed text stays a wide string.
        Value = Variant(WideToUTF8(s));
      } else {
        Value = Variant(s);
      }
      break;
    }
    case dtInt8: Value = Variant(Rd<signed char>(DataBuf)); break;
    case dtInt16: Value = Variant(Rd<short>(DataBuf)); break;
    case dtInt32: Value = Variant(Rd<int>(DataBuf)); break;
    case dtUInt8: Value = Variant(Rd<unsigned char>(DataBuf)); break;
    case dtUInt16: Value = Variant(Rd<unsigned short>(DataBuf)); break;
    case dtUInt32: Value = Variant(Rd<unsigned>(DataBuf)); break;
    case dtInt64: Value = Variant(Rd<long long>(DataBuf)); break;
    case dtUInt64: Value = Variant(Rd<unsigned long long>(DataBuf)); break;
    // Single widens to double, so the variant always holds a double.
    case dtSingle: Value = Variant(double(Rd<float>(DataBuf))); break;
    case dtFloat:
    case dtCurrency: Value = Variant(Rd<double>(DataBuf)); break;
    // The buffer holds a Currency's raw Int64, the same value PutDataAsVariant writes from
    // AsCurrency().Raw().
    case dtBCD: Value = Variant(Currency::FromRaw(Rd<Int64>(DataBuf))); break;
    case dtFMTBCD: Value = Variant(Rd<TBcd>(DataBuf)); break;
    case dtDate: {
      Integer d;
      GetDateFromBuf(DataBuf, &d, HasParent, dfDate);
      // The buffer gives a whole day count; subtracting DateDelta moves it to the date-time
      // origin.
      Value = Variant::FromDate(double(d) - DateDelta);
      break;
    }
    case dtTime: {
      Integer t;
      GetDateFromBuf(DataBuf, &t, HasParent, dfTime);
      // A time comes as milliseconds since midnight: 43200000 divided by MSecsPerDay gives 0.5,
      // noon.
      Value = Variant::FromDate(double(t) / MSecsPerDay);
      break;
    }
    case dtDateTime: {
      double ms;
      GetDateFromBuf(DataBuf, &ms, HasParent, dfMSecs);
      // Milliseconds are rounded to a whole number before MSecsToTimeStamp, then turned into a
      // date-time float.
      Value = Variant::FromDate(TimeStampToDateTime(MSecsToTimeStamp(std::nearbyint(ms))));
      break;
    }
    case dtSQLTimeStamp: Value = Variant(Rd<TSQLTimeStamp>(DataBuf)); break;
    case dtSQLTimeStampOffset: Value = Variant(Rd<TSQLTimeStampOffset>(DataBuf)); break;
    // Any nonzero word reads as true, so a stored 2 reads back as true.
    case dtBoolean: Value = Variant(Rd<Word>(DataBuf) != 0); break;
    case dtBytes: {
      const Byte* p = static_cast<const Byte*>(DataBuf);
      // Exactly FieldLength bytes are copied, whatever they hold.
      Value = Variant(TBytes(p, p + FieldLength));
      break;
    }
    case dtVarBytes:
    case dtExtVarBytes: {
      const Byte* p = DataType == dtExtVarBytes ? Rd<const Byte*>(DataBuf) : static_cast<const Byte*>(DataBuf);
      if (!p) {
        Value = Variant(TBytes());
        break;
      }
      // A 16-bit length word comes first and the data follows it: a length of 3 copies bytes 2
      // through 4; a null external pointer has already read as an empty array.
      const Word n = Rd<Word>(p);
      Value = Variant(TBytes(p + 2, p + 2 + n));
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = static_cast<TBlob*>(InternalGetObject(DataBuf));
      MEMDATA_CHECK(blob != nullptr, "MemData: blob object is missing");
      // Rollback reading is switched on only when the caller asks for it, the blob is not already
      // using it and can roll back; it is switched off again on both the normal and the exception
      // path, so the blob keeps its own setting.
      const bool switched = UseRollback && !blob->GetUseRollback() && blob->CanRollback();
      if (switched) blob->SetUseRollback(true);
      try {
        // Only dtBlob turns a null blob into Null; memo kinds always give text.
        if (DataType == dtBlob)
          Value = blob->IsNull() ? Null() : Variant(blob->GetAsBytes());
        else if (DataType == dtMemo)
          Value = Variant(blob->GetAsAnsiString());
        else
          Value = Variant(blob->GetAsWideString());
      } catch (...) {
        if (switched) blob->SetUseRollback(false);
        throw;
      }
      if (switched) blob->SetUseRollback(false);
      break;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(InternalGetObject(DataBuf));
      // A missing variant object reads as an unassigned variant, not Null.
      Value = obj ? obj->GetValue() : Variant();
      break;
    }
    default: throw EConvertError(String(SCannotConvertType) + " " + IntToStr(DataType));
  }
}

// A null field becomes Null without touching its buffer; otherwise GetFieldBuf may return a buffer
// that is not native, and that buffer is freed after conversion, also when the conversion throws.
void TData::GetFieldAsVariant(TFieldDesc* Field, void* RecBuf, Variant& Value, bool UseRollback) {
  if (GetNull(Field, RecBuf)) {
    Value = Null();
    return;
  }
  Word dt;
  bool blank, native;
  void* buf = GetFieldBuf(RecBuf, Field, dt, blank, native);
  try {
    GetDataAsVariant(buf, Field->FDataType, Field->FSubDataType, Field->FLength, Field->FHasParent, Field->FFixed,
                     Value, UseRollback);
  } catch (...) {
    if (!native) Marshal::FreeHGlobal(buf);
    throw;
  }
  if (!native) Marshal::FreeHGlobal(buf);
}

// Unlike GetFieldAsVariant, the type, length, parent and fixed flags come from the mapped buffer,
// and its blank flag takes the place of the null test; the buffer is freed under the same native
// rule.
void TData::GetMappedFieldAsVariant(TFieldDesc* Field, void* RecBuf, Variant& Value, bool UseRollback) {
  Word dt;
  Integer len;
  bool hasParent, fixed, blank, native;
  void* buf = GetMappedFieldBuf(RecBuf, Field, dt, len, hasParent, fixed, blank, native);
  try {
    if (blank)
      Value = Null();
    else
      GetDataAsVariant(buf, dt, Field->FSubDataType, len, hasParent, fixed, Value, UseRollback);
  } catch (...) {
    if (!native) Marshal::FreeHGlobal(buf);
    throw;
  }
  if (!native) Marshal::FreeHGlobal(buf);
}

// Writes Value into DataBuf as DataType, the reverse of GetDataAsVariant: DataSize bounds inline
// strings, Len is the byte count checked for byte kinds, and Scale feeds float conversion; Ext
// kinds release their old heap buffer and store a pointer to a new one.
void TData::PutDataAsVariant(void* DataBuf, Word DataType, Integer DataSize, Integer Len, Integer Scale, bool,
                             const Variant& Value, bool IsDatabaseValue) {
  const TVarType t = Value.VType();
  switch (DataType) {
    case dtString:
    case dtGuid: {
      const AnsiString s = Value.AsAnsiString();
      // One byte is kept for the terminator: DataSize 5 with "abcdefg" stores "abcd" and a zero.
      const size_t n = std::min<size_t>(s.size(), size_t(DataSize > 0 ? DataSize - 1 : 0));
      std::memcpy(DataBuf, s.data(), n);
      static_cast<char*>(DataBuf)[n] = 0;
      break;
    }
    case dtExtString: {
      const AnsiString s = Value.AsAnsiString();
      void* old = Rd<void*>(DataBuf);
      // The slot is cleared before the new allocation so that, if AllocStr throws, it no longer
      // points at the buffer just disposed.
      if (old && !FStringHeap->Empty()) FStringHeap->DisposeBuf(old);
      Wr<void*>(DataBuf, nullptr);
      Wr<void*>(DataBuf, FStringHeap->AllocStr(s.c_str(), false, Integer(s.size())));
      break;
    }
    case dtWideString: {
      const WideString s = VarToWideStr(Value);
      // Room is counted in 16-bit units, less one for the terminator: DataSize 10 holds 4
      // characters.
      const size_t room = size_t(DataSize / 2 - 1 > 0 ? DataSize / 2 - 1 : 0);
      const size_t n = std::min(s.size(), room);
      std::memcpy(DataBuf, s.data(), n * 2);
      Wr<WideChar>(static_cast<WideChar*>(DataBuf) + n, 0);
      break;
    }
    case dtExtWideString: {
      const WideString s = VarToWideStr(Value);
      void* old = Rd<void*>(DataBuf);
      if (old && !FStringHeap->Empty()) FStringHeap->DisposeBuf(old);
      Wr<void*>(DataBuf, nullptr);
      Wr<void*>(DataBuf, FStringHeap->AllocWideStr(s.c_str(), false, Integer(s.size())));
      break;
    }
    case dtInt8:
    case dtUInt8: {
      const Integer v = Value.AsInteger();
      // An 8-bit value may sit in a one-byte or a two-byte slot; in a two-byte slot -1 is stored
      // as 0xFFFF.
      MEMDATA_CHECK(DataSize == 1 || DataSize == 2, "MemData: 8-bit value of size " + IntToStr(DataSize));
      if (DataSize == 1)
        Wr<Byte>(DataBuf, Byte(v));
      else
        Wr<Word>(DataBuf, Word(v));
      break;
    }
    case dtInt16:
    // Numeric kinds convert directly; anything else must be text parsed as a 32-bit integer, so an
    // Int64 field given text is limited to that range.
    case dtUInt16: Wr<Word>(DataBuf, Word(IsNumericVar(t) ? Value.AsInteger() : TextAsInteger(Value))); break;
    case dtInt32: Wr<Integer>(DataBuf, IsNumericVar(t) ? Value.AsInteger() : TextAsInteger(Value)); break;
    case dtInt64: Wr<Int64>(DataBuf, IsNumericVar(t) ? Value.AsInt64() : Int64(TextAsInteger(Value))); break;
    case dtUInt32: {
      Cardinal v;
      if (t == varSmallint || t == varInteger || t == varShortInt || t == varByte || t == varWord)
        v = Cardinal(Value.AsInteger());
      else if (IsNumericVar(t))
        v = Cardinal(UInt64(t == varUInt64 ? Int64(Value.AsUInt64()) : Value.AsInt64()));
      else
        v = Cardinal(TextAsInteger(Value));
      Wr<Cardinal>(DataBuf, v);
      break;
    }
    case dtUInt64: {
      UInt64 v;
      // Only a UInt64 variant or text is accepted; other numeric kinds throw, small ones included.
      if (t == varUInt64)
        v = Value.AsUInt64();
      else if (IsStrVar(t))
        v = UInt64(Int64(StrToInt(Value.AsString())));
      else
        CannotConvert();
      Wr<UInt64>(DataBuf, v);
      break;
    }
    case dtSingle: Wr<float>(DataBuf, float(FloatFrom(Value, Scale, IsDatabaseValue))); break;
    case dtFloat:
    case dtCurrency:
    case dtExtended: Wr<double>(DataBuf, FloatFrom(Value, Scale, IsDatabaseValue)); break;
    case dtBCD: Wr<Int64>(DataBuf, Value.AsCurrency().Raw()); break;
    case dtFMTBCD: Wr<TBcd>(DataBuf, StrToBcd(VarToStr(Value), FormatSettings)); break;
    case dtDate:
    case dtTime:
    case dtDateTime: {
      const double d = Value.AsDouble();
      // All three date kinds hand the variant's float to PutDateToBuf in the dfDateTime form.
      PutDateToBuf(DataBuf, &d, false, dfDateTime);
      break;
    }
    case dtSQLTimeStamp: Wr<TSQLTimeStamp>(DataBuf, Value.AsSQLTimeStamp()); break;
    case dtSQLTimeStampOffset: Wr<TSQLTimeStampOffset>(DataBuf, Value.AsSQLTimeStampOffset()); break;
    case dtBoolean: {
      Word v;
      // A numeric value is stored as a word, so 2 stays 2; text goes through StrToBool.
      if (IsNumericVar(t))
        v = Word(Value.AsInteger());
      else if (t == varBoolean)
        v = Value.AsBoolean() ? 1 : 0;
      else if (IsStrVar(t))
        v = StrToBool(Value.AsString()) ? 1 : 0;
      else
        CannotConvert();
      Wr<Word>(DataBuf, v);
      break;
    }
    case dtBytes: {
      const TBytes& b = ByteArrayOf(Value);
      // The array must match Len exactly; dtVarBytes only requires that it not exceed Len.
      MEMDATA_CHECK(Integer(b.size()) == Len, SInvalidDataSize);
      if (!b.empty()) std::memcpy(DataBuf, b.data(), b.size());  // an empty array has no data pointer
      break;
    }
    case dtVarBytes: {
      const TBytes& b = ByteArrayOf(Value);
      MEMDATA_CHECK(Integer(b.size()) <= Len, SInvalidDataSize);
      // This is the layout the reader expects: a 16-bit length, then the data from offset 2.
      Wr<Word>(DataBuf, Word(b.size()));
      if (!b.empty()) std::memcpy(static_cast<Byte*>(DataBuf) + 2, b.data(), b.size());
      break;
    }
    case dtExtVarBytes: {
      const TBytes& b = ByteArrayOf(Value);
      // The length word is 16 bits wide.
      if (b.size() > 0xFFFF) CannotConvert();
      void* old = Rd<void*>(DataBuf);
      if (old && !FStringHeap->Empty()) FStringHeap->DisposeBuf(old);
      Wr<void*>(DataBuf, nullptr);
      // The new buffer holds the length word plus the bytes, size + 2.
      void* buf = FStringHeap->NewBuf(Integer(b.size()) + 2);
      Wr<Word>(buf, Word(b.size()));
      if (!b.empty()) std::memcpy(static_cast<Byte*>(buf) + 2, b.data(), b.size());
      Wr<void*>(DataBuf, buf);
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      // dtWideMemo takes every value as wide text, even a byte array; values other than byte
      // arrays go into the other two kinds as ANSI text.
      auto* blob = static_cast<TBlob*>(InternalGetObject(DataBuf));
      MEMDATA_CHECK(blob != nullptr, "MemData: blob object is missing");
      // A byte array (what a dtBlob field reads as) is stored as its bytes.
      if (t == kByteArray && DataType != dtWideMemo)
        blob->SetAsBytes(Value.Bytes());
      else if (DataType == dtWideMemo)
        blob->SetAsWideString(VarToWideStr(Value));
      else
        blob->SetAsAnsiString(Value.AsAnsiString());
      break;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(InternalGetObject(DataBuf));
      MEMDATA_CHECK(obj != nullptr, "MemData: variant object is missing");
      // The whole variant is stored in the field's object, whatever its kind.
      obj->SetValue(Value);
      break;
    }
    default: CannotConvert();
  }
}

void TData::PutFieldAsVariant(TFieldDesc* Field, void* RecBuf, const Variant& Value, bool IsDatabaseValue) {
  // Null and unassigned variants only set the null flag; the field's stored bytes are left as they
  // were.
  if (Value.IsNull() || Value.IsEmpty()) {
    SetNull(Field, RecBuf, true);
  } else if (Field->FHasParent) {
    // The converted value goes to the owning object.
    std::vector<Byte> tmp(size_t(std::max<Integer>(Field->FSize, 8)) + 2, 0);
    PutDataAsVariant(tmp.data(), Field->FDataType, Field->FSize, Field->FLength, Field->FScale, true, Value,
                     IsDatabaseValue);
    PutChildField(Field, RecBuf, tmp.data());
  } else {
    PutDataAsVariant(FieldPtr(RecBuf, Field), Field->FDataType, Field->FSize, Field->FLength, Field->FScale, false,
                     Value, IsDatabaseValue);
    // The null flag is cleared only after the write has succeeded, so a failed conversion leaves a
    // null field null.
    SetNull(Field, RecBuf, false);
  }
  // The changed flag is set on every path, including when the value became null.
  SetChanged(Field, RecBuf, true);
}

}  // namespace varnoth
