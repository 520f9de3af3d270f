// The statement generator over a record set of our own: statement texts,
// parameter names, marker positions and old/new choice; key and data fields;
// the smart-fetch statements; and the statements run on the private server.
#include <gtest/gtest.h>

#include <optional>

#include "platform/SysUtils.h"
#include "provider/DASQLGenerator.h"
#include "tests/support/FieldSpecs.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestGeneratorService.h"

namespace varnoth {
namespace {

using test::TPassThroughCommand;
using test::TPassThroughConnection;
using test::TTestGeneratorService;

// One column of the test record set. Length matters for strings. AutoInc marks the column that
// DetectIdentityField can choose as the identity, and therefore as the key when no key fields are
// given.
struct Col {
  const char* Name;
  Word DataType;
  Word Length = 0;
  bool AutoInc = false;
};

// A record set whose fields are given by the test; opening only lays out the record.
class TGenRecordSet : public TCRRecordSet {
 public:
  // A pass-through command lets statements be parsed here and, in the server tests, executed.
  void CreateCommand() override { SetCommand(new TPassThroughCommand()); }
  // Must be filled before Open, because CreateFieldDescs reads it to build the fields.
  std::vector<Col> Columns;

 protected:
  // Builds one descriptor per Col and gives it an actual name equal to its name, so generated
  // statements use the same column names the test declared.
  void CreateFieldDescs() override {
    for (const Col& c : Columns) {
      TFieldDesc* f = test::AddFieldDesc(*this, {.Name = c.Name, .DataType = c.DataType, .Length = c.Length});
      f->SetActualName(c.Name);
      f->SetIsAutoIncrement(c.AutoInc);
    }
  }
  // Fetches nothing: opening only initialises the fields, unless DisableInitFields is set, and
  // then it does nothing at all.
  void InternalOpen(bool DisableInitFields) override {
    if (!DisableInitFields) InitFields();
  }
};

// One record set over table "t" with its old and new record, and a generator.
struct GenFixture {
  TObjectPtr<TGenRecordSet> RS;
  // The generator builds its service through TTestGeneratorService::Create. Tests then set Final,
  // Base and ParamNames on that service to feed the statement texts and dataset parameter names
  // the generator asks for.
  TDASQLGenerator Gen{&TTestGeneratorService::Create};
  void* Old = nullptr;
  void* New = nullptr;

