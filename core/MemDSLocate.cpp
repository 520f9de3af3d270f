// TMemDataSet: Locate, LocateEx and Lookup over one search by bisection or scan.
//
// The search works on the record store directly, reading examined records
// into the framework's temporary buffer. Bisection is used only when the
// store's index provably orders the leading key fields the way the compare
// options see them; everything else is a scan from the start (or from the
// current record with lxNext / lxUp).
#include <algorithm>
#include <cstring>

#include "core/CLRClasses.h"
#include "core/CRTimeStamp.h"
#include "core/MemDS.h"
#include "platform/DateTime.h"
#include "platform/NumberFormat.h"
#include "platform/SysUtils.h"

namespace varnoth {

TLocateExOptions LocateExOptions(TLocateOptions Options) {
  TLocateExOptions result;
  if (Options & loCaseInsensitive) result.Include(lxCaseInsensitive);
  if (Options & loPartialKey) result.Include(lxPartialKey);
  return result;
}

namespace {

bool IsSortedKeyCandidate(TLocateExOptions Options) {
  return !Options.Contains(lxPartialKey) && !Options.Contains(lxPartialCompare) && !Options.Contains(lxNearest);
}

// The key value of each position: element i of an array that holds one
// value per key (Null past its end), else the whole value for the first key.
std::vector<Variant> KeyValuesByPosition(const Variant& KeyValues, std::size_t Count) {
  std::vector<Variant> result(Count, Null());
  const bool array = VarIsArray(KeyValues);
  if (array && (Count > 1 || KeyValues.HighBound() == 0)) {
    const Integer low = KeyValues.LowBound(), high = KeyValues.HighBound();
    for (std::size_t i = 0; i < Count; ++i) {
      const Integer index = low + static_cast<Integer>(i);
      if (index <= high) result[i] = KeyValues.GetElement(index);
    }
  } else if (Count > 0) {
    result[0] = KeyValues;
  }
  return result;
}

// The state of one LocateRecord call; frees the key buffers on every path.
struct TLocateSearch {
  TMemDataSet* DataSet;
  TData* Data;
  TMemData* Mem;  // nil for other stores: no index, no bisection
  std::vector<TFieldDesc*>& Keys;
  std::vector<void*> Values;
  std::vector<Word> Types;
  Integer SortedCount = 0;
  bool CalcKeys = false;
  TCompareOptions Options;
  std::byte* Buffer = nullptr;

  TLocateSearch(TMemDataSet* DS, std::vector<TFieldDesc*>& KeyFields)
      : DataSet(DS),
        Data(DS->Data),
        Mem(dynamic_cast<TMemData*>(DS->Data)),
        Keys(KeyFields),
        Values(KeyFields.size(), nullptr),
        Types(KeyFields.size(), dtUnknown) {}
  ~TLocateSearch() { FreeValues(); }
  TLocateSearch(const TLocateSearch&) = delete;
  TLocateSearch& operator=(const TLocateSearch&) = delete;

  void FreeValues() {
    for (void*& v : Values) {
      if (v) Marshal::FreeHGlobal(v);
      v = nullptr;
    }
  }

  void CalcFields() {
    if (CalcKeys) DataSet->GetCalcFields(Buffer);
  }

  // Sign of (sorted keys - record) in index order; Move reads the store's
  // current record first.
  Integer Direction(bool Move) {
    if (Move) {
      Data->GetRecord(Buffer);
      CalcFields();
    }
    for (Integer i = 0; i < SortedCount; ++i) {
      TSortColumn* column = Mem->IndexFields(i);
      const bool inverted = Data->GetSortOptions(column).Contains(coInvertNullOrder);
      TFieldDesc* desc = Keys[static_cast<std::size_t>(i)];
      const void* value = Values[static_cast<std::size_t>(i)];
      const bool recordNull = Data->GetNull(desc, Buffer);
      Integer r;
      if (recordNull && !value)
        r = 0;
      else if (recordNull)
        r = inverted ? -1 : 1;
      else if (!value)
        r = inverted ? 1 : -1;
      else {
        TCompareOptions options = Options;
        if (column->SortType == stBinary)
          options.Include(coOrdinalCompare);
        else
          options.Exclude(coOrdinalCompare);
        r = Data->CompareFieldValue(value, Types[static_cast<std::size_t>(i)], desc, Buffer, options, true);
      }
      if (column->DescendingOrder) r = -r;
      if (r != 0) return r;
    }
    return 0;
  }

