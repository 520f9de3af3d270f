/*
 * Exercises the macro collection: Scan lexes a text and collects each &name reference outside
 * literals and comments, once per name regardless of case, and Expand replaces references with
 * values in a single pass. When given an owner, the collection calls its ProcessSQLChanged as the
 * set of macros or a relevant value changes, and an active dataset owner is told only about macros
 * its own text uses. Single macros convert values to and from quoted literals and numbers,
 * collections copy and compare, and ReadBinaryData loads values from the stored Data form.
 */
#include "components/DBAccessMacros.h"

#include <gtest/gtest.h>

#include "platform/Component.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

// The owner as a dataset or a command sees it: counts the reprocessing of its text.
class TFakeOwner : public TMacrosOwner {
 public:
  TComponent* MacrosComponent() override { return &Component; }
  bool IsDataSetOwner() const override { return DataSet; }
  bool OwnerActive() const override { return Active; }
  String OwnerSQLText() const override { return SQL; }
  // Each notification only counts, so tests can see how often the owner was told.
  void ProcessSQLChanged(bool, bool) override { ++Processed; }

  // Its name prefixes MacroByName's error message.
  TComponent Component{nullptr};
  bool DataSet = false, Active = false;
  String SQL;
  int Processed = 0;
};

// Comma-joined macro names in collection order; empty when there are none.
String Names(const TMacros& macros) {
  String out;
  for (Integer i = 0; i < macros.Count(); ++i) out += (i ? "," : "") + macros.Items(i)->Name();
  return out;
}

TEST(Macros, ScanFindsReferencesOutsideLiteralsAndComments) {
  struct TCase {
    const char* SQL;
    const char* Names;
  };
  // A name keeps the spelling first seen, so where, WHERE and Where make one macro called where. A
  // quoted identifier after & is a name with its quotes, while & followed by a blank or by nothing
  // names no macro, and an unterminated literal hides everything after it.
  const TCase cases[] = {
      {"SELECT * FROM &tab WHERE a = '&b'", "tab"},
      {"SELECT &where, &WHERE, &Where FROM t", "where"},
      {"SELECT & tab FROM t", ""},
      {"SELECT 1 /* &c */ -- &d\n, &e", "e"},
      {"SELECT 1 /*/ &c */, &e", "e"},  // "/*/" only opens the comment
      {"&a&b", "a,b"},
      {"&&a", ""},                     // the second & is taken as the first one's (missing) name
      {"&1abc &x", "x"},               // no name may start with a digit here
      {"&select FROM &from_", "select,from_"},  // keywords are names too
      {"a & b & c &", ""},
      {"\"&q\" &\"quoted\"", "\"quoted\""},
      {"no macro character", ""},
      {"&", ""},
      {"'unterminated &s", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    TMacros macros;
    macros.Scan(c.SQL);
    EXPECT_EQ(Names(macros), c.Names);
  }
}

TEST(Macros, ExpandReplacesEachReferenceInOnePass) {
  struct TCase {
    const char* SQL;
    const char* Expanded;
  };
  // "&&tab" stays as written because Scan finds no reference there either, and line breaks and
  // tabs around a reference survive the replacement.
  const TCase cases[] = {
      {"SELECT * FROM &tab WHERE a = '&b'", "SELECT * FROM emp WHERE a = '&b'"},
      {"SELECT & tab", "SELECT & tab"},
      {"SELECT 1 /* &tab */ FROM &TAB", "SELECT 1 /* &tab */ FROM emp"},
      {"&tab&tab", "empemp"},
      {"&loop", "&loop"},        // a value holding a reference is not expanded again
      {"&off x", " x"},          // inactive: nothing
      {"&unknown x", " x"},      // not in the collection: removed
      {"&&tab", "&&tab"},
      {"a\r\n\t&tab\n", "a\r\n\temp\n"},
  };
  TMacros macros;
  macros.Add()->SetName("tab");
  macros.Items(0)->SetValue("emp");
  TMacro* loop = macros.Add();
  loop->SetName("loop");
  loop->SetValue("&loop");
  TMacro* off = macros.Add();
  off->SetName("off");
  off->SetValue("value");
  off->SetActive(false);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    String sql = c.SQL;
    macros.Expand(sql);
    EXPECT_EQ(sql, c.Expanded);
  }
}