  // The order matters. Open creates the fields, the table list is parsed, key fields are set
  // before InitUpdatingTableIdx reads them, and every field is pointed at the updating table
  // before the identity is detected. The two record buffers are handed to the service last, so the
  // generator can compare old and new values.
  explicit GenFixture(std::vector<Col> cols, const String& keyFields = "k", const String& table = "t") {
    RS.reset(NewObject<TGenRecordSet>());
    RS->Columns = std::move(cols);
    RS->SetSQL("SELECT * FROM " + table);
    RS->Open();
    // The table list comes from a SELECT over the given text, so a text such as "t x, u" yields
    // two tables with an alias.
    RS->GetCommand()->GetSQLInfo()->ParseTablesInfo("SELECT * FROM " + table, RS->TablesInfo());
    RS->FKeyFields = keyFields;
    RS->InitUpdatingTableIdx();
    for (Integer i = 0; i < RS->Fields().Count(); ++i) Field(i)->SetTableInfo(RS->GetUpdatingTableInfo());
    RS->DetectIdentityField();
    RS->AllocRecBuf(Old);
    RS->AllocRecBuf(New);
    RS->InitRecord(Old);
    RS->InitRecord(New);
    Gen.SetIRecordSet(RS.get());
    Service().OldRecBuf = Old;
    Service().NewRecBuf = New;
  }
  // Frees the buffers while RS is still alive; the RS member is destroyed only after this body
  // runs.
  ~GenFixture() {
    RS->FreeRecBuf(Old);
    RS->FreeRecBuf(New);
  }
  TTestGeneratorService& Service() { return static_cast<TTestGeneratorService&>(*Gen.Service()); }
  TCRFieldDesc* Field(Integer i) { return static_cast<TCRFieldDesc*>(RS->Fields().Items(i)); }
  TCRFieldDesc* Field(const char* name) { return static_cast<TCRFieldDesc*>(RS->FindField(name)); }
  void Set(void* buf, const char* name, const Variant& v) { RS->PutFieldAsVariant(Field(name), buf, v); }
  // Writing the same value into both records makes a field count as unchanged, so a modified-only
  // UPDATE leaves it out of SET.
  void SetBoth(const char* name, const Variant& v) {
    Set(Old, name, v);
    Set(New, name, v);
  }
};

// The text where each description says its marker stands: relative to its
// builder, or (data-by-key statements) already moved into the whole text.
std::vector<String> Markers(const TDASQLGenerator& gen, const String& sql, const TDAParamsInfo& infos,
                            bool absolute = false) {
  std::vector<String> out;
  for (Integer i = 0; i < infos.Count(); ++i) {
    const TDAParamInfo* p = infos.Items(i);
    // StartPosition is 1-based. For a description tied to a builder (SB set), GetParamOffset adds
    // where that builder's text begins inside the whole statement. Data-by-key descriptions
    // already hold whole-text positions, so absolute skips the offset. For example, Start 27 and
    // End 28 give substr(26, 1).
    const Integer at = p->StartPosition - 1 + (p->SB && !absolute ? gen.GetParamOffset(p) : 0);
    const Integer len = p->EndPosition - p->StartPosition;
    // These bounds checks fail the test before substr could throw on a position outside the text.
    EXPECT_GE(at, 0);
    EXPECT_LE(size_t(at + len), sql.size());
    out.push_back(sql.substr(size_t(at), size_t(len)));
  }
  return out;
}

// Joins the parameter names with commas and adds "(old)" to each description that takes its value
// from the old record.
String Names(const TDAParamsInfo& infos) {
  String s;
  for (Integer i = 0; i < infos.Count(); ++i) {
    const TDAParamInfo* p = infos.Items(i);
    s += (s.empty() ? "" : ",") + p->ParamName + (p->Old ? "(old)" : "");
  }
  return s;
}

const std::vector<Col> kThree = {{"k", dtInt32}, {"a", dtInt32}, {"b", dtString, 10}};

TEST(DASQLGenerator, StatementKindsQuotingAndSubstitution) {
  struct Case {
    _TStatementType Kind;
    bool Quote;
    bool Substitute;
    bool ModifiedOnly;
    Integer Index;
    const char* Sql;
    const char* Names;
  };
  const Case cases[] = {
      {_stInsert, false, true, false, -1, "INSERT INTO t\r\n  (k, a, b)\r\nVALUES\r\n  (?, ?, ?)", "k,a,b"},
      {_stInsert, false, false, false, 3, "INSERT INTO t\r\n  (k, a, b)\r\nVALUES\r\n  (:P_3_k, :P_3_a, :P_3_b)",
       "P_3_k,P_3_a,P_3_b"},
      {_stUpdate, false, true, false, -1, "UPDATE t\r\nSET\r\n  k = ?, a = ?, b = ?\r\nWHERE\r\n  k = ?",
       "k,a,b,Old_k(old)"},
      {_stUpdate, false, true, true, -1, "UPDATE t\r\nSET\r\n  a = ?\r\nWHERE\r\n  k = ?", "a,Old_k(old)"},
      {_stUpdate, true, false, true, -1, "UPDATE \"t\"\r\nSET\r\n  \"a\" = :\"a\"\r\nWHERE\r\n  \"k\" = :\"Old_k\"",
       "\"a\",\"Old_k\"(old)"},
      {_stDelete, false, true, false, -1, "DELETE FROM t\r\nWHERE\r\n  k = ?", "Old_k(old)"},
      {_stDelete, false, false, false, 0, "DELETE FROM t\r\nWHERE\r\n  k = :P_0_Old_k", "P_0_Old_k(old)"},
      {_stRefresh, false, true, false, -1, "SELECT k AS _0, a AS _1, b AS _2 FROM t\r\nWHERE\r\n  k = ?", "k"},
      {_stRefresh, true, false, false, -1,
       "SELECT \"k\" AS _0, \"a\" AS _1, \"b\" AS _2 FROM \"t\"\r\nWHERE\r\n  \"k\" = :\"k\"", "\"k\""},
  };
  // Each case gets a fresh fixture. Only a differs between the records (2 in old, 5 in new), so
  // the modified-only update sets just a. A non-negative Index puts a P_<Index>_ prefix on the
  // names. Quoting wraps both the identifiers and the parameter names in double quotes.
  for (const Case& c : cases) {
    GenFixture f(kThree);
    f.SetBoth("k", 1);
    f.Set(f.Old, "a", 2);
    f.Set(f.New, "a", 5);
    f.SetBoth("b", String("x"));
    f.RS->GetCommand()->SetProp(prQuoteNames, c.Quote);
    f.Gen.SetSubstituteParamName(c.Substitute);
    TDAParamsInfo infos;
    const String sql = f.Gen.GenerateSQL(infos, c.Kind, c.ModifiedOnly, c.Index);
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(sql, c.Sql);
    EXPECT_EQ(Names(infos), c.Names);
    // The text at each marker position must be "?" when names are substituted, or ":" followed by
    // the description's name otherwise.
    for (Integer i = 0; i < infos.Count(); ++i) {
      const String marker = Markers(f.Gen, sql, infos)[size_t(i)];
      EXPECT_EQ(marker, c.Substitute ? String("?") : ":" + infos.Items(i)->ParamName);
    }
  }
}

// One description list through statements of several kinds: descriptions
// handed out again carry nothing over from the statement before.
TEST(DASQLGenerator, ReusedDescriptionsStartAfresh) {
  GenFixture f(kThree);
  f.SetBoth("k", 1);
  f.SetBoth("b", String("x"));
  TDAParamsInfo infos;
  // A real parameter descriptor, written into every description after the checks. If the next
  // statement fails to reset its descriptions, they would still point at it.
  TParamDesc* stale = f.RS->GetCommand()->AddParam();
  struct Step {
    _TStatementType Kind;
    bool Quote;
    bool Substitute;
    Integer Index;
    const char* Sql;
    const char* Names;
  };
  const Step steps[] = {
      {_stUpdate, false, true, -1, "UPDATE t\r\nSET\r\n  k = ?, a = ?, b = ?\r\nWHERE\r\n  k = ?",
       "k,a,b,Old_k(old)"},
      {_stDelete, false, false, 0, "DELETE FROM t\r\nWHERE\r\n  k = :P_0_Old_k", "P_0_Old_k(old)"},
      {_stRefresh, true, false, -1,
       "SELECT \"k\" AS _0, \"a\" AS _1, \"b\" AS _2 FROM \"t\"\r\nWHERE\r\n  \"k\" = :\"k\"", "\"k\""},
      {_stInsert, false, false, 3, "INSERT INTO t\r\n  (k, a, b)\r\nVALUES\r\n  (:P_3_k, :P_3_a, :P_3_b)",
       "P_3_k,P_3_a,P_3_b"},
      {_stUpdate, false, true, -1, "UPDATE t\r\nSET\r\n  k = ?, a = ?, b = ?\r\nWHERE\r\n  k = ?",
       "k,a,b,Old_k(old)"},
  };
  // One description list runs through every step. The last step repeats the first to show that the
  // later kinds left nothing behind.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Sql);
    f.RS->GetCommand()->SetProp(prQuoteNames, s.Quote);
    f.Gen.SetSubstituteParamName(s.Substitute);
    const String sql = f.Gen.GenerateSQL(infos, s.Kind, false, s.Index);
    EXPECT_EQ(sql, s.Sql);
    EXPECT_EQ(Names(infos), s.Names);
    const std::vector<String> markers = Markers(f.Gen, sql, infos);
    for (Integer i = 0; i < infos.Count(); ++i) {
      TDAParamInfo* p = infos.Items(i);
      EXPECT_EQ(markers[size_t(i)], s.Substitute ? String("?") : ":" + p->ParamName);
      EXPECT_EQ(p->ParamRef, nullptr);
      EXPECT_EQ(p->ParamType, pdInput);
      // What a caller may write into a description must not reach the next statement.
      p->ParamRef = stale;
      p->ParamType = pdInputOutput;
    }
  }
}

TEST(DASQLGenerator, NullKeysNothingChangedAndBadKinds) {
  // The key is k;a. With a null in the old record, the DELETE compares it with IS NULL and creates
  // no description for it, which is why only Old_k is listed.
  GenFixture f(kThree, "k;a");
  f.Set(f.Old, "k", 7);  // a is null in the old record
  f.SetBoth("b", String("x"));
  TDAParamsInfo infos;
  EXPECT_EQ(f.Gen.GenerateSQL(infos, _stDelete, false), "DELETE FROM t\r\nWHERE\r\n  k = ? AND a IS NULL");
  EXPECT_EQ(Names(infos), "Old_k(old)");

  // Nothing differs between the records: no UPDATE at all.
  f.Set(f.New, "k", 7);
  // No field differs between the records, so a modified-only UPDATE yields an empty text rather
  // than a statement with an empty SET.
  EXPECT_EQ(f.Gen.GenerateSQL(infos, _stUpdate, true), "");

  // A dataset parameter named like the key moves the REFRESH parameter aside.
  f.Service().ParamNames = {"k"};
  f.Set(f.New, "a", 1);
  EXPECT_EQ(f.Gen.GenerateSQL(infos, _stRefresh, false),
            "SELECT k AS _0, a AS _1, b AS _2 FROM t\r\nWHERE\r\n  k = ? AND a = ?");
  EXPECT_EQ(Names(infos), "P_1_k,a");

  // Kinds the generator does not build are rejected with the message "Bad statement type".
  for (_TStatementType kind : {_stCustom, _stBatchUpdate, _stQuery}) {
    try {
      f.Gen.GenerateSQL(infos, kind, false);
      ADD_FAILURE() << "kind " << int(kind);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Bad statement type");
    }
  }
}

TEST(DASQLGenerator, RefreshVariantsAndCheckDeleted) {
  GenFixture f(kThree);
  f.SetBoth("k", 4);
  // The final text has a line comment and an ORDER BY. The quick refresh must put its condition
  // before ORDER BY and after the comment's line break, otherwise the comment would swallow it.
  f.Service().Final = "SELECT * FROM t WHERE--c\r\na > 0 ORDER BY b";
  f.Service().Base = "SELECT * FROM t";
  TDAParamsInfo infos;
  String sql = f.Gen.GenerateSQL(infos, _stRefreshQuick, false);
  // The existing condition is wrapped in parentheses before " AND k = ?" is appended, so an OR
  // inside it cannot bind to the key condition.
  EXPECT_EQ(sql, "SELECT * FROM t WHERE--c\r\n(a > 0) AND k = ?  ORDER BY b");
  EXPECT_EQ(Markers(f.Gen, sql, infos), std::vector<String>{"?"});
  EXPECT_EQ(Names(infos), "Old_k(old)");

  // The aliases of encrypted columns are listed for the reader that decrypts them.
  f.Field("b")->FEncryptor = [](const void*, Word, Cardinal&) { return Variant(); };
  sql = f.Gen.GenerateSQL(infos, _stRefresh, false);
  EXPECT_EQ(f.Gen.RefreshSQLFields(), ";_2");

  // The check-deleted statement keeps the final text's FROM and WHERE, drops the comment, selects
  // only the key and orders by it. It has no parameters.
  sql = f.Gen.GenerateSQL(infos, _stRefreshCheckDeleted, false);
  EXPECT_EQ(sql, "SELECT k FROM t WHERE a > 0 ORDER BY k");
  EXPECT_EQ(infos.Count(), 0);

  // A full refresh builds on the Base text instead of listing columns with aliases.
  f.RS->FFullRefresh = true;
  sql = f.Gen.GenerateSQL(infos, _stRefresh, false);
  EXPECT_EQ(sql, "SELECT * FROM t\r\nWHERE \r\n  k = ? ");
  EXPECT_EQ(Markers(f.Gen, sql, infos), std::vector<String>{"?"});
}

TEST(DASQLGenerator, SeveralTablesPrefixKeysWithTheAlias) {
  // Two tables, with the updating one aliased x. The check-deleted statement must qualify the key
  // with x, or k would be ambiguous with u.k.
  GenFixture f(kThree, "k", "t x, u");
  f.SetBoth("k", 4);
  f.Service().Final = "SELECT x.k, u.z FROM t x, u WHERE x.k = u.k";
  TDAParamsInfo infos;
  EXPECT_EQ(f.Gen.GenerateSQL(infos, _stRefreshCheckDeleted, false),
            "SELECT x.k FROM t x, u WHERE x.k = u.k ORDER BY x.k");
  // A plain refresh reads the updating table alone: no prefix.
  EXPECT_EQ(f.Gen.GenerateSQL(infos, _stRefresh, false),
            "SELECT k AS _0, a AS _1, b AS _2 FROM t x\r\nWHERE\r\n  k = ?");
}

TEST(DASQLGenerator, AuxiliaryStatementsAndIndexNames) {
  GenFixture f(kThree);
  // The order list is trimmed. A table name containing a space gets quoted, and an empty order
  // list leaves out ORDER BY.
  EXPECT_EQ(f.Gen.GenerateTableSQL("t", " a, b "), "SELECT * FROM t\r\nORDER BY a, b\r\n");
  EXPECT_EQ(f.Gen.GenerateTableSQL("my table", ""), "SELECT * FROM \"my table\"\r\n");
  EXPECT_EQ(f.Gen.GenerateEmptyTableSQL("t"), "DELETE FROM t");
  EXPECT_EQ(f.Gen.GenerateSelectValues("1, 2"), "SELECT 1, 2");
  // With Final still empty, GenerateRecCountSQL(true) throws "No SQL statement provided". After
  // Final is set, GenerateRecCountSQL(false) wraps it in a COUNT(*) subquery.
  try {
    f.Gen.GenerateRecCountSQL(true);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No SQL statement provided");
  }
  f.Service().Final = "SELECT * FROM t WHERE a = 1";
  EXPECT_EQ(f.Gen.GenerateRecCountSQL(false), "SELECT COUNT(*) FROM (SELECT * FROM t WHERE a = 1)");

  // Once the updating table's name is emptied, statement generation refuses with "TableInfo name
  // must be provided".
  f.RS->GetUpdatingTableInfo()->SetTableName("");
  TDAParamsInfo infos;
  try {
    f.Gen.GenerateSQL(infos, _stDelete, false);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TableInfo name must be provided");
  }

  // An index name decodes back to its field index, so "12" comes back as 12. Malformed names give
  // -1, including an overlong digit string that does not fit.
  EXPECT_EQ(f.Gen.DecodeFieldIndex(f.Gen.GenerateIndexName("12")), 12);
  for (const char* bad : {"_", "_1a", "x12", "_99999999999", ""}) EXPECT_EQ(f.Gen.DecodeFieldIndex(bad), -1) << bad;
}

TEST(DASQLGenerator, AMarkerWithoutNameAlwaysGetsItsDescription) {
  GenFixture f(kThree);
  f.SetBoth("k", 1);
  TDAParamsInfo infos;
  String sb;
  for (bool substitute : {true, false}) {
    f.Gen.SetSubstituteParamName(substitute);
    infos.Clear();
    sb.clear();
    // The same field is added twice, first as pdInput and then as pdInputOutput. With named
    // markers the two collapse into one description whose type becomes the later pdInputOutput.
    f.Gen.AddParam(infos, sb, f.Field("k"), _stUpdate, pdInput, -1, false, false);
    f.Gen.AddParam(infos, sb, f.Field("k"), _stUpdate, pdInputOutput, -1, false, false);
    // Two "?" are bound by place: each needs its value. Two ":k" are one parameter.
    EXPECT_EQ(infos.Count(), substitute ? 2 : 1) << sb;
    EXPECT_EQ(infos.Items(0)->ParamType, pdInputOutput);
  }
}

TEST(DASQLGenerator, KeyAndDataFields) {
  {
    // Empty key fields and an auto-increment id. The database key list hook is set but is not used
    // while the identity field can serve as the key.
    GenFixture f({{"id", dtInt32, 0, true}, {"k", dtInt32}, {"a", dtInt32}}, "");
    f.RS->FGetDBKeyList = [](const String&, const String&) { return String("k"); };
    TCRRecordSet::TFieldDescArray keys, data;
    // Without key fields the identity field is the key, and no data field.
    f.RS->GetKeyFieldDescs(keys);
    f.RS->GetDataFieldDescs(data);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]->Name(), "id");
    EXPECT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0]->Name(), "k");
    // With neither, the database's key list, names that are no field skipped.
    f.RS->ClearCachedFieldDescs();
    f.RS->InitUpdatingTableIdx();
    f.RS->FGetDBKeyList = [](const String&, const String&) { return String("nope;a"); };
    f.RS->GetKeyFieldDescs(keys);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]->Name(), "a");
    f.RS->ClearCachedFieldDescs();
    f.RS->InitUpdatingTableIdx();
    f.RS->FGetDBKeyList = nullptr;
    EXPECT_THROW(f.RS->GetKeyFieldDescs(keys), EAssertionFailed);
  }
  {
    // Spaces and a trailing ";" are ignored, and the keys keep the order of the list, b before k.
    GenFixture f(kThree, " b ; k ;");
    TCRRecordSet::TFieldDescArray keys;
    f.RS->GetKeyFieldDescs(keys);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]->Name(), "b");
    EXPECT_EQ(keys[1]->Name(), "k");
    // An explicit key naming an unknown field raises "Field zz not found" instead of being
    // skipped, unlike the database list.
    f.RS->FKeyFields = "k;zz";
    f.RS->ClearCachedKeyFieldDescs();
    try {
      f.RS->GetKeyFieldDescs(keys);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Field zz not found");
    }
    f.RS->FUpdatingTable = "u";
    try {
      f.RS->InitUpdatingTableIdx();
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Wrong UpdatingTable value - table u is unknown");
    }
    // A statement without tables takes the user's table as an artificial one.
    f.RS->TablesInfo()->Clear();
    f.RS->InitUpdatingTableIdx();
    EXPECT_TRUE(f.RS->UpdTableIsArtificial());
    ASSERT_NE(f.RS->GetUpdatingTableInfo(), nullptr);
    EXPECT_EQ(f.RS->GetUpdatingTableInfo()->TableName(), "u");
  }
}

