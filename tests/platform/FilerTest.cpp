// Stored properties through a property bag: only defined names are read,
// only properties with data are written, values of the wrong kind refused.
#include "platform/Filer.h"

#include <gtest/gtest.h>

#include "platform/Collection.h"
#include "platform/Exceptions.h"

namespace varnoth {
namespace {

// A component with four stored properties. Each is written only when its condition holds:
// non-empty text, a nonzero count, a true flag or non-empty bytes.
class TStored : public TComponent {
 public:
  TStored() : TComponent(nullptr) {}
  // The last argument of each definition tells a writer whether to store that property; reading
  // uses the first callback, writing the second.
  void DefineProperties(TFiler* Filer) override {
    Filer->DefineProperty(
        "Text", [this](TReader& r) { Text = r.ReadString(); }, [this](TWriter& w) { w.WriteString(Text); },
        !Text.empty());
    Filer->DefineProperty(
        "Count", [this](TReader& r) { Count = r.ReadInteger(); }, [this](TWriter& w) { w.WriteInteger(Count); },
        Count != 0);
    Filer->DefineProperty(
        "Flag", [this](TReader& r) { Flag = r.ReadBoolean(); }, [this](TWriter& w) { w.WriteBoolean(Flag); }, Flag);
    Filer->DefineBinaryProperty(
        "Data",
        [this](TStream& s) {
          // The stream's size gives the stored byte count, and ReadBuffer is skipped for zero
          // bytes.
          Data.resize(size_t(s.Size()));
          if (!Data.empty()) s.ReadBuffer(Data.data(), Integer(Data.size()));
        },
        [this](TStream& s) { s.WriteBuffer(Data.data(), Integer(Data.size())); }, !Data.empty());
  }
  // Counts Loaded calls so a test can check that a read ends with exactly one.
  void Loaded() override {
    TComponent::Loaded();
    ++LoadedCalls;
  }
  String Text;
  Integer Count = 0;
  bool Flag = false;
  TBytes Data;
  int LoadedCalls = 0;
};

TEST(Filer, RoundTripWritesOnlyPropertiesWithData) {
  TStored source;
  source.Text = "t";
  source.Data = {1, 2, 3};
  TPropertyBag bag;
  WriteComponentProperties(source, bag);
  // Count and Flag keep their defaults, so only Text and Data are written, in the order they are
  // defined.
  ASSERT_EQ(bag.Count(), 2);
  EXPECT_EQ(bag.Names(0), "Text");
  EXPECT_EQ(bag.Names(1), "Data");

  bag.Put("Count", Int64(7));
  // A name that no property defines is skipped without an error.
  bag.Put("Unknown", String("ignored"));
  TStored target;
  ReadComponentProperties(target, bag);
  EXPECT_EQ(target.Text, "t");
  EXPECT_EQ(target.Count, 7);
  EXPECT_EQ(target.Data, (TBytes{1, 2, 3}));
  EXPECT_EQ(target.LoadedCalls, 1);
}

TEST(Filer, ValuesOfTheWrongKindAreRefused) {
  struct Case {
    const char* Name;
    TStoredValue Value;
  };
  // Each value has the wrong kind for its property. There is a number for text, text or a value
  // past 32 bits for the integer, a number for the boolean, and text for the bytes.
  const Case cases[] = {
      {"Text", Int64(1)},
      {"Count", String("1")},
      {"Count", Int64(1) << 40},
      {"Flag", Int64(1)},
      {"Data", String("bytes")},
  };
  for (const Case& k : cases) {
    TPropertyBag bag;
    bag.Put(k.Name, k.Value);
    TStored target;
    EXPECT_THROW(ReadComponentProperties(target, bag), EReadError) << k.Name;
    // After a refused read the component has left its reading and loading states.
    EXPECT_FALSE(target.HasState(csReading | csLoading)) << k.Name;
  }
}

// A collection item with one stored property of its own.
class TStoredItem : public TCollectionItem {
 public:
  void DefineProperties(TFiler* Filer) override {
    Filer->DefineProperty(
        "Tag", [this](TReader& r) { Tag = r.ReadInteger(); }, [this](TWriter& w) { w.WriteInteger(Tag); }, Tag != 0);
    Filer->DefineProperty(
        "Value", [this](TReader& r) { Value = r.ReadVariant(); }, [this](TWriter& w) { w.WriteVariant(Value); },
        !Value.IsEmpty());
  }
  Integer Tag = 0;
  Variant Value;
};

class TCountingItems : public TCollection {
 public:
  TCountingItems() : TCollection([] { return new TStoredItem; }) {}
  TStoredItem* Items(Integer i) const { return static_cast<TStoredItem*>(GetItem(i)); }
  int Updates = 0;

