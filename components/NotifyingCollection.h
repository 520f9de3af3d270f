// A collection that tells its subclass when it changes: an item added,
// deleted or edited, the whole collection cleared or assigned. Changes made
// inside BeginUpdate/EndUpdate are told once, at the closing EndUpdate.
#pragma once

#include "platform/Collection.h"
#include "platform/Exceptions.h"

namespace varnoth {

class TNotifyingCollection : public TCollection {
 public:
  using TCollection::TCollection;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() {
    Assert(FUpdateCount > 0, "collection update bracket not open");
    if (--FUpdateCount == 0) Changed(nullptr);
  }
  Integer UpdateCount() const { return FUpdateCount; }

  TCollectionItem* Add() {
    TCollectionItem* item = TCollection::Add();
    Changed(nullptr);
    return item;
  }
  void Delete(Integer index) {
    TCollection::Delete(index);
    Changed(nullptr);
  }
  void Clear() {
    if (Count() == 0) return;
    TCollection::Clear();
    Changed(nullptr);
  }
  void Assign(const TCollection* Source) {
    if (Source == this) return;
    BeginUpdate();
    try {
      TCollection::Assign(Source);
    } catch (...) {
      --FUpdateCount;
      throw;
    }
    EndUpdate();
  }

  // Item null: the collection as a whole. Silent inside an update bracket.
  void Changed(TCollectionItem* Item) {
    if (FUpdateCount == 0) Update(Item);
  }
  // For items: tells the collection they belong to, if it is one of these.
  static void ItemChanged(TCollectionItem* Item) {
    if (auto* owner = dynamic_cast<TNotifyingCollection*>(Item->Collection())) owner->Changed(Item);
  }

 protected:
  virtual void Update(TCollectionItem*) {}

 private:
  Integer FUpdateCount = 0;
};

}  // namespace varnoth
