// Provider command: marker scanning, statement kinds, batches and codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeProvider.h"
#include "platform/SysUtils.h"

namespace varnoth {
namespace {

using fake::Log;

// One scan case: the user text, the text expected after markers become question marks, the marker
// names in order, and the expected statement kind.
struct ScanCase {
  const char* Input;
  const char* Output;
  std::vector<String> Names;
  TParsedSQLType Type;
};

// Collects the command's parameter names in marker order.
std::vector<String> Names(TCRCommand& cmd) {
  std::vector<String> names;
  for (TParamDesc* p : cmd.Params()) names.push_back(p->GetName());
  return names;
}

// Colons inside quotes and comments, and those of :: casts and := assignments, are not markers;
// nor is a colon followed by a blank or ending the text. An unclosed quote or comment hides the
// rest of the text. A name may be quoted (the quotes are dropped), start with a digit or @, keep
// its letter case, or repeat, and each occurrence gets its own description. Leading blanks and a
// WITH prefix leave the kind unchanged, while a block starting with BEGIN is qtUnknown.
TEST(CRCommand, ScansMarkersAndClassifies) {
  const ScanCase cases[] = {
      {"SELECT * FROM t WHERE a = :a AND b = :b", "SELECT * FROM t WHERE a = ? AND b = ?", {"a", "b"}, qtSelect},
      {"SELECT ':x' FROM t", "SELECT ':x' FROM t", {}, qtSelect},
      {"SELECT 1 /* :x */ FROM t -- :y\n", "SELECT 1 /* :x */ FROM t -- :y\n", {}, qtSelect},
      {"SELECT a::int FROM t", "SELECT a::int FROM t", {}, qtSelect},
      {"BEGIN x := 1; END", "BEGIN x := 1; END", {}, qtUnknown},
      {"SELECT :@p", "SELECT ?", {"@p"}, qtSelect},
      {"SELECT :\"my name\" FROM t", "SELECT ? FROM t", {"my name"}, qtSelect},
      {"SELECT :select, :Abc", "SELECT ?, ?", {"SELECT", "Abc"}, qtSelect},
      {"SELECT :1abc, :2", "SELECT ?, ?", {"1abc", "2"}, qtSelect},
      {"SELECT :a, :a", "SELECT ?, ?", {"a", "a"}, qtSelect},
      {"SELECT : x, a:", "SELECT : x, a:", {}, qtSelect},
      {"SELECT 'abc :x", "SELECT 'abc :x", {}, qtSelect},
      {"SELECT /* :x", "SELECT /* :x", {}, qtSelect},
      {"  UPDATE t SET a = :a", "  UPDATE t SET a = ?", {"a"}, qtUpdate},
      {"DELETE FROM t WHERE id=:id", "DELETE FROM t WHERE id=?", {"id"}, qtDelete},
      {"WITH c AS (SELECT 1) SELECT :v", "WITH c AS (SELECT 1) SELECT ?", {"v"}, qtSelect},
      {"INSERT INTO t VALUES (:a) RETURNING id", "INSERT INTO t VALUES (?) RETURNING id", {"a"}, qtInsert},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.Input);
    fake::TFakeCommand cmd;
    cmd.SetSQL(c.Input);
    EXPECT_EQ(cmd.SQL(), c.Output);
    EXPECT_EQ(cmd.UserSQL(), c.Input);
    EXPECT_EQ(Names(cmd), c.Names);
    EXPECT_EQ(cmd.ParsedSQLType(), c.Type);
    // Each marker gets one position record, which points at the description Params holds at the
    // same index and spans exactly the one-byte question mark. StartPosition is 1-based, hence the
    // minus one when indexing.
    ASSERT_EQ(cmd.ParamsInfo().Count(), Integer(c.Names.size()));
    for (Integer i = 0; i < cmd.ParamsInfo().Count(); ++i) {
      TDAParamInfo* info = cmd.ParamsInfo().Items(i);
      EXPECT_EQ(info->ParamRef, cmd.Params().Items(i));
      EXPECT_EQ(info->EndPosition, info->StartPosition + 1);
      ASSERT_GE(info->StartPosition, 1);
      EXPECT_EQ(cmd.SQL()[size_t(info->StartPosition - 1)], '?');
    }
  }
}

// In the output, "SELECT * FROM t WHERE a = " is 26 bytes, so the first marker starts at byte 27
// and EndPosition 28 is one past it; the second marker, ten bytes on, spans 37 to 38.
TEST(CRCommand, PositionsAreOneBasedBytesOfTheOutput) {
  fake::TFakeCommand cmd;
  cmd.SetSQL("SELECT * FROM t WHERE a = :a AND b = :b");
  EXPECT_EQ(cmd.ParamsInfo().Items(0)->StartPosition, 27);
  EXPECT_EQ(cmd.ParamsInfo().Items(0)->EndPosition, 28);
  EXPECT_EQ(cmd.ParamsInfo().Items(1)->StartPosition, 37);
  EXPECT_EQ(cmd.ParamsInfo().Items(1)->EndPosition, 38);

  // "é" takes two bytes of the UTF-8 text, so the marker lands at byte 16.
  cmd.SetSQL("SELECT 'é' || :p");
  EXPECT_EQ(cmd.SQL(), "SELECT 'é' || ?");
  EXPECT_EQ(cmd.ParamsInfo().Items(0)->StartPosition, 16);
}

TEST(CRCommand, TextWithoutColonStaysUnparsed) {
  fake::TFakeCommand cmd;
  // Text with no colon is not scanned, so its kind stays qtUnparsed until a call that needs it,
  // here IsValidBatchSQL, classifies it on demand.
  cmd.SetSQL("INSERT INTO t VALUES (1)");
  EXPECT_EQ(cmd.SQL(), "INSERT INTO t VALUES (1)");
  EXPECT_EQ(cmd.ParsedSQLType(), qtUnparsed);
  EXPECT_TRUE(cmd.IsValidBatchSQL());
  EXPECT_EQ(cmd.ParsedSQLType(), qtInsert);
}

TEST(CRCommand, ReturningNeedsTheDialect) {
  // TUpperCommand recognises RETURNING and gives the Returning kinds, where TFakeCommand gives
  // qtInsert for the same text.
  fake::TUpperCommand cmd;
  cmd.SetSQL("INSERT INTO t VALUES (:a) RETURNING id");
  EXPECT_EQ(cmd.ParsedSQLType(), qtInsertReturning);
  cmd.SetSQL("UPDATE t SET a = 1 RETURNING (id)");
  // SetSQL leaves a text without a colon unparsed, so its kind is parsed explicitly.
  cmd.ParseSQLType();
  EXPECT_EQ(cmd.ParsedSQLType(), qtUpdateReturning);
  cmd.SetSQL("SELECT 1");
  cmd.ParseSQLType();
  EXPECT_EQ(cmd.ParsedSQLType(), qtSelect);
  cmd.SetSQL("CALL p()");
  cmd.ParseSQLType();
  EXPECT_EQ(cmd.ParsedSQLType(), qtUnknown);
  // An unknown kind is not batchable, just as the batch tests below refuse a SELECT.
  EXPECT_FALSE(cmd.IsValidBatchSQL());
}

TEST(CRCommand, ScanningOffBindsByMarkerIndex) {
  fake::TFakeCommand cmd;
  // With scanning off, ParseSQL still replaces markers but creates no descriptions; it binds them
  // by position to the list it is given. The first marker takes the one existing entry, and the
  // second gets a null ParamRef.
  cmd.SetProp(prScanParams, false);
  TParamDescs params;
  params.Add(new TParamDesc());
  const String out = cmd.ParseSQL("SELECT :a, :b", &params, "");
  EXPECT_EQ(out, "SELECT ?, ?");
  EXPECT_EQ(params.Count(), 1);
  ASSERT_EQ(cmd.ParamsInfo().Count(), 2);
  EXPECT_EQ(cmd.ParamsInfo().Items(0)->ParamRef, params.Items(0));
  EXPECT_EQ(cmd.ParamsInfo().Items(1)->ParamRef, nullptr);

  // Switching scanning back on rescans the user's text.
  cmd.SetSQL("SELECT :x");
  // No descriptions were made while scanning was off.
  EXPECT_EQ(cmd.Params().Count(), 0);
  cmd.SetProp(prScanParams, true);
  EXPECT_EQ(Names(cmd), std::vector<String>{"x"});
}

TEST(CRCommand, RenamePrefixKeepsNamedMarkers) {
  fake::TFakeCommand cmd;
  // A rename prefix replaces each colon marker with the prefix followed by its name, instead of a
  // question mark, leaves :: casts alone and records no positions.
  EXPECT_EQ(cmd.ParseSQL("UPDATE t SET a = :a WHERE b = :OLD_b AND c::int = 1", nullptr, ":P1_"),
            "UPDATE t SET a = :P1_a WHERE b = :P1_OLD_b AND c::int = 1");
  EXPECT_EQ(cmd.ParamsInfo().Count(), 0);
}

TEST(CRCommand, DisabledScanKeepsTheText) {
  fake::TFakeCommand cmd;
  // prDisableParamScan keeps the user text verbatim, markers included, whereas turning
  // prScanParams off still rewrites the markers.
  cmd.SetProp(prDisableParamScan, true);
  cmd.SetSQL("SELECT :a");
  EXPECT_EQ(cmd.SQL(), "SELECT :a");
  EXPECT_EQ(cmd.Params().Count(), 0);
}

// Counts its scans and, as a dialect may, makes "ret" markers results.
class TCountingCommand : public fake::TFakeCommand {
 public:
  // Runs the base scan, then makes every description whose name starts with ret a result
  // parameter; a null description list is skipped.
  String ParseSQL(const String& SQL, TParamDescs* Params, const String& RenamePrefix) override {
    ++Scans;
    String result = TFakeCommand::ParseSQL(SQL, Params, RenamePrefix);
    if (Params)
      for (TParamDesc* p : *Params)
        if (p->GetName().rfind("ret", 0) == 0) p->SetParamType(pdResult);
    return result;
  }
  // Number of ParseSQL calls so far.
  int Scans = 0;
};

// The same text again is not scanned: the scan's results come back anew,
// whatever a run or the provider's own edits did to them in between.
TEST(CRCommand, TheSameTextAgainIsNotScannedAgain) {
  const String text = "UPDATE t SET a = :a WHERE b = :ret";
  TCountingCommand cmd;
  cmd.SetSQL(text);
  // Marker positions from the first scan, kept for comparison after the edits below.
  std::vector<std::pair<Integer, Integer>> places;
  for (Integer i = 0; i < cmd.ParamsInfo().Count(); ++i)
    places.push_back({cmd.ParamsInfo().Items(i)->StartPosition, cmd.ParamsInfo().Items(i)->EndPosition});
  // What a description holds beyond the scan: the same text again drops it all.
  auto held = [](const TParamDesc* p) {
    return std::to_string(p->GetSize()) + " " + std::to_string(p->GetScale()) + " " +
           std::to_string(p->GetArraySize()) + (p->GetNational() ? " national" : "") +
           (p->GetIsBound() ? " bound" : "") + (p->GetConvertEOL() ? " eol" : "") +
           (p->ArrayValue() ? " array" : "") + (p->FEncryptor ? " encrypted" : "") +
           (p->GetValue().IsEmpty() ? " empty" : " value");
  };
  // Baseline of what a freshly scanned description holds.
  const String fresh = held(cmd.Params().Items(0));
  // Setting the same text again must undo every edit below, to the descriptions, the output text,
  // the kind and the positions, without a new ParseSQL call.
  cmd.Params().Items(0)->SetDataType(dtInt32);
  cmd.Params().Items(0)->SetValue(5);
  cmd.Params().Items(0)->SetScale(2);
  cmd.Params().Items(0)->SetNational(true);
  cmd.Params().Items(0)->SetIsBound(false);
  cmd.Params().Items(0)->SetConvertEOL(true);
  cmd.Params().Items(0)->SetEncryptor([](const void*, Word, Cardinal&) { return Variant(); });
  cmd.Params().Items(1)->SetArrayValue(std::make_shared<Variant>(VarArrayOf({Variant(1), Variant(2)})));
  cmd.FSQL += " LIMIT 0";
  cmd.FParsedSQLType = qtSelect;
  cmd.ParamsInfo().Items(1)->StartPosition = 99;

  cmd.SetSQL(text);
  // Still one scan: the first scan's results were restored, not recomputed.
  EXPECT_EQ(cmd.Scans, 1);
  EXPECT_EQ(cmd.SQL(), "UPDATE t SET a = ? WHERE b = ?");
  EXPECT_EQ(cmd.UserSQL(), text);
  EXPECT_EQ(cmd.ParsedSQLType(), qtUpdate);
  EXPECT_EQ(Names(cmd), (std::vector<String>{"a", "ret"}));
  ASSERT_EQ(cmd.ParamsInfo().Count(), 2);
  for (Integer i = 0; i < 2; ++i) {
    const TDAParamInfo* info = cmd.ParamsInfo().Items(i);
    EXPECT_EQ(info->ParamRef, cmd.Params().Items(i));
    EXPECT_EQ(std::make_pair(info->StartPosition, info->EndPosition), places[size_t(i)]);
  }
  EXPECT_EQ(cmd.Params().Items(0)->GetDataType(), dtUnknown);
  EXPECT_TRUE(cmd.Params().Items(0)->GetNull());
  EXPECT_EQ(held(cmd.Params().Items(0)), fresh);
  EXPECT_EQ(held(cmd.Params().Items(1)), fresh);
  // The result type that the override set during the first scan comes back too, as part of that
  // scan's results.
  EXPECT_EQ(cmd.Params().Items(1)->GetParamType(), pdResult);

  // Another text is scanned, and so is the first one after it.
  cmd.SetSQL("SELECT :x");
  EXPECT_EQ(Names(cmd), std::vector<String>{"x"});
  cmd.SetSQL(text);
  // Two more scans: one for the other text and one for the first text coming back after it.
  EXPECT_EQ(cmd.Scans, 3);
  // With scanning off the text is taken as it is; on again, it is the scan's.
  cmd.SetProp(prDisableParamScan, true);
  cmd.SetSQL(text);
  EXPECT_EQ(cmd.SQL(), text);
  cmd.SetProp(prDisableParamScan, false);
  cmd.SetSQL(text);
  EXPECT_EQ(cmd.SQL(), "UPDATE t SET a = ? WHERE b = ?");
  EXPECT_EQ(Names(cmd), (std::vector<String>{"a", "ret"}));
}

// Falls back to the base parser class, which leaves the command without a lexer for scanning
// markers.
class TNoLexerCommand : public fake::TFakeCommand {
 public:
  TSQLParserClass GetParserClass() const override { return TCRCommand::GetParserClass(); }
};

TEST(CRCommand, BaseRefusals) {
  TNoLexerCommand cmd;
  // Scanning without a lexer fails an assertion; the base command also has no cursor and refuses
  // one.
  EXPECT_THROW(cmd.SetSQL("SELECT :a"), EAssertionFailed);
  EXPECT_THROW(cmd.SetCursor(nullptr), Exception);
  EXPECT_TRUE(cmd.IsAllowedArrayType(dtWideMemo));
  EXPECT_FALSE(cmd.IsAllowedArrayType(33));
  EXPECT_EQ(cmd.GetCursor(), nullptr);
}

TEST(CRCommand, PropertyCodes) {
  // SetProp accepts every listed code, and setting prCompressBlobMode to 1 selects cbClient.
  fake::TFakeCommand cmd;
  for (Integer code : {prAutoCommit, prScanParams, prCompressBlobMode, prDisableParamScan, prQuoteNames,
                       prEnableBCD, prEnableFmtBCD, prCanReadParams, prIsStoredProc, prParamsProcessed,
                       prNonBlocking})
    EXPECT_TRUE(cmd.SetProp(code, 1)) << code;
  EXPECT_EQ(cmd.FCompressBlob, cbClient);
  // Set directly, so that prParamsProcessed reads this value back.
  cmd.FParamsProcessed = 7;
  const std::pair<Integer, Variant> gets[] = {
      {prScanParams, true},       {prDisableParamScan, true}, {prQuoteNames, true},     {prCanReadParams, true},
      {prIsSelectParams, false},  {prUseDescribeParams, false}, {prNonBlocking, false}, {prParamsProcessed, 7},
  };
  for (const auto& [code, expected] : gets) {
    Variant v;
    EXPECT_TRUE(cmd.GetProp(code, v)) << code;
    EXPECT_TRUE(VarSameValue(v, expected)) << code;
  }
  Variant v;
  // Reading any of these codes, including the unknown -3, fails an assertion, and prSQL cannot be
  // set as a property.
  for (Integer code : {prAutoCommit, prSQL, prEnableBCD, -3}) EXPECT_THROW(cmd.GetProp(code, v), EAssertionFailed);
  EXPECT_THROW(cmd.SetProp(prSQL, "x"), EAssertionFailed);
}

// ---- batches ----

class BatchTest : public testing::Test {
 protected:
  // The log is cleared again after the connection and command are built, so only the test's own
  // entries remain; FAfterExecute logs each run's outcome.
  void SetUp() override {
    Log::Clear();
    Conn.reset(NewObject<fake::TFakeConnection>());
    Cmd.reset(Conn->GetCommandClass()());
    Cmd->SetConnection(Conn.get());
    Cmd->FAfterExecute = [](bool ok) { Log::Add(ok ? "after ok" : "after failed"); };
    Log::Clear();
  }
  // Sets the text, then the array size of its first description, so the text needs at least one
  // marker.
  void WithArray(const String& sql, Integer size) {
    Cmd->SetSQL(sql);
    Cmd->Params().Items(0)->SetArraySize(size);
  }
  TObjectPtr<fake::TFakeConnection> Conn;
  TObjectPtr<TCRCommand> Cmd;
};

// Both refusals come before anything runs: a SELECT is not batchable, and 10 iterations from
// offset 5 need 15 rows where the array holds 14.
TEST_F(BatchTest, RefusedBeforeAnythingRuns) {
  Cmd->SetSQL("SELECT :a");
  try {
    Cmd->ExecuteBatch(1, 0);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The SQL statement is not allowable for a bulk operation");
  }
  WithArray("INSERT INTO t VALUES (:a)", 14);
  try {
    Cmd->ExecuteBatch(10, 5);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid batch parameters count");
  }
  // A refused call starts no transaction, executes nothing and creates no batch command.
  EXPECT_EQ(Log::Joined(), "");
  EXPECT_EQ(Cmd->GetBatchCommand(), nullptr);
}

TEST_F(BatchTest, StartsAndCommitsItsOwnTransaction) {
  // Array size 15 is exactly enough for 10 iterations from offset 5.
  WithArray("INSERT INTO t VALUES (:a)", 15);
  Cmd->ExecuteBatch(10, 5);
  // Outside a transaction the batch starts and commits its own, executing the scanned text once,
  // and the after-execute hook runs last.
  EXPECT_EQ(Log::Joined(), "start|execute INSERT INTO t VALUES (?)|commit|after ok");
  // The batch runs on a separate command that is tied to its owner, carries the iteration count
  // and offset, and has parameter scanning disabled.
  TCRCommand* batch = Cmd->GetBatchCommand();
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->FBatchOwner, Cmd.get());
  EXPECT_EQ(batch->FBatchIters, 10);
  EXPECT_EQ(batch->FBatchOffset, 5);
  EXPECT_TRUE(batch->FDisableParamScan);
}

