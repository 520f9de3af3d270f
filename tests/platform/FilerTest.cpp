// Stored properties through a property bag: only defined names are read,
// only properties with data are written, values of the wrong kind refused.
#include "platform/Filer.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

namespace varnoth {
namespace {

class TStored : public TComponent {
 public:
  TStored() : TComponent(nullptr) {}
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
          Data.resize(size_t(s.Size()));
          if (!Data.empty()) s.ReadBuffer(Data.data(), Integer(Data.size()));
        },
        [this](TStream& s) { s.WriteBuffer(Data.data(), Integer(Data.size())); }, !Data.empty());
  }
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
  ASSERT_EQ(bag.Count(), 2);
  EXPECT_EQ(bag.Names(0), "Text");
  EXPECT_EQ(bag.Names(1), "Data");

  bag.Put("Count", Int64(7));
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
    EXPECT_FALSE(target.HasState(csReading | csLoading)) << k.Name;
  }
}

}  // namespace
}  // namespace varnoth
