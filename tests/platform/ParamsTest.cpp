/*
 * Exercises statement parameters: typed setters that fix the data type, lookup by name, reading
 * and writing several values at once through variant arrays, type changes, copying between
 * parameters and lists, and exchanging values with a dataset field. TUpperParams shows that
 * TParams builds its items through the virtual CreateItem, so accessors overridden in a derived
 * parameter answer even through a base reference.
 */
#include <gtest/gtest.h>

#include "platform/DB.h"
#include "tests/platform/DataSetFixture.h"

namespace varnoth {
namespace {

// Runs f and returns the message of an Exception it throws, or "<no error>" when it returns
// normally. Other exception types are not caught.
String ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no error>";
}

TEST(Params, TypedSettersFixTheDataTypeAndBind) {
  struct Case {
    std::function<void(TParam&)> set;
    TFieldType type;
    String text;
  };
  const Case cases[] = {
      {[](TParam& p) { p.SetAsInteger(7); }, ftInteger, "7"},
      {[](TParam& p) { p.SetAsSmallInt(-7); }, ftSmallint, "-7"},
      {[](TParam& p) { p.SetAsWord(7); }, ftWord, "7"},
      {[](TParam& p) { p.SetAsShortInt(-1); }, ftShortint, "-1"},
      {[](TParam& p) { p.SetAsByte(200); }, ftByte, "200"},
      {[](TParam& p) { p.SetAsLongWord(4000000000u); }, ftLongWord, "4000000000"},
      {[](TParam& p) { p.SetAsLargeInt(1LL << 40); }, ftLargeint, "1099511627776"},
      {[](TParam& p) { p.SetAsFloat(0.25); }, ftFloat, "0.25"},
      {[](TParam& p) { p.SetAsCurrency(Currency::FromRaw(15000)); }, ftCurrency, "1.5"},
      {[](TParam& p) { p.SetAsBCD(Currency::FromRaw(15000)); }, ftBCD, "1.5"},
      {[](TParam& p) { p.SetAsBoolean(true); }, ftBoolean, "True"},
      {[](TParam& p) { p.SetAsString("t"); }, ftWideString, "t"},
      {[](TParam& p) { p.SetAsAnsiString(AnsiString("a")); }, ftString, "a"},
      {[](TParam& p) { p.SetAsMemo("m"); }, ftMemo, "m"},
      {[](TParam& p) { p.SetAsBlob({65, 66}); }, ftBlob, ""},
      {[](TParam& p) { p.SetAsDate(45000); }, ftDate, ""},
      {[](TParam& p) { p.SetValue(Variant(short(3))); }, ftSmallint, "3"},
      {[](TParam& p) { p.SetValue(Variant(2.0)); }, ftFloat, "2"},
  };
  for (const Case& c : cases) {
    TParams params;
    // Each case starts from a fresh parameter of unknown type, which is neither bound nor set.
    TParam* p = params.CreateParam(ftUnknown, "P", ptInput);
    EXPECT_FALSE(p->Bound());
    EXPECT_TRUE(p->IsNull());
    // A setter alone sets the type, marks the parameter bound and makes it non-null. A Variant
    // holding a short gives ftSmallint.
    c.set(*p);
    EXPECT_EQ(p->DataType(), c.type) << c.text;
    EXPECT_TRUE(p->Bound());
    EXPECT_FALSE(p->IsNull());
    // Blob and date rows carry empty text, so their string form is not checked.
    if (!c.text.empty()) {
      EXPECT_EQ(p->GetAsString(), c.text) << FieldTypeName(c.type);
    }
  }
}

TEST(Params, ByNameAndErrors) {
  TParams params;
  params.CreateParam(ftInteger, "Id", ptInput)->SetAsInteger(1);
  params.CreateParam(ftString, "Name", ptInput)->SetAsString("x");
  // Name lookup ignores case, so "ID" finds "Id".
  EXPECT_EQ(params.ParamByName("ID")->GetAsInteger(), 1);
  // FindParam answers nullptr where ParamByName raises.
  EXPECT_EQ(params.FindParam("nope"), nullptr);
  EXPECT_EQ(ErrorOf([&] { params.ParamByName("nope"); }), "Parameter 'nope' not found");
  // Names are separated by ';' and the array keeps their order, so element 1 is Name.
  const Variant v = params.ParamValues("Id;Name");
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.GetElement(1).AsString(), "x");
  params.SetParamValues("Id;Name", VarArrayOf({Variant(5), Variant("y")}));
  EXPECT_EQ(params[0]->GetAsInteger(), 5);
  // A single value for two names is refused.
  EXPECT_NE(ErrorOf([&] { params.SetParamValues("Id;Name", Variant(1)); }), "<no error>");
  // With two parameters, index 2 is out of range.
  EXPECT_NE(ErrorOf([&] { params.Items(2); }), "<no error>");
  // A string that is no number reads as an error, not garbage.
  params[1]->SetAsString("abc");
  EXPECT_NE(ErrorOf([&] { params[1]->GetAsInteger(); }), "<no error>");
  // Changing the type keeps a value that converts and drops one that cannot.
  params[0]->SetDataType(ftString);
  EXPECT_EQ(params[0]->Value().AsString(), "5");
  params[1]->SetDataType(ftInteger);
  EXPECT_TRUE(params[1]->IsNull());
}