TEST_F(BatchTest, FailureRollsBackWhatItStarted) {
  // The test expects the fake to fail this text; the batch then rolls back the transaction it
  // started and reports the failure.
  WithArray("INSERT INTO FAIL VALUES (:a)", 2);
  EXPECT_THROW(Cmd->ExecuteBatch(2, 0), Exception);
  EXPECT_EQ(Log::Joined(), "start|execute INSERT INTO FAIL VALUES (?)|rollback|after failed");
  EXPECT_FALSE(Conn->GetInternalTransaction()->GetInTransaction());
}

TEST_F(BatchTest, InsideATransactionUsesTheSavepoint) {
  // With a transaction already open, the batch brackets its run with a savepoint instead. A
  // failure rolls back only to that savepoint and leaves the outer transaction open, and a success
  // logs no commit.
  Conn->GetInternalTransaction()->StartTransaction();
  WithArray("UPDATE FAIL SET a = :a", 2);
  // Drops the entries logged while opening the transaction.
  Log::Clear();
  EXPECT_THROW(Cmd->ExecuteBatch(2, 0), Exception);
  EXPECT_EQ(Log::Joined(), "savepoint bulk_savepoint|execute UPDATE FAIL SET a = ?|rollback to bulk_savepoint|after failed");
  EXPECT_TRUE(Conn->GetInternalTransaction()->GetInTransaction());
  Log::Clear();
  Cmd->SetSQL("DELETE FROM t WHERE a = :a");
  Cmd->Params().Items(0)->SetArraySize(2);
  Cmd->ExecuteBatch(2, 0);
  EXPECT_EQ(Log::Joined(), "savepoint bulk_savepoint|execute DELETE FROM t WHERE a = ?|after ok");
}

}  // namespace
}  // namespace varnoth
