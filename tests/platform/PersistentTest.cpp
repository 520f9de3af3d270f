#include "platform/Persistent.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

namespace varnoth {
namespace {

// A target that takes its own class, and a source that knows how to fill it:
// the two directions Assign may go.
class TSize : public TPersistent {
 public:
  int Width = 0;
  void Assign(const TPersistent* Source) override {
    if (auto* other = dynamic_cast<const TSize*>(Source)) {
      Width = other->Width;
      return;
    }
    TPersistent::Assign(Source);
  }
};

class TRuler : public TPersistent {
 public:
  int Length = 7;

 protected:
  void AssignTo(TPersistent* Dest) const override {
    if (auto* size = dynamic_cast<TSize*>(Dest)) {
      size->Width = Length;
      return;
    }
    TPersistent::AssignTo(Dest);
  }
};

class TUnrelated : public TPersistent {};

String AssignMessage(TPersistent& dest, const TPersistent* source) {
  try {
    dest.Assign(source);
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "(no error)";
}

TEST(PersistentTest, AssignTakesEitherSideThatKnowsTheOther) {
  TSize a, b;
  b.Width = 3;
  a.Assign(&b);
  EXPECT_EQ(a.Width, 3);
  TRuler ruler;
  a.Assign(&ruler);  // TSize does not know TRuler; TRuler fills TSize
  EXPECT_EQ(a.Width, 7);
}

TEST(PersistentTest, UnknownPairsFailNamingSourceAndDestination) {
  TSize size;
  TRuler ruler;
  TUnrelated unrelated;
  EXPECT_EQ(AssignMessage(size, &unrelated), "Cannot assign a TUnrelated to a TSize");
  EXPECT_EQ(AssignMessage(ruler, &size), "Cannot assign a TSize to a TRuler");
  EXPECT_EQ(AssignMessage(unrelated, nullptr), "Cannot assign a nil to a TUnrelated");
}

}  // namespace
}  // namespace varnoth
