// Owning collections; an item leaves its collection when it is deleted on
// its own, so the list never holds a freed item.
#include "platform/Collection.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

// Items deleted directly are removed from their owner's list here. Delete and ClearItems null
// FCollection first, so they skip this search.
TCollectionItem::~TCollectionItem() {
  if (FCollection) {
    auto& items = FCollection->FItems;
    items.erase(std::remove(items.begin(), items.end(), this), items.end());
  }
}

// A linear search on each call, so it costs O(n).
Integer TCollectionItem::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

void TCollectionItem::AssignTo(TCollectionItem* Dest) const {
  (void)Dest;
  throw EConvertError("Cannot assign a collection item to another item");
}

void TCollectionItem::Assign(const TCollectionItem* Source) {
  if (Source) Source->AssignTo(this);
}

TCollection::TCollection(TItemFactory itemClass) : FItemClass(std::move(itemClass)) {}

TCollection::TCollection(TObject* Owner, TItemFactory itemClass) : FItemClass(std::move(itemClass)), FOwner(Owner) {}

// No Update from here: a subclass's override is gone by now.
TCollection::~TCollection() { ClearItems(); }

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  // An unmatched EndUpdate is ignored instead of driving the count negative; only the step from 1
  // to 0 fires Update.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Update(nullptr);
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollectionItem::Changed(bool AllItems) {
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(AllItems ? nullptr : this);
}

TCollectionItem* TCollection::GetItem(Integer index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
  return FItems[size_t(index)];
}

TCollectionItem* TCollection::Add() {
  if (!FSpare.empty()) {
    // Made once, at the first reuse, and kept until ClearItems. Assigning from it resets a spare
    // to a fresh item's values.
    if (!FBlank) FBlank = FItemClass ? FItemClass() : new TCollectionItem();
    // Reset before taking it off the spare list: a refusing Assign leaks nothing.
    FSpare.back()->Assign(FBlank);
    TCollectionItem* item = FSpare.back();
    FSpare.pop_back();
    LinkItem(item);
    Changed();
    return item;
  }
  TCollectionItem* item = FItemClass ? FItemClass() : new TCollectionItem();
  LinkItem(item);
  Changed();
  return item;
}

TCollectionItem* TCollection::AddRecycled() {
  // With no spares it falls back to Add, which does call Update.
  if (FSpare.empty()) return Add();
  TCollectionItem* item = FSpare.back();
  FSpare.pop_back();
  LinkItem(item);
  return item;
}

void TCollection::AddItem(TCollectionItem* item) {
  LinkItem(item);
  Changed();
}

void TCollection::LinkItem(TCollectionItem* item) {
  // An item that still belongs to a collection is refused. Recycle clears FCollection on spares so
  // that they pass.
  Assert(item != nullptr && item->FCollection == nullptr, "collection item already owned");
  item->FCollection = this;
  FItems.push_back(item);
}

void TCollection::Delete(Integer index) {
  TCollectionItem* item = GetItem(index);
  FItems.erase(FItems.begin() + index);
  item->FCollection = nullptr;
  delete item;
  Changed();
}

void TCollection::Clear() {
  ClearItems();
  Changed();
}

void TCollection::ClearItems() {
  while (!FItems.empty()) {
    TCollectionItem* item = FItems.back();
    FItems.pop_back();
    item->FCollection = nullptr;
    delete item;
  }
  // Spares and the blank are owned as well, so clearing also frees them.
  for (TCollectionItem* item : FSpare) delete item;
  FSpare.clear();
  delete FBlank;
  FBlank = nullptr;
}

void TCollection::Recycle() {
  // Reserving first means push_back cannot fail halfway with items in both lists.
  FSpare.reserve(FSpare.size() + FItems.size());
  // Handed out again last first, so that the next fill gets the same items in the same order.
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    (*it)->FCollection = nullptr;
    // Items A, B, C are pushed as C, B, A; back() yields A first, so the refill hands out A, B, C.
    FSpare.push_back(*it);
  }
  FItems.clear();
}

Integer TCollection::IndexOf(const TCollectionItem* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : Integer(it - FItems.begin());
}

void TCollection::Assign(const TCollection* Source) {
  if (Source == this || !Source) return;
  BeginUpdate();
  try {
    Clear();
    // Each copy goes through a new item's Assign; with the base AssignTo this throws
    // EConvertError.
    for (TCollectionItem* item : Source->FItems) Add()->Assign(item);
  } catch (...) {
    // Balances the count on failure as well, which fires Update for the partly filled collection.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace varnoth
