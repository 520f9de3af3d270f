// TMemDataSet: record buffers, field values, bookmarks, positions, blobs and
// references to complex values.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "core/CLRClasses.h"
#include "core/MemDS.h"
#include "core/MemDataPrivate.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

using memdata::IsExtKind;
using memdata::StrLenA;
using memdata::StrLenW16;

// Bytes the store's converted read of a descriptor writes at most; 0 when
// only the value itself can tell (heap values).
// Tests in a row rather than a switch: every field read passes here, and a
// jump table on the type costs more than the few compares.
inline std::size_t ReadBound(const TFieldDesc* fd) {
  const Word dt = fd->DataType();
  const std::size_t len = fd->Length();
  if (dt == dtString) return len + 1;
  if (dt == dtWideString) return (len + 1) * 2;
  if (dt == dtBytes) return len;
  if (dt == dtVarBytes) return len + 2;
  if (dt == dtVariant) return sizeof(Variant);
  if (IsExtKind(dt)) return 0;
  // Converted fixed-size values (dates as day numbers, milliseconds) never
  // outgrow the slot.
  return fd->IsBlob() ? sizeof(void*) : static_cast<std::size_t>(std::max<Integer>(fd->Size(), 1));
}

// Copies a value read into Temp (of `Have` bytes) into the caller's Size
// bytes: texts are cut and stay terminated, byte strings keep a valid length.
void CopyCut(const TFieldDesc* fd, const std::byte* Temp, std::size_t Have, void* Dest, std::size_t Size) {
  if (Size == 0) return;
  auto* out = static_cast<std::byte*>(Dest);
  switch (fd->DataType()) {
    case dtString:
    case dtExtString: {
      const auto* s = reinterpret_cast<const char*>(Temp);
      const std::size_t n = StrLenA(s, std::min(Have, Size - 1));
      std::memcpy(out, s, n);
      out[n] = std::byte{0};
      break;
    }
    case dtWideString:
    case dtExtWideString: {
      if (Size < 2) {
        out[0] = std::byte{0};
        break;
      }
      const std::size_t units = std::min(Have / 2, Size / 2 - 1);
      std::size_t n = 0;
      while (n < units && (Temp[2 * n] != std::byte{0} || Temp[2 * n + 1] != std::byte{0})) ++n;
      std::memcpy(out, Temp, n * 2);
      out[2 * n] = out[2 * n + 1] = std::byte{0};
      break;
    }
    case dtVarBytes:
    case dtExtVarBytes: {
      if (Size < 2) break;
      Word n;
      std::memcpy(&n, Temp, 2);
      n = static_cast<Word>(std::min<std::size_t>({n, Size - 2, Have >= 2 ? Have - 2 : 0}));
      std::memcpy(out, &n, 2);
      std::memcpy(out + 2, Temp + 2, n);
      break;
    }
    default: std::memcpy(out, Temp, std::min(Have, Size)); break;
  }
}

// Bytes a heap value of a top-level descriptor occupies once read.
std::size_t ExtValueSize(TData* Data, TFieldDesc* fd, void* RecBuf) {
  void* p = nullptr;
  std::memcpy(&p, Data->FieldPtr(RecBuf, fd), sizeof p);
  if (!p) return 0;
  switch (fd->DataType()) {
    case dtExtString: return std::strlen(static_cast<const char*>(p)) + 1;
    case dtExtWideString: return (StrLenW16(static_cast<const WideChar*>(p), SIZE_MAX / 4) + 1) * 2;
    default: {
      Word n;
      std::memcpy(&n, p, 2);
      return std::size_t(n) + 2;
    }
  }
}

// The value does not fit Size bytes of Buffer as it is (or is a child's heap
// value of unknown length): read aside, hand over what fits. Kept apart so
// that its scratch frame stays off the common path.
__attribute__((noinline)) bool ReadValueAside(TData* Data, TFieldDesc* fd, void* RecBuf, void* Buffer,
                                              std::size_t Size, std::size_t need) {
  bool blank = true;
  if (fd->DataType() == dtVariant) {
    // The store assigns into a constructed Variant.
    Variant v;
    Data->GetField(fd, RecBuf, &v, true, blank);
    if (!blank && Size >= sizeof(Variant)) *static_cast<Variant*>(Buffer) = v;
    return !blank;
  }
  if (need == 0) need = 65536 + 2;
  alignas(16) std::byte local[256];
  std::vector<std::byte> heap;
  std::byte* temp = local;
  if (need > sizeof local) {
    heap.assign(need, std::byte{0});
    temp = heap.data();
  } else {
    std::memset(local, 0, sizeof local);
  }
  Data->GetField(fd, RecBuf, temp, true, blank);
  if (!blank) CopyCut(fd, temp, need, Buffer, Size);
  return !blank;
}

