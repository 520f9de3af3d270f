// The dataset's remaining texts and steps: a missing transaction on each
// road that needs one, the data type mapping error's two names, and how a
// modified SQL text keeps the text it replaced.
#include <gtest/gtest.h>

#include "tests/components/DataSetFixture.h"
#include "platform/SysUtils.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

// A connection of a provider that has no transaction to offer.
class TNoTransactionConnection : public TDataSetTestConnection {
 public:
  using TDataSetTestConnection::TDataSetTestConnection;
  TDATransaction* UsedTransaction() override { return nullptr; }
};

class DataSetMore : public DataSetFixture {
 protected:
  DataSetMore() {
    FreeAndNil(ds);
    FreeAndNil(c);
    c = NewObject<TNoTransactionConnection>(nullptr);
    ds = NewObject<TCustomDADataSet>(nullptr);
    ds->SetName("Items");
    ds->SetConnection(c);
    ds->SetSQLText("SELECT ID, NAME FROM T");
  }
};

// Each road that needs a transaction names what is missing: the dataset's
// own roads as a database error, the connection's apply as a plain one.
TEST_F(DataSetMore, TransactionNotAssigned) {
  c->MultipleTransactions = true;
  EXPECT_EQ(RaisedMessage([&] { ds->Open(); }), "Transaction not assigned") << "open with several transactions";
  EXPECT_EQ(c->ConnectCount(), 0) << "the failed open gave its connection back";

  // A standalone command on the same road gives its connect back as well.
  auto* sql = NewObject<TCustomDASQL>(nullptr);
  sql->SetConnection(c);
  sql->SetSQLText("UPDATE T SET NAME = 'x'");
  EXPECT_EQ(RaisedMessage([&] { sql->Execute(); }), "Transaction not assigned") << "a command's execute";
  EXPECT_EQ(c->ConnectCount(), 0) << "the failed execute gave its connection back";
  FreeAndNil(sql);

  c->MultipleTransactions = false;  // one transaction at a time: reading needs none
  ds->SetCachedUpdates(true);
  // A handler makes the cached dataset writable; applying would call it.
  ds->OnUpdateRecord = [](TDataSet*, TUpdateKind, TUpdateAction& Action) { Action = uaApplied; };
  ds->Open();
  ds->Edit();
  ds->FieldByName("NAME")->SetAsString("changed");
  ds->Post();
  ASSERT_TRUE(ds->UpdatesPending());
  const struct {
    const char* Road;
    std::function<void()> Run;
    String Message;
  } roads[] = {
      {"the dataset's ApplyUpdates", [&] { ds->ApplyUpdates(); }, "Items: Transaction not assigned"},
      {"the connection's ApplyUpdates", [&] { c->ApplyUpdates({ds}); }, "Transaction not assigned"},
      {"the provider's start", [&] { ds->PSStartTransaction(); }, "Items: Transaction not assigned"},
      {"the provider's end", [&] { ds->PSEndTransaction(true); }, "Items: Transaction not assigned"},
  };
  for (const auto& road : roads) EXPECT_EQ(RaisedMessage(road.Run), road.Message) << road.Road;
  EXPECT_FALSE(ds->PSInTransaction());
  EXPECT_TRUE(ds->UpdatesPending()) << "nothing was applied";
  EXPECT_EQ(c->OperationsStackLen(), 0);
}

// The mapping error names the database type with the column's length and
// scale and the field type with the rule's, or "Unknown(n)" for a type
// without a name; IgnoreInvalidRules falls back to the unmapped type.
TEST_F(DataSetMore, UnsupportedDataTypeMappingNamesBothSides) {
  struct Case {
    const char* Name;
    TestColumn Column;
    TFieldType Target;
    Integer Length, Scale;
    String Message;
    TFieldType Unmapped;  // with IgnoreInvalidRules
  };
  // Codes no provider of the tests registers.
  constexpr Word kNumeric = 9731, kUnnamed = 9739;
  DBTypeInfos.Add(kNumeric, "MORE_NUMERIC", true, true);
  const std::vector<Case> cases = {
      {"the column's length, the rule's length and scale",
       {.Name = "ID", .DataType = dtDateTime, .Length = 12, .Table = "T", .DBType = kNumeric},
       ftBCD, 10, 2, R"x(Unsupported data type mapping: "MORE_NUMERIC(12)" to "BCD(10,2)")x", ftDateTime},
      {"no sizes on the database side, the rule's length alone",
       {.Name = "ID", .DataType = dtDate, .Table = "T", .DBType = kNumeric},
       ftFMTBcd, 10, -1, R"x(Unsupported data type mapping: "MORE_NUMERIC" to "FMTBCD(10)")x", ftDate},
      {"a database type without a name",
       {.Name = "ID", .DataType = dtInt32, .Length = 4, .Table = "T", .DBType = kUnnamed},
       ftGuid, -1, -1, R"x(Unsupported data type mapping: "Unknown(9739)" to "Guid")x", ftInteger},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Server.Responder = [&](const String&, const std::vector<Variant>&) { return Rows({c.Column}, {}); };
    ds->DataTypeMap().Clear();
    ds->DataTypeMap().AddFieldNameRule("ID", c.Target, c.Length, c.Scale, false, "");
    ds->DataTypeMap().SetIgnoreInvalidRules(false);
    EXPECT_EQ(RaisedMessage([&] { ds->Open(); }), c.Message);
    EXPECT_FALSE(ds->Active());
    ds->DataTypeMap().SetIgnoreInvalidRules(true);
    ds->Open();
    EXPECT_EQ(ds->FieldByName("ID")->DataType(), c.Unmapped);
    ds->Close();
  }
  EXPECT_EQ(c->ConnectCount(), 0);
}

// A modified text keeps the first text it replaced, whether the text's
// change handler clears the saved text (the default) or keeps it (the old
// behaviour, after which the dataset leaves it alone); changing the text
// closes and unprepares the dataset.
TEST_F(DataSetMore, SaveModifiedSQLKeepsTheFirstText) {
  const String base = "SELECT ID, NAME FROM T";
  for (bool oldBehavior : {false, true}) {
    SCOPED_TRACE(oldBehavior);
    const bool saved = BaseSQLOldBehavior;
    BaseSQLOldBehavior = oldBehavior;
    ds->SetSQLText(base);
    ds->Prepare();
    ds->Open();
    ds->AddWhere("ID > 1");
    EXPECT_FALSE(ds->Active());
    EXPECT_FALSE(ds->Prepared());
    ds->SetOrderBy("NAME");
    EXPECT_EQ(Trim(ds->SQLGetWhere(ds->SQL().Text())), "ID > 1");
    EXPECT_EQ(ds->GetOrderBy(), "NAME");
    EXPECT_EQ(Trim(ds->BaseSQL()), base) << "the first text, not the one in between";
    // A text set by hand: the handler forgets the saved text unless told to keep it.
    ds->SetSQLText("SELECT ID FROM T");
    EXPECT_EQ(ds->SQLSaved(), oldBehavior);
    ds->RestoreSQL();
    EXPECT_EQ(Trim(ds->SQL().Text()), oldBehavior ? base : "SELECT ID FROM T");
    BaseSQLOldBehavior = saved;
  }
  EXPECT_EQ(c->ConnectCount(), 0);
}

}  // namespace
}  // namespace varnoth::test
