// Smart fetch over the test provider: keys first, the rest of a record when
// it is read, rows deleted or re-keyed on the server in between, the live
// block, prefetched fields, closing and the error texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/SysUtils.h"
#include "provider/CRAccess.h"
#include "provider/DASQLGenerator.h"
#include "tests/support/TestProvider.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth {
namespace {

using test::TestColumn;
using test::TestResult;
using test::TestServer;
using testing::HasSubstr;

// Statements the responder below understands: "META", "KEYS [extra]" and
// "DATA id,id,..." (the key values of the items asked for, "null" for none).
class TStubGenerator : public TSQLGenerator {
 public:
  // Keeps the record set so that data statements can read key values out of its items.
  explicit TStubGenerator(TCRRecordSet* RS) : FRS(RS) {}
  String GenerateTableSQL(const String&, const String&) override { return {}; }
  String GenerateRecCountSQL(bool) override { return {}; }
  String GenerateSelectValues(const String&) override { return {}; }
  String GenerateEmptyTableSQL(const String&) override { return {}; }
  // Empty makes the meta statement come back blank, which the opening error test relies on.
  String GenerateSmartFetchMetaInfoSQL() override { return Empty ? String() : String("META"); }
  String GenerateSmartFetchKeyOnlySQL(const std::vector<TCRFieldDesc*>& Prefetched) override {
    String sql = "KEYS";
    // Prefetched field names follow "KEYS", so the responder knows to add their columns.
    for (TCRFieldDesc* f : Prefetched) sql += " " + f->Name();
    return sql;
  }
  void PrepareSmartFetchDataByKeySQL(const String&, TSmartFetchInfo& Info) override {
    Info.SqlBeforeWhere = "DATA ";
    // Sets the prefix every data statement starts with, and counts how often preparation ran.
    ++Prepared;
  }
  String GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& Info, TDAParamsInfo&, TItemHeader* First,
                                        Integer Count) override {
    String sql = Info.SqlBeforeWhere;
    TItemHeader* item = First;
    // Lists the key of up to Count items from First, stopping early at the end of the list. Items
    // without a key give "null", which the responder skips.
    for (Integer i = 0; i < Count && item; ++i, item = item->Next) {
      Variant v;
      FRS->GetFieldAsVariant(Info.KeyFieldDescs[0], TBlockManager::GetRecordPtr(item), v);
      sql += (i ? "," : "") + (VarIsNull(v) ? String("null") : VarToStr(v));
    }
    return sql;
  }

  TCRRecordSet* FRS;
  bool Empty = false;
  Integer Prepared = 0;
};

