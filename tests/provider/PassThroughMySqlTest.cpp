// The pass-through back end on the private server: the test provider's
// record set fetching real rows in blocks, with a bound parameter and NULLs.
#include <gtest/gtest.h>

#include "tests/support/PassThroughMySql.h"

namespace varnoth {
namespace {

// The query keeps rows with K above the bound value, 1, so four of the five inserted rows come
// back: 2 through 5, with row 2 holding a NULL in V.
TEST(PassThroughMySql, RecordSetFetchesServerRowsInBlocks) {
  VARNOTH_REQUIRE_DB(cfg);
  TObjectPtr<test::TPassThroughConnection> conn(NewObject<test::TPassThroughConnection>());
  conn->Open(cfg);
  const String t = testing::UniqueName("pass");
  // Double quotes name identifiers in this session.
  conn->Query("CREATE TABLE \"" + t + "\" (\"K\" INT PRIMARY KEY, \"V\" VARCHAR(10))");
  conn->Query("INSERT INTO \"" + t + "\" VALUES (1, 'a'), (2, NULL), (3, 'c'), (4, 'd'), (5, 'e')");

  test::TestServer server;
  // The column list given to the responder names K and V of table t with their types, and it must
  // agree with the CREATE TABLE above.
  server.Responder = test::PassThroughResponder(*conn, {{.Name = "K", .DataType = dtInt32, .Table = t},
                                                        {.Name = "V", .DataType = dtString, .Length = 10, .Table = t}});
  TObjectPtr<test::TTestRecordSet> rs =
      test::NewTestRecordSet(server, "SELECT * FROM \"" + t + "\" WHERE \"K\" > :lo ORDER BY 1");
  rs->GetCommand()->Params().Items(0)->SetValue(1);
  // Fetching two rows at a time means the four rows arrive in two blocks, so the loop must cross a
  // block edge.
  rs->SetProp(prFetchRows, 2);
  rs->Open();
  std::vector<String> got;
  void* buf = nullptr;
  rs->AllocRecBuf(buf);
  rs->SetToBegin();
  for (;;) {
    rs->GetNextRecord(buf);
    // Eof is checked after each GetNextRecord, so the fields are read only from a buffer that
    // holds a fetched row.
    if (rs->Eof()) break;
    Variant k, v;
    rs->GetFieldAsVariant(rs->Fields().Items(0), buf, k);
    rs->GetFieldAsVariant(rs->Fields().Items(1), buf, v);
    // A null V is written as the word NULL, so 2=NULL proves the null state came through rather
    // than an empty string.
    got.push_back(VarToStr(k) + "=" + (VarIsNull(v) ? String("NULL") : VarToStr(v)));
  }
  rs->FreeRecBuf(buf);
  EXPECT_EQ(got, (std::vector<String>{"2=NULL", "3=c", "4=d", "5=e"}));
  ASSERT_FALSE(server.Log.empty());
  // The first log entry shows the named parameter :lo rewritten to ? and its bound value 1 in
  // brackets.
  EXPECT_EQ(server.Log[0], "execute SELECT * FROM \"" + t + "\" WHERE \"K\" > ? ORDER BY 1 [1]");
  rs->Close();
  conn->Query("DROP TABLE \"" + t + "\"");
}

}  // namespace
}  // namespace varnoth
