// The road tables of the activities join: what each update mode sends and
// leaves on the server, how a failing row and MaxErrors end the resolver's
// transaction, and how cached updates are applied in a transaction. Shared
// by every connection the tables run over; each run states its own way of
// reading what was sent.
#pragma once

#include <memory>
#include <vector>

#include "platform/DataSetProvider.h"
#include "tests/platform/DeltaFixture.h"
#include "tests/support/PassThroughMySql.h"

namespace varnoth::test {

namespace road {

inline const Variant u = Unassigned();

// The two rows every case starts from, as the fixtures insert them.
inline String SeedRows() { return "('a1', 'Design', 2.5, NULL, 't1', 0), ('a2', 'Review', 1, 'first', 't2', 1)"; }
inline const String kBefore = "a1,Design,2.5,NULL,0|a2,Review,1,first,1";

// The tasks and the activities with their rows.
inline std::vector<String> CreateTablesSQL(const String& Act, const String& Tsk) {
  return {"CREATE TABLE " + Tsk + " (Id VARCHAR(10) PRIMARY KEY, Description VARCHAR(200)) ENGINE=InnoDB",
          "CREATE TABLE " + Act +
              " (Id VARCHAR(10) PRIMARY KEY, Subject VARCHAR(160), Hours DOUBLE, Notes VARCHAR(200),"
              " Project_Task_Id VARCHAR(10), Status INT) ENGINE=InnoDB",
          "INSERT INTO " + Tsk + " VALUES ('t1', 'Task one'), ('t2', 'Task two')",
          "INSERT INTO " + Act + " VALUES " + SeedRows()};
}

// The activities and the description of their task, as the server reads them.
inline String ActivitiesSQL(const String& Act, const String& Tsk) {
  return "SELECT AH.\"Subject\", AH.\"Hours\", AH.\"Notes\", AH.\"Project_Task_Id\", AH.\"Id\","
         " TSK.\"Description\" AS \"TaskDesc\", AH.\"Status\" FROM " + Act +
         " AH LEFT JOIN " + Tsk + " TSK ON AH.\"Project_Task_Id\" = TSK.\"Id\" ORDER BY AH.\"Id\"";
}

// Every activity as another user reads it: "Id,Subject,Hours,Notes,Status"
// per row, NULL for a null, rows joined by "|".
inline String ServerRows(TPassThroughConnection& Other, const String& Act) {
  String s;
  for (const TTextRow& row : Other.Query("SELECT Id, Subject, Hours, Notes, Status FROM " + Act + " ORDER BY Id")) {
    if (!s.empty()) s += "|";
    for (size_t i = 0; i < row.size(); ++i) s += (i ? "," : "") + row[i].value_or("NULL");
  }
  return s;
}

// The client's delta over every column of the activities query.
inline std::unique_ptr<varnoth::testing::TDeltaDataSet> NewDelta() {
  return std::make_unique<varnoth::testing::TDeltaDataSet>(
      std::vector<varnoth::testing::TDeltaColumn>{{"Subject", ftString, 160},
                                                  {"Hours", ftFloat},
                                                  {"Notes", ftString, 200},
                                                  {"Project_Task_Id", ftString, 10},
                                                  {"Id", ftString, 10},
                                                  {"TaskDesc", ftString, 200},
                                                  {"Status", ftInteger}});
}
// Old values of the two rows as they stand on the server.
inline std::vector<Variant> OldA1() { return {"Design", 2.5, Null(), "t1", "a1", "Task one", 0}; }
inline std::vector<Variant> OldA2() { return {"Review", 1.0, "first", "t2", "a2", "Task two", 1}; }

inline String WithTable(String Text, const String& Table) {
  for (size_t at = Text.find("%T"); at != String::npos; at = Text.find("%T", at + Table.size()))
    Text.replace(at, 2, Table);
  return Text;
}

struct ModeCase {
  const char* Name;
  TUpdateMode Mode;
  TProviderFlags LookupFlags;
  TUpdateStatus Status;
  std::vector<Variant> Old, New;
  String Statement;  // with "%T" for the quoted table, values in marker order in brackets
  String After;      // the table as another user reads it after the commit
};

// One row per case: the statement sent (markers and values in marker order,
// a NULL old value as "is null" without a marker, the joined column neither
// written nor searched by unless its flags say so) and the table afterwards.
inline std::vector<ModeCase> ModeCases() {
  const String a2Rest = "a2,Review,1,first,1";
  return {
      {"key only: set the changed field, find by the key", upWhereKeyOnly, pfInWhere, usModified, OldA1(),
       {"Design v2", u, u, u, u, u, u},
       R"(update %T set "Subject" = ? where "Id" = ? [Design v2, a1])",
       "a1,Design v2,2.5,NULL,0|" + a2Rest},
      {"all: every searchable column, the null one as is null", upWhereAll, 0, usModified, OldA1(),
       {u, 3.0, u, u, u, u, 2},
       R"(update %T set "Hours" = ?, "Status" = ? where "Subject" = ? and "Hours" = ? and "Notes" is null and )"
       R"("Project_Task_Id" = ? and "Id" = ? and "Status" = ? [3, 2, Design, 2.5, t1, a1, 0])",
       "a1,Design,3,NULL,2|" + a2Rest},
      {"changed: the key and the changed fields, a field set to null", upWhereChanged, pfInWhere, usModified, OldA2(),
       {u, u, Null(), u, u, u, u},
       R"(update %T set "Notes" = ? where "Notes" = ? and "Id" = ? [, first, a2])",
       "a1,Design,2.5,NULL,0|a2,Review,1,NULL,1"},
      {"insert: the fields given a value, held verbatim", upWhereKeyOnly, pfInWhere, usInserted,
       {u, u, u, u, u, u, u},
       {"what? it's -- :1", 0.5, "/* ? */ \"q\"", "t1", "a3", u, 3},
       R"(insert into %T ("Subject", "Hours", "Notes", "Project_Task_Id", "Id", "Status") values (?, ?, ?, ?, ?, ?) )"
       R"([what? it's -- :1, 0.5, /* ? */ "q", t1, a3, 3])",
       "a1,Design,2.5,NULL,0|" + a2Rest + "|a3,what? it's -- :1,0.5,/* ? */ \"q\",3"},
      {"delete by the key", upWhereKeyOnly, pfInWhere, usDeleted, OldA2(), {u, u, u, u, u, u, u},
       R"(delete from %T where "Id" = ? [a2])", "a1,Design,2.5,NULL,0"},
      {"delete by every column, the null one as is null", upWhereAll, 0, usDeleted, OldA1(), {u, u, u, u, u, u, u},
       R"(delete from %T where "Subject" = ? and "Hours" = ? and "Notes" is null and "Project_Task_Id" = ? and )"
       R"("Id" = ? and "Status" = ? [Design, 2.5, t1, a1, 0])",
       a2Rest},
  };
}

// A row another user changed in between finds nothing, and a row the
// server refuses raises: either is that row's error, and MaxErrors decides
// whether the transaction with the other rows commits.
struct FailingRowCase {
  int MaxErrors;
  bool Refused;  // the second row inserts a key that exists, else it changes a row changed meanwhile
  const char* Transaction;
  String After;
};

inline std::vector<FailingRowCase> FailingRowCases() {
  return {
      {0, false, "rollback", "a1,Design,2.5,NULL,0|a2,Other,1,first,1"},
      {1, false, "commit", "a1,Design v2,2.5,NULL,0|a2,Other,1,first,1"},
      {-1, false, "commit", "a1,Design v2,2.5,NULL,0|a2,Other,1,first,1"},
      {0, true, "rollback", "a1,Design,2.5,NULL,0|a2,Other,1,first,1"},
      {1, true, "commit", "a1,Design v2,2.5,NULL,0|a2,Other,1,first,1"},
  };
}

// The delta of a failing-row case: a1 changed, and a2 inserted again or
// changed from the values another user has replaced.
inline std::unique_ptr<varnoth::testing::TDeltaDataSet> FailingRowDelta(const FailingRowCase& c) {
  auto delta = NewDelta();
  delta->AddRow(usModified, OldA1(), {"Design v2", u, u, u, u, u, u});
  if (c.Refused)
    delta->AddRow(usInserted, {u, u, u, u, u, u, u}, {"again", u, u, u, "a2", u, u});
  else
    delta->AddRow(usModified, OldA2(), {"Review v2", u, u, u, u, u, u});
  return delta;
}

// With ApplyUpdatesInTransaction (several transactions) the apply starts its
// own transaction when none runs and commits it, or commits the running one
// retaining it; a failing row leaves the transaction to the caller. In
// disconnected mode with AutoCommit off the apply starts one and leaves it
// to the caller; otherwise each statement commits alone. AutoCommit is back
// to what it was in every case.
struct OwnTransactionCase {
  const char* Name;
  bool Multiple;      // several transactions: ApplyUpdatesInTransaction
  bool Disconnected;  // the connection's DisconnectedMode
  bool AutoCommit;
  bool SecondFails;   // the second row inserts a key that exists
  bool Lock;          // pessimistic: editing locks the row in a transaction of its own
  String Error;
  std::vector<String> Transaction;
  String After;       // as another user reads it right after the apply
};

inline const String kDuplicateA2 = "Duplicate entry 'a2' for key 'PRIMARY'";

inline std::vector<OwnTransactionCase> OwnTransactionCases() {
  const String applied = "a1,Design v2,2.5,NULL,0|a2,Review,1,first,1|a3,New,NULL,NULL,NULL";
  return {
      {"none running: own transaction, committed", true, true, true, false, false, "", {"start", "commit"}, applied},
      {"the reading transaction, committed retaining", true, false, true, false, false, "", {"commit retaining"},
       applied},
      {"the lock's transaction counts as its own", true, true, true, false, true, "", {"start", "commit"}, applied},
      {"own transaction, a row fails", true, true, true, true, false, kDuplicateA2, {"start"}, kBefore},
      {"disconnected, AutoCommit off: started, left open", false, true, false, false, false, "", {"start"}, kBefore},
      {"one transaction: each statement on its own", false, false, true, true, false, kDuplicateA2, {},
       "a1,Design v2,2.5,NULL,0|a2,Review,1,first,1"},
  };
}

}  // namespace road

}  // namespace varnoth::test