// Reads a descriptor's value in the framework's value format into at most
// Size bytes of Buffer (Buffer nil: only the null test). Answers "has a value".
inline bool ReadValue(TData* Data, TFieldDesc* fd, void* RecBuf, void* Buffer, std::size_t Size) {
  bool blank = true;
  if (!Buffer) {
    Data->GetField(fd, RecBuf, nullptr, true, blank);
    return !blank;
  }
  std::size_t need = ReadBound(fd);
  if (need == 0 && !fd->HasParent()) {
    blank = Data->GetNull(fd, RecBuf);
    if (blank) return false;
    need = ExtValueSize(Data, fd, RecBuf);
    if (need == 0) need = 2;  // a missing heap value: the store reports it
  }
  if (need != 0 && need <= Size) {
    Data->GetField(fd, RecBuf, Buffer, true, blank);
    return !blank;
  }
  return ReadValueAside(Data, fd, RecBuf, Buffer, Size, need);
}

// Writes a value from a caller's buffer of Size bytes, never letting the
// store read past it: texts without a terminator and short fixed values go
// through a terminated, zero-padded copy.
void WriteValue(TData* Data, TFieldDesc* fd, void* RecBuf, const void* Buffer, std::size_t Size) {
  if (!Buffer) {
    Data->PutField(fd, RecBuf, nullptr, true, false);
    return;
  }
  const auto* in = static_cast<const std::byte*>(Buffer);
  std::vector<std::byte> copy;
  switch (fd->DataType()) {
    case dtString:
    case dtExtString:
      if (!std::memchr(in, 0, Size)) {
        copy.assign(in, in + Size);
        copy.push_back(std::byte{0});
      }
      break;
    case dtWideString:
    case dtExtWideString: {
      bool terminated = false;
      for (std::size_t i = 0; i + 1 < Size && !terminated; i += 2)
        terminated = in[i] == std::byte{0} && in[i + 1] == std::byte{0};
      if (!terminated) {
        copy.assign(in, in + (Size & ~std::size_t(1)));
        copy.push_back(std::byte{0});
        copy.push_back(std::byte{0});
      }
      break;
    }
    case dtVarBytes:
    case dtExtVarBytes: {
      Word n = 0;
      if (Size >= 2) std::memcpy(&n, in, 2);
      if (Size < 2 || std::size_t(n) + 2 > Size) {
        n = static_cast<Word>(Size >= 2 ? std::min<std::size_t>(Size - 2, 0xFFFF) : 0);
        copy.resize(std::size_t(n) + 2);
        std::memcpy(copy.data(), &n, 2);
        if (n) std::memcpy(copy.data() + 2, in + 2, n);
      }
      break;
    }
    case dtVariant:
      if (Size < sizeof(Variant)) DatabaseError(Format("Invalid value for field '%s'", fd->Name()));
      break;
    default: {
      // A short fixed value (a 4-byte date for an 8-byte slot) is read from a
      // zero-padded copy, on the stack for every type but the widest.
      const std::size_t need = ReadBound(fd);
      if (Size < need) {
        alignas(16) std::byte local[64] = {};
        if (need <= sizeof local) {
          std::memcpy(local, in, Size);
          Data->PutField(fd, RecBuf, local, true, false);
          return;
        }
        copy.assign(need, std::byte{0});
        std::memcpy(copy.data(), in, Size);
      }
      break;
    }
  }
  Data->PutField(fd, RecBuf, copy.empty() ? Buffer : copy.data(), true, false);
}

// ---- plain reads --------------------------------------------------------------------------

// Types the engine reads by copying the slot as it is (TData::GetFieldData's
// default case): no conversion, no heap value, no object.
constexpr std::uint64_t TypeBit(Word dt) { return std::uint64_t{1} << dt; }
constexpr std::uint64_t kSlotCopyTypes =
    TypeBit(dtInt8) | TypeBit(dtInt16) | TypeBit(dtInt32) | TypeBit(dtInt64) | TypeBit(dtUInt8) |
    TypeBit(dtUInt16) | TypeBit(dtUInt64) | TypeBit(dtSingle) | TypeBit(dtFloat) | TypeBit(dtExtended) |
    TypeBit(dtCurrency) | TypeBit(dtBCD) | TypeBit(dtBoolean);
static_assert(dtXML < 64);

inline bool IsSlotCopyType(Word dt) { return dt < 64 && ((kSlotCopyTypes >> dt) & 1) != 0; }