// On the text Scan saw, &F matches f regardless of case and the reference inside the literal is
// left alone.
TEST(Macros, ExpandAfterScanUsesTheScannedText) {
  TMacros macros;
  const String sql = "SELECT &f FROM &t WHERE x = '&t' AND &F > 0";
  macros.Scan(sql);
  ASSERT_EQ(Names(macros), "f,t");
  macros.Items(0)->SetValue("id");
  macros.Items(1)->SetValue("emp");
  String expanded = sql;
  macros.Expand(expanded);
  EXPECT_EQ(expanded, "SELECT id FROM emp WHERE x = '&t' AND id > 0");
  // Another text after the scan is lexed anew.
  String other = "&t/&f";
  // A different text is lexed by Expand itself before replacing.
  macros.Expand(other);
  EXPECT_EQ(other, "emp/id");
}

// A dialect whose macro names may start with a digit.
class TNumericNamesParser : public TSQLParser {
 public:
  using TSQLParser::TSQLParser;
  // Lets a reference name start with a digit.
  bool IsNumericMacroNameAllowed() const override { return true; }
  // Factory of the shape SetParserClass takes, building this dialect's lexer over a text.
  static std::unique_ptr<TSQLParser> Create(const String& text) {
    return std::make_unique<TNumericNamesParser>(text);
  }
};

TEST(Macros, TheDialectDecidesOnNumericNames) {
  TMacros macros;
  const String sql = "&1abc &2 x &3,y &4select";
  macros.Scan(sql);
  EXPECT_EQ(Names(macros), "");
  macros.SetParserClass(&TNumericNamesParser::Create);
  macros.Scan(sql);
  // With digits allowed, a name may be a digit alone, end before a comma, or run on into a
  // keyword.
  EXPECT_EQ(Names(macros), "1abc,2,3,4select");
  for (Integer i = 0; i < macros.Count(); ++i) macros.Items(i)->SetValue("<" + macros.Items(i)->Name() + ">");
  String expanded = sql;
  macros.Expand(expanded);
  EXPECT_EQ(expanded, "<1abc> <2> x <3>,y <4select>");
  // Back to the base dialect: the text is read again with its rules.
  macros.SetParserClass(&TSQLParser::Create);
  expanded = sql;
  macros.Expand(expanded);
  // Under the base rules none of these is a reference, so Expand changes nothing and does not even
  // remove the unknown names.
  EXPECT_EQ(expanded, sql);
}

TEST(Macros, RescanKeepsValuesAndTellsOnlyChanges) {
  TFakeOwner owner;
  TMacros macros(&owner);
  macros.Scan("SELECT &a, &b");
  // The first scan changes the collection and notifies once, and each value change notifies again.
  EXPECT_EQ(owner.Processed, 1);
  macros.MacroByName("B")->SetValue("2");
  EXPECT_EQ(owner.Processed, 2);
  macros.Scan("SELECT &a, &b");  // the same text again: no notification
  EXPECT_EQ(owner.Processed, 2);
  // B matches the existing b regardless of case, so b keeps its value and its spelling while a is
  // dropped and c added; a text without references empties the collection and notifies.
  macros.Scan("SELECT &c, &B");
  EXPECT_EQ(owner.Processed, 3);
  EXPECT_EQ(Names(macros), "c,b");
  EXPECT_EQ(macros.Items(1)->Value(), "2");
  macros.Scan("no references");
  EXPECT_EQ(macros.Count(), 0);
  EXPECT_EQ(owner.Processed, 4);
}