  // Bisection over record numbers Low..High; on success the store stands on
  // a record whose sorted keys equal the key values.
  bool GoldenSection(Integer Low, Integer High) {
    if (Low > High) return false;
    Data->SetRecordNo(Low);
    Integer d = Direction(true);
    if (d <= 0) return d == 0;
    Data->SetRecordNo(High);
    d = Direction(true);
    if (d >= 0) return d == 0;
    while (High - Low > 1) {
      const Integer middle = (Low + High) / 2;
      Data->SetRecordNo(middle);
      d = Direction(true);
      if (d < 0)
        High = middle;
      else if (d > 0)
        Low = middle;
      else
        return true;
    }
    return false;
  }

  // Every key field, in list order, matches the record in Buffer.
  bool Matches(bool Nearest) {
    for (std::size_t i = 0; i < Keys.size(); ++i) {
      const bool recordNull = Data->GetNull(Keys[i], Buffer);
      if (!Values[i] || recordNull) {
        if (!Values[i] && recordNull) continue;
        return false;
      }
      const Integer r = Data->CompareFieldValue(Values[i], Types[i], Keys[i], Buffer, Options, true);
      if (r == 0 || (Nearest && r < 0)) continue;
      return false;
    }
    return true;
  }

  // Moves the keys that the store's index orders (its leading columns, with
  // the same case sensitivity) to the front, with their values, and counts them.
  void OrderKeysByIndex(std::vector<Variant>& KeyValues, bool CaseInsensitive) {
    for (Integer c = 0; c < Mem->IndexFieldCount(); ++c) {
      TSortColumn* column = Mem->IndexFields(c);
      if ((column->SortType == stCaseInsensitive) != CaseInsensitive) break;
      const auto at = std::find(Keys.begin(), Keys.end(), column->FieldDesc);
      if (at == Keys.end()) break;
      const std::size_t from = static_cast<std::size_t>(at - Keys.begin());
      const std::size_t to = static_cast<std::size_t>(SortedCount);
      // Only keys not yet counted can move (a column listed twice stops here).
      if (from < to) break;
      if (from != to) {
        std::swap(Keys[from], Keys[to]);
        std::swap(KeyValues[from], KeyValues[to]);
      }
      ++SortedCount;
    }
  }

  // Converts the key values to native values; false when the sorted keys
  // could not be converted for the index, so that every key is converted as
  // the scan converts it. A key that fails that too matches nothing (it must
  // not be read as Null, which would find the rows whose key is NULL).
  bool ConvertKeys(const std::vector<Variant>& KeyValues, bool& MatchNothing) {
    bool converted = true;
    MatchNothing = false;
    for (std::size_t i = 0; i < Keys.size(); ++i) {
      const bool useFieldType = static_cast<Integer>(i) < SortedCount;
      try {
        DataSet->CopyFieldValue(KeyValues[i], Values[i], Types[i], Keys[i]->GetMappedDataType(), useFieldType);
      } catch (const Exception&) {
        converted = false;
        MatchNothing = !useFieldType;
        break;
      }
    }
    if (converted || MatchNothing) return converted;
    FreeValues();
    for (std::size_t i = 0; i < Keys.size() && !MatchNothing; ++i) {
      try {
        DataSet->CopyFieldValue(KeyValues[i], Values[i], Types[i], Keys[i]->GetMappedDataType(), false);
      } catch (const Exception&) {
        MatchNothing = true;
      }
    }
    return false;
  }