// Column origins from the statement text, as a provider without server
// knowledge gets them; a hook stands for the server.
class TOriginsRecordSet : public TGenRecordSet {
 public:
  // Returning false sends origins the text cannot settle to RequestFieldsInfo. The hook counts
  // those calls and records how many tables it was given.
  bool ExtFieldsInfoIsInternal() override { return false; }
  void RequestFieldsInfo(TSQLObjectsInfo& Tables, TCRColumnsInfo& Columns) override {
    (void)Columns;
    ++Requests;
    RequestedTables = Integer(Tables.size());
  }
  Integer Requests = 0;
  Integer RequestedTables = 0;
};

class TQuasiParser : public TSQLParser {
 public:
  using TSQLParser::TSQLParser;
  // ROWID, in any letter case, counts as a quasi column. The text alone then ties it to the first
  // table, even where plain unqualified columns need the server.
  bool IsQuasiColumn(const String& Name) const override { return SameText(Name, "ROWID"); }
};

class TQuasiCommand : public TPassThroughCommand {
 public:
  TSQLParserClass GetParserClass() const override {
    return [](const String& text) -> std::unique_ptr<TSQLParser> { return std::make_unique<TQuasiParser>(text); };
  }
};

class TQuasiRecordSet : public TOriginsRecordSet {
 public:
  void CreateCommand() override { SetCommand(new TQuasiCommand()); }
};