// The server's table: id -> extra; name is "n" + id.
class SmartFetchTest : public testing::Test {
 protected:
  void SetUp() override {
    // Ids 1..60 with extra = id * 10. The name "n" + id is built when answering.
    for (Integer id = 1; id <= 60; ++id) Table[id] = id * 10;
    Server.Responder = [this](const String& SQL, const std::vector<Variant>&) { return Answer(SQL); };
    RS->FSQLGenerator = &Generator;
    RS->SetProp(prKeyFields, String("id"));
    RS->FSmartFetchState = sfMetaInfo;
    RS->FOnDataChanged = [this] { ++DataChanged; };
    // Connect and disconnect requests go into the server log, so tests can see each data statement
    // wrapped by them.
    RS->FOnConnectRequest = [this] { Server.Log.push_back("connect"); };
    RS->FOnDisconnectRequest = [this] { Server.Log.push_back("disconnect"); };
  }
  TestResult Answer(const String& SQL) {
    TestResult r;
    const TestColumn id{.Name = "id", .DataType = dtInt32, .Table = "t"};
    const TestColumn name{.Name = "name", .DataType = dtString, .Length = 10, .Table = "t"};
    const TestColumn extra{.Name = "extra", .DataType = dtInt32, .Table = "t"};
    if (SQL == "META") {
      // The meta statement answers the columns with no rows.
      r.Columns = {id, name, extra};
    } else if (SQL.rfind("KEYS", 0) == 0) {
      const bool withExtra = SQL.find("extra") != String::npos;
      r.Columns = {id};
      if (withExtra) r.Columns.push_back(extra);
      // KEYS answers every key currently in Table, in key order, adding extra when it was named.
      for (const auto& [key, value] : Table) {
        r.Rows.push_back({Variant(key)});
        if (withExtra) r.Rows.back().push_back(Variant(value));
      }
    } else if (SQL.rfind("DATA ", 0) == 0) {
      // FailData raises before any answer. WrongType changes the type of extra so the result no
      // longer matches the record set's fields.
      if (FailData) throw Exception("server gone");
      r.Columns = {id, name, extra};
      if (WrongType) r.Columns[2].DataType = dtInt64;
      const String list = SQL.substr(5);
      size_t start = 0;
      // Using <= also reads the last key after the final comma. For "4,6" (size 3): key "4", start
      // 2, then "6", start 4 > 3 ends the loop.
      while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == String::npos) end = list.size();
        const String key = list.substr(start, end - start);
        if (key != "null") {
          auto it = Table.find(StrToInt(key));
          // Only keys still in Table give rows, so rows deleted or re-keyed since the key fetch
          // are simply missing from the answer.
          if (it != Table.end())
            r.Rows.push_back({Variant(it->first), Variant("n" + IntToStr(it->first)), Variant(it->second)});
        }
        start = end + 1;
      }
    }
    return r;
  }
  TItemHeader* Item(Integer RecNo) {
    // RecNo counts from 1 by following Next links. The result is nullptr when the list is shorter.
    TItemHeader* i = RS->GetFirstItem();
    while (i && --RecNo > 0) i = i->Next;
    return i;
  }
  Variant Value(TItemHeader* I, Integer Field) {
    Variant v;
    RS->GetFieldAsVariant(RS->Fields().Items(Field), TBlockManager::GetRecordPtr(I), v);
    return v;
  }
  Integer DataStatements() {
    Integer n = 0;
    // Counts the data statements executed so far.
    for (const String& line : Server.Log) n += line.rfind("execute DATA", 0) == 0;
    return n;
  }

  std::map<Integer, Integer> Table;
  TestServer Server;
  TObjectPtr<test::TTestRecordSet> RS{test::NewTestRecordSet(Server, "SELECT * FROM t")};
  TStubGenerator Generator{RS.get()};
  Integer DataChanged = 0;
  bool FailData = false;
  bool WrongType = false;
};

TEST_F(SmartFetchTest, KeysFirstThenTheRunOfTheRecordRead) {
  RS->Open();
  EXPECT_EQ(RS->FSmartFetchState, sfDataByKey);
  EXPECT_EQ(RS->RecordCount(), 60);
  EXPECT_EQ(Server.Log[0], "execute META");
  // Open runs only the meta and key statements. The 60 items hold keys and nothing else.
  EXPECT_EQ(Server.Log[1], "execute KEYS");
  EXPECT_EQ(DataStatements(), 0);
  // Keys are there without a fetch; the name needs one.
  EXPECT_EQ(RS->GetFetchedStatus(TBlockManager::GetRecordPtr(Item(30))), fsNotFetched);
  EXPECT_EQ(VarToStr(Value(Item(30), 1)), "n30");
  // The read fetched a run of 25 records starting at record 30, ids 30..54, between connect and
  // disconnect.
  EXPECT_EQ(DataStatements(), 1);
  EXPECT_EQ(Server.Log.back(), "disconnect");
  EXPECT_THAT(Server.Joined(), HasSubstr("connect|execute DATA " + [] {
                String s;
                for (Integer i = 30; i <= 54; ++i) s += (i > 30 ? "," : "") + IntToStr(i);
                return s;
              }()));
  // A read near the end extends the run backwards to FetchRows records.
  EXPECT_EQ(VarToInteger(Value(Item(60), 2)), 600);
  // From record 60 the run goes back to 36, so it still covers 25 records: 36..60.
  EXPECT_EQ(Server.Log[Server.Log.size() - 3], "execute DATA " + [] {
              String s;
              for (Integer i = 36; i <= 60; ++i) s += (i > 36 ? "," : "") + IntToStr(i);
              return s;
            }());
}

