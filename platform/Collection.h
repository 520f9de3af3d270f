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
  // Declares the item's stored properties (see Filer.h); a stored
  // collection writes and reads each item through it.
  virtual void DefineProperties(TFiler* Filer) { (void)Filer; }

 protected:
  // Tells the collection (unless it is updating) that this item, or with
  // AllItems the whole collection, changed.
  void Changed(bool AllItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
};

class TCollection : public TObject {
 public:
  using TItemFactory = std::function<TCollectionItem*()>;

  explicit TCollection(TItemFactory itemClass);
  // A collection that belongs to Owner (not owned), e.g. a component's list.
  TCollection(TObject* Owner, TItemFactory itemClass);
  ~TCollection() override;

  TObject* Owner() const { return FOwner; }
  // Nested pairs are counted; the outer EndUpdate calls Update(nullptr).
  void BeginUpdate();
  void EndUpdate();
  Integer UpdateCount() const { return FUpdateCount; }

  Integer Count() const { return Integer(FItems.size()); }
  // Raises EListError "List index out of bounds (%d)".
  TCollectionItem* GetItem(Integer index) const;
  // A new item of the collection's class, appended.
  TCollectionItem* Add();
  // Takes an item made elsewhere (it must not belong to another collection).
  void AddItem(TCollectionItem* item);
  void Delete(Integer index);
  void Clear();
  // Empties the collection like Clear but keeps the items, so that Add hands
  // them out again (set to a new item's values through Assign) instead of
  // allocating: for a collection refilled over and over. Only for item
  // classes that copy themselves with AssignTo.
  void Recycle();
  // Add for a caller that sets every field itself: a kept item comes back
  // with its previous values (and the room of its strings), unreset. It
  // calls no Update: refills are not changes anyone listens to.
  TCollectionItem* AddRecycled();
  Integer IndexOf(const TCollectionItem* item) const;
  void Assign(const TCollection* Source);
  // Declares the collection's own stored properties (see Filer.h).
  virtual void DefineProperties(TFiler* Filer) { (void)Filer; }

 protected:
  // Called after items were added, deleted or cleared (Item null) or one
  // item changed, outside BeginUpdate/EndUpdate; the base does nothing.
  virtual void Update(TCollectionItem* Item) { (void)Item; }
  void Changed();

 private:
  friend class TCollectionItem;
  void LinkItem(TCollectionItem* item);
  void ClearItems();

  TItemFactory FItemClass;
  TObject* FOwner = nullptr;
  Integer FUpdateCount = 0;
  std::vector<TCollectionItem*> FItems;
  std::vector<TCollectionItem*> FSpare;  // kept by Recycle, in no collection
  TCollectionItem* FBlank = nullptr;     // a new item's values, made at the first reuse
};

}  // namespace varnoth