 protected:
  // Counts Update calls, so a test can see how many change notices one read produces.
  void Update(TCollectionItem* Item) override {
    (void)Item;
    ++Updates;
  }
};

class TWithItems : public TComponent {
 public:
  TWithItems() : TComponent(nullptr) {}
  void DefineProperties(TFiler* Filer) override {
    Filer->DefineProperty(
        "Items", [this](TReader& r) { r.ReadCollection(&Items); }, [this](TWriter& w) { w.WriteCollection(&Items); },
        Filer->Ancestor() ? true : Items.Count() > 0);
  }
  TCountingItems Items;
};

TEST(Filer, CollectionItemsRoundTripWithTheirOwnProperties) {
  TWithItems source;
  static_cast<TStoredItem*>(source.Items.Add())->Tag = 3;
  // An item with no stored properties still takes a slot, written with zero entries.
  source.Items.Add();  // an item with nothing to store still counts
  static_cast<TStoredItem*>(source.Items.Add())->Value = Variant(2.5);
  TPropertyBag bag;
  WriteComponentProperties(source, bag);
  ASSERT_EQ(bag.Count(), 1);
  const auto& stored = std::get<TStoredCollection>(*bag.Find("Items"));
  ASSERT_EQ(stored.Items.size(), 3u);
  EXPECT_EQ(stored.Items[1].Count(), 0);

  TWithItems target;
  target.Items.Add();  // replaced, not kept
  target.Items.Updates = 0;
  ReadComponentProperties(target, bag);
  ASSERT_EQ(target.Items.Count(), 3);
  EXPECT_EQ(target.Items.Items(0)->Tag, 3);
  EXPECT_TRUE(target.Items.Items(1)->Value.IsEmpty());
  EXPECT_EQ(target.Items.Items(2)->Value.AsDouble(), 2.5);
  EXPECT_EQ(target.Items.Updates, 1);  // one bracket around the whole read

  TWithItems empty;
  WriteComponentProperties(empty, bag);
  EXPECT_EQ(bag.Count(), 0);
  WriteComponentProperties(empty, bag, &source);
  EXPECT_EQ(bag.Count(), 1);  // the component decides against its ancestor
}

TEST(Filer, CollectionsAndValuesOfTheWrongKindAreRefused) {
  TStoredCollection itemOfWrongKind;
  itemOfWrongKind.Items.resize(2);
  itemOfWrongKind.Items[1].Put("Tag", String("x"));
  // Items accepts only a stored collection. A string, an integer, bytes and a Variant are refused,
  // and so is a collection whose second item holds text for the integer Tag.
  const TStoredValue cases[] = {String("Items"), Int64(2), TBytes{1}, Variant(1), itemOfWrongKind};
  for (const TStoredValue& value : cases) {
    TPropertyBag bag;
    bag.Put("Items", value);
    TWithItems target;
    target.Items.Add();
    EXPECT_THROW(ReadComponentProperties(target, bag), EReadError) << value.index();
    EXPECT_EQ(target.Items.Items(0) != nullptr, true);
    EXPECT_FALSE(target.HasState(csReading | csLoading));
  }

  // A variant takes any single value, never a collection.
  TStoredCollection holder;
  holder.Items.resize(1);
  // A nested collection is refused for the Variant property, while text on the next read is
  // accepted.
  holder.Items[0].Put("Value", TStoredCollection{});
  TPropertyBag bag;
  bag.Put("Items", holder);
  TWithItems target;
  EXPECT_THROW(ReadComponentProperties(target, bag), EReadError);
  holder.Items[0].Put("Value", String("text"));
  bag.Put("Items", holder);
  ReadComponentProperties(target, bag);
  EXPECT_EQ(target.Items.Items(0)->Value.AsString(), "text");
}

}  // namespace
}  // namespace varnoth