// Characters before the first NUL among the first Max bytes of a text slot;
// eight at a time, since short columns make a library call cost more than the scan.
inline std::size_t TextLength(const std::byte* Text, std::size_t Max) {
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  std::size_t n = 0;
  for (; n + 8 <= Max; n += 8) {
    std::uint64_t word;
    std::memcpy(&word, Text + n, 8);
    // The lowest flag marks the first zero byte exactly (little-endian);
    // borrows may only add flags above it.
    if (const std::uint64_t zeros = (word - kOnes) & ~word & kHighs; zeros != 0)
      return n + static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
  }
  while (n < Max && Text[n] != std::byte{0}) ++n;
  return n;
}

// Copies the N bytes of a short text as at most two overlapping words, N
// exactly: the caller's bytes past the terminator stay as they were.
inline void CopyText(void* Dest, const std::byte* Text, std::size_t N) {
  auto* out = static_cast<std::byte*>(Dest);
  if (N >= 8 && N <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, Text, 8);
    std::memcpy(&tail, Text + N - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + N - 8, &tail, 8);
  } else {
    std::memcpy(out, Text, N);
  }
}

// Copies a slot of a fixed size; single moves for the sizes of nearly every number.
inline void CopySlot(void* Dest, const std::byte* Slot, std::size_t n) {
  switch (n) {
    case 1: std::memcpy(Dest, Slot, 1); break;
    case 2: std::memcpy(Dest, Slot, 2); break;
    case 4: std::memcpy(Dest, Slot, 4); break;
    case 8: std::memcpy(Dest, Slot, 8); break;
    default: std::memcpy(Dest, Slot, n); break;
  }
}

// A one-byte integer shown as a 16-bit field: the high byte is not the store's.
inline void ClearWidenedByte(const TField* Field, void* Buffer, std::size_t Size) {
  if (Buffer && Size >= 2 && (Field->DataType() == ftSmallint || Field->DataType() == ftWord))
    static_cast<std::byte*>(Buffer)[1] = std::byte{0};
}

bool IsCalcKind(const TField* Field) {
  return Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup;
}

}  // namespace

// ---- buffers ---------------------------------------------------------------------------

std::byte* TMemDataSet::AllocRecordBuffer() {
  Assert(FRecBufSize > 0, "Record buffer size not known before open");
  BuildReadPlans();
  auto* buffer = static_cast<std::byte*>(Marshal::AllocHGlobal(FRecBufSize));
  std::memset(buffer, 0, static_cast<std::size_t>(FRecBufSize));
  RecInfo(buffer).RefComplexFields = false;
  return buffer;
}

void TMemDataSet::FreeRecordBuffer(std::byte*& Buffer) {
  if (!Buffer) return;
  FreeRefComplexFields(Buffer, true);
  Marshal::FreeHGlobal(Buffer);
  Buffer = nullptr;
}

int TMemDataSet::GetRecordSize() {
  Assert(Data != nullptr);
  return Data->RecordSize();
}

TGetResult TMemDataSet::GetRecord(std::byte* Buffer, TGetMode GetMode, bool DoCheck) {
  (void)DoCheck;
  Assert(Data != nullptr);
  FPlainReadsAtFetch = !FReadPlans.empty() &&
                       FReadPlans.size() <= static_cast<std::size_t>(Data->Fields().Count()) && IsCursorOpen();
  FreeRefComplexFields(Buffer, true);
  switch (GetMode) {
    case gmCurrent: Data->GetRecord(Buffer); break;
    case gmNext: Data->GetNextRecord(Buffer); break;
    case gmPrior: Data->GetPriorRecord(Buffer); break;
  }
  if (Data->Bof()) return grBOF;
  if (Data->Eof()) return grEOF;
  TRecInfo& info = RecInfo(Buffer);
  info.RecordNumber = Data->RecordNo();
  info.UpdateStatus = static_cast<TUpdateStatus>(Data->GetUpdateStatus());
  info.BookmarkFlag = bfCurrent;
  AddRefComplexFields(Buffer);
  if (!FCacheCalcFields) GetCalcFields(Buffer);
  Data->GetBookmark(reinterpret_cast<TRecBookmark*>(Buffer + FBookmarkOfs));
  return grOK;
}

void TMemDataSet::InternalInitRecord(std::byte* Buffer) {
  Assert(Data != nullptr);
  FreeRefComplexFields(Buffer, true);
  Data->InitRecord(Buffer);
  if (Data->HasComplexFields()) Data->CreateComplexFields(Buffer, true);
}

void TMemDataSet::InitRecord(std::byte* Buffer) {
  TDataSet::InitRecord(Buffer);
  TRecInfo& info = RecInfo(Buffer);
  info.RecordNumber = -1;
  info.UpdateStatus = usInserted;
  info.BookmarkFlag = bfInserted;
  if (FOldRecBuf) Data->InitRecord(FOldRecBuf);
}