TEST_F(SmartFetchTest, LiveBlockReleasesThePreviousRun) {
  RS->Open();
  EXPECT_EQ(VarToStr(Value(Item(1), 1)), "n1");
  EXPECT_EQ(RS->GetFetchedStatus(TBlockManager::GetRecordPtr(Item(2))), fsFetched);
  EXPECT_EQ(VarToStr(Value(Item(40), 1)), "n40");
  // Fetching the run for record 40 released the block of the earlier run, so record 2 is not
  // fetched any more.
  EXPECT_EQ(RS->GetFetchedStatus(TBlockManager::GetRecordPtr(Item(2))), fsNotFetched);
  EXPECT_EQ(VarToStr(Value(Item(2), 1)), "n2");  // fetched again
  // The third data statement is the one that fetched record 2 again.
  EXPECT_EQ(DataStatements(), 3);

  RS->Close();
  // With the live block turned off, earlier runs stay fetched after a later one.
  RS->SetProp(prLiveBlockOnSmartFetch, false);
  RS->Open();
  Server.Log.clear();
  Value(Item(1), 1);
  Value(Item(40), 1);
  EXPECT_EQ(RS->GetFetchedStatus(TBlockManager::GetRecordPtr(Item(2))), fsFetched);
}

TEST_F(SmartFetchTest, RowsGoneOrReKeyedOnTheServerVanish) {
  RS->Open();
  Table.erase(3);
  Table.erase(5);
  // Key 500 is unknown to the record set, and old key 5 is gone from the table.
  Table[500] = 5;  // row 5 got a new key
  // Reading the third record finds it gone: the next one takes its place.
  TItemHeader* item = Item(3);
  bool changed = false;
  // The fetch finds no rows for ids 3 and 5, so both items are dropped and the pointer moves to id
  // 4. The count goes from 60 to 58.
  RS->CheckIfFetchedItem(item, changed);
  EXPECT_TRUE(changed);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(VarToInteger(Value(item, 0)), 4);
  EXPECT_EQ(RS->RecordCount(), 58);
  // With 3 and 5 gone, the fourth record is id 6.
  EXPECT_EQ(VarToInteger(Value(Item(4), 0)), 6);

  // Through a record buffer the change is reported.
  void* buf = nullptr;
  RS->AllocRecBuf(buf);
  Table.erase(40);
  // Item 38 now holds id 40, which was deleted. The buffer gets id 41's data, FOnDataChanged fires
  // once, and the count drops to 57.
  RS->BlockMan->GetRecord(Item(38), buf);  // id 40
  Variant v;
  RS->GetFieldAsVariant(RS->Fields().Items(1), buf, v);
  EXPECT_EQ(VarToStr(v), "n41");
  EXPECT_EQ(DataChanged, 1);
  EXPECT_EQ(RS->RecordCount(), 57);
  RS->FreeRecBuf(buf);
}

TEST_F(SmartFetchTest, ManyHoldersOfOneRecordKeepItsCount) {
  RS->Open();
  Value(Item(1), 1);
  std::vector<void*> buffers(300);
  for (void*& b : buffers) {
    RS->AllocRecBuf(b);
    RS->BlockMan->GetRecord(Item(1), b);
    // Each of the 300 buffers holds record 1 through GetRecord and then AddRef.
    RS->AddRef(b);
  }
  const Integer ref = RS->GetRefCountInd(buffers[0]);
  ASSERT_GE(ref, 0);
  // 101 stands for one holder; a narrow count would have wrapped long ago.
  EXPECT_EQ(RS->FItemRefCounts[size_t(ref)].Count, 101 + 299);
  for (void* b : buffers) {
    // After the last holder is released, the slot is unused and record 1 has no reference count
    // index (-1).
    RS->ReleaseRef(b, false, true);
    RS->FreeRecBuf(b);
  }
  EXPECT_FALSE(RS->FItemRefCounts[size_t(ref)].Used);
  EXPECT_EQ(RS->GetRefCountInd(TBlockManager::GetRecordPtr(Item(1))), -1);
}

