/*
 * Implements TStrings, a list of lines whose text, delimited-text, name=value, copy and stream
 * helpers are written only against the virtual Get, Count, Put, InsertObject, Delete, Clear and
 * Objects, and TStringList, which keeps each line with an object pointer in a vector and can hold
 * them sorted. Bulk changes wrap their work in BeginUpdate/EndUpdate. TStringList fires OnChanging
 * and OnChange from Changing and Changed only while UpdateCount() is 0, and SetUpdateState calls
 * those two around the whole batch. A sorted list places new lines at the index its binary search
 * in Find picks, and refuses inserts or overwrites at a chosen index.
 */
#include "platform/StringList.h"

#include <algorithm>
#include <numeric>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// Blanks and control characters; bytes of multi-byte UTF-8 sequences are not.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

// ---- TStrings -------------------------------------------------------------------

void TStrings::IndexError(int index) {
  throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

void TStrings::Put(int index, const String& s) {
  // The object is read first because Delete drops it along with the line.
  TObject* object = Objects(index);
  Delete(index);
  InsertObject(index, s, object);
}

TObject* TStrings::Objects(int) const { return nullptr; }

void TStrings::PutObject(int, TObject*) {}

int TStrings::AddObject(const String& s, TObject* object) {
  int index = Count();
  InsertObject(index, s, object);
  return index;
}

// Case-insensitive here; TStringList overrides this to honour its case flag.
int TStrings::CompareStrings(const String& s1, const String& s2) const { return AnsiCompareText(s1, s2); }

int TStrings::IndexOf(const String& s) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

// A name is the text before the first separator; lines with no separator never match.
int TStrings::IndexOfName(const String& name) const {
  for (int i = 0, n = Count(); i < n; ++i) {
    String line = Get(i);
    auto p = line.find(NameValueSeparator);
    if (p != String::npos && CompareStrings(line.substr(0, p), name) == 0) return i;
  }
  return -1;
}

// Every line, the last included, ends with CRLF; an empty list gives "".
String TStrings::Text() const {
  String result;
  for (int i = 0, n = Count(); i < n; ++i) {
    result += Get(i);
    result += "\r\n";
  }
  return result;
}

// Lines end at CR, LF or CRLF, so "a\r\n\r\nb" gives "a", "", "b", and a final line break adds no
// empty line; EndUpdate runs in the catch too so the update count cannot stay raised.
void TStrings::SetText(const String& value) {
  BeginUpdate();
  try {
    Clear();
    size_t p = 0, n = value.size();
    while (p < n) {
      size_t start = p;
      while (p < n && value[p] != '\r' && value[p] != '\n') ++p;
      Add(value.substr(start, p - start));
      if (p < n && value[p] == '\r') ++p;
      if (p < n && value[p] == '\n') ++p;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

String TStrings::CommaText() const { return TextWith(',', '"', false); }

void TStrings::SetCommaText(const String& value) { SetTextWith(value, ',', '"', false); }

String TStrings::DelimitedText() const { return TextWith(Delimiter, QuoteChar, StrictDelimiter); }

void TStrings::SetDelimitedText(const String& value) { SetTextWith(value, Delimiter, QuoteChar, StrictDelimiter); }

String TStrings::TextWith(char delimiter, char quote, bool strict) const {
  int n = Count();
  // A lone empty line would otherwise produce "", which reads back as no lines; the quote pair
  // reads back as one empty line.
  if (n == 1 && Get(0).empty()) return String{quote, quote};
  String result;
  for (int i = 0; i < n; ++i) {
    String s = Get(i);
    // Outside strict mode blanks and control bytes also force quotes, because the parser below
    // treats them as separators.
    bool needsQuotes = std::any_of(s.begin(), s.end(), [&](char c) {
      return c == delimiter || c == quote || c == '\0' || (!strict && IsBlank(c));
    });
    if (i > 0) result += delimiter;
    if (needsQuotes)
      result += AnsiQuotedStr(s, quote);
    else
      result += s;
  }
  return result;
}

void TStrings::SetTextWith(const String& value, char delimiter, char quote, bool strict) {
  BeginUpdate();
  try {
    Clear();
    size_t p = 0;
    const size_t n = value.size();
    auto skipBlanks = [&] {
      if (!strict)
        while (p < n && IsBlank(value[p])) ++p;
    };
    skipBlanks();
    while (p < n) {
      String s;
      if (value[p] == quote) {
        // Up to the closing quote; a doubled quote stands for one, and an
        // unterminated item runs to the end.
        ++p;
        while (p < n) {
          if (value[p] == quote) {
            if (p + 1 < n && value[p + 1] == quote) {
              s += quote;
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          s += value[p++];
        }
      } else {
        size_t start = p;
        while (p < n && value[p] != delimiter && (strict || !IsBlank(value[p]))) ++p;
        s.assign(value, start, p - start);
      }
      Add(s);
      skipBlanks();
      if (p < n && value[p] == delimiter) {
        // A delimiter as the very last byte adds a final empty item, so "a," gives "a", ""; a
        // leading one gives an empty first item, as ",a" gives "", "a".
        if (p + 1 == n) Add(String{});
        ++p;
        skipBlanks();
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

String TStrings::Names(int index) const {
  String line = Get(index);
  auto p = line.find(NameValueSeparator);
  return p == String::npos ? String{} : line.substr(0, p);
}

String TStrings::Values(const String& name) const {
  int i = IndexOfName(name);
  return i < 0 ? String{} : ValueFromIndex(i);
}

// An empty value removes the pair; a missing name first gets a blank line at the end, which Put
// then overwrites.
void TStrings::SetValues(const String& name, const String& value) {
  int i = IndexOfName(name);
  if (!value.empty()) {
    if (i < 0) i = Add(String{});
    Put(i, name + NameValueSeparator + value);
  } else if (i >= 0) {
    Delete(i);
  }
}

String TStrings::ValueFromIndex(int index) const {
  String line = Get(index);
  auto p = line.find(NameValueSeparator);
  // Only the first separator splits, so "a=b=c" has name "a" and value "b=c".
  return p == String::npos ? String{} : line.substr(p + 1);
}

void TStrings::BeginUpdate() {
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  // An unmatched EndUpdate is ignored, so the count never goes below 0.
  if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::Assign(const TStrings& source) {
  // Without this guard Clear would empty the source before its lines are copied.
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    Delimiter = source.Delimiter;
    QuoteChar = source.QuoteChar;
    NameValueSeparator = source.NameValueSeparator;
    StrictDelimiter = source.StrictDelimiter;
    // Lines go in through the virtual AddObject, so a sorted target orders them by its own
    // comparison and duplicate rule.
    AddStrings(source);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::AddStrings(const TStrings& source) {
  BeginUpdate();
  try {
    for (int i = 0, n = source.Count(); i < n; ++i) AddObject(source.Get(i), source.Objects(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::LoadFromStream(TStream& stream) {
  // Reads from the current position in one Read, so a short read shortens the text; a leading
  // UTF-8 byte order mark is then dropped.
  Int64 size = stream.Size() - stream.Position();
  String text;
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    text.resize(static_cast<size_t>(stream.Read(text.data(), static_cast<Integer>(size))));
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  SetText(text);
}

void TStrings::SaveToStream(TStream& stream) const {
  String text = Text();
  stream.WriteBuffer(text.data(), static_cast<Integer>(text.size()));
}

// ---- TStringList ----------------------------------------------------------------

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
}

// Get answers a copy; Ref gives sorting a reference without copying.
String TStringList::Get(int index) const { return Ref(index); }

const String& TStringList::Ref(int index) const {
  CheckIndex(index);
  return FList[static_cast<size_t>(index)].FString;
}

void TStringList::Put(int index, const String& s) {
  // Overwriting at an index could break the sort order, so sorted lists refuse it.
  if (FSorted) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(index);
  Changing();
  FList[static_cast<size_t>(index)].FString = s;
  Changed();
}

TObject* TStringList::Objects(int index) const {
  CheckIndex(index);
  return FList[static_cast<size_t>(index)].FObject;
}

void TStringList::PutObject(int index, TObject* object) {
  CheckIndex(index);
  Changing();
  FList[static_cast<size_t>(index)].FObject = object;
  Changed();
}

int TStringList::AddObject(const String& s, TObject* object) {
  int index = Count();
  // Unsorted lists append at Count; sorted ones insert where Find points. dupIgnore answers the
  // existing line's index without adding.
  if (FSorted && Find(s, index)) {
    switch (FDuplicates) {
      case dupIgnore: return index;
      case dupError: throw EStringListError("String list does not allow duplicates");
      case dupAccept: break;
    }
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::InsertObject(int index, const String& s, TObject* object) {
  if (FSorted) throw EStringListError("Operation not allowed on sorted list");
  if (index < 0 || index > Count()) IndexError(index);
  InsertItem(index, s, object);
}

void TStringList::InsertItem(int index, const String& s, TObject* object) {
  Changing();
  FList.insert(FList.begin() + index, Item{s, object});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  FList.erase(FList.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (FList.empty()) return;
  Changing();
  FList.clear();
  Changed();
}

int TStringList::IndexOf(const String& s) const {
  if (!FSorted) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

// The binary search needs the lines in CompareStrings order. On a match without dupAccept it stops
// at that line; with dupAccept it keeps searching left, so [a,b,b,c] searching b ends at index 1
// and a new duplicate goes before the existing ones.
bool TStringList::Find(const String& s, int& index) const {
  bool found = false;
  int lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = CompareStrings(FList[static_cast<size_t>(mid)].FString, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (FDuplicates != dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::Sort() {
  // A list already flagged as sorted is in order, so there is nothing to do.
  if (FSorted || Count() < 2) return;
  CustomSort([](TStringList& list, int i, int j) { return list.CompareStrings(list.Ref(i), list.Ref(j)); });
}

void TStringList::CustomSort(const std::function<int(TStringList& list, int index1, int index2)>& compare) {
  if (Count() < 2) return;
  Changing();
  // Order a permutation while the list itself stays put, so the comparer's
  // indexes keep naming the lines it expects; merge sort stays in bounds
  // even for a comparer that is not a strict order.
  std::vector<int> order(FList.size());
  std::iota(order.begin(), order.end(), 0);
  // stable_sort keeps equal lines in their original order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(FList.size());
  // All comparisons finish before any item is moved out, so the comparer never sees a moved-from
  // line.
  for (int i : order) sorted.push_back(std::move(FList[static_cast<size_t>(i)]));
  FList = std::move(sorted);
  Changed();
}

void TStringList::SetSorted(bool value) {
  if (value == FSorted) return;
  // Sort runs while FSorted is still false, since it returns at once for a list already flagged as
  // sorted.
  if (value) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == FCaseSensitive) return;
  FCaseSensitive = value;
  if (FSorted) {
    // A new comparison may order the lines differently, so the flag is dropped and set again to
    // force a fresh Sort.
    FSorted = false;
    SetSorted(true);
  }
}

int TStringList::CompareStrings(const String& s1, const String& s2) const {
  return FCaseSensitive ? AnsiCompareStr(s1, s2) : AnsiCompareText(s1, s2);
}

void TStringList::SetUpdateState(bool updating) {
  // BeginUpdate calls this before raising the count and EndUpdate after lowering it, so each call
  // here sees a count of 0 and fires its event once per batch.
  if (updating)
    Changing();
  else
    Changed();
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

}  // namespace varnoth
