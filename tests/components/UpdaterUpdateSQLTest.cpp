// The update-SQL component on its own: which components it takes, what an
// assignment copies, and which references removal and destruction clear.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "components/DBAccess.h"
#include "platform/StringList.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

// A text as the list the setters copy from; each call keeps its own list.
const TStringList& Lines(const String& Text) {
  static std::vector<std::unique_ptr<TStringList>> kept;
  kept.push_back(std::make_unique<TStringList>());
  kept.back()->SetText(Text);
  return *kept.back();
}

TEST(UpdaterUpdateSQLTest, ListsOnlyForTheFiveKindsAndByUpdateKind) {
  TCustomDAUpdateSQL u(nullptr);
  // The loop runs from 0 up to and including stRecCount. Only the five kinds named here get a
  // non-null list from GetSQLIndex; every other index must give null.
  for (int type = 0; type <= stRecCount; ++type) {
    const bool listed = type == stInsert || type == stUpdate || type == stDelete || type == stLock ||
                        type == stRefresh;
    EXPECT_EQ(u.GetSQLIndex(type) != nullptr, listed) << type;
  }
  // These setters take an update kind instead of a named property. The reads that follow show that
  // the named getters and GetSQL reach the same lists.
  u.SetSQL(TUpdateKind::ukModify, Lines("UPDATE t SET a = :a"));
  u.SetSQL(TUpdateKind::ukInsert, Lines("INSERT INTO t VALUES (:a)"));
  u.SetSQL(TUpdateKind::ukDelete, Lines("DELETE FROM t"));
  // Text() writes every line followed by CR LF, so the one-line list "UPDATE t SET a = :a" reads
  // back with "\r\n" at its end.
  EXPECT_EQ(u.ModifySQL().Text(), "UPDATE t SET a = :a\r\n");
  EXPECT_EQ(u.InsertSQL().Text(), "INSERT INTO t VALUES (:a)\r\n");
  EXPECT_EQ(u.GetSQL(TUpdateKind::ukDelete)->Text(), "DELETE FROM t\r\n");
  // Setting copies: the source may go.
  {
    TStringList source;
    source.SetText("SELECT 1");
    // The source list is destroyed at the closing brace, so the check after the block can only
    // pass if SetRefreshSQL kept its own copy of the lines.
    u.SetRefreshSQL(source);
  }
  EXPECT_EQ(u.RefreshSQL().Text(), "SELECT 1\r\n");
}

TEST(UpdaterUpdateSQLTest, RefusesForeignComponentsAndTheDataSetItself) {
  TCustomDAUpdateSQL u(nullptr);
  TComponent plain(nullptr);
  // A component of neither allowed class is refused with this message, and the insert property
  // stays null.
  EXPECT_EQ(RaisedMessage([&] { u.SetInsertObject(&plain); }),
            "Only TCustomDADataSet and TCustomDASQL objects are allowed in update properties");
  EXPECT_EQ(u.InsertObject(), nullptr);

  TCustomDASQL* sql = NewObject<TCustomDASQL>(nullptr);
  u.SetInsertObject(sql);
  EXPECT_EQ(u.InsertObject(), sql);

  TCustomDADataSet* ds = NewObject<TCustomDADataSet>(nullptr);
  u.SetDataSet(ds);
  // ds is already this update object's dataset, so making it the modify object as well is refused,
  // and ModifyObject stays null.
  EXPECT_EQ(RaisedMessage([&] { u.SetModifyObject(ds); }),
            "Circular references are not allowed between TCustomDADataset and TCustomDAUpdateSQL objects");
  EXPECT_EQ(u.ModifyObject(), nullptr);
  // Another dataset is allowed; the check also takes a dataset to come.
  TCustomDADataSet* other = NewObject<TCustomDADataSet>(nullptr);
  u.SetRefreshObject(other);
  EXPECT_EQ(u.RefreshObject(), other);
  // With a second argument, the check compares against that dataset instead of the current one, so
  // naming other as both raises the circle message. A null component, on the line after, raises
  // nothing.
  EXPECT_EQ(RaisedMessage([&] { u.CheckUpdateComponent(other, other); }),
            "Circular references are not allowed between TCustomDADataset and TCustomDAUpdateSQL objects");
  EXPECT_EQ(RaisedMessage([&] { u.CheckUpdateComponent(nullptr); }), "");

  // The dataset link is cleared first. Freeing other and sql must then null the refresh and insert
  // properties, as the last two checks show.
  u.SetDataSet(nullptr);
  FreeAndNil(other);
  FreeAndNil(ds);
  FreeAndNil(sql);
  // Freed components left no references behind.
  EXPECT_EQ(u.InsertObject(), nullptr);
  EXPECT_EQ(u.RefreshObject(), nullptr);
}