TEST_F(SmartFetchTest, PrefetchedFieldsNeverFetch) {
  RS->SetProp(prPrefetchedFields, String("extra"));
  RS->Open();
  // Extra is read with the keys in the KEYS statement, so reading extra or id needs no data
  // statement, while name needs one.
  EXPECT_EQ(Server.Log[1], "execute KEYS extra");
  EXPECT_EQ(VarToInteger(Value(Item(7), 2)), 70);
  EXPECT_EQ(VarToInteger(Value(Item(7), 0)), 7);
  EXPECT_EQ(DataStatements(), 0);
  EXPECT_EQ(VarToStr(Value(Item(7), 1)), "n7");
  EXPECT_EQ(DataStatements(), 1);
}

TEST_F(SmartFetchTest, CloseGivesTheCommandItsStatementBack) {
  RS->Open();
  Value(Item(1), 1);
  // While a run is fetched, the command's SQL is the data statement.
  EXPECT_THAT(RS->GetCommand()->SQL(), HasSubstr("DATA "));
  RS->Close();
  // Close restores the original text, sets the state back to sfMetaInfo and turns parameter
  // scanning on again. This lets the next Open run from the start.
  EXPECT_EQ(RS->GetCommand()->SQL(), "SELECT * FROM t");
  EXPECT_EQ(RS->FSmartFetchState, sfMetaInfo);
  EXPECT_TRUE(RS->GetCommand()->FScanParams);
  RS->Open();
  EXPECT_EQ(VarToStr(Value(Item(2), 1)), "n2");
}

TEST_F(SmartFetchTest, ErrorsKeepTheDisconnectRequestAndName) {
  RS->Open();
  FailData = true;
  EXPECT_EQ(test::RaisedMessage([&] { Value(Item(1), 1); }), "server gone");
  // A failing data statement raises the server's message but still sends the disconnect request
  // and restores FScanParams.
  EXPECT_EQ(Server.Log.back(), "disconnect");
  EXPECT_TRUE(RS->GetCommand()->FScanParams);
  FailData = false;

  // Asking for a run with no items is refused.
  EXPECT_EQ(test::RaisedMessage([&] { RS->SetSmartFetchSQL(nullptr, 0); }), "There is no data to fetch");

  WrongType = true;
  // Cleared before each case so the next fetch checks the received fields against the record set's
  // again, which catches the changed type of extra.
  RS->FDataFieldsWasSynchronized = false;
  EXPECT_EQ(test::RaisedMessage([&] { Value(Item(1), 1); }),
            "Fields of received result set do not correspond to fields of source dataset");
  WrongType = false;

  // With the table empty, reading the last record through a buffer finds neither it nor a
  // following record. The buffer is freed on both paths.
  Table.clear();
  RS->FDataFieldsWasSynchronized = false;
  EXPECT_EQ(test::RaisedMessage([&] {
              TItemHeader* last = RS->GetLastItem();
              void* buf = nullptr;
              RS->AllocRecBuf(buf);
              RS->BlockMan->GetRecord(last, buf);
              try {
                Variant v;
                RS->GetFieldAsVariant(RS->Fields().Items(1), buf, v);
              } catch (...) {
                RS->FreeRecBuf(buf);
                throw;
              }
              RS->FreeRecBuf(buf);
            }),
            "Record is not found");
}

TEST_F(SmartFetchTest, OpeningErrors) {
  RS->SetProp(prKeyFields, String(""));
  // No key fields and a key-list callback that answers empty: Open still succeeds, but the first
  // read that needs data fails.
  RS->FGetDBKeyList = [](const String&, const String&) { return String(); };
  RS->Open();
  EXPECT_EQ(test::RaisedMessage([&] { Value(Item(1), 1); }), "Key fields not found");
  RS->Close();

  Generator.Empty = true;
  // A blank meta statement makes Open itself fail.
  EXPECT_EQ(test::RaisedMessage([&] { RS->Open(); }), "Only SELECT statement is allowed");
}

}  // namespace
}  // namespace varnoth
