// Owning collections of items that know their collection and their index
// (the platform's TCollection / TCollectionItem). Items are made by the
// collection's item factory so a subclass list can hold its own item type.
#pragma once

#include <functional>
#include <vector>

#include "platform/Component.h"
#include "platform/Types.h"

namespace varnoth {

class TCollection;

class TCollectionItem : public TObject {
 public:
  TCollectionItem() = default;
  ~TCollectionItem() override;

  TCollection* Collection() const { return FCollection; }
  // Position in the collection; -1 when in none.
  Integer Index() const;

  // Copies this item into Dest; the base refuses with EConvertError.
  virtual void AssignTo(TCollectionItem* Dest) const;
  virtual void Assign(const TCollectionItem* Source);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
};

class TCollection : public TObject {
 public:
  using TItemFactory = std::function<TCollectionItem*()>;

  explicit TCollection(TItemFactory itemClass);
  ~TCollection() override;

  Integer Count() const { return Integer(FItems.size()); }
  // Raises EListError "List index out of bounds (%d)".
  TCollectionItem* GetItem(Integer index) const;
  // A new item of the collection's class, appended.
  TCollectionItem* Add();
  // Takes an item made elsewhere (it must not belong to another collection).
  void AddItem(TCollectionItem* item);
  void Delete(Integer index);
  void Clear();
  Integer IndexOf(const TCollectionItem* item) const;
  void Assign(const TCollection* Source);

 private:
  friend class TCollectionItem;
  TItemFactory FItemClass;
  std::vector<TCollectionItem*> FItems;
};

}  // namespace varnoth
