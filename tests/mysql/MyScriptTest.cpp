// The MySQL script processor through a script component on the universal
// connection: how scripts are cut into statements, and what reaches the server.
#include <gtest/gtest.h>

#include "components/DAScript.h"
#include "components/Zov.h"
#include "mysql/MyClassesZov.h"
#include "mysql/MyScriptProcessorZov.h"
#include "tests/mysql/ScriptDumpComponents.h"
#include "tests/mysql/ZovMySqlFixture.h"

namespace varnoth::test {
namespace {

using testing::TestDbConfig;

// A script on an unconnected universal connection: enough to split.
struct SplitScript {
  SplitScript() {
    Connection = NewObject<TZovConnection>(nullptr);
    Connection->SetProviderName("MySQL");
    Script = NewObject<TTestScript>(nullptr);
    Script->SetConnection(Connection);
  }
  ~SplitScript() {
    FreeAndNil(Script);
    FreeAndNil(Connection);
  }
  TZovConnection* Connection;
  TTestScript* Script;
};

TEST(MyScriptSplit, ProcessorComesFromTheProvider) {
  SplitScript s;
  s.Script->SetSQLText("SELECT 1; SELECT 2");
  EXPECT_EQ(s.Script->Statements().Count(), 2);
  EXPECT_NE(dynamic_cast<TMyScriptProcessor*>(s.Script->Processor()), nullptr);
  EXPECT_EQ(s.Script->Statements()[1]->SQL(), "SELECT 2");
}

class MyScriptTest : public ZovMySqlFixture {
 protected:
  void SetUp() override {
    ZovMySqlFixture::SetUp();
    if (!Connection) return;
    Script = NewObject<TTestScript>(nullptr);
    Script->SetConnection(Connection);
  }
  void TearDown() override {
    FreeAndNil(Script);
    ZovMySqlFixture::TearDown();
  }
  TTestScript* Script = nullptr;
};

TEST_F(MyScriptTest, RunsEachStatementAndSumsRowsAffected) {
  const String table = testing::UniqueName("scr_rows");
  Script->SetSQLText("CREATE TABLE " + table + " (a INT);\nINSERT INTO " + table + " VALUES (1), (2);\n INSERT INTO " +
                     table + " VALUES (3);\nDROP TABLE " + table);
  Script->Execute();
  EXPECT_EQ(Script->RowsAffected(), 3);
}

}  // namespace
}  // namespace varnoth::test
