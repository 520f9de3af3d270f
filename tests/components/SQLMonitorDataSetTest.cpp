// What a dataset tells the SQL monitor: its prepare, execute and unprepare
// lines, its handle with its connection's, and its kind for the outside
// monitor.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataSetFixture.h"
#include "components/TesmerinClient.h"
#include "components/ZovSQLMonitor.h"

namespace varnoth::test {
namespace {

// Builds a monitor owned by a separate component and records each OnSQL text. The connection
// reports through the Zov monitor class, and the names "Connection1" and "Query1" appear in the
// handle texts.
class SQLMonitorDataSet : public DataSetFixture {
 protected:
  SQLMonitorDataSet() {
    owner = NewObject<TComponent>(nullptr);
    monitor = new TZovSQLMonitor(owner);
    monitor->SetOnSQL([this](TObject*, const String& Text, TDATraceFlag) { lines.push_back(Text); });
    monitor->SetActive(true);
    c->Monitor = ZovSQLMonitorClass();
    c->SetName("Connection1");
    ds->SetName("Query1");
    ds->SetSQLText("SELECT ID, NAME FROM T");
  }
  // Frees the dataset first, then the monitor explicitly, then the owner.
  ~SQLMonitorDataSet() override {
    FreeAndNil(ds);
    delete monitor;
    FreeAndNil(owner);
  }

  TComponent* owner = nullptr;
  TZovSQLMonitor* monitor = nullptr;
  std::vector<String> lines;
};

// Prepare gives a line with "Prepare: " in front, Open gives the plain text once, and Unprepare
// gives a line with "Unprepare: " in front; Close adds no line.
TEST_F(SQLMonitorDataSet, PrepareOpenAndUnprepareAreReportedOnce) {
  c->Connect();
  lines.clear();
  ds->Prepare();
  ds->Open();
  ds->Close();
  ds->UnPrepare();
  EXPECT_EQ(lines, (std::vector<String>{"Prepare: SELECT ID, NAME FROM T", "SELECT ID, NAME FROM T",
                                        "Unprepare: SELECT ID, NAME FROM T"}));
  // Nothing was prepared: no unprepare line.
  lines.clear();
  ds->UnPrepare();
  EXPECT_TRUE(lines.empty());
}

// With moHandled, the line ends with "[Query1$<id>; Connection1$<id>]". The dataset is reported as
// a data reader whose parent is its connection.
TEST_F(SQLMonitorDataSet, HandleAndKindNameTheDataSetAndItsConnection) {
  monitor->SetOptions(TMonitorOptions(monitor->Options() | MonitorOption(moHandled)));
  ZovSQLMonitorClass()->CustomMessage(ds, "m");
  ASSERT_EQ(lines.size(), 1u);
  const String& line = lines[0];
  EXPECT_EQ(line.rfind("m [Query1$", 0), 0u) << line;
  EXPECT_NE(line.find("; Connection1$"), String::npos) << line;
  EXPECT_EQ(TDASQLMonitorClassRef::GetObjectType(ds), OT_DATAREADER);
  EXPECT_EQ(TDASQLMonitorClassRef::GetParent(ds), c);
}

}  // namespace
}  // namespace varnoth::test