TEST(Params, AssignCopiesValueTypeAndDirection) {
  TParams a, b;
  TParam* src = a.CreateParam(ftUnknown, "P1", ptOutput);
  src->SetAsFloat(1.5);
  src->SetSize(8);
  TParam* dst = b.Add();
  // The parameter from Add takes the source's name, type, direction, size and value.
  dst->Assign(src);
  EXPECT_EQ(dst->Name(), "P1");
  EXPECT_EQ(dst->DataType(), ftFloat);
  EXPECT_EQ(dst->ParamType(), ptOutput);
  EXPECT_EQ(dst->Size(), 8);
  EXPECT_DOUBLE_EQ(dst->GetAsFloat(), 1.5);
  // A direction already set is kept.
  TParam* in = b.CreateParam(ftUnknown, "Q", ptInput);
  // The copy keeps the destination's own name Q and its direction ptInput.
  in->Assign(src);
  EXPECT_EQ(in->ParamType(), ptInput);
  EXPECT_EQ(in->Name(), "Q");

  TParams c;
  c.Assign(&b);
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c[1]->Name(), "Q");
  // IsEqual compares values as well, so changing one value breaks equality.
  EXPECT_TRUE(c.IsEqual(&b));
  c[0]->SetAsInteger(2);
  EXPECT_FALSE(c.IsEqual(&b));
  delete c[0];  // a freed parameter leaves its list
  EXPECT_EQ(c.Count(), 1);
}

// A derived parameter answers through a base reference.
class TUpperParam : public TParam {
 public:
  using TParam::TParam;
  // Uppercases whatever the base class produces.
  String GetAsString() const override { return UpperCase(TParam::GetAsString()); }
  // The test reads this back through Size(), so Size is expected to dispatch here.
  int GetSize() const override { return 99; }
};

class TUpperParams : public TParams {
 protected:
  // CreateParam builds its items through this factory, as the dynamic_cast in the test confirms.
  TParam* CreateItem() override { return new TUpperParam(this); }
};

TEST(Params, VirtualAccessorsReachDerivedParams) {
  TUpperParams params;
  TParam* p = params.CreateParam(ftString, "P", ptInput);
  ASSERT_NE(dynamic_cast<TUpperParam*>(p), nullptr);
  p->SetAsString("abc");
  const TParam& base = *p;
  EXPECT_EQ(base.GetAsString(), "ABC");
  EXPECT_EQ(base.Size(), 99);
}

TEST(Params, FieldValuesAndBack) {
  testing::TVectorDataSet ds;
  testing::FillBasic(ds, 1);
  TParams params;
  TParam* p = params.Add();
  // AssignField takes the field's name and type as well as its value, which is 1.5 in row 1 of the
  // fixture data.
  p->AssignField(ds.FieldByName("AMOUNT"));
  EXPECT_EQ(p->Name(), "AMOUNT");
  EXPECT_EQ(p->DataType(), ftFloat);
  EXPECT_DOUBLE_EQ(p->GetAsFloat(), 1.5);
  p->SetAsFloat(9);
  ds.Edit();
  // Writing to a field needs the dataset in edit state, hence Edit before and Post after.
  p->AssignTo(ds.FieldByName("AMOUNT"));
  ds.Post();
  EXPECT_DOUBLE_EQ(ds.FieldByName("AMOUNT")->AsFloat(), 9.0);
  ds.Edit();
  ds.FieldByName("NAME")->Clear();
  p->AssignField(ds.FieldByName("NAME"));
  // A null field gives a null parameter that still counts as bound.
  EXPECT_TRUE(p->IsNull());
  EXPECT_TRUE(p->Bound());
  // Cancel discards the cleared NAME value.
  ds.Cancel();
}

}  // namespace
}  // namespace varnoth