  // After a bisection hit, moves to the first record of the run of equal
  // sorted keys (the last with Up). When every key is sorted the store ends on
  // that record; otherwise it ends just outside the run, where a scan starts.
  void MoveToRunEnd(Integer Low, Integer High, bool Up, bool AllSorted) {
    auto step = [this](bool Back) { Back ? Data->GetPriorRecord(Buffer) : Data->GetNextRecord(Buffer); };
    auto pastEnd = [this, Up] { return Up ? Data->Eof() : Data->Bof(); };
    bool differs = false;
    while (Up ? Data->RecordNo() < High : Data->RecordNo() > Low) {
      step(!Up);
      if (pastEnd()) break;
      CalcFields();
      if (Direction(false) != 0) {
        differs = true;
        break;
      }
    }
    if ((differs || pastEnd()) && AllSorted) step(Up);
  }

  // Reads on from the store's position (backwards with Up) until a record
  // matches, examining the current record first when asked. Running off
  // either end fails, unless Nearest.
  bool Scan(bool Up, bool Nearest, bool ExamineCurrent) {
    for (;;) {
      if (ExamineCurrent) {
        ExamineCurrent = false;
        if (!Data->Eof() && !Data->Bof()) Data->GetRecord(Buffer);
      } else if (Up) {
        Data->GetPriorRecord(Buffer);
      } else {
        Data->GetNextRecord(Buffer);
      }
      if (Data->Eof() || Data->Bof()) return Nearest;
      CalcFields();
      if (Matches(Nearest)) return true;
    }
  }

  // Which leading keys the index orders, and the native key values; false
  // when a key matches nothing. Converted tells whether the sorted keys were
  // converted for the index.
  bool PrepareKeys(const Variant& KeyValues, TLocateExOptions Locate, bool& Converted) {
    for (TFieldDesc* desc : Keys)
      if (desc->FieldDescKind() == fdkCalculated) CalcKeys = true;
    std::vector<Variant> values = KeyValuesByPosition(KeyValues, Keys.size());
    if (Mem && IsSortedKeyCandidate(Locate)) OrderKeysByIndex(values, Locate.Contains(lxCaseInsensitive));
    bool matchNothing = false;
    Converted = ConvertKeys(values, matchNothing);
    return !matchNothing;
  }

