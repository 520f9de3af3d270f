// Owning collections: items know their index and leave when freed on their own.
#include "platform/Collection.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

namespace varnoth {
namespace {

class TNamedItem : public TCollectionItem {
 public:
  void AssignTo(TCollectionItem* Dest) const override {
    if (auto* named = dynamic_cast<TNamedItem*>(Dest))
      named->Name = Name + "'";
    else
      TCollectionItem::AssignTo(Dest);  // the base refuses foreign item classes
  }
  String Name;
};

TEST(TCollection, OwnsIndexesAndCopiesItems) {
  TCollection list([] { return new TNamedItem(); });
  auto* a = static_cast<TNamedItem*>(list.Add());
  auto* b = static_cast<TNamedItem*>(list.Add());
  a->Name = "a";
  b->Name = "b";
  EXPECT_EQ(b->Index(), 1);
  EXPECT_EQ(b->Collection(), &list);
  EXPECT_THROW(list.GetItem(2), EListError);

  delete a;  // an item freed on its own leaves the list
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(b->Index(), 0);

  TCollection copy([] { return new TNamedItem(); });
  copy.Assign(&list);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(static_cast<TNamedItem*>(copy.GetItem(0))->Name, "b'");
  list.Delete(0);
  EXPECT_EQ(list.Count(), 0);

  TCollection plain(nullptr);
  EXPECT_THROW(plain.Add()->Assign(copy.GetItem(0)), Exception);
}

class TValueItem : public TCollectionItem {
 public:
  void AssignTo(TCollectionItem* Dest) const override {
    if (auto* value = dynamic_cast<TValueItem*>(Dest)) {
      value->Name = Name;
      value->Number = Number;
    } else {
      TCollectionItem::AssignTo(Dest);
    }
  }
  String Name;
  Integer Number = 7;
};

TEST(TCollection, RecycledItemsComeBackAsNewOnes) {
  TCollection list([] { return new TValueItem(); });
  auto* a = static_cast<TValueItem*>(list.Add());
  auto* b = static_cast<TValueItem*>(list.Add());
  a->Name = "a long name that does not fit a short string";
  a->Number = 1;
  b->Number = 2;
  list.Recycle();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_THROW(list.GetItem(0), EListError);

  // Same items, same order, each reset to a new item's values.
  EXPECT_EQ(list.Add(), a);
  EXPECT_EQ(list.Add(), b);
  auto* c = static_cast<TValueItem*>(list.Add());
  for (auto* item : {a, b, c}) {
    EXPECT_EQ(item->Name, "");
    EXPECT_EQ(item->Number, 7);
    EXPECT_EQ(item->Collection(), &list);
  }
  EXPECT_EQ(c->Index(), 2);

  // Clear frees the spares too (the sanitizer build sees a leak otherwise).
  list.Recycle();
  list.Add();
  list.Clear();
  EXPECT_EQ(list.Count(), 0);

  // An item class that cannot copy itself refuses reuse and keeps its spare owned.
  TCollection plain(nullptr);
  plain.Add();
  plain.Recycle();
  EXPECT_THROW(plain.Add(), EConvertError);
  EXPECT_EQ(plain.Count(), 0);
}

// A collection with an owner hears of its changes through Update, once per
// outer BeginUpdate/EndUpdate bracket.
TEST(TCollection, UpdateIsCalledOutsideUpdateBrackets) {
  struct TWatched : TCollection {
    explicit TWatched(TObject* owner) : TCollection(owner, [] { return new TNamedItem(); }) {}
    void Update(TCollectionItem* Item) override { Updates.push_back(Item); }
    std::vector<TCollectionItem*> Updates;
  };
  TObject owner;
  TWatched list(&owner);
  EXPECT_EQ(list.Owner(), &owner);
  list.Add();
  list.Add();
  EXPECT_EQ(list.Updates.size(), 2u);
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add();
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(list.Updates.size(), 2u) << "nested: nothing until the outer end";
  list.EndUpdate();
  ASSERT_EQ(list.Updates.size(), 3u);
  EXPECT_EQ(list.Updates.back(), nullptr);
  list.EndUpdate();  // unmatched: ignored
  EXPECT_EQ(list.UpdateCount(), 0);

  TWatched copy(nullptr);
  copy.Assign(&list);
  EXPECT_EQ(copy.Updates.size(), 1u) << "an assignment is one change";
  copy.Clear();
  EXPECT_EQ(copy.Updates.size(), 2u);
}

}  // namespace
}  // namespace varnoth
