// The rowset XML a dataset writes (compared with hand-written golden files),
// its names and value texts, failures that leave the dataset as it was, and
// the number ranges the dataset service puts on numeric fields.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/CRXml.h"
#include "core/MemDS.h"
#include "platform/Bcd.h"
#include "platform/DateTime.h"
#include "platform/Fields.h"
#include "platform/FormatSettings.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "tests/core/MemDSFixture.h"
#include "tests/core/TestDataFiles.h"

namespace varnoth::test {
namespace {

// A store whose descriptors can carry the flags the schema reports (key,
// read-only, base column ...): each tweak runs on the descriptor of its name.
class XmlStore : public MemDSStore {
 public:
  using Tweak = std::function<void(TFieldDesc*)>;
  // The tweaks are stored before the descriptors are created, so CreateFieldDescs can apply them.
  XmlStore(std::vector<FieldSpec> specs, std::map<String, Tweak> tweaks)
      : MemDSStore(std::move(specs)), Tweaks(std::move(tweaks)) {}
  // The base class builds the descriptors first. Each one whose name has a tweak is then changed,
  // and the rest are left as built.
  void CreateFieldDescs() override {
    MemDSStore::CreateFieldDescs();
    for (TFieldDesc* fd : Fields())
      if (auto t = Tweaks.find(fd->Name()); t != Tweaks.end()) t->second(fd);
  }
  std::map<String, Tweak> Tweaks;
};

// The dataset borrows the store, so it goes first.
struct XmlFixture {
  // Store is declared before DS, so the store exists by the time the dataset is given it.
  explicit XmlFixture(std::vector<FieldSpec> specs, std::map<String, XmlStore::Tweak> tweaks = {})
      : Store(std::make_unique<XmlStore>(std::move(specs), std::move(tweaks))),
        DS(std::make_unique<TestMemDataSet>(nullptr)) {
    DS->SetIRecordSet(Store.get());
  }
  ~XmlFixture() { DS.reset(); }

  void AddRow(const std::vector<Variant>& values) {
    // The store is opened before every add, so the first AddRow needs no separate open and later
    // calls repeat it.
    Store->Open();
    Store->Add(values);
  }

  String Save() {
    // SaveToXML writes into the memory stream, and its text is returned whole.
    TStringStream stream;
    DS->SaveToXML(stream);
    return stream.DataString();
  }

