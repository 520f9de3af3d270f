// Sorting of the in-memory store: the IndexFieldNames syntax, the record
// comparison over the sort columns, the list sort and the placing of one
// changed row. The list is sorted through an array of item pointers and then
// relinked, so records never move in memory.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/CLRClasses.h"
#include "core/MemDataPrivate.h"
#include "core/MemDataSortDetail.h"
#include "platform/SysUtils.h"

namespace varnoth {

using namespace memdata;

namespace {

inline Byte* Rec(TItemHeader* Item) noexcept { return TBlockManager::GetRecordPtr(Item); }

[[noreturn]] void IndexFormatError() { throw Exception(SInvalidIndexFieldNames); }

bool IsSeparator(Integer Code, const String& Lexem) {
  return (Code == lcSymbol || TParser::IsSymbolCode(Code)) && (Lexem == ";" || Lexem == ",");
}

// Identifiers, and the filter keywords, which are names here.
bool IsWord(Integer Code) { return Code == lcIdent || (Code >= filter::lxAND && Code <= filter::lxBETWEEN); }

}  // namespace

// ---- index field names --------------------------------------------------------------------

void TMemData::SetSortDefaults(TSortColumn* SortColumn) {
  SortColumn->DescendingOrder = false;
  SortColumn->SortType = stCaseSensitive;
}

void TMemData::FreeCalcRecBufs() {
  std::free(FCalcRecBuf);
  FCalcRecBuf = nullptr;
  std::free(FCalcRecBuf2);
  FCalcRecBuf2 = nullptr;
}

void TMemData::ClearIndexFields() {
  FreeCalcRecBufs();
  if (FIndexFields) FIndexFields->Clear();
}

void TMemData::SetIndexFieldNames(const String& Value) {
  if (Value == FIndexFieldNames) return;
  FIndexFieldNames = Value;
  if (FActive) {
    UpdateIndexFields();
    SortItems();
  } else if (FPrepared) {
    UpdateIndexFields();
  }
}

void TMemData::UpdateIndexFields() {
  ClearIndexFields();
  const String text = Trim(FIndexFieldNames);
  if (text.empty()) return;

  auto parser = std::make_unique<TBoolParser>(text);
  parser->QuotedString = true;
  String lexem;
  // The lexer's own complaints (a character it cannot place) are format errors here.
  auto next = [&parser, &lexem]() -> Integer {
    try {
      return parser->GetNext(lexem);
    } catch (const Exception&) {
      IndexFormatError();
    }
  };
  Integer code = next();
  while (code != lcEnd) {
    if (IsSeparator(code, lexem)) {
      code = next();
      continue;
    }
    String name;
    if (code == filter::lxLeftSqBracket) {
      // Bracketed names keep their blanks.
      parser->OmitBlank = false;
      for (code = next(); code != lcEnd && code != filter::lxRightSqBracket; code = next())
        name += lexem;
      parser->OmitBlank = true;
    } else if (IsWord(code) || code == lcNumber || code == lcString) {
      name = lexem;
    } else {
      IndexFormatError();
    }

    TFieldDesc* field = FindField(name);
    if (!field) {
      const size_t n = name.size();
      if ((n > 2 && name.front() == '\'' && name.back() == '\'') ||
          (n >= 2 && name.front() == '"' && name.back() == '"')) {
        name = name.substr(1, n - 2);
        field = FindField(name);
      }
    }
    if (!field) throw Exception(Format(SFieldNotFound, name));

    auto* column = new TSortColumn;
    column->FieldDesc = field;
    SetSortDefaults(column);
    FIndexFields->Add(column);

    bool orderSet = false, typeSet = false;
    for (code = next(); code != lcEnd && !IsSeparator(code, lexem); code = next()) {
      if (code != lcIdent) IndexFormatError();
      const String word = UpperCase(lexem);
      if (word == "ASC" || word == "DESC") {
        if (orderSet) IndexFormatError();
        orderSet = true;
        column->DescendingOrder = word == "DESC";
      } else if (word == "CIS" || word == "CS" || word == "BIN") {
        if (typeSet) IndexFormatError();
        typeSet = true;
        column->SortType = word == "CIS" ? stCaseInsensitive : (word == "CS" ? stCaseSensitive : stBinary);
      } else {
        IndexFormatError();
      }
    }
  }
}

// ---- comparison ---------------------------------------------------------------------------

Integer TMemData::CompareRecords(void* RecBuf1, void* RecBuf2) { return CompareColumns(RecBuf1, RecBuf2, 0); }

Integer TMemData::CompareColumns(void* RecBuf1, void* RecBuf2, Integer First) {
  bool calcFilled = false;
  const Integer count = FIndexFields->Count();
  for (Integer i = First; i < count; ++i) {
    TSortColumn* column = FIndexFields->Items(i);
    TFieldDesc* field = column->FieldDesc;
    const TCompareOptions options = GetSortOptions(column);
    void* rec1 = RecBuf1;
    void* rec2 = RecBuf2;
    if (field->FFieldDescKind == fdkCalculated) {
      // Calculated values exist only where the dataset's handler puts them.
      if (!FOnGetCachedBuffer) continue;
      if (!calcFilled) {
        const size_t size = size_t(FRecordSize + FCalcRecordSize);
        if (!FCalcRecBuf) FCalcRecBuf = std::calloc(size, 1);
        if (!FCalcRecBuf2) FCalcRecBuf2 = std::calloc(size, 1);
        if (!FCalcRecBuf || !FCalcRecBuf2) throw EOutOfMemory("Out of memory");
        FOnGetCachedBuffer(FCalcRecBuf, RecBuf1);
        FOnGetCachedBuffer(FCalcRecBuf2, RecBuf2);
        calcFilled = true;
      }
      rec1 = FCalcRecBuf;
      rec2 = FCalcRecBuf2;
    }

    bool null1;
    bool native = true;
    void* value;
    if (field->FHasParent) {
      GetChildField(field, rec1, value, null1, native);
    } else {
      null1 = GetNull(field, rec1);
      value = null1 ? nullptr : FieldPtr(rec1, field);
    }
    Integer r;
    try {
      const bool null2 = GetNull(field, rec2);
      const bool invert = options.Contains(coInvertNullOrder);
      if (null1 && null2)
        r = 0;
      else if (null1)
        r = invert ? 1 : -1;
      else if (null2)
        r = invert ? -1 : 1;
      else
        r = CompareFieldValue(value, field->FDataType, field, rec2, options);
    } catch (...) {
      if (!native) Marshal::FreeHGlobal(value);
      throw;
    }
    if (!native) Marshal::FreeHGlobal(value);
    if (r != 0) return column->DescendingOrder ? -r : r;
  }
  return 0;
}

Integer TMemData::CompareByRecBuf(TItemHeader* Item1, TItemHeader* Item2) {
  return CompareRecords(Rec(Item1), Rec(Item2));
}

Integer TMemData::CompareBySavedOrder(TItemHeader* Item1, TItemHeader* Item2) {
  const Integer a = Item1->SavedOrder, b = Item2->SavedOrder;
  if (a == b) return 0;
  if (a < b) return a > 0 ? -1 : 1;
  return b > 0 ? 1 : -1;
}

// ---- list order ---------------------------------------------------------------------------

void TMemData::Exchange(TItemHeader* Item1, TItemHeader* Item2) {
  if (Item1 == Item2) return;
  FRecordNoCache.clear();
  if (Item2->Next == Item1) std::swap(Item1, Item2);
  TItemHeader* p1 = Item1->Prev;
  TItemHeader* n2 = Item2->Next;
  if (Item1->Next == Item2) {
    // Adjacent: p1 Item1 Item2 n2 -> p1 Item2 Item1 n2.
    Item2->Prev = p1;
    Item2->Next = Item1;
    Item1->Prev = Item2;
    Item1->Next = n2;
    if (p1) p1->Next = Item2;
    if (n2) n2->Prev = Item1;
  } else {
    TItemHeader* n1 = Item1->Next;
    TItemHeader* p2 = Item2->Prev;
    Item1->Prev = p2;
    Item1->Next = n2;
    Item2->Prev = p1;
    Item2->Next = n1;
    if (p1) p1->Next = Item2;
    if (n1) n1->Prev = Item2;
    if (p2) p2->Next = Item1;
    if (n2) n2->Prev = Item1;
  }
  if (FirstItem == Item1)
    FirstItem = Item2;
  else if (FirstItem == Item2)
    FirstItem = Item1;
  if (LastItem == Item1)
    LastItem = Item2;
  else if (LastItem == Item2)
    LastItem = Item1;
}

void TMemData::MoveItem(TItemHeader* Item, Integer Dir) {
  if (Dir > 0) {
    while (Item->Next && CompareRecords(Rec(Item), Rec(Item->Next)) > 0) {
      Exchange(Item, Item->Next);
      FItemMoved = true;
    }
  } else if (Dir < 0) {
    while (Item->Prev && CompareRecords(Rec(Item), Rec(Item->Prev)) < 0) {
      Exchange(Item, Item->Prev);
      FItemMoved = true;
    }
  }
}

void TMemData::MoveSortedRecord(Integer Dir) {
  if (CurrentItem) MoveItem(CurrentItem, Dir);
}

// Sorts the items from L to R (R reachable from L) and relinks them in place
// of the range.
void TMemData::QuickSort(TItemHeader* L, TItemHeader* R, bool BySavedOrder) {
  if (!L || L == R) return;
  std::vector<TItemHeader*> items;
  for (TItemHeader* i = L;; i = i->Next) {
    items.push_back(i);
    if (i == R || !i->Next) break;
  }
  TItemHeader* before = L->Prev;
  TItemHeader* after = items.back()->Next;
  std::vector<TItemHeader*> tmp(items.size() / 2 + 1);
  if (BySavedOrder)
    MergeSort(items.data(), tmp.data(), items.size(),
              [](TItemHeader* a, TItemHeader* b) { return CompareBySavedOrder(a, b) < 0; });
  else
    MergeSort(items.data(), tmp.data(), items.size(),
              [this](TItemHeader* a, TItemHeader* b) { return CompareRecords(Rec(a), Rec(b)) < 0; });
  TItemHeader* prev = before;
  for (TItemHeader* i : items) {
    i->Prev = prev;
    if (prev)
      prev->Next = i;
    else
      FirstItem = i;
    prev = i;
  }
  prev->Next = after;
  if (after)
    after->Prev = prev;
  else
    LastItem = prev;
  FRecordNoCache.clear();
}

namespace {

// One row in a sort: the item and copies of its leading sort values, so that
// most comparisons touch one compact array instead of scattered records.
constexpr Integer kSortKeys = 2;
struct TSortEntry {
  TItemHeader* Item;
  Byte Null[kSortKeys];
  alignas(8) Byte Value[kSortKeys][8];
};

// Whether a column's value can travel in a sort entry: its slot copied (at
// most 8 bytes, pointers of heap strings included), or the text in place.
enum class TKeyKind { None, Slot, InPlace };

TKeyKind KeyKind(const TFieldDesc* f) {
  if (f->FHasParent || f->FFieldDescKind == fdkCalculated) return TKeyKind::None;
  switch (f->FDataType) {
    case dtString:
    case dtWideString: return TKeyKind::InPlace;
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32:
    case dtUInt64: case dtSingle: case dtFloat: case dtCurrency: case dtBCD: case dtDate: case dtTime:
    case dtDateTime: case dtBoolean: case dtExtString: case dtExtWideString:
      return f->FSize > 0 && f->FSize <= 8 ? TKeyKind::Slot : TKeyKind::None;
    default: return TKeyKind::None;
  }
}

}  // namespace

// Sorts the list by the index columns: through key bytes where they apply,
// else through an array of entries holding the leading values, where every
// comparison still goes through the store's (virtual) value comparison with
// the same arguments CompareRecords passes.
void TMemData::SortByKeys() {
  if (SortByKeyBytes()) return;
  struct TKeyColumn {
    TFieldDesc* Field;
    TKeyKind Kind;
    TCompareOptions Options;
    bool Invert;
    bool Descending;
  };
  TKeyColumn cols[kSortKeys];
  Integer nkeys = 0;
  while (nkeys < kSortKeys && nkeys < FIndexFields->Count()) {
    TSortColumn* c = FIndexFields->Items(nkeys);
    const TKeyKind kind = KeyKind(c->FieldDesc);
    if (kind == TKeyKind::None) break;
    const TCompareOptions options = GetSortOptions(c);
    cols[nkeys] = {c->FieldDesc, kind, options, options.Contains(coInvertNullOrder), c->DescendingOrder};
    ++nkeys;
  }
  if (nkeys == 0) {
    QuickSort(FirstItem, LastItem, false);
    ReorderItems(nullptr, roFull);
    return;
  }

  std::vector<TSortEntry> entries;
  // Hidden rows are few as a rule; the vector grows past them if not.
  entries.reserve(size_t(FRecordCount > 0 ? FRecordCount : 0));
  for (TItemHeader* i = FirstItem; i; i = i->Next) {
    TSortEntry e{};
    e.Item = i;
    Byte* rec = Rec(i);
    for (Integer k = 0; k < nkeys; ++k) {
      TFieldDesc* f = cols[k].Field;
      e.Null[k] = GetNull(f, rec) ? 1 : 0;
      if (cols[k].Kind == TKeyKind::Slot)
        std::memcpy(e.Value[k], FieldPtr(rec, f), size_t(f->FSize));
      else
        Wr<const void*>(e.Value[k], FieldPtr(rec, f));
    }
    entries.push_back(e);
  }

  auto value = [&cols](const TSortEntry& e, Integer k) -> const void* {
    return cols[k].Kind == TKeyKind::Slot ? static_cast<const void*>(e.Value[k]) : Rd<const void*>(e.Value[k]);
  };
  auto less = [&](const TSortEntry& a, const TSortEntry& b) {
    for (Integer k = 0; k < nkeys; ++k) {
      const TKeyColumn& c = cols[k];
      Integer r;
      if (a.Null[k] && b.Null[k])
        r = 0;
      else if (a.Null[k])
        r = c.Invert ? 1 : -1;
      else if (b.Null[k])
        r = c.Invert ? -1 : 1;
      else
        r = InternalCompareFieldValue(value(a, k), c.Field->FDataType, value(b, k), c.Field->FDataType,
                                      c.Field->FLength, false, c.Field->FFixed, c.Options);
      if (r != 0) return (c.Descending ? -r : r) < 0;
    }
    return nkeys < FIndexFields->Count() && CompareColumns(Rec(a.Item), Rec(b.Item), nkeys) < 0;
  };
  std::vector<TSortEntry> tmp(entries.size() / 2 + 1);
  MergeSort(entries.data(), tmp.data(), entries.size(), less);

  RelinkInOrder(*this, entries.size(), [&entries](size_t k) { return entries[k].Item; });
}

void TMemData::SortItems() {
  if ((!HasIndexFields() && !FOrderSaved) || !FirstItem) return;
  if (HasIndexFields()) {
    if (!FOrderSaved) {
      // List positions, hidden rows included, so that clearing the index
      // gives back exactly this order.
      Integer n = 0;
      for (TItemHeader* i = FirstItem; i; i = i->Next) i->SavedOrder = ++n;
      FOrderSaved = true;
    }
    SortByKeys();
  } else {
    QuickSort(FirstItem, LastItem, true);
    ReorderItems(nullptr, roFull);
    FOrderSaved = false;
  }
}

}  // namespace varnoth
