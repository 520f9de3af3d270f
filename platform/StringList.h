// Lists of strings: TStrings, the interface every string list offers (text,
// comma text, name=value lines), and TStringList, the one that stores its
// lines, with an optional sorted order and a duplicates policy.
//
// Text joins the lines with CR LF and ends with one; setting it splits on
// CR LF, LF or CR. Objects are plain references carried beside the lines:
// the list never deletes them.
#pragma once

#include <functional>
#include <vector>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace varnoth {

class TStream;

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TStrings : public TObject {
 public:
  virtual int Count() const = 0;
  virtual String Get(int index) const = 0;
  virtual void Put(int index, const String& s);
  virtual TObject* Objects(int index) const;
  virtual void PutObject(int index, TObject* object);
  virtual void InsertObject(int index, const String& s, TObject* object) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  String operator[](int index) const { return Get(index); }
  String Strings(int index) const { return Get(index); }

  virtual int Add(const String& s) { return AddObject(s, nullptr); }
  virtual int AddObject(const String& s, TObject* object);
  void Insert(int index, const String& s) { InsertObject(index, s, nullptr); }
  virtual int IndexOf(const String& s) const;
  // Index of the first name=value line whose name matches, or -1.
  virtual int IndexOfName(const String& name) const;

  // Lines joined by CR LF, each one followed by it.
  String Text() const;
  void SetText(const String& value);
  String CommaText() const;
  void SetCommaText(const String& value);
  // Items joined by Delimiter; an item holding the delimiter, the quote
  // character or (unless StrictDelimiter) a blank or control character is
  // quoted with QuoteChar, inner quotes doubled. A single empty item is "".
  String DelimitedText() const;
  // Splits at Delimiter; unless StrictDelimiter, blanks separate items too
  // and are skipped around them. Quoted items lose their quotes.
  void SetDelimitedText(const String& value);

  char Delimiter = ',';
  char QuoteChar = '"';
  char NameValueSeparator = '=';
  bool StrictDelimiter = false;

  // The part before the first separator, "" for a line without one.
  String Names(int index) const;
  String Values(const String& name) const;
  // Sets the value of `name` (adding the line when missing); an empty value
  // deletes the line.
  void SetValues(const String& name, const String& value);
  String ValueFromIndex(int index) const;

  // Nested calls are counted; only the outer pair tells the list.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // Replaces the lines (with their objects) by those of `source`, taking its
  // delimiter settings too.
  virtual void Assign(const TStrings& source);
  void AddStrings(const TStrings& source);

  // The stream holds UTF-8 text (a leading BOM is skipped on loading).
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

 protected:
  // Compares two lines as this list does (the plain list: case-insensitive).
  virtual int CompareStrings(const String& s1, const String& s2) const;
  virtual void SetUpdateState(bool updating) { (void)updating; }
  [[noreturn]] static void IndexError(int index);

 private:
  String TextWith(char delimiter, char quote, bool strict) const;
  void SetTextWith(const String& value, char delimiter, char quote, bool strict);

  int FUpdateCount = 0;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
 public:
  TStringList() = default;
  ~TStringList() override = default;

  int Count() const override { return static_cast<int>(FList.size()); }
  String Get(int index) const override;
  // The stored line itself, for callers that loop without copying.
  const String& Ref(int index) const;
  void Put(int index, const String& s) override;
  TObject* Objects(int index) const override;
  void PutObject(int index, TObject* object) override;
  int AddObject(const String& s, TObject* object) override;
  void InsertObject(int index, const String& s, TObject* object) override;
  void Delete(int index) override;
  void Clear() override;
  int IndexOf(const String& s) const override;

  // Binary search of a sorted list: true when found; `index` is the match
  // (the first one unless duplicates are accepted) or where `s` would go.
  virtual bool Find(const String& s, int& index) const;
  void Sort();
  // Sorts with `compare(list, i, j)`, answering <0, 0 or >0.
  void CustomSort(const std::function<int(TStringList& list, int index1, int index2)>& compare);

  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  // CaseSensitive: AnsiCompareStr, otherwise AnsiCompareText.
  int CompareStrings(const String& s1, const String& s2) const override;
  void SetUpdateState(bool updating) override;
  virtual void Changing();
  virtual void Changed();
  // The one entry of Add, Insert and Assign: a subclass that rewrites or
  // checks lines overrides this alone.
  virtual void InsertItem(int index, const String& s, TObject* object);

 private:
  struct Item {
    String FString;
    TObject* FObject = nullptr;
  };
  void CheckIndex(int index) const;

  std::vector<Item> FList;
  bool FSorted = false;
  bool FCaseSensitive = false;
  TDuplicates FDuplicates = dupIgnore;
};

}  // namespace varnoth