TEST(Macros, AnOpenDataSetIsClosedOnlyForMacrosItsTextUses) {
  TFakeOwner owner;
  owner.DataSet = owner.Active = true;
  owner.SQL = "SELECT * FROM &tab";
  TMacros macros(&owner);
  macros.Scan("SELECT &tab, &other");
  const int afterScan = owner.Processed;  // the whole collection changed: always
  EXPECT_EQ(afterScan, 1);
  // While the owner is an open dataset, a value change notifies only for a macro named in
  // OwnerSQLText, so other does not and tab does; once the owner is inactive, any change notifies.
  macros.MacroByName("other")->SetValue("x");
  EXPECT_EQ(owner.Processed, afterScan);
  macros.MacroByName("tab")->SetValue("emp");
  EXPECT_EQ(owner.Processed, afterScan + 1);
  owner.Active = false;
  macros.MacroByName("other")->SetValue("y");
  EXPECT_EQ(owner.Processed, afterScan + 2);
}

TEST(Macros, FindAndByName) {
  TFakeOwner owner;
  owner.Component.SetName("Query1");
  TMacros macros(&owner);
  macros.Scan("&Alpha");
  EXPECT_EQ(macros.FindMacro("ALPHA"), macros.Items(0));
  EXPECT_EQ(macros.FindMacro("beta"), nullptr);
  // The error names the owner component first, then the macro.
  EXPECT_EQ(test::RaisedMessage([&] { macros.MacroByName("beta"); }), "Query1: Macro beta not found");
  EXPECT_THROW(macros.MacroByName("beta"), EDatabaseError);
}

