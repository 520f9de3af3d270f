// Field access of TData: value places and null bytes, copies between record
// buffers and callers' memory, out-of-record values and their reference
// counts, blob access in either text mode, and the date forms.
#include <climits>
#include <cmath>

#include "core/CLRClasses.h"
#include "core/MemDataPrivate.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"

namespace varnoth {

using namespace memdata;

// ---- unit routines -----------------------------------------------------------------------

double SetScale(double Value, Integer Scale) {
  // Returns Value unchanged when there is no positive scale, when it is zero, subnormal, infinite
  // or NaN, or when its binary exponent is 50 or more.
  if (Scale <= 0 || Value == 0 || !std::isnormal(Value) || std::ilogb(Value) >= 50) return Value;
  // 10^Scale overflows long before any double could still carry such digits.
  if (Scale > 308) return Value;
  // Every power of ten up to 1e18 is exact in a double.
  static const double kPowers[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                     1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  double m = 1;
  Integer s = Scale;
  // Scales above 18 are built from 1e18 chunks: with Scale 20, m is 1e18 times 1e2.
  while (s > 18) {
    m *= kPowers[18];
    s -= 18;
  }
  m *= kPowers[s];
  const double x = Value * m;
  // A value that is already whole at this scale is returned as it is, so it is not disturbed by
  // the division.
  if (x - std::trunc(x) == 0) return Value;
  // Rounds half away from zero: -0.125 at Scale 2 gives x = -12.5, trunc(-13) / 100 gives -0.13,
  // and 0.125 gives 0.13.
  return Value > 0 ? std::trunc(x + 0.5) / m : std::trunc(x - 0.5) / m;
}

namespace {
// Copies text up to its NUL and turns each LF not preceded by CR into CRLF. It stops after Count
// source characters or Count written ones, and returns the number written without the terminator;
// "a\nb" becomes "a\r\nb" and returns 4. Dest needs room for Count characters plus the terminator.
template <class C>
Integer AddCR(const C* Source, C* Dest, Integer Count) {
  Integer si = 0, di = 0;
  while (si < Count && di < Count && Source[si] != 0) {
    const C c = Source[si];
    if (c == C('\n') && (si == 0 || Source[si - 1] != C('\r'))) {
      Dest[di++] = C('\r');
      // If the CR used the last of the room, the LF is dropped.
      if (di < Count) Dest[di++] = C('\n');
    } else {
      Dest[di++] = c;
    }
    ++si;
  }
  Dest[di] = 0;
  return di;
}
}  // namespace

// The 8-bit form of AddCR.
Integer AddCRString(const char* Source, char* Dest, Integer Count) { return AddCR(Source, Dest, Count); }
// The UTF-16 form of AddCR.
Integer AddCRUnicode(const WideChar* Source, WideChar* Dest, Integer Count) { return AddCR(Source, Dest, Count); }

// ---- dates -------------------------------------------------------------------------------

void TDataClass::GetDateFromBuf(const void* Buf, void* Dest, bool, TDateFormat Format) const {
  // The slot holds a date-time double, which is handed out in the caller's format. The unnamed
  // flag plays no part.
  const double dt = Rd<double>(Buf);
  switch (Format) {
    case dfMSecs: Wr<double>(Dest, TimeStampToMSecs(DateTimeToTimeStamp(dt))); break;
    case dfDateTime: Wr<double>(Dest, dt); break;
    // dfTime gives the time part of the timestamp, and dfDate its day number.
    case dfTime: Wr<Integer>(Dest, DateTimeToTimeStamp(dt).Time); break;
    case dfDate: Wr<Integer>(Dest, DateTimeToTimeStamp(dt).Date); break;
  }
}

void TDataClass::PutDateToBuf(void* Buf, const void* Source, bool, TDateFormat Format) const {
  // An unknown format stores 0.
  double dt = 0;
  switch (Format) {
    // Milliseconds are rounded to a whole number before conversion.
    case dfMSecs: dt = TimeStampToDateTime(MSecsToTimeStamp(std::nearbyint(Rd<double>(Source)))); break;
    case dfDateTime: dt = Rd<double>(Source); break;
    // A time-only input is paired with DateDelta as its day number.
    case dfTime: dt = TimeStampToDateTime(TTimeStamp{Rd<Integer>(Source), DateDelta}); break;
    // A date-only input gets a time of 0, which is midnight.
    case dfDate: dt = TimeStampToDateTime(TTimeStamp{0, Rd<Integer>(Source)}); break;
  }
  Wr<double>(Buf, dt);
}

// ---- places ------------------------------------------------------------------------------

Byte* TData::FieldPtr(void* RecBuf, const TFieldDesc* Field) const {
  // A calculated field may lie in the calculated area after FRecordSize; every other field must
  // fit in the first FDataSize bytes. The Int64 sum keeps a large offset plus size from wrapping.
  const Integer limit = Field->FFieldDescKind == fdkCalculated ? FRecordSize + FCalcRecordSize : FDataSize;
  MEMDATA_CHECK(Field->FOffset >= 0 && Field->FSize >= 0 && Int64(Field->FOffset) + Field->FSize <= limit,
                "MemData: value of field " + Field->FName + " lies outside the record");
  return static_cast<Byte*>(RecBuf) + Field->FOffset;
}

// Each field has one null-mark byte after its data area. A stored field uses byte FDataSize +
// FFieldNo - 1, so with FDataSize 40 field 3's mark is byte 42. A calculated field's mark lies
// after FRecordSize + FCalcDataSize and is indexed by FActualFieldNo.
Byte* TData::NullPtr(void* RecBuf, const TFieldDesc* Field) const {
  Int64 index;
  bool ok;
  if (Field->FFieldDescKind == fdkCalculated) {
    index = Int64(FRecordSize) + FCalcDataSize + Field->FActualFieldNo - 1;
    ok = Field->FActualFieldNo >= 1 && index < Int64(FRecordSize) + FCalcRecordSize;
  } else {
    index = Int64(FDataSize) + Field->FFieldNo - 1;
    ok = Field->FFieldNo >= 1 && Field->FFieldNo <= FFields->Count() && index < FRecordSize;
  }
  MEMDATA_CHECK(ok, "MemData: null mark of field " + Field->FName + " lies outside the record");
  return static_cast<Byte*>(RecBuf) + index;
}

// A top-level field's value is read in place, with NativeBuffer set to true. A child field comes
// through GetChildField, which may hand back a buffer that callers free with FreeHGlobal when
// NativeBuffer is false.
void* TData::GetFieldBuf(void* RecBuf, TFieldDesc* Field, Word& DataType, bool& IsBlank, bool& NativeBuffer) {
  DataType = Field->FDataType;
  if (Field->FHasParent) {
    void* buf = nullptr;
    GetChildField(Field, RecBuf, buf, IsBlank, NativeBuffer);
    return buf;
  }
  IsBlank = GetNull(Field, RecBuf);
  NativeBuffer = true;
  return FieldPtr(RecBuf, Field);
}

// The same buffer as GetFieldBuf, plus the descriptor's length, parent flag and fixed flag.
void* TData::GetMappedFieldBuf(void* RecBuf, TFieldDesc* Field, Word& DataType, Integer& FieldLength,
                               bool& HasParent, bool& IsFixed, bool& IsBlank, bool& NativeBuffer) {
  FieldLength = Field->FLength;
  HasParent = Field->FHasParent;
  IsFixed = Field->FFixed;
  return GetFieldBuf(RecBuf, Field, DataType, IsBlank, NativeBuffer);
}

// ---- null marks --------------------------------------------------------------------------

bool TData::GetNull(TFieldDesc* Field, void* RecBuf) {
  if (Field->FHasParent) return GetChildFieldIsNull(Field, RecBuf);
  Byte* mark = NullPtr(RecBuf, Field);
  // Only a mark byte of exactly 1 means null; any other value reads as not null.
  if (*mark != 1) return false;
  // A blob written to through its object is not null, whatever the mark said.
  if (Field->FIsBlob) {
    // A packed value tells its size without being opened.
    TSharedObject* obj = SlotObject(FieldPtr(RecBuf, Field));
    // A missing object counts as empty.
    const bool filled = TBlobValue::Is(obj) ? static_cast<TBlobValue*>(obj)->Size() != 0
                                            : obj && static_cast<TBlob*>(obj)->GetSize() != 0;
    // Clearing the mark means later reads skip the size check. As a result, GetNull can write to
    // the record.
    if (filled) {
      *mark = 0;
      return false;
    }
  }
  return true;
}

// For a child field, any Value leads to PutChildField with no source, and no mark byte is touched.
void TData::SetNull(TFieldDesc* Field, void* RecBuf, bool Value) {
  if (Field->FHasParent) {
    PutChildField(Field, RecBuf, nullptr);
    return;
  }
  *NullPtr(RecBuf, Field) = Value ? 1 : 0;
  // Emptying the blob keeps GetNull from reviving the field because of content that is still
  // present.
  if (Value && Field->FIsBlob)
    if (auto* blob = static_cast<TBlob*>(InternalGetObject(FieldPtr(RecBuf, Field)))) blob->Clear();
}

// ---- reading -----------------------------------------------------------------------------

void TData::GetField(TFieldDesc* Field, void* RecBuf, void* Dest, bool NeedConvert, bool& IsBlank) {
  // IsBlank is set even when Dest is null, so a null Dest asks only for the null state.
  IsBlank = GetNull(Field, RecBuf);
  if (!Dest) return;
  const Word dt = Field->FDataType;
  // A null blob still hands out its object.
  if (IsBlank && !(Field->FIsComplex && !IsExtKind(dt) && dt != dtVariant)) return;
  // A copied child buffer is freed even when GetFieldData throws.
  if (Field->FHasParent) {
    void* buf = nullptr;
    bool blank = true, native = true;
    GetChildField(Field, RecBuf, buf, blank, native);
    if (buf) {
      try {
        GetFieldData(Field, buf, Dest, NeedConvert);
      } catch (...) {
        if (!native) Marshal::FreeHGlobal(buf);
        throw;
      }
      if (!native) Marshal::FreeHGlobal(buf);
    }
  } else {
    GetFieldData(Field, FieldPtr(RecBuf, Field), Dest, NeedConvert);
  }
  // Trailing blanks are trimmed only from non-null text. An inline fixed string is trimmed within
  // FLength characters.
  if (!IsBlank && IsTextKind(dt) && NeedTrim(Field->FFixed)) {
    if (dt == dtString || dt == dtExtString)
      StrTrim(static_cast<char*>(Dest), Field->FFixed && dt == dtString ? Integer(Field->FLength) : -1);
    else
      StrTrimW(static_cast<WideChar*>(Dest), -1);
  }
}

// Copies a stored value into the caller's form. Text kinds need Dest to have room for FLength
// characters plus a NUL.
void TData::GetFieldData(TFieldDesc* Field, void* FieldBuf, void* Dest, bool) {
  const Integer len = Field->FLength;
  switch (Field->FDataType) {
    case dtString: {
      const char* src = static_cast<const char*>(FieldBuf);
      if (NeedConvertEOL()) {
        AddCRString(src, static_cast<char*>(Dest), len);
      } else {
        // At most FLength bytes are copied, followed by a NUL, so an unterminated fixed slot still
        // yields a terminated string.
        const size_t n = StrLenA(src, size_t(len));
        std::memcpy(Dest, src, n);
        static_cast<char*>(Dest)[n] = 0;
      }
      break;
    }
    case dtExtString: {
      const char* src = Rd<const char*>(FieldBuf);
      MEMDATA_CHECK(src != nullptr, "MemData: string value of field " + Field->FName + " is missing");
      // The extended text is copied whole with its NUL, whatever FLength is.
      if (NeedConvertEOL())
        AddCRString(src, static_cast<char*>(Dest), len);
      else
        std::memcpy(Dest, src, std::strlen(src) + 1);
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      const WideChar* src =
          Field->FDataType == dtWideString ? static_cast<const WideChar*>(FieldBuf) : Rd<const WideChar*>(FieldBuf);
      MEMDATA_CHECK(src != nullptr, "MemData: string value of field " + Field->FName + " is missing");
      if (NeedConvertEOL()) {
        AddCRUnicode(src, static_cast<WideChar*>(Dest), len);
      } else {
        // The count is in UTF-16 units, so the number of bytes copied is twice n.
        const size_t n = StrLenW16(src, size_t(len));
        std::memcpy(Dest, src, n * 2);
        Wr<WideChar>(static_cast<WideChar*>(Dest) + n, 0);
      }
      break;
    }
    case dtUInt32: std::memcpy(Dest, FieldBuf, 4); break;
    case dtFMTBCD: std::memcpy(Dest, FieldBuf, sizeof(TBcd)); break;
    case dtDate: GetDateFromBuf(FieldBuf, Dest, Field->FHasParent, dfDate); break;
    case dtTime: GetDateFromBuf(FieldBuf, Dest, Field->FHasParent, dfTime); break;
    // A date-time is handed out as milliseconds, in the same unit that PutFieldData takes.
    case dtDateTime: GetDateFromBuf(FieldBuf, Dest, Field->FHasParent, dfMSecs); break;
    case dtBytes: std::memcpy(Dest, FieldBuf, size_t(len)); break;
    // The whole slot is copied: the length word plus FLength bytes, whatever the current length.
    case dtVarBytes: std::memcpy(Dest, FieldBuf, size_t(len) + 2); break;
    case dtExtVarBytes: {
      const Byte* src = Rd<const Byte*>(FieldBuf);
      MEMDATA_CHECK(src != nullptr, "MemData: byte value of field " + Field->FName + " is missing");
      // Only the length word and the used bytes are copied.
      std::memcpy(Dest, src, size_t(Rd<Word>(src)) + 2);
      break;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(InternalGetObject(FieldBuf));
      MEMDATA_CHECK(obj != nullptr, "MemData: variant object of field " + Field->FName + " is missing");
      *static_cast<Variant*>(Dest) = obj->GetValue();
      break;
    }
    default:
      if (Field->FIsBlob) {
        // The reader gets a blob: a packed value is opened for it.
        TBlob* blob = SlotBlob(FieldBuf);
        // Dest receives the blob's GC handle, not the object itself, or a null pointer if there is
        // no blob.
        void* handle = blob ? blob->GetGCHandle() : nullptr;
        std::memcpy(Dest, &handle, sizeof handle);
      } else {
        // Any other type is copied as FSize raw bytes.
        std::memcpy(Dest, FieldBuf, size_t(Field->FSize));
      }
      break;
  }
}

// ---- writing -----------------------------------------------------------------------------

void TData::PutField(TFieldDesc* Field, void* RecBuf, const void* Source, bool NeedConvert, bool IsDatabaseValue) {
  // A null Source marks the field null, and the field is still flagged as changed.
  if (!Source) {
    SetNull(Field, RecBuf, true);
  } else if (Field->FHasParent) {
    PutChildField(Field, RecBuf, Source);
    return;
  } else {
    Byte* buf = FieldPtr(RecBuf, Field);
    PutFieldData(Field, buf, Source, NeedConvert, IsDatabaseValue);
    bool isNull = false;
    // Inline strings are tested through Source. Extended ones are tested through the pointer just
    // stored, which covers a null pointer as well as an empty string.
    if (FSetEmptyStrToNull || FRequireEmptyStrToNull) {
      switch (Field->FDataType) {
        case dtString: isNull = *static_cast<const char*>(Source) == 0; break;
        case dtWideString: isNull = Rd<WideChar>(Source) == 0; break;
        case dtExtString: {
          const char* p = Rd<const char*>(buf);
          isNull = !p || *p == 0;
          break;
        }
        case dtExtWideString: {
          const WideChar* p = Rd<const WideChar*>(buf);
          isNull = !p || *p == 0;
          break;
        }
        default: break;
      }
    }
    *NullPtr(RecBuf, Field) = isNull ? 1 : 0;
  }
  SetChanged(Field, RecBuf, true);
}

// Stores the caller's value into a slot. Extended kinds replace their heap buffer, and text and
// byte kinds are cut to fit the slot.
void TData::PutFieldData(TFieldDesc* Field, void* FieldBuf, const void* Source, bool, bool IsDatabaseValue) {
  const Integer len = Field->FLength;
  const Integer size = Field->FSize;
  switch (Field->FDataType) {
    case dtString: {
      if (size <= 0) break;  // no room even for the NUL
      // At most FSize - 1 bytes are copied, so FSize 11 keeps 10 characters and the NUL; the cut
      // uses FSize, not FLength.
      const size_t n = StrLenA(static_cast<const char*>(Source), size_t(size - 1));
      std::memcpy(FieldBuf, Source, n);
      static_cast<char*>(FieldBuf)[n] = 0;
      break;
    }
    case dtExtString: {
      void* old = Rd<void*>(FieldBuf);
      // After a Clear every heap address is stale, so the old buffer is released only while the
      // heap holds something.
      if (old && !FStringHeap->Empty()) FStringHeap->DisposeBuf(old);
      // The slot is emptied before allocating, so a failing allocation cannot leave the address of
      // the buffer just disposed.
      Wr<void*>(FieldBuf, nullptr);
      Wr<void*>(FieldBuf, FStringHeap->AllocStr(static_cast<const char*>(Source), false, -1));
      break;
    }
    case dtWideString: {
      // The slot holds Length characters and the NUL, unless the provider sized it smaller.
      const size_t room = size_t(std::min<Integer>(len, size / 2 - 1 < 0 ? 0 : size / 2 - 1));
      const size_t n = StrLenW16(static_cast<const WideChar*>(Source), room);
      std::memcpy(FieldBuf, Source, n * 2);
      Wr<WideChar>(static_cast<WideChar*>(FieldBuf) + n, 0);
      break;
    }
    case dtExtWideString: {
      void* old = Rd<void*>(FieldBuf);
      if (old && !FStringHeap->Empty()) FStringHeap->DisposeBuf(old);
      Wr<void*>(FieldBuf, nullptr);
      Wr<void*>(FieldBuf, FStringHeap->AllocWideStr(static_cast<const WideChar*>(Source), false, -1));
      break;
    }
    case dtFloat: {
      double v = Rd<double>(Source);
      // Rounding to the field's scale applies only to values that did not come from the database.
      if (!IsDatabaseValue) v = SetScale(v, Field->FScale);
      Wr<double>(FieldBuf, v);
      break;
    }
    case dtDate: PutDateToBuf(FieldBuf, Source, Field->FHasParent, dfDate); break;
    case dtTime: PutDateToBuf(FieldBuf, Source, Field->FHasParent, dfTime); break;
    // A date-time is taken in milliseconds.
    case dtDateTime: PutDateToBuf(FieldBuf, Source, Field->FHasParent, dfMSecs); break;
    // Bytes are copied up to the smaller of FLength and FSize.
    case dtBytes: std::memcpy(FieldBuf, Source, size_t(std::max<Integer>(0, std::min(len, size)))); break;
    case dtVarBytes: {
      // A length word beyond the slot would write past the record: cut to the room.
      Word n = Rd<Word>(Source);
      // With FLength 100 and FSize 52 the room is 50, so a length word of 80 is stored as 50.
      const Integer room = std::max<Integer>(0, std::min(len, size - 2));
      if (n > room) n = Word(room);
      Wr<Word>(FieldBuf, n);
      std::memcpy(static_cast<Byte*>(FieldBuf) + 2, static_cast<const Byte*>(Source) + 2, n);
      break;
    }
    case dtExtVarBytes: {
      void* old = Rd<void*>(FieldBuf);
      if (old && !FStringHeap->Empty()) FStringHeap->DisposeBuf(old);
      Wr<void*>(FieldBuf, nullptr);
      // A null Source leaves the slot empty.
      if (Source) {
        const Word n = Rd<Word>(Source);
        // The new block holds the length word followed by the data, the same layout that the
        // comparison code reads.
        void* buf = FStringHeap->NewBuf(Integer(n) + 2);
        std::memcpy(buf, Source, size_t(n) + 2);
        Wr<void*>(FieldBuf, buf);
      }
      break;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(InternalGetObject(FieldBuf));
      MEMDATA_CHECK(obj != nullptr, "MemData: variant object of field " + Field->FName + " is missing");
      obj->SetValue(*static_cast<const Variant*>(Source));
      break;
    }
    default:
      // A blob slot takes only the pointer-sized handle; any other type takes FSize raw bytes.
      std::memcpy(FieldBuf, Source, Field->FIsBlob ? sizeof(void*) : size_t(std::max<Integer>(0, size)));
      break;
  }
}

// ---- out-of-record values ----------------------------------------------------------------

namespace {
// Only top-level, non-calculated fields own values outside the record; child and calculated fields
// are skipped.
bool IsTopStored(const TFieldDesc* f) { return f && !f->FHasParent && f->FFieldDescKind != fdkCalculated; }
}  // namespace

// The FHasComplexFields flag skips the loop entirely. When WithBlob is false, blobs are left
// uncreated.
void TData::CreateComplexFields(void* RecBuf, bool WithBlob) {
  if (!FHasComplexFields) return;
  for (TFieldDesc* f : *FFields)
    if (IsTopStored(f) && f->FIsComplex && (WithBlob || !f->FIsBlob)) CreateComplexField(RecBuf, f);
}

// Extended kinds start empty and receive a heap buffer on their first put. Blobs and variants get
// a new object, and the slot stores that object's GC handle.
void TData::CreateComplexField(void* RecBuf, TFieldDesc* Field) {
  Byte* slot = FieldPtr(RecBuf, Field);
  const Word dt = Field->FDataType;
  if (IsExtKind(dt)) {
    Wr<void*>(slot, nullptr);
  } else if (Field->FIsBlob) {
    // A wide memo gets the blob that flag selects.
    auto* blob = new TCompressedBlob(dt == dtWideMemo);
    // Rollback is enabled from the start, so the first edit can be undone.
    blob->EnableRollback();
    Wr<void*>(slot, blob->GetGCHandle());
  } else if (dt == dtVariant) {
    auto* obj = new TVariantObject;
    Wr<void*>(slot, obj->GetGCHandle());
  }
}

// Raises the reference count of every out-of-record value that a record buffer shares: heap
// buffers through the heap, objects directly. An empty object slot is filled only when CreateBlob
// is set. Unlike the other loops, this one runs even when FHasComplexFields is false.
void TData::AddRefComplexFields(void* RecBuf, bool CreateBlob) {
  for (TFieldDesc* f : *FFields) {
    if (!IsTopStored(f) || !f->FIsComplex) continue;
    Byte* slot = FieldPtr(RecBuf, f);
    if (IsExtKind(f->FDataType)) {
      FStringHeap->AddRef(Rd<void*>(slot));
    } else if (TSharedObject* obj = SlotObject(slot)) {
      obj->AddRef();
    } else if (CreateBlob) {
      CreateComplexField(RecBuf, f);
    }
  }
}

// Releases each out-of-record value; blobs are released only when WithBlob is set.
void TData::FreeComplexFields(void* RecBuf, bool WithBlob) {
  if (!FHasComplexFields) return;
  for (TFieldDesc* f : *FFields)
    if (IsTopStored(f) && f->FIsComplex && (WithBlob || !f->FIsBlob)) FreeComplexField(RecBuf, f);
}

void TData::FreeComplexField(void* RecBuf, TFieldDesc* Field) {
  Byte* slot = FieldPtr(RecBuf, Field);
  void* p = Rd<void*>(slot);
  if (IsExtKind(Field->FDataType)) {
    // After Clear every heap address is stale: nothing is left to release.
    if (FStringHeap->Empty() || !p) return;
    // Whether this is the last reference is read before DisposeBuf, because the buffer cannot be
    // inspected afterwards. Only the last release empties the slot, so records still sharing the
    // buffer keep its address.
    const bool last = TStringHeap::RefCount(p) == RefNull;
    FStringHeap->DisposeBuf(p);
    if (last) Wr<void*>(slot, nullptr);
  } else if (p) {
    TSharedObject* obj = SlotObject(slot);
    // A count of 1 means Release destroys the object, so the count is read first and the slot is
    // then cleared.
    const bool last = obj->RefCount() == 1;
    obj->Release();
    if (last) Wr<void*>(slot, nullptr);
  }
}

// Copies each out-of-record value; blobs are included only when WithBlob is set.
void TData::CopyComplexFields(void* Source, void* Dest, bool WithBlob) {
  if (!FHasComplexFields) return;
  for (TFieldDesc* f : *FFields)
    if (IsTopStored(f) && f->FIsComplex && (WithBlob || !f->FIsBlob)) CopyComplexField(Source, Dest, f);
}

// Extended kinds get fresh heap copies written over Dest's slot, without releasing what that slot
// held. A variant's value goes into Dest's existing object, which must already exist. Blobs fall
// through without any copy.
void TData::CopyComplexField(void* Source, void* Dest, TFieldDesc* Field) {
  const Byte* src = FieldPtr(Source, Field);
  Byte* dst = FieldPtr(Dest, Field);
  switch (Field->FDataType) {
    case dtExtString: Wr<void*>(dst, FStringHeap->AllocStr(Rd<const char*>(src), false, -1)); break;
    case dtExtWideString: Wr<void*>(dst, FStringHeap->AllocWideStr(Rd<const WideChar*>(src), false, -1)); break;
    case dtExtVarBytes: {
      const Byte* p = Rd<const Byte*>(src);
      void* buf = nullptr;
      if (p) {
        const Word n = Rd<Word>(p);
        buf = FStringHeap->NewBuf(Integer(n) + 2);
        std::memcpy(buf, p, size_t(n) + 2);
      }
      Wr<void*>(dst, buf);
      break;
    }
    case dtVariant: {
      auto* s = static_cast<TVariantObject*>(InternalGetObject(src));
      auto* d = static_cast<TVariantObject*>(InternalGetObject(dst));
      MEMDATA_CHECK(d != nullptr, "MemData: variant object of field " + Field->FName + " is missing");
      d->SetValue(s ? s->GetValue() : Variant());
      break;
    }
    default: break;
  }
}

// Returns the object the handle points to without opening a packed value, so a size check costs no
// unpacking.
TSharedObject* TData::SlotObject(const void* FieldBuf) noexcept { return SlotTarget(FieldBuf); }

TSharedObject* TData::InternalGetObject(const void* FieldBuf) const {
  void* handle = Rd<void*>(FieldBuf);
  auto* obj = static_cast<TSharedObject*>(GetGCHandleTarget(handle));
  // A packed blob value is opened, so callers always get a full object.
  return TBlobValue::Is(obj) ? static_cast<TBlobValue*>(obj)->Open() : obj;
}

// Reads the handle through GetField, which hands out a blob's handle even when the field is null
// and goes through child fields.
TSharedObject* TData::InternalGetObject(TFieldDesc* Field, void* RecBuf) {
  void* p = nullptr;
  bool blank;
  GetField(Field, RecBuf, &p, false, blank);
  return static_cast<TSharedObject*>(GetGCHandleTarget(p));
}

// A non-blob field throws SFieldNotBlob, and a missing object fails the check. The message shows
// the zero-based field number.
TSharedObject* TData::GetObject(TFieldDesc* Field, void* RecBuf) {
  if (!Field->FIsBlob) throw Exception(SFieldNotBlob);
  TSharedObject* obj = InternalGetObject(Field, RecBuf);
  MEMDATA_CHECK(obj != nullptr,
                "Object for field " + Field->FName + " (" + IntToStr(Integer(Field->FFieldNo) - 1) + ") = nil");
  return obj;
}

// Stores the handle of Obj, or a null pointer to empty the slot. No reference count is changed
// here, and the previous object is not released.
void TData::SetObject(TFieldDesc* Field, void* RecBuf, TSharedObject* Obj) {
  if (!Field->FIsBlob) throw Exception(SFieldNotBlob);
  Wr<void*>(FieldPtr(RecBuf, Field), Obj ? Obj->GetGCHandle() : nullptr);
}

// GetObject cast to a blob, so it throws on a non-blob field.
TBlob* TData::GetBlob(TFieldDesc* Field, void* RecBuf) { return static_cast<TBlob*>(GetObject(Field, RecBuf)); }

// ---- blobs in either text mode -----------------------------------------------------------

namespace {
// Presents a blob's rollback copy for the duration of one call.
class RollbackScope {
 public:
  // Switches to the rollback copy only when asked, when rollback is possible and when it is not
  // already on, so the destructor undoes only its own switch and an outer setting is kept.
  RollbackScope(TBlob* blob, bool fromRollback) : FBlob(blob) {
    if (fromRollback && blob->CanRollback() && !blob->GetUseRollback()) {
      blob->SetUseRollback(true);
      FOn = true;
    }
  }
  // The destructor runs even when the read throws, so the blob never stays on its rollback copy.
  ~RollbackScope() {
    if (FOn) FBlob->SetUseRollback(false);
  }

 private:
  TBlob* FBlob;
  bool FOn = false;
};
}  // namespace

// Position and Count are in the caller's bytes: UTF-16 bytes when TrueUnicode is set, 8-bit bytes
// otherwise. The result is the number of bytes written to Dest.
Cardinal TData::ReadBlob(TBlob* Blob, Cardinal Position, Cardinal Count, void* Dest, bool FromRollback,
                         bool TrueUnicode) {
  RollbackScope scope(Blob, FromRollback);
  if (TrueUnicode == Blob->IsUnicode()) return Blob->Read(Position, Count, Dest);
  if (TrueUnicode) {
    // The caller counts UTF-16 bytes of an 8-bit blob.
    const Cardinal total = Blob->GetSizeUni();
    if (Position >= total) return 0;
    // A Count of 0, or one running past the end, reads to the end: with total 10 and Position 4,
    // end is 10.
    const Cardinal end = Count == 0 || Count > total - Position ? total : Position + Count;
    const Cardinal a0 = Blob->TranslatePositionToUni(Position);
    // The end of the text maps to the stored size directly, so no translation past the last
    // character is needed.
    const Cardinal a1 = end == total ? Blob->GetSize() : Blob->TranslatePositionToUni(end);
    AnsiString bytes(a1 - a0, '\0');
    // The buffer is cut to what Read actually returned.
    bytes.resize(Blob->Read(a0, a1 - a0, bytes.data()));
    const WideString text = AnsiToWide(bytes);
    // The converted text is capped at the requested byte count.
    const Cardinal n = std::min<Cardinal>(Cardinal(text.size() * 2), end - Position);
    std::memcpy(Dest, text.data(), n);
    return n;
  }
  // The reverse case: a UTF-16 blob is read as 8-bit text, with Position and Count in 8-bit bytes.
  const Cardinal total = Blob->GetSizeAnsi();
  if (Position >= total) return 0;
  const Cardinal end = Count == 0 || Count > total - Position ? total : Position + Count;
  const Cardinal u0 = Blob->TranslatePositionToAnsi(Position);
  const Cardinal u1 = end == total ? Blob->GetSize() : Blob->TranslatePositionToAnsi(end);
  // Two stored bytes make one character, so the buffer holds half the byte span.
  WideString text((u1 - u0) / 2, u'\0');
  const Cardinal got = Blob->Read(u0, Cardinal(text.size() * 2), text.data());
  text.resize(got / 2);
  const AnsiString bytes = WideToAnsi(text);
  // The narrowed bytes are capped at the requested count.
  const Cardinal n = std::min<Cardinal>(Cardinal(bytes.size()), end - Position);
  std::memcpy(Dest, bytes.data(), n);
  return n;
}

// Reads through the field's blob, so a non-blob field throws first.
Cardinal TData::ReadBlob(TFieldDesc* Field, void* RecBuf, Cardinal Position, Cardinal Count, void* Dest,
                         bool FromRollback, bool TrueUnicode) {
  return ReadBlob(GetBlob(Field, RecBuf), Position, Count, Dest, FromRollback, TrueUnicode);
}

void TData::WriteBlob(TBlob* Blob, Cardinal Position, Integer Count, const void* Source, bool TrueUnicode) {
  // Rollback is enabled before the first change, so the content as it was can be restored.
  Blob->EnableRollback();
  if (TrueUnicode == Blob->IsUnicode()) {
    // A negative Count means the source ends at its NUL. The wide scan stops at INT_MAX / 2
    // characters, so doubling the count still fits an Integer.
    if (Count < 0)
      Count = TrueUnicode ? Integer(StrLenW16(static_cast<const WideChar*>(Source), INT_MAX / 2) * 2)
                          : Integer(std::strlen(static_cast<const char*>(Source)));
    Blob->Write(Position, Cardinal(Count), Source);
  } else if (!TrueUnicode) {
    // 8-bit text into a UTF-16 blob: widened through the ANSI code page.
    const char* s = static_cast<const char*>(Source);
    const size_t n = Count < 0 ? std::strlen(s) : size_t(Count);
    const WideString text = AnsiToWide(AnsiStringView(s, n));
    // Position is given in 8-bit units and mapped to the blob's offset. The whole widened text is
    // written.
    Blob->Write(Blob->TranslatePositionToAnsi(Position), Cardinal(text.size() * 2), text.data());
  } else {
    // UTF-16 text into an 8-bit blob: narrowed through the ANSI code page.
    const WideChar* s = static_cast<const WideChar*>(Source);
    // Count is in bytes, so halving it gives the number of UTF-16 characters.
    const size_t n = Count < 0 ? StrLenW16(s, INT_MAX / 2) : size_t(Count) / 2;
    const AnsiString bytes = WideToAnsi(std::u16string_view(s, n));
    Blob->Write(Blob->TranslatePositionToUni(Position), Cardinal(bytes.size()), bytes.data());
  }
}

void TData::WriteBlob(TFieldDesc* Field, void* RecBuf, Cardinal Position, Integer Count, const void* Source,
                      bool TrueUnicode) {
  WriteBlob(GetBlob(Field, RecBuf), Position, Count, Source, TrueUnicode);
  // Any write, even one of zero bytes, leaves the field not null.
  SetNull(Field, RecBuf, false);
}

void TData::TruncateBlob(TBlob* Blob, Cardinal Size, bool TrueUnicode) {
  Blob->EnableRollback();
  if (TrueUnicode != Blob->IsUnicode())
    Size = TrueUnicode ? Blob->TranslatePositionToUni(Size) : Blob->TranslatePositionToAnsi(Size);
  Blob->Truncate(Size);
}

void TData::TruncateBlob(TFieldDesc* Field, void* RecBuf, Cardinal Size, bool TrueUnicode) {
  TBlob* blob = GetBlob(Field, RecBuf);
  TruncateBlob(blob, Size, TrueUnicode);
  // A blob truncated to nothing is marked null.
  if (blob->GetSize() == 0) SetNull(Field, RecBuf, true);
}

// The blob's size in the caller's unit, read from the rollback copy when asked.
Cardinal TData::GetBlobSize(TBlob* Blob, bool FromRollback, bool TrueUnicode) {
  RollbackScope scope(Blob, FromRollback);
  if (TrueUnicode == Blob->IsUnicode()) return Blob->GetSize();
  return TrueUnicode ? Blob->GetSizeUni() : Blob->GetSizeAnsi();
}

Cardinal TData::GetBlobSize(TFieldDesc* Field, void* RecBuf, bool FromRollback, bool TrueUnicode) {
  // A null field reports 0 without touching its blob.
  if (GetNull(Field, RecBuf)) return 0;
  return GetBlobSize(GetBlob(Field, RecBuf), FromRollback, TrueUnicode);
}

// Sets the size in the caller's unit, growing or cutting the stored bytes to match.
void TData::SetBlobSize(TBlob* Blob, Cardinal NewSize, bool FromRollback, bool TrueUnicode) {
  RollbackScope scope(Blob, FromRollback);
  if (TrueUnicode == Blob->IsUnicode()) {
    Blob->SetSize(NewSize);
  } else if (TrueUnicode) {
    const Cardinal uni = Blob->GetSizeUni();
    // An 8-bit blob grows by one byte per missing UTF-16 character: GetSizeUni 10 and NewSize 16
    // add 3 bytes.
    if (uni < NewSize)
      Blob->SetSize(Blob->GetSize() + (NewSize - uni) / 2);
    else
      Blob->Truncate(Blob->TranslatePositionToUni(NewSize));
  } else {
    const Cardinal ansi = Blob->GetSizeAnsi();
    // A UTF-16 blob grows by two bytes per missing 8-bit character: GetSizeAnsi 5 and NewSize 8
    // add 6 bytes.
    if (ansi < NewSize)
      Blob->SetSize(Blob->GetSize() + 2 * (NewSize - ansi));
    else
      Blob->Truncate(Blob->TranslatePositionToAnsi(NewSize));
  }
}

void TData::SetBlobSize(TFieldDesc* Field, void* RecBuf, Cardinal NewSize, bool FromRollback, bool TrueUnicode) {
  // The mark is cleared first, so the field is not null even when NewSize is 0.
  SetNull(Field, RecBuf, false);
  SetBlobSize(GetBlob(Field, RecBuf), NewSize, FromRollback, TrueUnicode);
}

}  // namespace varnoth