  // The search from the store's current record: bisection on the sorted keys
  // (after stepping off the current record for lxNext / lxUp), then a scan
  // for what bisection cannot decide.
  bool Search(TLocateExOptions Locate, bool Converted) {
    Integer low = 1, high = Data->RecordCount();
    const bool sorted = SortedCount > 0;
    const bool up = Locate.Contains(lxUp);
    bool stepped = false;  // moved off the current record already
    if (Locate.Contains(lxNext) && sorted) {
      Data->GetNextRecord(Buffer);
      if (Data->Eof()) return false;
      low = Data->RecordNo();
      stepped = true;
    }
    if (up && sorted) {
      Data->GetPriorRecord(Buffer);
      high = Data->RecordNo();
      stepped = true;
    }

    // With keys left over, the scan checks them in the run bisection found.
    const bool bisect = sorted && Converted;
    bool found = false, inRun = false;
    if (bisect) {
      if (Mem) {
        Integer cached = 0;
        Mem->PrepareRecNoCache(cached);
        high = std::min(high, cached);
      }
      found = GoldenSection(low, high);
      if (found) {
        const bool allSorted = SortedCount == static_cast<Integer>(Keys.size());
        MoveToRunEnd(low, high, up, allSorted);
        inRun = !allSorted;
      }
    }
    if (bisect && !inRun) return found;
    if (!Locate.Contains(lxNext) && !up && !bisect) Data->SetToBegin();
    Options.Exclude(coOrdinalCompare);
    return Scan(up, Locate.Contains(lxNearest), inRun || (stepped && !bisect));
  }
};

}  // namespace

// ---- front ends ------------------------------------------------------------------------------

template <class TKeys>
bool TMemDataSet::LocateAndResync(const TKeys& KeyFields, const Variant& KeyValues, TLocateExOptions Options,
                                  bool Ex) {
  DoBeforeScroll();
  const bool found = LocateRecord(KeyFields, KeyValues, Options, false);
  if (!found) return false;
  // LocateEx cannot centre the window on a record at either end.
  if (Ex && (LocateExOldBehavior || Data->Eof() || Data->Bof()))
    Resync(0);
  else
    Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

bool TMemDataSet::Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  return LocateAndResync(KeyFields, KeyValues, LocateExOptions(Options), false);
}

bool TMemDataSet::Locate(const std::vector<TField*>& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  return LocateAndResync(KeyFields, KeyValues, LocateExOptions(Options), false);
}

bool TMemDataSet::LocateEx(const String& KeyFields, const Variant& KeyValues, TLocateExOptions Options) {
  return LocateAndResync(KeyFields, KeyValues, Options, true);
}

bool TMemDataSet::LocateEx(const std::vector<TField*>& KeyFields, const Variant& KeyValues, TLocateExOptions Options) {
  return LocateAndResync(KeyFields, KeyValues, Options, true);
}

Variant TMemDataSet::Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) {
  Variant result = Null();
  if (Active() && Filtered()) {
    // The filter may answer differently now: evaluate it again first.
    const TBookmark bookmark = GetBookmark();
    CheckBrowseMode();
    CursorPosChanged();
    UpdateCursorPos();
    Data->FilterUpdated();
    Resync(0);
    bool back = false;
    if (!bookmark.Empty()) {
      try {
        GotoBookmark(bookmark);
        back = true;
      } catch (const Exception&) {
        // The row left the filter: the first row stands in for it.
      }
    }
    if (!back) First();
  }
  if (LocateRecord(KeyFields, KeyValues, TLocateExOptions{}, true)) {
    const TDataSetState saved = SetTempState(dsCalcFields);
    try {
      CalculateFields(TempBuffer());
      result = FieldValues(ResultFields);
    } catch (...) {
      RestoreState(saved);
      throw;
    }
    RestoreState(saved);
  }
  return result;
}

bool TMemDataSet::LocateRecord(const String& KeyFields, const Variant& KeyValues, TLocateExOptions Options,
                               bool SavePos) {
  CheckActive();
  Assert(Data != nullptr);
  std::vector<TFieldDesc*> keys;
  int pos = 1;
  while (pos <= static_cast<int>(KeyFields.size())) {
    const String name = ExtractFieldName(KeyFields, pos);
    if (!name.empty()) keys.push_back(Data->FieldByName(name));
  }
  return LocateRecord(keys, KeyValues, Options, SavePos);
}

bool TMemDataSet::LocateRecord(const std::vector<TField*>& KeyFields, const Variant& KeyValues,
                               TLocateExOptions Options, bool SavePos) {
  CheckActive();
  std::vector<TFieldDesc*> keys;
  for (TField* field : KeyFields)
    if (field)
      if (TFieldDesc* desc = GetFieldDesc(field)) keys.push_back(desc);
  return LocateRecord(keys, KeyValues, Options, SavePos);
}

// ---- the search --------------------------------------------------------------------------