void TMemDataSet::ClearCalcFields(std::byte* Buffer) {
  if (!FCreateCalcFieldDescs) {
    std::memset(Buffer + Data->RecordSize(), 0, static_cast<std::size_t>(CalcFieldsSize()));
    return;
  }
  for (TFieldDesc* fd : Data->Fields())
    if (fd->FieldDescKind() != fdkData) Data->SetNull(fd, Buffer, true);
}

// ---- read plans --------------------------------------------------------------------------

void TMemDataSet::BuildReadPlans() {
  FReadPlans.clear();
  FPlanStore = Data;
  FPlainTextReads = ReadsFieldDataPlainly();
  if (!Data || !Data->ReadsFieldsPlainly()) return;
  const TFieldDescs& descs = Data->Fields();
  const Integer dataSize = Data->DataSize();
  FReadPlans.resize(static_cast<std::size_t>(descs.Count()));
  for (Integer i = 0; i < descs.Count(); ++i) {
    const TFieldDesc* fd = descs.Items(i);
    const Word dt = fd->FDataType;
    if (fd->FFieldDescKind != fdkData || fd->FHasParent || fd->FIsComplex || fd->FIsBlob) continue;
    if (dt != dtString && !IsSlotCopyType(dt)) continue;
    // The store's own bounds (TData::FieldPtr, NullPtr): a descriptor outside
    // the record stays with the store, which reports it.
    if (fd->FOffset < 0 || fd->FSize < 0 || Int64(fd->FOffset) + fd->FSize > dataSize) continue;
    const Integer no = fd->FFieldNo;
    if (no < 1 || no > descs.Count() || Int64(dataSize) + no - 1 >= Data->RecordSize()) continue;
    if (dt == dtString && fd->FLength >= fd->FSize) continue;
    TFieldReadPlan& plan = FReadPlans[static_cast<std::size_t>(i)];
    plan.Kind = dt == dtString ? TFieldReadPlan::rpText : TFieldReadPlan::rpCopy;
    plan.Fixed = fd->FFixed;
    plan.Offset = fd->FOffset;
    plan.SlotSize = fd->FSize;
    plan.Length = fd->FLength;
    plan.NullIndex = dataSize + no - 1;
  }
}

inline const std::byte* TMemDataSet::PlainReadRecord() const {
  // What may change between fetches (state, window, the store closing or
  // applying its cache) is asked on every read. Callers have a plan, so
  // FPlanStore is set.
  if (State() != dsBrowse || IsEmpty() || !FPlainReadsAtFetch || Data != FPlanStore || !Data->Active() ||
      Data->InCacheProcessing())
    return nullptr;
  return ActiveBuffer();
}

// ---- the buffer of each state ------------------------------------------------------------

std::byte* TMemDataSet::GetNewRecBuf() {
  if (Data && Data->InCacheProcessing()) return FNewCacheRecBuf;
  return ActiveBuffer();
}

std::byte* TMemDataSet::GetOldRecBuf() {
  if (FInDeferredPost && FOldDeferredPostBuf) return FOldDeferredPostBuf;
  if (Data && Data->InCacheProcessing()) return FOldCacheRecBuf;
  return GetOldRecord();
}

std::byte* TMemDataSet::GetOldRecord() {
  Assert(Data != nullptr);
  if (!FOldRecBuf) return nullptr;
  UpdateCursorPos();
  Data->GetOldRecord(FOldRecBuf);
  return FOldRecBuf;
}

bool TMemDataSet::GetActiveRecBuf(std::byte*& RecBuf) {
  RecBuf = nullptr;
  switch (State()) {
    case dsBrowse:
      if (Data && Data->InCacheProcessing()) RecBuf = FNewCacheRecBuf;
      else if (!IsEmpty() && IsCursorOpen()) RecBuf = ActiveBuffer();
      break;
    case dsEdit:
    case dsInsert: RecBuf = ActiveBuffer(); break;
    case dsSetKey: RecBuf = FRangeCurrentBuffer; break;
    case dsCalcFields: RecBuf = CalcBuffer(); break;
    case dsFilter: RecBuf = FFilterBuffer; break;
    case dsNewValue: RecBuf = GetNewRecBuf(); break;
    case dsOldValue: RecBuf = GetOldRecBuf(); break;
    case dsBlockRead:
      if (!IsEmpty()) RecBuf = ActiveBuffer();
      break;
    default: break;
  }
  return RecBuf != nullptr;
}

// ---- field values ----------------------------------------------------------------------

