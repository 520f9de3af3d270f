// A collection that tells its subclass when it changes: an item added,
// deleted or edited, the whole collection cleared or assigned. Changes made
// inside BeginUpdate/EndUpdate are told once, at the closing EndUpdate.
#pragma once

#include "platform/Collection.h"
#include "platform/Exceptions.h"

namespace varnoth {

// The platform collection now tells Update itself (adds, deletes, clears
// and its own update brackets); this class keeps the names its users call.
class TNotifyingCollection : public TCollection {
 public:
  using TCollection::TCollection;

  void EndUpdate() {
    Assert(UpdateCount() > 0, "collection update bracket not open");
    TCollection::EndUpdate();
  }
  void Clear() {
    if (Count() == 0) return;
    TCollection::Clear();
  }
  void Assign(const TCollection* Source) {
    if (Source == this) return;
    BeginUpdate();
    try {
      TCollection::Assign(Source);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }

  // Item null: the collection as a whole. Silent inside an update bracket.
  void Changed(TCollectionItem* Item) {
    if (UpdateCount() == 0) Update(Item);
  }
  // For items: tells the collection they belong to, if it is one of these.
  static void ItemChanged(TCollectionItem* Item) {
    if (auto* owner = dynamic_cast<TNotifyingCollection*>(Item->Collection())) owner->Changed(Item);
  }
};

}  // namespace varnoth
