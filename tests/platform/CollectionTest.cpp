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

}  // namespace
}  // namespace varnoth