bool TMemDataSet::GetFieldData(TField* Field, void* Buffer, std::size_t Size) {
  // A planned field in browse state, the read of every scan, straight from
  // the slot; everything else (and a value the plan leaves to the store) the
  // full way. A field number of 0 or below wraps past every plan.
  if (const std::size_t index = static_cast<std::size_t>(Field->FieldNo()) - 1; index < FReadPlans.size()) {
    const TFieldReadPlan* plan = &FReadPlans[index];
    if (const std::byte* rec = plan->Kind != TFieldReadPlan::rpStore ? PlainReadRecord() : nullptr) {
      if (rec[plan->NullIndex] == std::byte{1}) return false;
      if (!Buffer) return true;
      const std::byte* slot = rec + plan->Offset;
      if (plan->Kind == TFieldReadPlan::rpText) {
        const std::size_t len = plan->Length;
        // Texts the store trims and values longer than the caller's buffer go the full way.
        if (len + 1 <= Size && !(plan->Fixed ? Data->TrimFixedChar() : Data->TrimVarChar())) {
          const std::size_t n = TextLength(slot, len);
          CopyText(Buffer, slot, n);
          static_cast<char*>(Buffer)[n] = 0;
          return true;
        }
      } else if (const auto n = static_cast<std::size_t>(plan->SlotSize); std::max<std::size_t>(n, 1) <= Size) {
        CopySlot(Buffer, slot, n);
        if (n == 1) ClearWidenedByte(Field, Buffer, Size);
        return true;
      }
    }
  }
  return ReadFieldValue(Field, Buffer, Size);
}

bool TMemDataSet::GetFieldText(TField* Field, AnsiString& Text) {
  // What GetFieldData's planned text read gives, straight into Text.
  if (const std::size_t index = static_cast<std::size_t>(Field->FieldNo()) - 1;
      index < FReadPlans.size() && FPlainTextReads) {
    const TFieldReadPlan& plan = FReadPlans[index];
    if (const std::byte* rec = plan.Kind == TFieldReadPlan::rpText ? PlainReadRecord() : nullptr) {
      Text.clear();
      if (rec[plan.NullIndex] == std::byte{1}) return false;
      if (plan.Length <= static_cast<std::size_t>(Field->Size()) &&
          !(plan.Fixed ? Data->TrimFixedChar() : Data->TrimVarChar())) {
        const std::byte* slot = rec + plan.Offset;
        Text.append(reinterpret_cast<const char*>(slot), TextLength(slot, plan.Length));
        return true;
      }
    }
  }
  return TDataSet::GetFieldText(Field, Text);
}

bool TMemDataSet::ReadsFieldDataPlainly() const { return typeid(*this) == typeid(TMemDataSet); }

__attribute__((noinline)) bool TMemDataSet::ReadFieldValue(TField* Field, void* Buffer, std::size_t Size) {
  std::byte* rec;
  if (!GetActiveRecBuf(rec)) return false;
  if (const int no = Field->FieldNo(); no > 0) {
    if (no > Data->Fields().Count()) return false;
    TFieldDesc* fd = Data->Fields().Items(no - 1);
    const bool has = ReadValue(Data, fd, rec, Buffer, Size);
    if (has && fd->Size() == 1) ClearWidenedByte(Field, Buffer, Size);
    return has;
  }
  switch (State()) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
    case dsCalcFields:
    case dsFilter:
    case dsBlockRead: break;
    default: return false;
  }
  if (FCreateCalcFieldDescs) {
    TFieldDesc* fd = nullptr;
    for (const TCalcFieldDescMapping& m : FCalcFieldsMapping)
      if (m.Field == Field) fd = m.FieldDesc;
    if (!fd) fd = GetFieldDesc(Field);
    return fd ? ReadValue(Data, fd, rec, Buffer, Size) : false;
  }
  const std::byte* slot = rec + GetRecordSize() + Field->Offset();
  const bool has = slot[0] != std::byte{0};
  if (has && Buffer) std::memcpy(Buffer, slot + 1, std::min<std::size_t>(Size, std::size_t(Field->DataSize())));
  return has;
}

bool TMemDataSet::GetFieldData(TField* Field, void* Buffer, std::size_t Size, bool NativeFormat) {
  // Wide text has no other form; native reads need no conversion step.
  if (NativeFormat || !Buffer || Field->DataType() == ftWideString) return GetFieldData(Field, Buffer, Size);
  return TDataSet::GetFieldData(Field, Buffer, Size, NativeFormat);
}

bool TMemDataSet::GetFieldData(int FieldNo, void* Buffer, std::size_t Size) {
  std::byte* rec;
  if (!GetActiveRecBuf(rec)) return false;
  TFieldDesc* fd = GetFieldDesc(FieldNo);
  if (!fd) return false;
  const bool has = ReadValue(Data, fd, rec, Buffer, Size);
  if (!has || !Buffer) return has;
  TField* field = FieldByNumber(FieldNo);
  if (!field) return has;
  switch (field->DataType()) {
    case ftSmallint:
    case ftWord:
      if (Size < 2) return has;
      return InternalDataConvert(field, Buffer, Buffer, true);
    case ftBCD:
      // 8 bytes of Currency in, 34 bytes of TBcd out.
      if (Size < sizeof(TBcd)) return has;
      return InternalDataConvert(field, Buffer, Buffer, true);
    default: return has;
  }
}