  std::unique_ptr<XmlStore> Store;
  std::unique_ptr<TestMemDataSet> DS;
};

// The lines of a document, for a readable first difference.
std::vector<String> Lines(const String& s) {
  std::vector<String> out;
  std::size_t start = 0;
  // Splits only at CRLF, so a lone LF stays inside a line. What follows the last CRLF is always
  // added: "a\r\nb\r\n" gives "a", "b" and "".
  for (std::size_t at; (at = s.find("\r\n", start)) != String::npos; start = at + 2)
    out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

void ExpectSameDocument(const String& actual, const String& expected) {
  const auto a = Lines(actual), e = Lines(expected);
  // The ASSERT stops at the first differing line and names it 1-based, instead of printing two
  // whole documents.
  for (std::size_t i = 0; i < std::min(a.size(), e.size()); ++i) ASSERT_EQ(a[i], e[i]) << "line " << i + 1;
  EXPECT_EQ(a.size(), e.size());
  EXPECT_EQ(actual, expected);  // line ends included
}

TBytes Bytes(std::initializer_list<int> values) {
  TBytes b;
  // Byte keeps the low 8 bits of each value.
  for (int v : values) b.push_back(Byte(v));
  return b;
}

// Before 1899-12-30 the day counts toward zero and the time away from it.
TDateTime At(Word y, Word mo, Word d, Word h = 0, Word mi = 0, Word s = 0, Word ms = 0) {
  const TDateTime date = EncodeDate(y, mo, d), time = EncodeTime(h, mi, s, ms);
  // At(1899, 12, 29, 12) takes the date as -1 and subtracts the half day, giving -1.5, where
  // adding would give -0.5. 1899-12-30 itself encodes as 0, so its time is added.
  return date < 0 ? date - time : date + time;
}

// One column of every type the schema knows.
std::vector<FieldSpec> MixedSpecs() {
  // The order here is the column order. The mixed test's first row gives its values in this order.
  return {
      {"ID", dtInt32},
      {"Größe", dtWideString, 10},
      {"S", dtString, 20},
      {"ES", dtExtString, 30},
      {"EWS", dtExtWideString, 30},
      {"M", dtMemo},
      {"WM", dtWideMemo},
      {"I1", dtInt8, 3},
      {"I2", dtInt16},
      {"I8", dtInt64},
      {"U1", dtUInt8, 3},
      {"U2", dtUInt16, 5},
      {"U4", dtUInt32, 10},
      {"U8", dtUInt64},
      {"SG", dtSingle},
      {"F", dtFloat, 10, fdkData, false, 2},
      {"EX", dtExtended},
      {"CY", dtCurrency, 19},
      {"BC", dtBCD, 18, fdkData, false, 4},
      {"FB", dtFMTBCD, 20, fdkData, false, 6},
      {"D", dtDate},
      {"T", dtTime},
      {"DT", dtDateTime},
      {"TS", dtSQLTimeStamp},
      {"B", dtBoolean},
      {"BY", dtBytes, 4, fdkData, true},
      {"VB", dtVarBytes, 8},
      {"EVB", dtExtVarBytes, 8},
      {"BL", dtBlob},
      {"G", dtGuid, 38},
      {"V", dtVariant},
      {"RO", dtInt32},
  };
}

std::map<String, XmlStore::Tweak> MixedTweaks() {
  // Key, auto-increment and required go on ID, a base column name on S, and read-only on RO, so
  // the golden file must show each of these flags.
  return {
      {"ID",
       [](TFieldDesc* fd) {
         fd->SetIsKey(true);
         fd->SetIsAutoIncrement(true);
         fd->SetRequired(true);
       }},
      {"S", [](TFieldDesc* fd) { fd->SetActualName("s_base"); }},
      {"RO", [](TFieldDesc* fd) { fd->SetReadOnly(true); }},
  };
}

TEST(RowsetXml, MixedTableMatchesTheGoldenFile) {
  XmlFixture fx(MixedSpecs(), MixedTweaks());
  // Values follow MixedSpecs one for one. S holds an apostrophe, double quotes, an ampersand and
  // angle brackets, so the output's escaping is compared with the golden file.
  fx.AddRow({
      Variant(1),
      Variant(WideString(u"Äpfel")),
      Variant("it's \"q\" & <x>"),
      Variant("ext"),
      Variant(WideString(u"ŁŻ")),
      Variant("memo text"),
      Variant(WideString(u"wide memo €")),
      Variant(-5),
      Variant(-300),
      Variant(-9000000000LL),
      Variant(200),
      Variant(60000),
      Variant(4000000000U),
      Variant(9000000000000000000ULL),
      Variant(1.5),
      Variant(1.5),
      Variant(0.1),
      Variant(12.34),
      Variant(Currency::FromDouble(1234.5678)),
      Variant(StrToBcd("-98765.4321")),
      Variant::FromDate(At(2017, 3, 5)),
      Variant::FromDate(At(1899, 12, 30, 9, 7, 3, 250)),
      Variant::FromDate(At(2017, 3, 5, 9, 7, 3, 999)),
      Variant(DateTimeToSQLTimeStamp(At(2001, 2, 3, 4, 5, 6))),
      Variant(true),
      Variant(Bytes({0x00, 0xAB, 0xCD, 0xEF})),
      Variant(Bytes({0x01, 0x02, 0xFE})),
      Variant(Bytes({0x7F, 0x80})),
      Variant(Bytes({0x00, 0xFF, 0x10})),
      Variant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
      Variant(42),
      Variant(7),
  });
  // The second row is NULL everywhere but its key and a false Boolean.
  const auto specs = MixedSpecs();
  std::vector<Variant> second(specs.size(), Null());
  // No braces: the else if belongs to the same loop body. Every column other than ID and B keeps
  // Null.
  for (std::size_t i = 0; i < specs.size(); ++i)
    if (specs[i].Name == String("ID")) second[i] = Variant(2);
    else if (specs[i].Name == String("B")) second[i] = Variant(false);
  fx.AddRow(second);

  // The whole document, line ends included, must equal the hand-written file.
  ExpectSameDocument(fx.Save(), ReadDataFile("rowset-mixed.xml"));
}

TEST(RowsetXml, EmptyTableWritesTheSchemaAndAnEmptyDataElement) {
  // A name that begins with a digit is the first invalid one: "c1".
  XmlFixture fx({{"1st", dtInt32}, {"Name", dtString, 10}});
  ExpectSameDocument(fx.Save(), ReadDataFile("rowset-empty.xml"));
  // Saving a closed dataset leaves it closed.
  EXPECT_FALSE(fx.DS->Active());
}

// Each z:row element's attributes as name=value, in document order.
std::vector<std::vector<String>> RowAttributes(const String& xml) {
  std::vector<std::vector<String>> rows;
  XmlTextReader reader(xml);
  while (reader.Read())
    if (reader.NodeType() == ntElement && reader.Name() == "z:row") {
      std::vector<String> names;
      for (int i = 0; i < reader.AttributeCount(); ++i)
        names.push_back(reader.AttrNames().Get(i) + "=" + reader.Items(i));
      rows.push_back(names);
    }
  return rows;
}

TEST(RowsetXml, AliasesNeverTakeAnotherColumnsName) {
  // "c1" and "C2" are real columns: the two invalid names go on to c3 and c4
  // (the table's loader finds columns by name ignoring case).
  XmlFixture fx({{"c1", dtInt32}, {"2x", dtInt32}, {"C2", dtInt32}, {"3 y", dtInt32}});
  fx.AddRow({Variant(1), Variant(2), Variant(3), Variant(4)});
  const String xml = fx.Save();
  // rs:name keeps the real column name, and rs:number is the column's 1-based position.
  EXPECT_NE(xml.find("<s:AttributeType name='c3' rs:name='2x' rs:number='2'"), String::npos) << xml;
  EXPECT_NE(xml.find("<s:AttributeType name='c4' rs:name='3 y' rs:number='4'"), String::npos) << xml;
  // Row attributes use the written names: real ones where valid, and the aliases for the other
  // two.
  EXPECT_EQ(RowAttributes(xml), (std::vector<std::vector<String>>{{"c1=1", "c3=2", "C2=3", "c4=4"}}));
}

TEST(RowsetXml, CalculatedFieldsAreNoColumns) {
  XmlFixture fx({{"ID", dtInt32}});
  fx.AddRow({Variant(5)});
  // The persistent fields are created before saving, so the dataset uses them instead of creating
  // default ones.
  auto* id = new TIntegerField(nullptr);
  id->SetFieldName("ID");
  id->SetDataSet(fx.DS.get());
  auto* twice = new TIntegerField(nullptr);
  twice->SetFieldName("TWICE");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(fx.DS.get());
  fx.DS->OnCalcFields = [](TDataSet* ds) {
    ds->FieldByName("TWICE")->SetAsInteger(ds->FieldByName("ID")->AsInteger() * 2);
  };
  const String xml = fx.Save();
  // The calculated field's name appears nowhere in the document, neither in the schema nor in any
  // row.
  EXPECT_EQ(xml.find("TWICE"), String::npos) << xml;
  EXPECT_EQ(RowAttributes(xml), (std::vector<std::vector<String>>{{"ID=5"}}));
}

TEST(RowsetXml, ValueTextsFollowTheTypeRules) {
  struct Case {
    FieldSpec Spec;
    Variant Value;
    String Text;
  };
  // Length sets significant digits: Single with 3 gives 2.72, and Extended with 4 gives 1.235E06
  // with a two-digit exponent. The time keeps 23:59:59 for 23:59:59.999, so milliseconds are
  // dropped, not rounded. Dates keep four year digits, as in 0001, and bytes go out as uppercase
  // hex.
  std::vector<Case> cases = {
      // Length or scale set: the general format with that precision.
      {{"V", dtSingle, 3}, Variant(2.71828), "2.72"},
      {{"V", dtExtended, 4, fdkData, false, 2}, Variant(1234567.0), "1.235E06"},
      // Float: fixed decimals only with a scale; otherwise the shortest text.
      {{"V", dtFloat, 10, fdkData, false, 3}, Variant(-0.5), "-0.500"},
      {{"V", dtFloat, 10}, Variant(0.1 + 0.2), "0.3"},
      {{"V", dtFloat}, Variant(1e20), "1E20"},
      {{"V", dtBCD, 18, fdkData, false, 4}, Variant(Currency::FromDouble(-0.0001)), "-0.0001"},
      {{"V", dtTime}, Variant::FromDate(At(1899, 12, 30, 23, 59, 59, 999)), "23:59:59"},
      // A time before 1899-12-30 counts the day toward zero.
      {{"V", dtDateTime}, Variant::FromDate(At(1899, 12, 29, 12, 0, 0)), "1899-12-29T12:00:00"},
      {{"V", dtDate}, Variant::FromDate(At(1, 1, 1)), "0001-01-01"},
      {{"V", dtVarBytes, 4}, Variant(Bytes({0xab, 0x0c})), "AB0C"},
      // Empty is not NULL: the attribute is there, with no text.
      {{"V", dtWideMemo}, Variant(WideString()), ""},
      {{"V", dtMemo}, Variant(""), ""},
  };
  TBytes blob(5000);
  String blobHex;
  for (std::size_t i = 0; i < blob.size(); ++i) {
    // Each byte is i * 7 cut to 8 bits, and each adds two hex digits, so 5,000 bytes give 10,000
    // characters of text.
    blob[i] = Byte(i * 7);
    blobHex += IntToHex(blob[i], 2);
  }
  cases.push_back({{"V", dtBlob}, Variant(blob), blobHex});
  for (const Case& c : cases) {
    XmlFixture fx({c.Spec});
    fx.AddRow({c.Value});
    const auto rows = RowAttributes(fx.Save());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], std::vector<String>{"V=" + c.Text}) << "data type " << c.Spec.DataType;
  }
}

// Numbers go out with "." even when the process separator is another.
TEST(RowsetXml, NumbersUseTheDecimalPointUnderAnyLocale) {
  // Sets a comma as the separator for its lifetime. The destructor restores the old one even if
  // Save throws.
  struct Separator {
    char saved = FormatSettings.DecimalSeparator;
    Separator() { FormatSettings.DecimalSeparator = ','; }
    ~Separator() { FormatSettings.DecimalSeparator = saved; }
  };
  XmlFixture fx({{"F", dtFloat, 10, fdkData, false, 2},
                 {"X", dtExtended},
                 {"C", dtCurrency},
                 {"B", dtBCD, 18, fdkData, false, 4},
                 {"N", dtFMTBCD, 20, fdkData, false, 6}});
  // The values do not all match their column types: C gets a double, B a Currency and N a BCD.
  fx.AddRow({Variant(1.25), Variant(2.5), Variant(3.75), Variant(Currency::FromDouble(4.5)),
             Variant(StrToBcd("5.125"))});
  String xml;
  {
    Separator comma;
    xml = fx.Save();
  }
  EXPECT_EQ(RowAttributes(xml),
            (std::vector<std::vector<String>>{{"F=1.25", "X=2.5", "C=3.75", "B=4.5", "N=5.125"}}));
}

TEST(RowsetXml, UnsupportedTypeFailsAndLeavesTheDataSetAsItWas) {
  const std::vector<FieldSpec> specs = {{"ID", dtInt32}, {"TZ", dtSQLTimeStampOffset}};
  {
    // Closed before: closed after.
    XmlFixture fx(specs);
    TStringStream out;
    try {
      // An offset timestamp column makes the save fail with a database error.
      fx.DS->SaveToXML(out);
      FAIL() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Data type is not supported");
    }
    EXPECT_FALSE(fx.DS->Active());
    // Controls are enabled again after the failure.
    EXPECT_FALSE(fx.DS->ControlsDisabled());
  }
  {
    // Open before: still open, on the same row.
    XmlFixture fx(specs);
    for (int i = 1; i <= 3; ++i) fx.AddRow({Variant(i), Null()});
    fx.DS->Open();
    fx.DS->First();
    fx.DS->Next();
    TStringStream out;
    EXPECT_THROW(fx.DS->SaveToXML(out), EDatabaseError);
    EXPECT_TRUE(fx.DS->Active());
    EXPECT_FALSE(fx.DS->ControlsDisabled());
    // After the failure the cursor is back on the row it was on, ID 2.
    EXPECT_EQ(fx.DS->FieldByName("ID")->AsInteger(), 2);
  }
}

TEST(RowsetXml, SavingAnOpenDataSetKeepsItsPosition) {
  XmlFixture fx({{"ID", dtInt32}});
  for (int i = 1; i <= 4; ++i) fx.AddRow({Variant(i)});
  fx.DS->Open();
  fx.DS->First();
  fx.DS->Next();
  fx.DS->Next();
  // All four rows are written even though the cursor started on the third.
  EXPECT_EQ(RowAttributes(fx.Save()).size(), 4u);
  EXPECT_TRUE(fx.DS->Active());
  // The save returns the cursor to the row it was on.
  EXPECT_EQ(fx.DS->FieldByName("ID")->AsInteger(), 3);
}

TEST(RowsetXml, ValidFieldNames) {
  struct Case {
    const char* Name;
    bool Valid;
  };
  const Case cases[] = {
      {"", true},      {"abc", true},  {"_a1", true},  {"A_Z09", true}, {"1a", false},
      {"a b", false},  {"a-b", false}, {"Größe", false}, {"a.b", false}, {"9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidFieldName(c.Name), c.Valid) << "'" << c.Name << "'";
}

TEST(RowsetXml, DateAndTimeTexts) {
  EXPECT_EQ(EncodeXMLDate(At(2017, 3, 5)), "2017-03-05");
  // The 999 milliseconds are dropped, not rounded up, so the text keeps 03. At 9999-12-31 this
  // also keeps the text from passing the last second.
  EXPECT_EQ(EncodeXMLTime(At(1899, 12, 30, 9, 7, 3, 999)), "09:07:03");
  EXPECT_EQ(EncodeXMLDateTime(At(2017, 3, 5, 9, 7, 3)), "2017-03-05T09:07:03");
  EXPECT_EQ(EncodeXMLDateTime(At(9999, 12, 31, 23, 59, 59, 999)), "9999-12-31T23:59:59");
}

// ---- number ranges ---------------------------------------------------------------------

TEST(NumberRange, IntegerRangesFollowTheLengthAndStayInTheTypesRange) {
  struct Case {
    Word DataType;
    Word Length;
    Int64 Min, Max;
  };
  // Length counts decimal digits: the range is plus or minus (10^length - 1) when that fits the
  // type, and the type's full range when it does not. Length 5 on Int16 gives 99,999, which is
  // over 32,767, so the result is -32,768 to 32,767. Length 0 reads as 0 and 0, the same as with
  // the option off.
  const Case cases[] = {
      {dtInt16, 3, -999, 999},
      {dtInt16, 4, -9999, 9999},
      {dtInt16, 5, -32768, 32767},  // 99999 does not fit a smallint
      {dtInt32, 9, -999999999, 999999999},
      {dtInt32, 10, INT32_MIN, INT32_MAX},
      {dtInt32, 40, INT32_MIN, INT32_MAX},     // beyond the single range
      {dtInt32, 65535, INT32_MIN, INT32_MAX},  // a power that is infinite
      {dtInt32, 0, 0, 0},                      // no length: the type's own range
      {dtInt64, 18, -999999999999999999LL, 999999999999999999LL},
      {dtInt64, 19, INT64_MIN, INT64_MAX},
      {dtInt64, 300, INT64_MIN, INT64_MAX},
  };
  for (const Case& c : cases) {
    XmlFixture fx({{"N", c.DataType, c.Length}});
    // The option is set before Open, so the ranges are in place on the fields Open creates.
    fx.DS->SetNumberRange(true);
    fx.DS->Open();
    auto* field = dynamic_cast<TIntegerField*>(fx.DS->FieldByName("N"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->MinValue(), c.Min) << "type " << c.DataType << " length " << c.Length;
    EXPECT_EQ(field->MaxValue(), c.Max) << "type " << c.DataType << " length " << c.Length;
  }
}

TEST(NumberRange, FloatPrecisionAndRangeFromLengthAndScale) {
  struct Case {
    Word Length, Scale;
    int Precision;
    double Max;  // the minimum is its negative; 0: no range
  };
  // Precision is the length, and the maximum is 10^(length - scale) - 10^-scale. Length 6, scale 2
  // gives 10,000 - 0.01 = 9,999.99, and length 2, scale 4 gives 0.01 - 0.0001 = 0.0099. Length 0,
  // or more than 15 digits, leaves precision at 15 and no range.
  const Case cases[] = {
      {6, 2, 6, 9999.99},
      {15, 2, 15, 9999999999999.99},
      {3, 0, 3, 999},
      {2, 4, 2, 0.0099},  // only fraction digits
      {0, 2, 15, 0},      // no length: precision and range untouched
      {16, 2, 15, 0},     // beyond a double's digits: likewise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.Length) + " scale " + std::to_string(c.Scale));
    XmlFixture fx({{"F", dtFloat, c.Length, fdkData, false, c.Scale}});
    fx.DS->SetNumberRange(true);
    fx.DS->Open();
    auto* field = dynamic_cast<TFloatField*>(fx.DS->FieldByName("F"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->Precision(), c.Precision);
    EXPECT_DOUBLE_EQ(field->MaxValue(), c.Max);
    EXPECT_DOUBLE_EQ(field->MinValue(), -c.Max);
  }
}

TEST(NumberRange, WithoutTheOptionFieldsKeepTheirTypesRange) {
  XmlFixture fx({{"N", dtInt16, 3}});
  fx.DS->Open();
  auto* field = dynamic_cast<TIntegerField*>(fx.DS->FieldByName("N"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->MinValue(), 0);
  // Without SetNumberRange, a length of 3 sets no range: both bounds read 0.
  EXPECT_EQ(field->MaxValue(), 0);
}

}  // namespace
}  // namespace varnoth::test
