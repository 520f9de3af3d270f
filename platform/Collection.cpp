// Owning collections; an item leaves its collection when it is deleted on
// its own, so the list never holds a freed item.
#include "platform/Collection.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

TCollectionItem::~TCollectionItem() {
  if (FCollection) {
    auto& items = FCollection->FItems;
    items.erase(std::remove(items.begin(), items.end(), this), items.end());
  }
}

Integer TCollectionItem::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

void TCollectionItem::AssignTo(TCollectionItem* Dest) const {
  (void)Dest;
  throw EConvertError("Cannot assign a collection item to another item");
}

void TCollectionItem::Assign(const TCollectionItem* Source) {
  if (Source) Source->AssignTo(this);
}

TCollection::TCollection(TItemFactory itemClass) : FItemClass(std::move(itemClass)) {}

TCollection::~TCollection() { Clear(); }

TCollectionItem* TCollection::GetItem(Integer index) const {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
  return FItems[size_t(index)];
}

TCollectionItem* TCollection::Add() {
  TCollectionItem* item = FItemClass ? FItemClass() : new TCollectionItem();
  AddItem(item);
  return item;
}

void TCollection::AddItem(TCollectionItem* item) {
  Assert(item != nullptr && item->FCollection == nullptr, "collection item already owned");
  item->FCollection = this;
  FItems.push_back(item);
}

void TCollection::Delete(Integer index) {
  TCollectionItem* item = GetItem(index);
  FItems.erase(FItems.begin() + index);
  item->FCollection = nullptr;
  delete item;
}

void TCollection::Clear() {
  while (!FItems.empty()) {
    TCollectionItem* item = FItems.back();
    FItems.pop_back();
    item->FCollection = nullptr;
    delete item;
  }
}

Integer TCollection::IndexOf(const TCollectionItem* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : Integer(it - FItems.begin());
}

void TCollection::Assign(const TCollection* Source) {
  if (Source == this || !Source) return;
  Clear();
  for (TCollectionItem* item : Source->FItems) Add()->Assign(item);
}

}  // namespace varnoth
