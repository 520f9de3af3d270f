// A command's parameters and macros as stored collection properties
// ("ParamData", "MacroData") through the platform filer: what is written
// when, what comes back, and what stored forms are refused. The macros'
// older "Data" form is read through the collection's own stored property.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "SQLCommandFixture.h"
#include "components/DBAccess.h"
#include "core/MemDataBlob.h"
#include "platform/Filer.h"
#include "platform/Streams.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using test::RaisedMessage;

// A command with no connection: storing needs none.
std::unique_ptr<TCustomDASQL> NewCommand() { return std::make_unique<TCustomDASQL>(nullptr); }

// Assumes the property is present and holds a stored collection. at() throws when the collection
// has too few items, so a missing item fails the test instead of reading past the end.
const TPropertyBag& StoredItem(const TPropertyBag& Bag, const char* Property, size_t Index) {
  return std::get<TStoredCollection>(*Bag.Find(Property)).Items.at(Index);
}

// Each case sets the first parameter one way, writes the command into a bag and reads the bag into
// a fresh command. Name, type, direction, size, nullness and value must all come back.
TEST(StoredCollections, ParametersRoundTripWithTypesAndValues) {
  struct Case {
    const char* name;
    std::function<void(TDAParam&)> set;
    bool ext;  // stored as "ExtDataType"
  };
  // Types up to ftSingle are stored under "DataType". The own types (52 and 60) go under
  // "ExtDataType" instead, which is why the last two cases have ext set.
  const Case cases[] = {
      {"integer", [](TDAParam& p) { p.SetAsInteger(-12); }, false},
      {"large integer", [](TDAParam& p) { p.SetAsLargeInt(Int64(1) << 40); }, false},
      {"text", [](TDAParam& p) { p.SetAsString("t\xC3\xA9xt"); }, false},
      {"float", [](TDAParam& p) { p.SetAsFloat(2.75); }, false},
      {"currency", [](TDAParam& p) { p.SetAsCurrency(Currency::FromRaw(123456)); }, false},
      {"date and time", [](TDAParam& p) { p.SetAsDateTime(45000.5); }, false},
      {"boolean", [](TDAParam& p) { p.SetAsBoolean(true); }, false},
      {"blob with zeros", [](TDAParam& p) { p.SetAsBlob({0, 7, 0}); }, false},
      {"wide memo", [](TDAParam& p) { p.SetAsMemo("m\xC3\xA9mo"); }, false},
      {"null", [](TDAParam& p) { p.SetValue(Null()); }, false},
      {"single, the last standard type", [](TDAParam& p) { p.SetDataType(ftSingle); }, false},
      {"first own type", [](TDAParam& p) { p.SetDataType(TFieldType(52)); }, true},
      {"own type with a value",
       [](TDAParam& p) {
         p.SetDataType(TFieldType(60));
         p.SetValue(Variant(5));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = NewCommand();
    // The parameter starts as ftUnknown, so the case's setter decides the type. The size of 20 is
    // set first and must survive whatever the setter does.
    TDAParam* p = source->Params().CreateParam(ftUnknown, "P", ptInputOutput);
    p->SetSize(20);
    c.set(*p);
    // The second parameter is left unbound. Its stored item must carry no "Value", yet it still
    // comes back with its name and direction.
    source->Params().CreateParam(ftInteger, "Second", ptOutput)->SetBound(false);

    TPropertyBag bag;
    WriteComponentProperties(*source, bag);
    ASSERT_TRUE(bag.Contains("ParamData"));
    // The SQL text is empty, so there are no macros and "MacroData" is not written at all.
    EXPECT_FALSE(bag.Contains("MacroData"));
    const TPropertyBag& first = StoredItem(bag, "ParamData", 0);
    EXPECT_EQ(first.Contains("ExtDataType"), c.ext);
    EXPECT_EQ(first.Contains("DataType"), !c.ext);
    EXPECT_FALSE(StoredItem(bag, "ParamData", 1).Contains("Value"));  // unbound

    auto target = NewCommand();
    // "Gone" exists before the read. A count of 2 afterwards shows that reading replaces the
    // parameter list rather than adding to it.
    target->Params().CreateParam(ftString, "Gone", ptInput);
    ReadComponentProperties(*target, bag);
    ASSERT_EQ(target->ParamCount(), 2);
    TDAParam* back = target->Params().Items(0);
    EXPECT_EQ(back->Name(), "P");
    EXPECT_EQ(back->DataType(), p->DataType());
    EXPECT_EQ(back->ParamType(), ptInputOutput);
    EXPECT_EQ(back->Size(), 20);
    EXPECT_EQ(back->IsNull(), p->IsNull());
    EXPECT_TRUE(VarSameValue(back->Value(), p->Value())) << VarToStr(p->Value());
    // For the blob case the raw bytes are compared as well, so the zero bytes inside the value
    // must round-trip.
    if (p->IsBlob()) {
      EXPECT_EQ(back->GetAsBytes(), p->GetAsBytes());
    }
    EXPECT_EQ(target->Params().Items(1)->Name(), "Second");
    EXPECT_EQ(target->Params().Items(1)->ParamType(), ptOutput);
  }
}

// The text names three macros, and they are kept in text order: cols is given a value, tab stays
// default and where is switched off.
TEST(StoredCollections, MacrosRoundTripInOrderWithTheirFlags) {
  auto source = NewCommand();
  source->SQL().SetText("SELECT &cols FROM &tab &where");
  source->MacroByName("cols")->SetValue("a, b");
  source->MacroByName("where")->SetActive(false);
  TPropertyBag bag;
  WriteComponentProperties(*source, bag);
  ASSERT_TRUE(bag.Contains("MacroData"));
  EXPECT_FALSE(bag.Contains("ParamData"));
  // Item 1 is tab, which was left untouched, so its stored item holds only its name.
  EXPECT_EQ(StoredItem(bag, "MacroData", 1).Count(), 1);  // the name alone: the rest is default

  auto target = NewCommand();
  ReadComponentProperties(*target, bag);
  ASSERT_EQ(target->MacroCount(), 3);
  EXPECT_TRUE(target->Macros().IsEqual(&source->Macros()));
  EXPECT_EQ(target->Macros().Items(0)->Value(), "a, b");
  EXPECT_FALSE(target->Macros().Items(2)->Active());
}

// The same bag is reused for every write, and a count of 0 means nothing was written. This holds
// both with no ancestor and with an ancestor equal to the command.
TEST(StoredCollections, WrittenOnlyWhenNotEmptyOrDifferentFromTheAncestor) {
  auto command = NewCommand();
  auto ancestor = NewCommand();
  TPropertyBag bag;
  WriteComponentProperties(*command, bag);
  EXPECT_EQ(bag.Count(), 0);
  WriteComponentProperties(*command, bag, ancestor.get());
  EXPECT_EQ(bag.Count(), 0);

  command->Params().CreateParam(ftInteger, "a", ptInput)->SetAsInteger(1);
  ancestor->Params().CreateParam(ftInteger, "a", ptInput)->SetAsInteger(1);
  command->SQL().SetText("SELECT &m");
  ancestor->SQL().SetText("SELECT &m");
  WriteComponentProperties(*command, bag, ancestor.get());
  EXPECT_EQ(bag.Count(), 0);  // equal to the ancestor

  // Only the ancestor changes here. The command now differs from it in both collections, so both
  // properties are written.
  ancestor->Params().Items(0)->SetAsInteger(2);
  ancestor->MacroByName("m")->SetValue("x");
  WriteComponentProperties(*command, bag, ancestor.get());
  EXPECT_TRUE(bag.Contains("ParamData"));
  EXPECT_TRUE(bag.Contains("MacroData"));

  // Fewer items than the ancestor is a difference too: an empty list is written.
  auto empty = NewCommand();
  // The empty command has fewer items than the ancestor, so "ParamData" is written as a collection
  // with no items.
  WriteComponentProperties(*empty, bag, ancestor.get());
  EXPECT_TRUE(std::get<TStoredCollection>(*bag.Find("ParamData")).Items.empty());
  ancestor->Params().Items(0)->SetAsInteger(1);
  // Reading those empty lists into the command clears the parameter and macro lists it had.
  ReadComponentProperties(*command, bag);
  EXPECT_EQ(command->ParamCount(), 0);
  EXPECT_EQ(command->MacroCount(), 0);
}

// Each case stores one malformed property. Reading must raise "Invalid property value" and still
// leave the target out of its reading and loading states, with no collection update left open.
TEST(StoredCollections, BadStoredFormsAreRefused) {
  // The helper builds a one-item collection holding a single field. Every other field keeps its
  // default, so only the named field is bad.
  auto item = [](const char* Name, TStoredValue Value) {
    TStoredCollection stored;
    stored.Items.resize(1);
    stored.Items[0].Put(Name, std::move(Value));
    return stored;
  };
  struct Case {
    const char* name;
    const char* property;
    TStoredValue value;
  };
  // The first three cases give a whole property of the wrong kind. The rest put one field out of
  // range or of the wrong kind, for example ExtDataType 70000, which does not fit in a 16-bit
  // word.
  const Case cases[] = {
      {"parameters as text", "ParamData", String("x")},
      {"parameters as bytes", "ParamData", TBytes{1, 2}},
      {"macros as a number", "MacroData", Int64(1)},
      {"standard type beyond the standard ones", "ParamData", item("DataType", Int64(52))},
      {"own type beyond a word", "ParamData", item("ExtDataType", Int64(70000))},
      {"direction beyond result", "ParamData", item("ParamType", Int64(5))},
      {"negative size", "ParamData", item("Size", Int64(-1))},
      {"value as a collection", "ParamData", item("Value", TStoredCollection{})},
      {"macro name as a number", "MacroData", item("Name", Int64(3))},
      {"macro flag as text", "MacroData", item("Active", String("no"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPropertyBag bag;
    bag.Put(c.property, c.value);
    auto target = NewCommand();
    EXPECT_EQ(RaisedMessage([&] { ReadComponentProperties(*target, bag); }), "Invalid property value");
    EXPECT_FALSE(target->HasState(csReading | csLoading));
    EXPECT_EQ(target->Params().UpdateCount(), 0);
    EXPECT_EQ(target->Macros().UpdateCount(), 0);
  }
}

// On a connection, reading the macros re-assembles the text; the parameters
// it names keep their stored types and values.
using StoredCollectionsOnConnection = test::SQLCommandFixture;

// The fixture's command sits on a connection. Reading the macros rebuilds the final text with tab
// set to emp. The parameters the text names, b before a, then keep their stored types and values
// rather than being retyped from the text.
TEST_F(StoredCollectionsOnConnection, ParametersOfTheTextKeepTheirStoredTypes) {
  auto source = NewCommand();
  source->SQL().SetText("SELECT * FROM &tab");
  source->MacroByName("tab")->SetValue("emp");
  source->Params().CreateParam(TFieldType(60), "a", ptInput)->SetValue(Variant(5));
  source->Params().CreateParam(ftString, "b", ptInput)->SetAsString("x");
  TPropertyBag bag;
  WriteComponentProperties(*source, bag);

  sql->SQL().SetText("SELECT * FROM &tab WHERE b = :b AND a = :a");
  ReadComponentProperties(*sql, bag);
  EXPECT_EQ(sql->FinalSQL(), "SELECT * FROM emp WHERE b = :b AND a = :a");
  ASSERT_EQ(sql->ParamCount(), 2);
  // Type 60 is an own type with no named constant, so it is compared as an int.
  EXPECT_EQ(int(sql->ParamByName("a")->DataType()), 60);
  EXPECT_EQ(sql->ParamByName("a")->GetAsInteger(), 5);
  EXPECT_EQ(sql->ParamByName("b")->DataType(), ftString);
  EXPECT_EQ(sql->ParamByName("b")->GetAsString(), "x");
}

// ---- the macros' older "Data" form ---------------------------------------------------

TBytes OldMacroData(const String& Name, const String& Value, Byte Active) {
  // The bytes are built as: 'd', a zero byte, a one-byte name length, the name, a two-byte value
  // length, the value, and the Active byte.
  String b{'d', '\0', char(Name.size())};
  b += Name;
  // The value length goes low byte first, then high byte. For example, a 5-byte value gives 5 then
  // 0.
  b += {char(Value.size()), char(Value.size() >> 8)};
  b += Value;
  b += char(Active);
  return TBytes(b.begin(), b.end());
}

// Only the macros' own DefineProperties runs, so only their stored properties, including the older
// "Data", are read, not the whole command.
void ReadMacroProperties(TMacros& Macros, const TPropertyBag& Bag) {
  TReader reader(Bag);
  Macros.DefineProperties(&reader);
}

TEST(StoredCollections, OldMacroDataIsReadNeverWritten) {
  auto command = NewCommand();
  command->SQL().SetText("SELECT &tab");
  TPropertyBag bag;
  // The stored name is "TAB" while the text says &tab, and the value is still found. Per this
  // test, macro names match regardless of case.
  bag.Put("Data", OldMacroData("TAB", "emp", 0));
  ReadMacroProperties(command->Macros(), bag);
  EXPECT_EQ(command->Macros().Items(0)->Value(), "emp");
  EXPECT_FALSE(command->Macros().Items(0)->Active());

  TPropertyBag written;
  TWriter writer(written);
  command->Macros().DefineProperties(&writer);
  // Writing through the same DefineProperties produces nothing, so the older form is read but
  // never written back.
  EXPECT_EQ(written.Count(), 0);

  struct Case {
    const char* name;
    TStoredValue value;
    const char* message;
  };
  const TBytes whole = OldMacroData("tab", "value", 1);
  // Dropping the last 3 bytes removes the Active byte and the last two characters of "value". The
  // read therefore ends inside the value.
  const TBytes cut(whole.begin(), whole.end() - 3);
  TBytes liar = OldMacroData("tab", "", 1);
  // With an empty value, the last three bytes are the length's low byte, its high byte and Active.
  // Setting them to 0xFF and 0x03 claims 1023 value bytes where none remain.
  liar[liar.size() - 3] = 0xFF;  // a value length far beyond the bytes left
  liar[liar.size() - 2] = 0x03;
  const Case cases[] = {
      {"empty", TBytes{}, "Stream read error"},
      {"cut inside the value", cut, "Stream read error"},
      {"length beyond the bytes", liar, "Stream read error"},
      {"unknown macro", OldMacroData("other", "v", 1), "Macro other not found"},
      {"not bytes", String("data"), "Invalid property value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The command keeps its macro tab from its text throughout. So "other" fails on its name, and
    // a string where bytes are expected fails as an invalid value.
    bag.Put("Data", c.value);
    EXPECT_EQ(RaisedMessage([&] { ReadMacroProperties(command->Macros(), bag); }), c.message);
  }
}

}  // namespace
}  // namespace varnoth