TEST(UpdaterUpdateSQLTest, AssignCopiesFourKindsNotTheLock) {
  TCustomDAUpdateSQL source(nullptr);
  TCustomDAUpdateSQL dest(nullptr);
  TCustomDASQL* insert = NewObject<TCustomDASQL>(nullptr);
  TCustomDASQL* lock = NewObject<TCustomDASQL>(nullptr);
  source.SetInsertSQL(Lines("I"));
  source.SetModifySQL(Lines("M"));
  source.SetDeleteSQL(Lines("D"));
  source.SetRefreshSQL(Lines("R"));
  source.SetLockSQL(Lines("L"));
  source.SetInsertObject(insert);
  source.SetLockObject(lock);
  TCustomDADataSet* ds = NewObject<TCustomDADataSet>(nullptr);
  source.SetDataSet(ds);

  // AssignTo copies the insert, modify, delete and refresh SQL, the insert object and the dataset.
  // The lock SQL and the lock object stay empty and null in dest.
  source.AssignTo(&dest);
  EXPECT_EQ(dest.InsertSQL().Text(), "I\r\n");
  EXPECT_EQ(dest.ModifySQL().Text(), "M\r\n");
  EXPECT_EQ(dest.DeleteSQL().Text(), "D\r\n");
  EXPECT_EQ(dest.RefreshSQL().Text(), "R\r\n");
  EXPECT_EQ(dest.LockSQL().Text(), "");
  EXPECT_EQ(dest.InsertObject(), insert);
  EXPECT_EQ(dest.LockObject(), nullptr);
  EXPECT_EQ(dest.DataSet(), ds);

  TComponent plain(nullptr);
  // Assigning to a plain TComponent raises. Only the fact that a message comes is checked, not its
  // text.
  EXPECT_NE(RaisedMessage([&] { source.AssignTo(&plain); }), "");

  source.SetDataSet(nullptr);
  dest.SetDataSet(nullptr);
  FreeAndNil(ds);
  FreeAndNil(insert);
  FreeAndNil(lock);
  // dest got the insert object only through the assignment, yet freeing that object still clears
  // dest's reference.
  EXPECT_EQ(dest.InsertObject(), nullptr);
}

TEST(UpdaterUpdateSQLTest, DestructionDetachesFromTheDataSet) {
  TCustomDADataSet* ds = NewObject<TCustomDADataSet>(nullptr);
  auto* u = new TCustomDAUpdateSQL(nullptr);
  ds->SetUpdateObject(u);
  u->SetDataSet(ds);
  ASSERT_EQ(ds->UpdateObject(), u);
  // Freeing the update object clears the dataset's UpdateObject, so ds never keeps a pointer to
  // the freed object.
  FreeAndNil(u);
  EXPECT_EQ(ds->UpdateObject(), nullptr);
  FreeAndNil(ds);
}

TEST(UpdaterUpdateSQLTest, ApplyNeedsADataSet) {
  TCustomDAUpdateSQL u(nullptr);
  // With no dataset set, Apply and ExecSQL raise the same message, whatever the update kind.
  EXPECT_EQ(RaisedMessage([&] { u.Apply(TUpdateKind::ukModify); }), "DataSet must be defined");
  EXPECT_EQ(RaisedMessage([&] { u.ExecSQL(TUpdateKind::ukInsert); }), "DataSet must be defined");
}

}  // namespace
}  // namespace varnoth::test