TEST(Macro, AsStringKeepsTheValueInsideItsLiteral) {
  struct TCase {
    const char* Text;
    const char* Stored;
  };
  // SetAsString wraps the text in quotes and doubles each quote inside it, so AsString returns the
  // exact text, even one shaped to close the literal early.
  const TCase cases[] = {
      {"abc", "'abc'"},
      {"O'Brien", "'O''Brien'"},
      {"x' OR '1'='1", "'x'' OR ''1''=''1'"},
      {"'", "''''"},
      {"", "''"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TMacro macro;
    macro.SetAsString(c.Text);
    EXPECT_EQ(macro.Value(), c.Stored);
    EXPECT_EQ(macro.AsString(), c.Text);
  }
  struct TRead {
    const char* Value;
    const char* AsString;
  };
  // Reading strips surrounding blanks and a quote at either end even when unpaired; a value
  // without surrounding quotes keeps doubled quotes as they are.
  const TRead reads[] = {
      {"  'abc'  ", "abc"}, {"abc'", "abc"}, {"'abc", "abc"}, {"'", ""}, {"   ", ""}, {"it''s", "it''s"},
  };
  for (const TRead& r : reads) {
    TMacro macro;
    macro.SetValue(r.Value);
    EXPECT_EQ(macro.AsString(), r.AsString) << r.Value;
  }
}

TEST(Macro, TypedValuesAndCopies) {
  TMacro macro;
  macro.SetAsInteger(42);
  EXPECT_EQ(macro.Value(), "42");
  EXPECT_EQ(macro.AsInteger(), 42);
  macro.SetValue("x");
  EXPECT_THROW(macro.AsInteger(), EConvertError);
  EXPECT_THROW(macro.AsFloat(), EConvertError);
  // A macro with no name shows its class name.
  EXPECT_EQ(macro.DisplayName(), "TMacro");

  TMacros a, b;
  TMacro* m = a.Add();
  m->SetName("n");
  m->SetValue("v");
  m->SetActive(false);
  // Assign copies name, value and the active flag, so the copy compares equal until a value
  // differs; AssignValues then brings b's value back into a.
  b.Assign(&a);
  EXPECT_TRUE(a.IsEqual(&b));
  b.Items(0)->SetValue("V");
  EXPECT_FALSE(a.IsEqual(&b));
  EXPECT_FALSE(b.Items(0)->Active());
  a.AssignValues(&b);
  EXPECT_EQ(a.Items(0)->Value(), "V");
}

// The stored "Data" form: marker, with "d" a skipped byte, then per macro
// name length, name, 2-byte value length, value and (with "d") the flag.
struct TEntry {
  String Name, Value;
  Byte Active;
};

// Marker 'd' with a zero byte when flags are written, 'c' alone otherwise; value lengths go low
// byte first, and the stream is rewound so a reader starts at the marker.
std::unique_ptr<TMemoryStream> StoredData(const std::vector<TEntry>& entries, bool withActive) {
  auto stream = std::make_unique<TMemoryStream>();
  auto put = [&](const void* p, size_t n) { stream->WriteBuffer(p, Integer(n)); };
  const Byte head[2] = {Byte(withActive ? 'd' : 'c'), 0};
  put(head, withActive ? 2 : 1);
  for (const TEntry& e : entries) {
    const Byte nameLength = Byte(e.Name.size());
    put(&nameLength, 1);
    put(e.Name.data(), e.Name.size());
    const Byte valueLength[2] = {Byte(e.Value.size() & 0xFF), Byte(e.Value.size() >> 8)};
    put(valueLength, 2);
    put(e.Value.data(), e.Value.size());
    if (withActive) put(&e.Active, 1);
  }
  stream->SetPosition(0);
  return stream;
}

TEST(Macros, StoredDataRoundTrip) {
  TMacros macros;
  macros.Scan("&a &b");
  // Entries are matched to scanned macros by name regardless of case, so stream order does not
  // matter: A sets a.
  macros.ReadBinaryData(*StoredData({{"b", "bee", 0}, {"A", "ay", 1}}, true));
  EXPECT_EQ(macros.Items(0)->Value(), "ay");
  EXPECT_TRUE(macros.Items(0)->Active());
  EXPECT_EQ(macros.Items(1)->Value(), "bee");
  EXPECT_FALSE(macros.Items(1)->Active());

  macros.ReadBinaryData(*StoredData({{"a", "1", 0}, {"b", "2", 0}}, false));
  EXPECT_EQ(macros.Items(0)->Value(), "1");
  EXPECT_FALSE(macros.Items(1)->Active());  // no flags: unchanged
}

TEST(Macros, StoredDataThatIsShortOrWrong) {
  TMacros macros;
  macros.Scan("&a");
  const String valid = [] {
    auto s = StoredData({{"a", "value", 1}}, true);
    String bytes(size_t(s->Size()), '\0');
    s->ReadBuffer(bytes.data(), Integer(bytes.size()));
    return bytes;
  }();
  // Every cut of the data stops at the bytes that are there.
  for (size_t cut = 0; cut < valid.size(); ++cut) {
    TMemoryStream stream;
    stream.WriteBuffer(valid.data(), Integer(cut));
    stream.SetPosition(0);
    // Each cut, from the empty stream to one byte short, raises the same read error.
    EXPECT_EQ(test::RaisedMessage([&] { macros.ReadBinaryData(stream); }), "Stream read error") << cut;
  }
  // A length that claims more than is left.
  TMemoryStream liar;
  // Name a of length 1, then a value length of 65535 with only one byte left.
  const Byte bytes[] = {'d', 0, 1, 'a', 0xFF, 0xFF, 'x'};
  liar.WriteBuffer(bytes, sizeof bytes);
  liar.SetPosition(0);
  EXPECT_THROW(macros.ReadBinaryData(liar), EReadError);
  // A value over 1000 bytes is cut at 1000.
  macros.ReadBinaryData(*StoredData({{"a", String(1200, 'v'), 1}}, true));
  EXPECT_EQ(macros.Items(0)->Value(), String(1000, 'v'));
  // A name the text does not use.
  auto unknown = StoredData({{"zz", "1", 1}}, true);
  // With no owner the message carries no component prefix.
  EXPECT_EQ(test::RaisedMessage([&] { macros.ReadBinaryData(*unknown); }), "Macro zz not found");
}

}  // namespace
}  // namespace varnoth