bool TMemDataSet::LocateRecord(std::vector<TFieldDesc*>& KeyFields, const Variant& KeyValues,
                               TLocateExOptions Options, bool SavePos) {
  if (KeyFields.empty()) return false;
  CheckBrowseMode();
  CursorPosChanged();
  UpdateCursorPos();
  Assert(Data != nullptr);

  TLocateSearch s(this, KeyFields);
  if (Options.Contains(lxCaseInsensitive)) s.Options.Include(coCaseInsensitive);
  if (Options.Contains(lxPartialKey)) s.Options.Include(coPartialKey);
  if (Options.Contains(lxPartialCompare)) s.Options.Include(coPartialCompare);
  s.Buffer = TempBuffer();
  FreeRefComplexFields(s.Buffer, true);
  FDisableResync = true;

  TRecBookmark saved{};
  bool found = false;
  auto restorePosition = [&] {
    if (!(Data->Bof() && Data->Eof())) Data->SetToBookmark(&saved);
  };
  auto finish = [&] {
    FDisableResync = false;
    s.FreeValues();
  };

  try {
    bool converted = false;
    const bool canMatch = s.PrepareKeys(KeyValues, Options, converted);
    Data->GetBookmark(&saved);
    found = canMatch && s.Search(Options, converted);
    if (SavePos || !found) restorePosition();
  } catch (...) {
    try {
      restorePosition();
    } catch (...) {
      // The search's own error is the one to report.
    }
    finish();
    if (FDataWasChanged) {
      try {
        DoOnDataChanged();
      } catch (...) {
      }
    }
    throw;
  }
  finish();
  if (FDataWasChanged) DoOnDataChanged();
  return found;
}

// ---- key values ------------------------------------------------------------------------------

namespace {

void* AllocCopy(const void* Source, std::size_t Size) {
  void* buffer = Marshal::AllocHGlobal(static_cast<NativeInt>(Size));
  if (Size > 0) std::memcpy(buffer, Source, Size);
  return buffer;
}

template <class T>
void* AllocValue(const T& Value) {
  return AllocCopy(&Value, sizeof Value);
}

// Text with its terminating zero; nil for an empty text when the store keeps
// empty strings as Null.
template <class TStr>
void* AllocText(const TStr& Text, bool EmptyIsNull) {
  if (Text.empty() && EmptyIsNull) return nullptr;
  using TChar = typename TStr::value_type;
  return AllocCopy(Text.c_str(), (Text.size() + 1) * sizeof(TChar));
}

// Stamps built from dates or texts carry milliseconds; the record keeps ticks.
TSQLTimeStamp StampOf(const Variant& Value) {
  TSQLTimeStamp ts = Value.AsSQLTimeStamp();
  const TVarType type = VarType(Value);
  if (type != varSQLTimeStamp && type != varSQLTimeStampOffset) ts.Fractions *= TicksPerMillisecond;
  return ts;
}

}  // namespace

