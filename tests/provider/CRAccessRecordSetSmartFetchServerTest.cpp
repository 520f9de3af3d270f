// Smart fetch on the private server with the real statement generator: the
// keys are read first, then rows are deleted and re-keyed on the server
// before their data is read.
#include <gtest/gtest.h>

#include "platform/SysUtils.h"
#include "provider/CRAccess.h"
#include "provider/DASQLGenerator.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestGeneratorService.h"

namespace varnoth {
namespace {

using test::TestColumn;
using test::TPassThroughConnection;

TEST(SmartFetchOnServer, DeletedAndReKeyedRowsVanishOthersReadCurrentData) {
  VARNOTH_REQUIRE_DB(cfg);
  TObjectPtr<TPassThroughConnection> conn(NewObject<TPassThroughConnection>());
  conn->Open(cfg);
  const String t = testing::UniqueName("smart");
  conn->Query("CREATE TABLE \"" + t + "\" (id INT PRIMARY KEY, name VARCHAR(10), extra INT)");
  String values;
  for (Integer id = 1; id <= 60; ++id)
    values += (id > 1 ? "," : "") + ("(" + IntToStr(id) + ",'n" + IntToStr(id) + "'," + IntToStr(id * 10) + ")");
  conn->Query("INSERT INTO \"" + t + "\" VALUES " + values);

  // The key-only statement selects the key alone; the others every column.
  const TestColumn id{.Name = "id", .DataType = dtInt32, .Table = t};
  const TestColumn name{.Name = "name", .DataType = dtString, .Length = 10, .Table = t};
  const TestColumn extra{.Name = "extra", .DataType = dtInt32, .Table = t};
  const test::TestResponder keysOnly = test::PassThroughResponder(*conn, {id});
  const test::TestResponder all = test::PassThroughResponder(*conn, {id, name, extra});
  test::TestServer server;
  server.Responder = [&](const String& SQL, const std::vector<Variant>& Values) {
    return SQL.find("name") == String::npos && SQL.find('*') == String::npos ? keysOnly(SQL, Values)
                                                                             : all(SQL, Values);
  };

  TObjectPtr<test::TTestRecordSet> rs = test::NewTestRecordSet(server, "SELECT * FROM \"" + t + "\" ORDER BY id");
  TDASQLGenerator generator{&test::TTestGeneratorService::Create};
  generator.SetIRecordSet(rs.get());
  rs->FSQLGenerator = &generator;
  rs->SetProp(prKeyFields, String("id"));
  rs->FSmartFetchState = sfMetaInfo;
  Integer dataChanged = 0;
  rs->FOnDataChanged = [&] { ++dataChanged; };
  rs->Open();
  ASSERT_EQ(rs->FSmartFetchState, sfDataByKey);
  ASSERT_EQ(rs->RecordCount(), 60);

  // Between the key-only fetch and the read: two rows go, one gets a new
  // key (its old key is gone for the record set), others change their data.
  conn->Query("DELETE FROM \"" + t + "\" WHERE id IN (3, 41)");
  conn->Query("UPDATE \"" + t + "\" SET id = 500 WHERE id = 5");
  conn->Query("UPDATE \"" + t + "\" SET name = 'new', extra = -1 WHERE id IN (4, 42)");

  auto item = [&](Integer RecNo) {
    TItemHeader* i = rs->GetFirstItem();
    while (i && --RecNo > 0) i = i->Next;
    return i;
  };
  auto value = [&](void* Rec, Integer Field) {
    Variant v;
    rs->GetFieldAsVariant(rs->Fields().Items(Field), Rec, v);
    return v;
  };
  auto row = [&](void* Rec) {
    return VarToStr(value(Rec, 0)) + "=" + VarToStr(value(Rec, 1)) + "/" + VarToStr(value(Rec, 2));
  };

  // Reading the third record: ids 3 and 5 vanish, the next one takes its place.
  TItemHeader* third = item(3);
  bool changed = false;
  rs->CheckIfFetchedItem(third, changed);
  EXPECT_TRUE(changed);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(row(TBlockManager::GetRecordPtr(third)), "4=new/-1");
  EXPECT_EQ(rs->RecordCount(), 58);
  EXPECT_EQ(row(TBlockManager::GetRecordPtr(item(4))), "6=n6/60");
  EXPECT_EQ(row(TBlockManager::GetRecordPtr(item(2))), "2=n2/20");

  // Read through a record buffer: the deletion is reported and the next
  // record's current data comes in its place.
  void* buf = nullptr;
  rs->AllocRecBuf(buf);
  rs->BlockMan->GetRecord(item(39), buf);  // id 41, deleted
  EXPECT_EQ(row(buf), "42=new/-1");
  EXPECT_EQ(dataChanged, 1);
  EXPECT_EQ(rs->RecordCount(), 57);

  // Walking the whole set sees the server's rows, the re-keyed one left out.
  std::vector<String> got;
  rs->SetToBegin();
  for (;;) {
    rs->GetNextRecord(buf);
    if (rs->Eof()) break;
    got.push_back(VarToStr(value(buf, 0)) + "=" + VarToStr(value(buf, 1)));
  }
  rs->FreeRecBuf(buf);
  std::vector<String> want;
  for (Integer i = 1; i <= 60; ++i) {
    if (i == 3 || i == 5 || i == 41) continue;
    want.push_back(IntToStr(i) + "=" + (i == 4 || i == 42 ? String("new") : "n" + IntToStr(i)));
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(rs->RecordCount(), 57);
  // The data came by the generated key condition, not by the whole table.
  EXPECT_EQ(server.Log[1], "execute SELECT id FROM \"" + t + "\" ORDER BY id");
  Integer byKey = 0;
  for (const String& line : server.Log) byKey += line.find("WHERE  ((id=?) OR (id=?)") != String::npos;
  EXPECT_GE(byKey, 2);
  rs->Close();
  conn->Query("DROP TABLE \"" + t + "\"");
}

}  // namespace
}  // namespace varnoth