TEST(CRRecordSetKeys, ColumnOriginsFromTheText) {
  struct Case {
    const char* Sql;
    bool Extended;
    std::vector<const char*> Fields;
    const char* Tables;  // each field's table, "-" for none
    Integer Requests;
    const char* ActualNames;
  };
  // Tables lists each field's origin table, with "-" for none. Requests is how many times the
  // server hook must be asked. Without extended info, unqualified columns fall to the first table.
  const Case cases[] = {
      {"SELECT t.a, u.b FROM t, u", true, {"a", "b"}, "t,u", 0, "a,b"},
      // Unqualified columns over two tables need the server when origins are asked for.
      {"SELECT a, b FROM t, u", true, {"a", "b"}, "-,-", 1, "a,b"},
      {"SELECT a, b FROM t, u", false, {"a", "b"}, "t,t", 0, "a,b"},
      {"SELECT * FROM t, u", true, {"a", "b"}, "-,-", 1, "a,b"},
      {"SELECT * FROM t, u", false, {"a", "b"}, "t,t", 0, "a,b"},
      {"SELECT u.* FROM t, u", true, {"a", "b"}, "u,u", 0, "a,b"},
      // An expression has no table to come from.
      {"SELECT x.a AS y, 1 + 2 AS n FROM t x", true, {"y", "n"}, "t,-", 0, "a,n"},
      {"SELECT ROWID, a FROM t, u", true, {"ROWID", "a"}, "t,-", 1, "ROWID,a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    // Only the ROWID case needs the record set whose parser knows quasi columns.
    const bool quasi = String(c.Sql).find("ROWID") != String::npos;
    TObjectPtr<TOriginsRecordSet> rs(quasi ? NewObject<TQuasiRecordSet>() : NewObject<TOriginsRecordSet>());
    for (const char* name : c.Fields) rs->Columns.push_back({name, dtInt32});
    rs->SetSQL(c.Sql);
    rs->Open();
    rs->GetCommand()->GetSQLInfo()->ParseTablesInfo(c.Sql, rs->TablesInfo());
    rs->FExtendedFieldsInfo = c.Extended;
    rs->InitExtFieldsInfo();
    String got, names;
    for (Integer i = 0; i < rs->Fields().Count(); ++i) {
      auto* field = static_cast<TCRFieldDesc*>(rs->Fields().Items(i));
      got += (i ? "," : "") + (field->TableInfo() ? field->TableInfo()->TableName() : String("-"));
      names += (i ? "," : "") + field->ActualName();
    }
    EXPECT_EQ(got, c.Tables);
    EXPECT_EQ(names, c.ActualNames);
    EXPECT_EQ(rs->Requests, c.Requests);
    // When the server is asked, it is given both tables of the statement.
    if (c.Requests) {
      EXPECT_EQ(rs->RequestedTables, 2);
    }
  }
}

// ---- smart-fetch statements ----------------------------------------------------------------

// Column origins may rename a field after its quoted name was first asked for.
TEST(CRRecordSetKeys, QuotedNameFollowsARename) {
  TObjectPtr<TOriginsRecordSet> rs(NewObject<TOriginsRecordSet>());
  rs->Columns.push_back({"a", dtInt32});
  rs->SetSQL("SELECT a FROM t");
  rs->Open();
  auto* field = static_cast<TCRFieldDesc*>(rs->Fields().Items(0));
  const TSQLInfo* info = rs->GetCommand()->GetSQLInfo();
  // A plain name stays unquoted unless quoting is forced. After the rename to "b c", the space
  // makes quoting unconditional, and the new name must appear even though the old one was asked
  // for first.
  EXPECT_EQ(field->ActualNameQuoted(info, false), "a");
  EXPECT_EQ(field->ActualNameQuoted(info, true), "\"a\"");
  field->SetActualName("b c");
  EXPECT_EQ(field->ActualNameQuoted(info, false), "\"b c\"");
  EXPECT_EQ(field->ActualNameQuoted(info, true), "\"b c\"");
}

// Fields kept over an unprepare (not made automatically) must not keep the
// addresses of the tables the unprepare frees.
TEST(CRRecordSetKeys, UnprepareForgetsTheTablesOfKeptFields) {
  TObjectPtr<TOriginsRecordSet> rs(NewObject<TOriginsRecordSet>());
  rs->Columns.push_back({"a", dtInt32});
  rs->SetSQL("SELECT a FROM t");
  rs->Open();
  rs->GetCommand()->GetSQLInfo()->ParseTablesInfo("SELECT a FROM t", rs->TablesInfo());
  rs->FExtendedFieldsInfo = false;
  rs->InitExtFieldsInfo();
  auto* field = static_cast<TCRFieldDesc*>(rs->Fields().Items(0));
  ASSERT_NE(field->TableInfo(), nullptr);
  // With automatic field creation off, the fields survive Close and UnPrepare. They must lose
  // their TableInfo pointers because the table list is emptied.
  rs->SetAutoInitFields(false);
  rs->Close();
  rs->UnPrepare();
  ASSERT_EQ(rs->Fields().Count(), 1);
  EXPECT_EQ(field->TableInfo(), nullptr);
  EXPECT_EQ(rs->TablesInfo()->Count(), 0);
}

TEST(DASQLGeneratorSmartFetch, KeyOnlyKeepsSubqueriesWhole) {
  struct Case {
    const char* Sql;
    const char* Want;
  };
  // DISTINCT is dropped and the select list becomes the key. The FROM inside a subquery or EXTRACT
  // must not be mistaken for the main FROM, and a WITH clause stays whole. A SELECT without FROM,
  // or a non-SELECT, gives an empty text.
  const Case cases[] = {
      {"SELECT DISTINCT k, a FROM t WHERE a > 1", "SELECT k FROM t WHERE a > 1"},
      {"SELECT (SELECT MAX(x) FROM u) AS m, EXTRACT(YEAR FROM d) FROM t", "SELECT k FROM t"},
      {"WITH w AS (SELECT k FROM t) SELECT * FROM w", "WITH w AS (SELECT k FROM t) SELECT k FROM w"},
      {"SELECT 1", ""},
      {"UPDATE t SET a = 1", ""},
  };
  for (const Case& c : cases) {
    GenFixture f(kThree);
    f.RS->FOriginalSQL = c.Sql;
    EXPECT_EQ(f.Gen.GenerateSmartFetchKeyOnlySQL({}), c.Want) << c.Sql;
  }
  {
    GenFixture f(kThree);
    f.RS->FOriginalSQL = "SELECT * FROM t WHERE a = 1 ORDER BY b";
    // The meta-info statement adds "1=0" to the condition, so it returns only the column layout
    // before ORDER BY.
    EXPECT_EQ(f.Gen.GenerateSmartFetchMetaInfoSQL(), "SELECT * FROM t WHERE (a = 1) AND 1=0  ORDER BY b");
    // Prefetched fields follow the keys, each once.
    EXPECT_EQ(f.Gen.GenerateSmartFetchKeyOnlySQL({f.Field("b"), f.Field("k")}),
              "SELECT k, b FROM t WHERE a = 1 ORDER BY b");
  }
  // No key fields and no updating table leave no key to select, so smart fetch throws
  // ESmartFetchError.
  GenFixture f(kThree, "");
  f.RS->FUpdatingTableInfoIdx = -1;
  EXPECT_THROW(f.Gen.GenerateSmartFetchKeyOnlySQL({}), ESmartFetchError);
}

TEST(DASQLGeneratorSmartFetch, DataByKeyOrdersUserParametersAfterKeys) {
  GenFixture f({{"k", dtInt32}, {"j", dtInt32}, {"a", dtInt32}}, "k;j");
  // Three rows; the second has a null j.
  void* buf = nullptr;
  f.RS->AllocRecBuf(buf);
  // Three rows keyed 10, 11 and 12; j is 20 and 22, and null on the middle row.
  for (int r = 0; r < 3; ++r) {
    f.RS->InitRecord(buf);
    f.Set(buf, "k", 10 + r);
    if (r != 1) f.Set(buf, "j", 20 + r);
    f.RS->AppendRecord(buf);
  }
  f.RS->FreeRecBuf(buf);

  TCRCommand* cmd = f.RS->GetCommand();
  cmd->SetSQL("SELECT * FROM t WHERE a > :lo ORDER BY a LIMIT :n");
  cmd->ParseSQL();
  ASSERT_EQ(cmd->Params().Count(), 2);
  TSmartFetchInfo info;
  info.KeyFieldDescs = {f.Field("k"), f.Field("j")};
  const String sql = "SELECT * FROM t WHERE a > ? ORDER BY a LIMIT ?";
  TDAParamInfo* lo = info.FParamsInfo->AddInfo();
  lo->ParamName = "lo";
  lo->ParamRef = cmd->Params().Items(0);
  // The positions are 1-based offsets of the two "?" in sql: the first stands at offset 26, so
  // Start is 27 and End 28; the second stands at offset 45, giving 46 and 47.
  lo->StartPosition = 27;
  lo->EndPosition = 28;
  TDAParamInfo* n = info.FParamsInfo->AddInfo();
  n->ParamName = "n";
  n->ParamRef = cmd->Params().Items(1);
  n->StartPosition = 46;
  n->EndPosition = 47;
  // Splits the statement around its WHERE. The user's condition is parenthesised and left open for
  // the key conditions, and everything after it goes into SqlAfterWhere.
  f.Gen.PrepareSmartFetchDataByKeySQL(sql, info);
  EXPECT_EQ(info.SqlBeforeWhere, "SELECT * FROM t WHERE (a > ?) AND  ");
  EXPECT_EQ(info.SqlAfterWhere, " ORDER BY a LIMIT ?");

  TDAParamsInfo infos;
  const String byKey = f.Gen.GenerateSmartFetchDataByKeySQL(info, infos, f.RS->GetFirstItem(), 5);
  // One OR group per row. The null j of the middle row becomes "j IS NULL" without a P_1_j
  // parameter. The user parameter lo stays before the keys and n after them, matching the marker
  // order.
  EXPECT_EQ(byKey,
            "SELECT * FROM t WHERE (a > ?) AND  (((k=?) AND (j=?)) OR ((k=?) AND (j IS NULL)) OR ((k=?) AND (j=?))) "
            " ORDER BY a LIMIT ?");
  EXPECT_EQ(Names(infos), "lo,P_0_k,P_0_j,P_1_k,P_2_k,P_2_j,n");
  for (const String& m : Markers(f.Gen, byKey, infos, true)) EXPECT_EQ(m, "?");
  // The command binds in the order of the markers.
  ASSERT_EQ(cmd->Params().Count(), 7);
  std::vector<String> bound;
  for (Integer i = 0; i < cmd->Params().Count(); ++i) bound.push_back(cmd->Params().Items(i)->GetName());
  EXPECT_EQ(bound, (std::vector<String>{"lo", "P_0_k", "P_0_j", "P_1_k", "P_2_k", "P_2_j", "n"}));
  // Parameter 5 is P_2_j, taken from the third row: 20 + 2 = 22.
  EXPECT_EQ(VarToInteger(cmd->Params().Items(5)->GetValue()), 22);

  // A statement that is not a SELECT cannot be prepared for data by key.
  EXPECT_THROW(f.Gen.PrepareSmartFetchDataByKeySQL("DELETE FROM t", info), ESmartFetchError);
}

// ---- on the private server ---------------------------------------------------------------

// A generator fixture over a table of the private server: runs each
// generated statement with its values taken as the descriptions say.
struct ServerFixture : GenFixture {
  TObjectPtr<TPassThroughConnection>& Conn;
  ServerFixture(TObjectPtr<TPassThroughConnection>& conn, std::vector<Col> cols, const String& keys,
                const String& table)
      : GenFixture(std::move(cols), keys, table), Conn(conn) {
    RS->SetConnection(conn.get());
    RS->GetCommand()->SetProp(prQuoteNames, true);
  }
  // Generates one statement and binds one parameter per description, named after it. The value
  // comes from the old or the new record as the description's Old flag says. The rows the
  // pass-through command returns are handed back.
  std::vector<test::TTextRow> Run(_TStatementType kind, bool modifiedOnly) {
    TCRCommand* cmd = RS->GetCommand();
    TDAParamsInfo infos;
    const String sql = Gen.GenerateSQL(infos, kind, modifiedOnly);
    cmd->SetSQL(sql);
    cmd->ClearParams();
    for (Integer i = 0; i < infos.Count(); ++i) {
      const TDAParamInfo* p = infos.Items(i);
      auto* field = static_cast<TCRFieldDesc*>(p->FieldDesc);
      Variant v;
      RS->GetFieldAsVariant(field, p->Old ? Old : New, v);
      TParamDesc* param = cmd->AddParam();
      param->SetName(p->ParamName);
      param->SetDataType(field->DataType());
      param->SetParamType(pdInput);
      param->SetValue(v);
    }
    cmd->Execute();
    return static_cast<TPassThroughCommand*>(cmd)->Rows();
  }
};

using Rows = std::vector<test::TTextRow>;

TEST(DASQLGeneratorOnServer, CompositeAndNullKeys) {
  VARNOTH_REQUIRE_DB(cfg);
  TObjectPtr<TPassThroughConnection> conn(NewObject<TPassThroughConnection>());
  conn->Open(cfg);
  const String t = testing::UniqueName("gen");
  conn->Query("CREATE TABLE \"" + t + "\" (id INT AUTO_INCREMENT UNIQUE, k1 INT NOT NULL, k2 VARCHAR(10) NULL,"
              " v VARCHAR(20))");
  ServerFixture f(conn, {{"id", dtInt32, 0, true}, {"k1", dtInt32}, {"k2", dtString, 10}, {"v", dtString, 20}},
                  "k1;k2", t);
  auto rows = [&]() { return conn->Query("SELECT k1, k2, v FROM \"" + t + "\" ORDER BY k1"); };

  // Two rows with a composite key, one of them with a null key part.
  f.Set(f.New, "k1", 1);
  f.Set(f.New, "k2", String("a"));
  f.Set(f.New, "v", String("one"));
  f.Run(_stInsert, false);
  // Resets the new record, so the second row gets only k1 and v. Its k2 stays null, and a
  // modified-only INSERT stores it as NULL.
  f.RS->InitRecord(f.New);
  f.Set(f.New, "k1", 2);
  f.Set(f.New, "v", String("two"));
  f.Run(_stInsert, true);
  EXPECT_EQ(rows(), (Rows{{"1", "a", "one"}, {"2", std::nullopt, "two"}}));

  // Update the null-keyed row: the condition is k2 IS NULL.
  f.RS->InitRecord(f.Old);
  f.Set(f.Old, "k1", 2);
  f.Set(f.Old, "v", String("two"));
  f.Set(f.New, "v", String("deux"));
  // The old record has k2 null, so the UPDATE matches the row with "k2 IS NULL"; only v differs
  // and is set.
  f.Run(_stUpdate, true);
  EXPECT_EQ(rows(), (Rows{{"1", "a", "one"}, {"2", std::nullopt, "deux"}}));

  // Refresh reads the row back by its key (the identity column is not data).
  EXPECT_EQ(f.Run(_stRefresh, false), (Rows{{"2", std::nullopt, "deux"}}));
  f.Service().Final = "SELECT * FROM \"" + t + "\" WHERE v <> 'x'";
  // The check-deleted statement returns only the key columns k1 and k2 of every row still matching
  // the final text.
  EXPECT_EQ(f.Run(_stRefreshCheckDeleted, false), (Rows{{"1", "a"}, {"2", std::nullopt}}));

  // Delete the first row by both key parts.
  f.RS->InitRecord(f.Old);
  f.Set(f.Old, "k1", 1);
  f.Set(f.Old, "k2", String("a"));
  f.Run(_stDelete, false);
  EXPECT_EQ(rows(), (Rows{{"2", std::nullopt, "deux"}}));
  conn->Query("DROP TABLE \"" + t + "\"");
}

TEST(DASQLGeneratorOnServer, IdentityColumnIsTheKey) {
  VARNOTH_REQUIRE_DB(cfg);
  TObjectPtr<TPassThroughConnection> conn(NewObject<TPassThroughConnection>());
  conn->Open(cfg);
  const String t = testing::UniqueName("gen_id");
  conn->Query("CREATE TABLE \"" + t + "\" (\"Id\" INT AUTO_INCREMENT PRIMARY KEY, \"Value\" VARCHAR(20))");
  // No key fields are given, so the identity column Id becomes the key.
  ServerFixture f(conn, {{"Id", dtInt32, 0, true}, {"Value", dtString, 20}}, "", t);
  auto rows = [&]() { return conn->Query("SELECT \"Id\", \"Value\" FROM \"" + t + "\" ORDER BY 1"); };

  // The server fills the identity: INSERT leaves it out.
  for (const char* v : {"a", "b", "c"}) {
    f.Set(f.New, "Value", String(v));
    // The INSERT leaves the identity out, so the server numbers the rows 1, 2 and 3.
    f.Run(_stInsert, false);
  }
  EXPECT_EQ(rows(), (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}}));

  f.Set(f.Old, "Id", 2);
  f.Set(f.Old, "Value", String("b"));
  f.Set(f.New, "Id", 2);
  f.Set(f.New, "Value", String("B"));
  f.Run(_stUpdate, true);
  f.Set(f.Old, "Id", 3);
  f.Run(_stDelete, false);
  EXPECT_EQ(rows(), (Rows{{"1", "a"}, {"2", "B"}}));
  f.Set(f.New, "Id", 1);
  // The refresh reads by Id and returns only Value, because the identity column is the key and not
  // data.
  EXPECT_EQ(f.Run(_stRefresh, false), (Rows{{"a"}}));
  conn->Query("DROP TABLE \"" + t + "\"");
}

}  // namespace
}  // namespace varnoth