void TMemDataSet::CopyFieldValue(const Variant& Value, void*& ValuePtr, Word& ValueType, Word FieldType,
                                 bool UseFieldType) {
  ValuePtr = nullptr;
  if (Value.IsNull() || Value.IsEmpty()) return;
  ValueType = FieldType;
  const bool isText = VarIsStr(Value);

  if (isText && UseFieldType) {
    const String text = VarToStr(Value);
    switch (FieldType) {
      case dtInt8:
      case dtInt16:
      case dtInt32:
      case dtUInt8:
      case dtUInt16: CopyFieldValue(Variant(StrToInt(text)), ValuePtr, ValueType, FieldType, true); return;
      case dtInt64:
      case dtUInt32:
      case dtUInt64: CopyFieldValue(Variant(StrToInt64(text)), ValuePtr, ValueType, FieldType, true); return;
      case dtSingle:
        CopyFieldValue(Variant(static_cast<float>(StrToFloat(text))), ValuePtr, ValueType, FieldType, true);
        return;
      case dtFloat:
      case dtCurrency:
      case dtBCD:
      case dtFMTBCD:
        CopyFieldValue(Variant(static_cast<double>(StrToFloat(text))), ValuePtr, ValueType, FieldType, true);
        return;
      case dtDate: CopyFieldValue(Variant::FromDate(StrToDate(text)), ValuePtr, ValueType, FieldType, true); return;
      case dtTime: CopyFieldValue(Variant::FromDate(StrToTime(text)), ValuePtr, ValueType, FieldType, true); return;
      case dtDateTime:
        CopyFieldValue(Variant::FromDate(StrToDateTime(text)), ValuePtr, ValueType, FieldType, true);
        return;
      case dtSQLTimeStamp: {
        TSQLTimeStamp ts = StrToSQLTimeStamp(text);
        ts.Fractions *= TicksPerMillisecond;
        CopyFieldValue(VarSQLTimeStampCreate(ts), ValuePtr, ValueType, FieldType, true);
        return;
      }
      default: break;
    }
  }
  if (isText && !UseFieldType) {
    switch (FieldType) {
      case dtString:
      case dtExtString:
      case dtBoolean:
      case dtBytes:
      case dtVarBytes:
      case dtExtVarBytes:
      case dtMemo:
      case dtGuid: break;
      default: ValueType = dtWideString;
    }
  }

  const bool emptyIsNull = Data && Data->RequireEmptyStrToNull();
  switch (ValueType) {
    case dtString:
    case dtExtString:
      ValuePtr = AllocText(Value.AsAnsiString(), emptyIsNull);
      ValueType = dtString;
      break;
    case dtWideString:
    case dtExtWideString:
      ValuePtr = AllocText(Value.AsWideString(), emptyIsNull);
      ValueType = dtWideString;
      break;
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtUInt8:
    case dtUInt16: ValuePtr = AllocValue(Value.AsInteger()); break;
    case dtInt64: ValuePtr = AllocValue(Value.AsInt64()); break;
    case dtUInt32: ValuePtr = AllocValue(static_cast<Cardinal>(Value.AsInt64())); break;
    case dtUInt64: ValuePtr = AllocValue(Value.AsUInt64()); break;
    case dtSingle: ValuePtr = AllocValue(static_cast<float>(Value.AsDouble())); break;
    case dtFloat:
    case dtCurrency: ValuePtr = AllocValue(Value.AsDouble()); break;
    case dtBCD: ValuePtr = AllocValue(Value.AsCurrency().Raw()); break;
    case dtFMTBCD: ValuePtr = AllocValue(Value.AsBcd()); break;
    case dtDate:
    case dtTime:
    case dtDateTime:
      ValuePtr = AllocValue(static_cast<double>(Value.AsDateTime()));
      ValueType = dtFloat;
      break;
    case dtSQLTimeStamp: ValuePtr = AllocValue(StampOf(Value)); break;
    case dtBoolean: ValuePtr = AllocValue(static_cast<Byte>(Value.AsBoolean() ? 1 : 0)); break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      TBytes bytes;
      if (isText) {
        const AnsiString text = Value.AsAnsiString();
        bytes.assign(reinterpret_cast<const Byte*>(text.data()), reinterpret_cast<const Byte*>(text.data()) + text.size());
      } else {
        Assert(VarType(Value) == (varArray | varByte), "Key value must be an array of bytes");
        bytes = Value.Bytes();
      }
      // The length is a 16-bit count: longer values are compared by their first 65535 bytes.
      const std::size_t length = std::min<std::size_t>(bytes.size(), 0xFFFF);
      auto* buffer = static_cast<Byte*>(Marshal::AllocHGlobal(static_cast<NativeInt>(length + 2)));
      const Word stored = static_cast<Word>(length);
      std::memcpy(buffer, &stored, sizeof stored);
      if (length > 0) std::memcpy(buffer + 2, bytes.data(), length);
      ValuePtr = buffer;
      ValueType = dtVarBytes;
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtVariant:
    case dtGuid:
      ValuePtr = AllocText(Value.AsAnsiString(), false);
      ValueType = dtString;
      break;
    case dtWideMemo:
      ValuePtr = AllocText(Value.AsWideString(), false);
      ValueType = dtWideString;
      break;
    default: throw EConvertError(SCannotConvertType);
  }
}

void TMemDataSet::DoOnDataChanged() {
  if (FDisableResync) {
    FDataWasChanged = true;
    return;
  }
  FDataWasChanged = false;
  UpdateCursorPos();
  CursorPosChanged();
  Resync(0);
}

}  // namespace varnoth