void TMemDataSet::SetFieldData(TField* Field, const void* Buffer, std::size_t Size) {
  switch (State()) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc: break;
    default: DatabaseError(SDataSetNotEditing, this);
  }
  Assert(Data != nullptr);
  std::byte* rec;
  if (!GetActiveRecBuf(rec)) DatabaseError(SDataSetNotEditing, this);

  if (Field->FieldNo() < 1) {
    if (FCreateCalcFieldDescs) {
      TFieldDesc* fd = nullptr;
      for (const TCalcFieldDescMapping& m : FCalcFieldsMapping)
        if (m.Field == Field) fd = m.FieldDesc;
      if (!fd) fd = GetFieldDesc(Field);
      if (fd) WriteValue(Data, fd, rec, Buffer, Size);
    } else {
      std::byte* slot = rec + GetRecordSize() + Field->Offset();
      slot[0] = Buffer ? std::byte{1} : std::byte{0};
      if (Buffer) {
        const auto dataSize = static_cast<std::size_t>(Field->DataSize());
        std::memset(slot + 1, 0, dataSize);
        std::memcpy(slot + 1, Buffer, std::min(Size, dataSize));
      }
    }
  } else {
    if (State() == dsCalcFields) DatabaseError(SDataSetNotEditing, this);
    if (Field->ReadOnly() && State() != dsSetKey && State() != dsFilter && !FInSettingDefaultExpressionValues)
      DatabaseError(Format(SFieldReadOnly, Field->DisplayName()), this);
    Field->Validate(Buffer, Size);
    if (Field->FieldKind() != fkInternalCalc) {
      TFieldDesc* fd = GetFieldDesc(Field->FieldNo());
      if (!fd) throw Exception(Format(SFieldNotFound, Field->FieldName()));
      WriteValue(Data, fd, rec, Buffer, Size);
    }
  }
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<NativeInt>(Field));
}

void TMemDataSet::SetFieldData(TField* Field, const void* Buffer, std::size_t Size, bool NativeFormat) {
  // The store keeps dtBCD as Currency: a BCD field's value goes in unchanged.
  if (dynamic_cast<TBCDField*>(Field)) {
    SetFieldData(Field, Buffer, Size);
    return;
  }
  TDataSet::SetFieldData(Field, Buffer, Size, NativeFormat);
}

void TMemDataSet::DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) {
  if (!InternalDataConvert(Field, Source, Dest, ToNative)) TDataSet::DataConvert(Field, Source, Dest, ToNative);
}

bool TMemDataSet::InternalDataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) {
  switch (Field->DataType()) {
    case ftString: {
      if (!Source || !Dest) return true;
      const auto* s = static_cast<const char*>(Source);
      const std::size_t n = StrLenA(s, static_cast<std::size_t>(std::max(Field->Size(), 0)));
      std::memmove(Dest, s, n);
      static_cast<char*>(Dest)[n] = 0;
      return true;
    }
    case ftSmallint:
    case ftWord: {
      if (Source && Dest && Source != Dest) std::memmove(Dest, Source, 2);
      if (ToNative && Source && Dest && Data && Field->FieldNo() > 0) {
        const TFieldDesc* fd = GetFieldDesc(Field->FieldNo());
        if (fd && fd->Size() == 1) static_cast<std::byte*>(Dest)[1] = std::byte{0};
      }
      return true;
    }
    case ftBCD: {
      if (ToNative) {
        if (!Source) return true;
        Currency c;
        std::memcpy(&c, Source, sizeof c);  // read first: Dest may be Source
        TBcd bcd;
        const bool ok = CurrToBCD(c, bcd, 32, Field->Size());
        if (ok) std::memcpy(Dest, &bcd, sizeof bcd);
        return ok;
      }
      std::memmove(Dest, Source, sizeof(Currency));
      return true;
    }
    case ftWideString:
    case ftFixedWideChar: {
      if (!Source || !Dest) return true;
      const auto* s = static_cast<const WideChar*>(Source);
      const std::size_t n = StrLenW16(s, static_cast<std::size_t>(std::max(Field->Size(), 0)));
      std::memmove(Dest, s, n * 2);
      std::memset(static_cast<std::byte*>(Dest) + n * 2, 0, 2);
      return true;
    }
    default: return false;
  }
}

Variant TMemDataSet::GetStateFieldValue(TDataSetState AState, TField* Field) {
  if (AState == dsOldValue && (FInInserting || State() == dsInsert)) return Variant::FromNull();
  return TDataSet::GetStateFieldValue(AState, Field);
}

// ---- calculated descriptors --------------------------------------------------------------

