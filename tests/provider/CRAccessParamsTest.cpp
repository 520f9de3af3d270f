// Parameter descriptions: array items, nulls, shared arrays and encryption.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/MemDataBlob.h"
#include "platform/SysUtils.h"
#include "provider/CRAccess.h"

namespace varnoth {
namespace {

// A fresh description has an unknown type and a null value but counts as bound. SetNull(false)
// leaves an empty variant, not a value, and storing Null() sets the null flag again.
TEST(TParamDesc, StartsNullAndBound) {
  TParamDesc p;
  EXPECT_EQ(p.GetDataType(), dtUnknown);
  EXPECT_TRUE(p.GetNull());
  EXPECT_TRUE(p.GetIsBound());
  p.SetValue(5);
  EXPECT_FALSE(p.GetNull());
  p.SetNull(true);
  EXPECT_TRUE(p.GetValue().IsNull());
  p.SetNull(false);
  EXPECT_TRUE(p.GetValue().IsEmpty());
  p.SetValue(Null());
  EXPECT_TRUE(p.GetNull());
}

TEST(TParamDesc, ArrayItemsAndBounds) {
  TParamDesc p;
  p.SetDataType(dtInt32);
  {
    // The caller's array goes away at once: the description keeps its own.
    Variant values = VarArrayOf({1, Null(), 3});
    // The size, the null flag and item 2 are still read after the caller's array has left scope,
    // so the description does not depend on it.
    p.SetValue(values);
  }
  EXPECT_EQ(p.GetArraySize(), 3);
  EXPECT_FALSE(p.GetNull());
  EXPECT_EQ(VarToInteger(p.GetItemValue(2)), 3);
  EXPECT_FALSE(p.GetItemNull(0));
  // Item 1 holds Null(), so it reads as null on its own while GetNull for the whole array stayed
  // false above.
  EXPECT_TRUE(p.GetItemNull(1));
  p.SetItemNull(0, true);
  EXPECT_TRUE(p.GetItemNull(0));
  // Indices below zero and indices at or past the size (3 here) raise ERangeError with the same
  // message.
  for (Integer bad : {-1, 3, 100}) {
    try {
      p.GetItemValue(bad);
      ADD_FAILURE() << bad;
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message(), "Array index out of range");
    }
  }
  // A size larger than the array held is bounded by the array itself.
  p.SetArraySize(10);
  // After SetArraySize(10), index 5 still lies past the three items held, so it throws.
  EXPECT_THROW(p.GetItemValue(5), ERangeError);
}

TEST(TParamDesc, SharedArrayReceivesWrites) {
  auto values = std::make_shared<Variant>(VarArrayOf({1, 2}));
  TParamDesc p;
  // The description shares the caller's shared_ptr, so item writes reach the caller's variant and
  // survive the caller's reset.
  p.SetArrayValue(values);
  p.SetItemValue(1, 20);
  EXPECT_EQ(VarToInteger((*values)[1]), 20);
  values.reset();  // the description still holds it
  EXPECT_EQ(VarToInteger(p.GetItemValue(1)), 20);
}

TEST(TParamDesc, ItemObjectsAreReferenced) {
  TParamDesc p;
  p.SetDataType(dtBlob);
  p.SetValue(VarArrayOf({Variant(), Variant()}));
  auto* blob = new TBlob();
  blob->SetAsBytes(TBytes{1, 2});
  p.SetItemObject(0, blob);
  // The description adds one reference to the test's own, giving 2.
  EXPECT_EQ(blob->RefCount(), 2);
  // Storing the same object again in the same item adds no second reference.
  p.SetItemObject(0, blob);  // already there
  EXPECT_EQ(blob->RefCount(), 2);
  EXPECT_EQ(p.GetItemObject(0), blob);
  EXPECT_FALSE(p.GetItemNull(0));
  // Item 1 was never given an object, so it still reads as null.
  EXPECT_TRUE(p.GetItemNull(1));
  // Clearing with nullptr drops the description's reference, leaving the test's one, which is
  // released below.
  p.SetItemObject(0, nullptr);
  EXPECT_EQ(blob->RefCount(), 1);
  blob->Release();
}

TEST(TParamDesc, AssignCopiesTheDescriptionNotTheValue) {
  TParamDesc a, b;
  a.SetName("p");
  a.SetDataType(dtString);
  a.SetParamType(pdInputOutput);
  a.SetSize(20);
  a.SetScale(3);
  a.SetValue("v");
  a.SetNational(true);
  b.Assign(&a);
  EXPECT_EQ(b.GetName(), "p");
  EXPECT_EQ(b.GetDataType(), dtString);
  EXPECT_EQ(b.GetParamType(), pdInputOutput);
  EXPECT_EQ(b.GetSize(), 20);
  // Assign takes name, data type, parameter type, size and the national flag, but not the scale,
  // which is back to 0.
  EXPECT_EQ(b.GetScale(), 0);
  EXPECT_TRUE(b.GetNational());
  EXPECT_FALSE(b.GetNull());
  // The value is not copied: b holds an empty variant that is nevertheless not null.
  EXPECT_TRUE(b.GetValue().IsEmpty());
}

struct EncryptCall {
  Word Type;
  Cardinal Size;
};

TEST(TParamDesc, EncryptsScalarsByDataType) {
  std::vector<EncryptCall> calls;
  // Records the type and byte size each call receives, so every case can check how SetValue
  // described the data.
  auto encryptor = [&calls](const void*, Word type, Cardinal& size) -> Variant {
    calls.push_back({type, size});
    return String("enc");
  };
  struct Case {
    Word DataType;
    Variant Value;
    Word Type;
    Cardinal Size;
  } cases[] = {
      {dtString, "abc", dtString, 3},     {dtExtString, "ab", dtString, 2}, {dtWideString, "ab", dtWideString, 4},
      {dtVarBytes, "xyz", dtBytes, 3},    {dtMemo, "m", dtBytes, 1},
      {dtBytes, Variant(TBytes{1, 2, 3, 4}), dtBytes, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DataType);
    calls.clear();
    TParamDesc p;
    p.SetDataType(c.DataType);
    p.SetEncryptor(encryptor);
    p.SetValue(c.Value);
    // SetValue calls the encryptor exactly once per scalar and stores what it returns.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Type, c.Type);
    EXPECT_EQ(calls[0].Size, c.Size);
    EXPECT_EQ(VarToStr(p.GetValue()), "enc");
  }
  TParamDesc p;
  p.SetEncryptor(encryptor);
  p.SetDataType(dtInt32);
  calls.clear();
  // A null value is stored without calling the encryptor. A plain integer value is refused with an
  // exception.
  p.SetValue(Null());  // nothing to encrypt
  EXPECT_TRUE(calls.empty());
  try {
    p.SetValue(5);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Data type cannot be encrypted: 9");
  }
}

TEST(TParamDesc, EmptyEncryptionKeepsTheValue) {
  TParamDesc p;
  p.SetDataType(dtString);
  p.SetEncryptor([](const void*, Word, Cardinal& size) -> Variant {
    // Setting the size out-parameter to 0 makes the description keep the plain value and drop the
    // returned one.
    size = 0;
    return String("ignored");
  });
  p.SetValue("plain");
  EXPECT_EQ(VarToStr(p.GetValue()), "plain");
}

TEST(TParamDesc, EncryptsBlobsIntoItsOwnCopy) {
  TParamDesc p;
  p.SetDataType(dtWideMemo);
  Word seen = 0;
  p.SetEncryptor([&seen](const void*, Word type, Cardinal&) -> Variant {
    seen = type;
    return TBytes{9, 9};
  });
  auto* memo = new TBlob(true);
  memo->SetAsWideString(u"text");
  p.SetObject(memo);
  // The wide memo's text reaches the encryptor as dtWideString.
  EXPECT_EQ(seen, dtWideString);
  TSharedObject* stored = p.GetObject();
  ASSERT_NE(stored, nullptr);
  // The encrypted result goes into a blob that differs from memo, so the test still owns memo and
  // releases it.
  EXPECT_NE(stored, memo);
  EXPECT_EQ(static_cast<TBlob*>(stored)->GetAsBytes(), (TBytes{9, 9}));
  memo->Release();
}

TEST(TParamDescs, FindsByNameIgnoringCase) {
  TParamDescs list;
  auto* p = new TParamDesc();
  p->SetName("Amount");
  list.Add(p);
  // FindParam ignores case and gives nullptr for an unknown name. ParamByName raises
  // EAssertionFailed for the same name.
  EXPECT_EQ(list.FindParam("AMOUNT"), p);
  EXPECT_EQ(list.FindParam("other"), nullptr);
  EXPECT_THROW(list.ParamByName("other"), EAssertionFailed);
}

TEST(TDAParamInfo, AssignCopiesAllFields) {
  TDAParamsInfo infos;
  TDAParamInfo* a = infos.AddInfo();
  TParamDesc p;
  a->Old = true;
  a->ParamName = "x";
  a->ParamType = pdOutput;
  a->ParamRef = &p;
  a->StartPosition = 3;
  a->EndPosition = 4;
  TDAParamInfo* b = infos.AddInfo();
  // Assign copies every listed field, including the ParamRef pointer itself.
  b->Assign(a);
  EXPECT_TRUE(b->Old);
  EXPECT_EQ(b->ParamName, "x");
  EXPECT_EQ(b->ParamType, pdOutput);
  EXPECT_EQ(b->ParamRef, &p);
  EXPECT_EQ(b->StartPosition, 3);
  EXPECT_EQ(b->EndPosition, 4);
  // Index gives b's place in the infos list: it was added second, so 1.
  EXPECT_EQ(b->Index(), 1);
}

}  // namespace
}  // namespace varnoth
