// Small containers used across the library: key/value lists whose keys compare
// ASCII-case-insensitively (the lexers' symbol and keyword tables live in
// them) and a pointer list that owns its objects.
#pragma once

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace varnoth {

enum TMachineType {
  mtUnknown = 0,
  mtAM33 = 1,
  mtAMD64 = 2,
  mtARM = 3,
  mtEBC = 4,
  mtI386 = 5,
  mtIA64 = 6,
  mtM32R = 7,
  mtMIPS16 = 8,
  mtMIPSFPU = 9,
  mtMIPSFPU16 = 10,
  mtPOWERPC = 11,
  mtPOWERPCFP = 12,
  mtR4000 = 13,
  mtSH3 = 14,
  mtSH3DSP = 15,
  mtSH4 = 16,
  mtSH5 = 17,
  mtTHUMB = 18,
  mtWCEMIPSV2 = 19
};

// Key order of the lists: UTF-16 code-unit order of the keys with the ASCII
// letters folded to upper case (letters outside ASCII compare as they are).
// Keys are UTF-8; the comparison reproduces the UTF-16 order, which differs
// from byte order only between U+E000..U+FFFF and the supplementary planes.
int CompareKeyText(std::string_view a, std::string_view b) noexcept;

// The list-index error every list raises for an index out of range.
[[noreturn]] void ListIndexError(Integer index);

struct TIntValueItem {
  String Key;
  Integer Value = 0;
};

struct TStrValueItem {
  String Key;
  String Value;
};

namespace detail {

// Shared body of the two key lists; `Derived` may refuse a new entry in
// CheckNewValue before anything changes.
template <class Item, class V, class Derived>
class TValueStringList {
 public:
  using ValueType = V;

  Integer Count() const { return Integer(FItems.size()); }
  bool Sorted() const { return FSorted; }

  const String& Keys(Integer index) const { return At(index).Key; }
  const V& Values(Integer index) const { return At(index).Value; }
  void SetValue(Integer index, V value) { At(index).Value = std::move(value); }
  // Names used by callers of the string list.
  const String& GetKey(Integer index) const { return Keys(index); }
  const V& GetValue(Integer index) const { return Values(index); }
  Integer GetCount() const { return Count(); }

  Integer Add(const String& key, V value) {
    Integer index = Count();
    if (FSorted) {
      if (Find(key, index)) throw Exception("String \"" + key + "\" is already in the list");
    }
    Insert(index, key, std::move(value));
    return index;
  }

  void Insert(Integer index, const String& key, V value) {
    if (index < 0 || index > Count()) ListIndexError(index);
    static_cast<Derived*>(this)->CheckNewValue(key, value);
    FItems.insert(FItems.begin() + index, Item{key, std::move(value)});
  }

  void Delete(Integer index) {
    At(index);
    FItems.erase(FItems.begin() + index);
  }

  void Clear() { FItems.clear(); }

  bool Find(std::string_view key, Integer& index) const {
    index = -1;
    if (!FSorted) {
      for (Integer i = 0; i < Count(); ++i)
        if (CompareKeyText(FItems[size_t(i)].Key, key) == 0) {
          index = i;
          return true;
        }
      return false;
    }
    // Lands on the first of equal keys, or on the insertion point.
    Integer low = 0, high = Count() - 1;
    bool found = false;
    while (high >= low) {
      const Integer middle = (low + high) / 2;
      const int c = CompareKeyText(FItems[size_t(middle)].Key, key);
      if (c < 0) {
        low = middle + 1;
      } else {
        high = middle - 1;
        if (c == 0) {
          low = middle;
          found = true;
        }
      }
    }
    index = low;
    return found;
  }

  Integer IndexOf(std::string_view key) const {
    Integer index;
    return Find(key, index) ? index : -1;
  }

  bool TryGetValue(std::string_view key, V& value) const {
    Integer index;
    if (Find(key, index)) {
      value = FItems[size_t(index)].Value;
      return true;
    }
    value = V{};
    return false;
  }

  void Sort() {
    std::sort(FItems.begin(), FItems.end(),
              [](const Item& a, const Item& b) { return CompareKeyText(a.Key, b.Key) < 0; });
    FSorted = true;
  }

  void Assign(const Derived& source) {
    if (static_cast<const void*>(&source) == this) return;
    Clear();
    for (const Item& item : source.FItems) Add(item.Key, item.Value);
  }

 protected:
  const Item& At(Integer index) const {
    if (index < 0 || index >= Count()) ListIndexError(index);
    return FItems[size_t(index)];
  }
  Item& At(Integer index) {
    if (index < 0 || index >= Count()) ListIndexError(index);
    return FItems[size_t(index)];
  }

 private:
  std::vector<Item> FItems;
  bool FSorted = false;
};

}  // namespace detail

class TIntValueStringList : public detail::TValueStringList<TIntValueItem, Integer, TIntValueStringList> {
 public:
  void CheckNewValue(const String&, Integer) {}
};

// The string list's hook lets subclasses refuse keys (restricted header names).
class TStrValueStringList : public detail::TValueStringList<TStrValueItem, String, TStrValueStringList> {
 public:
  virtual ~TStrValueStringList() = default;
  virtual void CheckNewValue(const String& key, const String& value);
};

// A pointer list that owns what it holds: deleting, removing, clearing or
// destroying frees the objects; Extract hands one back to the caller.
template <class T>
class TCRObjectList {
 public:
  TCRObjectList() = default;
  TCRObjectList(const TCRObjectList&) = delete;
  TCRObjectList& operator=(const TCRObjectList&) = delete;
  virtual ~TCRObjectList() { Clear(); }

  Integer Count() const { return Integer(FItems.size()); }
  T* Items(Integer index) const { return FItems[size_t(CheckIndex(index))]; }
  T* operator[](Integer index) const { return Items(index); }
  T* First() const { return Items(0); }
  T* Last() const { return Items(Count() - 1); }

  Integer Add(T* item) {
    FItems.push_back(item);
    return Count() - 1;
  }
  void Insert(Integer index, T* item) {
    if (index < 0 || index > Count()) ListIndexError(index);
    FItems.insert(FItems.begin() + index, item);
  }
  Integer IndexOf(const T* item) const {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : Integer(it - FItems.begin());
  }
  // Replaces an entry; the object it held is not freed (as the pointer list does).
  void SetItem(Integer index, T* item) { FItems[size_t(CheckIndex(index))] = item; }

  void Delete(Integer index) {
    T* item = FItems[size_t(CheckIndex(index))];
    FItems.erase(FItems.begin() + index);
    Notify(item, true);
  }
  Integer Remove(T* item) {
    const Integer index = IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
  }
  T* Extract(T* item) {
    const Integer index = IndexOf(item);
    if (index < 0) return nullptr;
    FItems.erase(FItems.begin() + index);
    Notify(item, false);
    return item;
  }
  void Clear() {
    // Entries are taken out one by one so a destructor that looks at the list sees it consistent.
    while (!FItems.empty()) {
      T* item = FItems.back();
      FItems.pop_back();
      Notify(item, true);
    }
  }
  void Move(Integer curIndex, Integer newIndex) {
    if (curIndex == newIndex) return;
    T* item = FItems[size_t(CheckIndex(curIndex))];
    CheckIndex(newIndex);
    FItems.erase(FItems.begin() + curIndex);
    FItems.insert(FItems.begin() + newIndex, item);
  }
  template <class Compare>
  void Sort(Compare less) {
    std::sort(FItems.begin(), FItems.end(), less);
  }

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 protected:
  // deleted: the pointer left the list for good and its object is freed.
  virtual void Notify(T* item, bool deleted) {
    if (deleted) delete item;
  }

 private:
  Integer CheckIndex(Integer index) const {
    if (index < 0 || index >= Count()) ListIndexError(index);
    return index;
  }
  std::vector<T*> FItems;
};

}  // namespace varnoth