void TMemDataSet::DoGetCachedFields() {
  FCalcFieldsMapping.clear();
  if (!(FieldLifeCycles() & lcPersistent)) return;
  for (TField* field : Fields()) {
    if (!IsCalcKind(field)) continue;
    TFieldDesc* fd = Data->CreateFieldDesc();
    try {
      fd->SetName(field->FullName());
      fd->SetActualName(field->FullName());
      fd->SetFieldNo(static_cast<Word>(Data->Fields().Count() + 1));
      fd->SetDataType(GetFieldTypeMapClass()->GetDataType(field->DataType(), 0));
      int size;
      if (field->DataType() == ftDate || field->DataType() == ftTime) size = 2 * field->DataSize();
      else if (field->DataType() == ftWideString) size = 2 * field->Size() + 2;
      else size = field->DataSize();
      fd->SetSize(size);
      fd->SetLength(static_cast<Word>(field->Size()));
      fd->SetFieldDescKind(FCacheCalcFields ? fdkCached : fdkCalculated);
      Data->Fields().Add(fd);
    } catch (...) {
      delete fd;
      throw;
    }
    FCalcFieldsMapping.push_back({fd, field});
  }
}

void TMemDataSet::DoGetCachedBuffer(void* Buffer, void* Source) {
  if (CalcFieldsSize() == 0) return;
  const int size = std::max(FRecBufSize, Data->RecordSize() + Data->CalcRecordSize() + BookmarkSize() +
                                             static_cast<int>(sizeof(TRecInfo)));
  auto* temp = static_cast<std::byte*>(Marshal::AllocHGlobal(size));
  // Calculating makes temp the framework's CalcBuffer; it must not stay so once temp is freed.
  std::byte* const savedCalcBuffer = CalcBuffer();
  try {
    std::memset(temp, 0, static_cast<std::size_t>(size));
    std::memcpy(temp, Source ? Source : Buffer, static_cast<std::size_t>(Data->RecordSize()));
    GetCalcFields(temp);
    std::memcpy(Buffer, temp, static_cast<std::size_t>(Data->RecordSize() + Data->CalcRecordSize()));
  } catch (...) {
    SetCalcBuffer(savedCalcBuffer);
    Marshal::FreeHGlobal(temp);
    throw;
  }
  SetCalcBuffer(savedCalcBuffer);
  Marshal::FreeHGlobal(temp);
}

// ---- bookmarks -------------------------------------------------------------------------

void TMemDataSet::GetBookmarkData(std::byte* Buffer, std::byte* BookmarkData) {
  std::memcpy(BookmarkData, Buffer + FBookmarkOfs, static_cast<std::size_t>(BookmarkSize()));
}

void TMemDataSet::SetBookmarkData(std::byte* Buffer, const std::byte* BookmarkData) {
  std::memcpy(Buffer + FBookmarkOfs, BookmarkData, static_cast<std::size_t>(BookmarkSize()));
}

TBookmarkFlag TMemDataSet::GetBookmarkFlag(std::byte* Buffer) { return RecInfo(Buffer).BookmarkFlag; }

void TMemDataSet::SetBookmarkFlag(std::byte* Buffer, TBookmarkFlag Value) { RecInfo(Buffer).BookmarkFlag = Value; }

void TMemDataSet::InternalGotoBookmark(const std::byte* Bookmark) {
  Assert(Data != nullptr);
  TRecBookmark bm;
  std::memcpy(&bm, Bookmark, sizeof bm);
  Data->SetToBookmark(&bm);
}

void TMemDataSet::InternalSetToRecord(std::byte* Buffer) {
  InternalGotoBookmark(Buffer + FBookmarkOfs);
  if (Data->NeedGetRecordAfterGotoBookmark() && RecInfo(Buffer).BookmarkFlag != bfInserted)
    GetRecord(Buffer, gmCurrent, true);
}

bool TMemDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (!Data || !IsOwnBookmark(Bookmark)) return false;
  TRecBookmark bm;
  std::memcpy(&bm, Bookmark.Data.data(), sizeof bm);
  return Data->BookmarkValid(&bm);
}

int TMemDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (!Data) return 0;
  // An empty bookmark sorts first.
  if (Bookmark1.Empty() || Bookmark2.Empty()) return int(!Bookmark1.Empty()) - int(!Bookmark2.Empty());
  if (!IsOwnBookmark(Bookmark1) || !IsOwnBookmark(Bookmark2))
    DatabaseError("Record not found or changed by another user", this);
  TRecBookmark b1, b2;
  std::memcpy(&b1, Bookmark1.Data.data(), sizeof b1);
  std::memcpy(&b2, Bookmark2.Data.data(), sizeof b2);
  return Data->CompareBookmarks(&b1, &b2);
}

// ---- positions -------------------------------------------------------------------------

int TMemDataSet::GetRecNo() {
  std::byte* rec;
  return GetActiveRecBuf(rec) ? RecInfo(rec).RecordNumber : 0;
}

void TMemDataSet::SetRecNo(int Value) {
  CheckBrowseMode();
  DoBeforeScroll();
  Assert(Data != nullptr);
  Data->SetRecordNo(Value);
  Resync(0);
  DoAfterScroll();
}

int TMemDataSet::GetRecordCount() { return Active() && Data ? Data->RecordCount() : 0; }

// ---- blobs -----------------------------------------------------------------------------

TBlob* TMemDataSet::InternalGetBlob(TFieldDesc* FieldDesc) {
  Assert(Data != nullptr);
  std::byte* rec;
  if (!GetActiveRecBuf(rec)) return nullptr;
  if (!FieldDesc || !FieldDesc->IsBlob()) DatabaseError(SFieldNotBlob, this);
  return static_cast<TBlob*>(Data->InternalGetObject(FieldDesc, rec));
}

bool TMemDataSet::InternalSetBlob(TFieldDesc* FieldDesc, TBlob* Blob) {
  Assert(FieldDesc != nullptr);
  Assert(Blob != nullptr);
  std::byte* rec;
  if (!GetActiveRecBuf(rec)) return false;
  if (!FieldDesc->IsBlob()) DatabaseError(SFieldNotBlob, this);
  auto* current = static_cast<TBlob*>(Data->InternalGetObject(FieldDesc, rec));
  Assert(current != nullptr);
  const bool sameClass = SameBlobClass(*current, *Blob);
  if (current == Blob) return true;
  if (State() == dsInsert) {
    // A new record's buffer owns its blobs: the object itself is replaced.
    Blob->AddRef();
    current->Free();
    Data->SetObject(FieldDesc, rec, Blob);
    return sameClass;
  }
  // Elsewhere the buffer shares its blob with the stored row, which holds the
  // only reference: replacing the object would free the row's value under it
  // and leave nothing for a cancel to restore. The content is taken over
  // instead, through the blob's own rollback.
  std::vector<Byte> bytes(Blob->GetSize());
  if (!bytes.empty()) bytes.resize(Blob->Read(0, Cardinal(bytes.size()), bytes.data()));
  current->Truncate(0);
  if (!bytes.empty()) Data->WriteBlob(current, 0, Integer(bytes.size()), bytes.data(), Blob->IsUnicode());
  return sameClass;
}

TBlob* TMemDataSet::GetBlob(const String& FieldName) {
  Assert(Data != nullptr);
  return InternalGetBlob(Data->Fields().FieldByName(FieldName));
}

TBlob* TMemDataSet::GetBlob(TField* Field) {
  if (!Field || !Active()) return nullptr;
  TFieldDesc* fd = GetFieldDesc(Field);
  return fd ? InternalGetBlob(fd) : nullptr;
}

bool TMemDataSet::SetBlob(TField* Field, TBlob* Blob) {
  if (!Field) return false;
  TFieldDesc* fd = GetFieldDesc(Field);
  if (!fd) throw Exception(Format(SFieldNotFound, Field->FieldName()));
  return InternalSetBlob(fd, Blob);
}

std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  return std::make_unique<TBlobStream>(Field, Mode);
}

void TMemDataSet::CloseBlob(TField*) {}

TBlob* TMemDSUtils::GetBlob(TMemDataSet* DataSet, TFieldDesc* FieldDesc) { return DataSet->InternalGetBlob(FieldDesc); }

bool TMemDSUtils::SetBlob(TMemDataSet* DataSet, TField* Field, TBlob* Blob) { return DataSet->SetBlob(Field, Blob); }

// ---- references to complex values --------------------------------------------------------

void TMemDataSet::AddRefComplexFields(std::byte* Buffer) {
  if (!FNeedAddRef) return;
  RecInfo(Buffer).RefComplexFields = true;
  Data->AddRef(Buffer);
}

void TMemDataSet::FreeRefComplexFields(std::byte* Buffer, bool WithBlob) {
  Assert(Data != nullptr);
  if (!Buffer) return;
  TRecInfo& info = RecInfo(Buffer);
  if (!info.RefComplexFields) return;
  Data->ReleaseRef(Buffer, FIsResync, WithBlob);
  info.RefComplexFields = false;
}

void TMemDataSet::FreeRefBuffers() {
  if (!FNeedAddRef || !Data) return;
  for (int i = 0; i <= BufferCount(); ++i)
    if (std::byte* buffer = Buffers(i)) FreeRefComplexFields(buffer, true);
  if (std::byte* temp = TempBuffer()) FreeRefComplexFields(temp, true);
}

}  // namespace varnoth
