/*
 * Exercises the TDataSet framework through TVectorDataSet. It covers open and close states and
 * event order, navigation through the record-buffer ring at several window sizes, and editing,
 * inserting and deleting. It also covers required and read-only fields, error texts, bookmarks,
 * calculated, lookup and filtered fields, data links and sources, and the field-list and SQL
 * helpers. ErrorOf and Walk are helpers shared by the tests, and each attached TRecordingLink is
 * detached at the end of its test.
 */
#include <gtest/gtest.h>

#include "platform/DB.h"
#include "tests/platform/DataSetFixture.h"

namespace varnoth {
namespace {

using testing::FillBasic;
using testing::TRecordingLink;
using testing::TVectorDataSet;

// Returns the EDatabaseError message, or "<no error>" when nothing is thrown; other exception
// types pass through.
String ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "<no error>";
}

// Reads the ID of every record in order, forward or backward.
std::vector<int> Walk(TVectorDataSet& ds, bool forward) {
  std::vector<int> ids;
  if (forward) {
    for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("ID")->AsInteger());
  } else {
    for (ds.Last(); !ds.Bof(); ds.Prior()) ids.push_back(ds.FieldByName("ID")->AsInteger());
  }
  return ids;
}

TEST(DataSet, OpenCloseStatesAndEventOrder) {
  TVectorDataSet ds;
  testing::DefineBasic(ds);
  ds.TraceEvents();
  EXPECT_EQ(ds.State(), dsInactive);
  ds.Open();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldCount(), 3);
  ds.Close();
  EXPECT_EQ(ds.State(), dsInactive);
  EXPECT_EQ(ds.FieldCount(), 0);  // default fields go with the cursor
  EXPECT_EQ(ds.Log, (std::vector<String>{"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose"}));
}

TEST(DataSet, EmptyDataSetReadsNullAndEditBecomesInsert) {
  TVectorDataSet ds;
  testing::DefineBasic(ds);
  ds.Open();
  ds.First();
  EXPECT_TRUE(ds.Bof() && ds.Eof());
  EXPECT_TRUE(ds.FieldByName("NAME")->IsNull());
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "");
  // Nothing can move in an empty dataset, so MoveBy reports 0 records moved.
  EXPECT_EQ(ds.MoveBy(5), 0);
  // On an empty dataset there is no record to edit, and Edit starts an insert instead.
  ds.Edit();
  EXPECT_EQ(ds.State(), dsInsert);
  ds.Cancel();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(ErrorOf([&] { ds.Delete(); }), "Cannot perform this operation on an empty dataset");
}

// The same navigation must give the same records whatever the window size;
// only the ring's bookkeeping differs.
TEST(DataSet, NavigationIsIndependentOfBufferCount) {
  struct Step {
    const char* op;
    int arg;
  };
  const Step script[] = {{"first", 0}, {"moveby", 3}, {"moveby", -2}, {"last", 0},   {"moveby", -4},
                         {"next", 0},  {"moveby", 20}, {"moveby", -20}, {"moveby", 6}, {"prior", 0}};
  std::vector<std::vector<int>> trace;
  for (int bc : {1, 2, 3, 5, 12}) {
    TVectorDataSet ds;
    FillBasic(ds, 9);
    TDataSource src(nullptr);
    src.SetDataSet(&ds);
    TRecordingLink link;
    link.SetDataSource(&src);
    // The link's BufferCount sets the dataset's ring size, which the next line checks.
    link.SetBufferCount(bc);
    EXPECT_EQ(ds.BufferCount(), bc);
    std::vector<int> got;
    for (const Step& s : script) {
      const String op = s.op;
      if (op == "first") ds.First();
      else if (op == "last") ds.Last();
      else if (op == "next") ds.Next();
      else if (op == "prior") ds.Prior();
      else ds.MoveBy(s.arg);
      got.push_back(ds.FieldByName("ID")->AsInteger());
      // Bof and Eof are packed as Bof*10 + Eof: 10 at the first record, 1 at the last and 0 in
      // between.
      got.push_back(ds.Bof() * 10 + ds.Eof());
      // The window holds consecutive records around the active one.
      const int n = ds.RecordCountInBuffers();
      ASSERT_LE(n, bc);
      ASSERT_LT(ds.ActiveRecord(), n);
      // Ids were appended in order, so consecutive buffers must hold consecutive Ids.
      for (int i = 1; i < n; ++i)
        ASSERT_EQ(ds.BufferId(ds.Buffers(i)), ds.BufferId(ds.Buffers(i - 1)) + 1) << "bc " << bc << " op " << op;
    }
    EXPECT_EQ(Walk(ds, true), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Walk(ds, false), (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
    trace.push_back(got);
    link.SetDataSource(nullptr);
  }
  for (std::size_t i = 1; i < trace.size(); ++i) EXPECT_EQ(trace[i], trace[0]) << "window " << i;
  // MoveBy(20) from ID 6 stops at 9 with Eof set. MoveBy(-20) stops at 1 with Bof set, and
  // MoveBy(6) from there reaches 7.
  EXPECT_EQ(trace[0], (std::vector<int>{1, 10, 4, 0, 2, 0, 9, 1, 5, 0, 6, 0, 9, 1, 1, 10, 7, 0, 6, 0}));
}

TEST(DataSet, ScrollingInsideTheWindowFetchesNothing) {
  TVectorDataSet ds;
  FillBasic(ds, 10);
  TDataSource src(nullptr);
  src.SetDataSet(&ds);
  TRecordingLink link;
  link.SetDataSource(&src);
  link.SetBufferCount(4);
  ds.First();
  const int calls = ds.GetRecordCalls;
  link.Events.clear();
  ds.MoveBy(3);  // still inside the four buffers
  EXPECT_EQ(ds.GetRecordCalls, calls);
  // The move is announced as one scroll of 3, after CheckBrowseMode.
  EXPECT_EQ(link.Events, (std::vector<String>{"checkbrowse", "scrolled 3"}));
  ds.Next();  // needs a fifth record: one fetch into the spare, then rotate
  EXPECT_EQ(ds.GetRecordCalls, calls + 1);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 5);
  // The window now holds Ids 2 to 5, so the oldest buffer dropped Id 1.
  EXPECT_EQ(ds.BufferId(ds.Buffers(0)), 2);
  link.SetDataSource(nullptr);
}

TEST(DataSet, EditPostCancelAndEventOrder) {
  TVectorDataSet ds;
  FillBasic(ds, 3);
  ds.TraceEvents();
  ds.Next();
  ds.Log.clear();
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("changed");
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  // InternalEdit and InternalPost fall between the Before and After events.
  EXPECT_EQ(ds.Log, (std::vector<String>{"BeforeEdit", "InternalEdit", "AfterEdit", "BeforePost", "InternalPost",
                                         "AfterPost"}));
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "changed");
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);

  ds.Log.clear();
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("dropped");
  ds.Cancel();
  EXPECT_EQ(ds.Log, (std::vector<String>{"BeforeEdit", "InternalEdit", "AfterEdit", "BeforeCancel",
                                         "InternalCancel", "AfterCancel"}));
  // Cancel throws away the buffer, and the field reads the posted value again.
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "changed");
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST(DataSet, InsertGoesBeforeCurrentAndAppendToTheEnd) {
  TVectorDataSet ds;
  FillBasic(ds, 3);
  ds.TraceEvents();
  ds.Next();  // on ID 2
  ds.Log.clear();
  ds.Insert();
  // A record being inserted is not bfCurrent, so it has no record number.
  EXPECT_EQ(ds.GetRecNo(), -1);
  ds.FieldByName("ID")->SetAsInteger(10);
  ds.Post();
  // Insert itself fires BeforeScroll and AfterScroll around InternalInsert and OnNewRecord.
  EXPECT_EQ(ds.Log, (std::vector<String>{"BeforeInsert", "BeforeScroll", "InternalInsert", "OnNewRecord",
                                         "AfterInsert", "AfterScroll", "BeforePost", "InternalPost", "AfterPost"}));
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 10);
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(20);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 20);
  // Append puts the row at the end, where it becomes record 5.
  EXPECT_TRUE(ds.GetRecNo() == 5);
  EXPECT_EQ(Walk(ds, true), (std::vector<int>{1, 10, 2, 3, 20}));

  // Cancelling an insert returns to the record that was current.
  ds.First();
  ds.Next();
  ds.Insert();
  ds.FieldByName("ID")->SetAsInteger(99);
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 10);
  EXPECT_EQ(ds.RecordCount(), 5);
}

TEST(DataSet, InsertAndDeleteWithAWideWindow) {
  TVectorDataSet ds;
  FillBasic(ds, 6);
  TDataSource src(nullptr);
  src.SetDataSet(&ds);
  TRecordingLink link;
  link.SetDataSource(&src);
  link.SetBufferCount(3);
  ds.First();
  ds.MoveBy(2);  // ID 3, window full
  ds.Insert();
  ds.FieldByName("ID")->SetAsInteger(30);
  ds.Post();
  // Insert puts the new row before the current ID 3, even when the window is full.
  EXPECT_EQ(Walk(ds, true), (std::vector<int>{1, 2, 30, 3, 4, 5, 6}));
  ds.First();
  ds.MoveBy(3);  // ID 3
  ds.Delete();
  // After a delete, the next record becomes current; deleting the last one makes the new last
  // record, 5, current.
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
  ds.Last();
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 5);
  EXPECT_EQ(Walk(ds, true), (std::vector<int>{1, 2, 30, 4, 5}));
  link.SetDataSource(nullptr);
}

TEST(DataSet, CheckBrowseModePostsWhenModifiedElseCancels) {
  struct Case {
    bool modify;
    const char* expected;
  };
  for (const Case& c : {Case{true, "BeforePost"}, Case{false, "BeforeCancel"}}) {
    TVectorDataSet ds;
    FillBasic(ds, 2);
    ds.TraceEvents();
    ds.Edit();
    if (c.modify) ds.FieldByName("AMOUNT")->SetAsFloat(7.25);
    ds.Log.clear();
    ds.Next();  // scrolling runs CheckBrowseMode
    ASSERT_FALSE(ds.Log.empty());
    EXPECT_EQ(ds.Log[0], c.expected);
    EXPECT_EQ(ds.State(), dsBrowse);
    ds.First();
    // Row 1's AMOUNT is 1 * 1.5; it was either posted as 7.25 or cancelled back to 1.5.
    EXPECT_DOUBLE_EQ(ds.FieldByName("AMOUNT")->AsFloat(), c.modify ? 7.25 : 1.5);
  }
}

TEST(DataSet, RequiredFieldBlocksPostAndKeepsTheInsert) {
  TVectorDataSet ds;
  ds.SetName("Orders");
  FillBasic(ds, 1);
  TField* focused = nullptr;
  struct FocusLink : TDataLink {
    TField** out;
    void FocusControl(TField* f) override { *out = f; }
  } link;
  link.out = &focused;
  TDataSource src(nullptr);
  src.SetDataSet(&ds);
  link.SetDataSource(&src);
  ds.Append();
  ds.FieldByName("NAME")->SetAsString("x");
  // The message is prefixed with the dataset's name. The insert stays open, and the link's
  // FocusControl receives the missing field.
  EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "Orders: Field 'ID' must have a value");
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(focused, ds.FieldByName("ID"));
  // A read-only field is not checked: it cannot be filled in.
  ds.FieldByName("ID")->SetReadOnly(true);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 2);
  link.SetDataSource(nullptr);
}

TEST(DataSet, DatabaseErrorsNameTheComponent) {
  TVectorDataSet named;
  named.SetName("Customers");
  TVectorDataSet unnamed;
  FillBasic(named, 1);
  FillBasic(unnamed, 1);
  // A named component puts "Name: " before the message; an unnamed one gives the bare text.
  EXPECT_EQ(ErrorOf([&] { named.FieldByName("NOPE"); }), "Customers: Field 'NOPE' not found");
  EXPECT_EQ(ErrorOf([&] { unnamed.FieldByName("NOPE"); }), "Field 'NOPE' not found");
  EXPECT_EQ(ErrorOf([&] { DatabaseError("plain"); }), "plain");
  EXPECT_EQ(unnamed.FindField("nope"), nullptr);
  EXPECT_EQ(unnamed.FindField("name"), unnamed.FieldByName("NAME"));  // case-insensitive
  EXPECT_EQ(ErrorOf([&] { unnamed.FieldByName("NAME")->SetAsString("x"); }), "Dataset not in edit or insert mode");
  unnamed.FieldByName("NAME")->SetReadOnly(true);
  unnamed.Edit();
  EXPECT_EQ(ErrorOf([&] { unnamed.FieldByName("NAME")->SetAsString("x"); }), "Field 'NAME' cannot be modified");
  unnamed.Cancel();
  EXPECT_EQ(ErrorOf([&] { unnamed.UpdateRecord(); }), "Dataset not in edit or insert mode");
}

TEST(DataSet, FieldValuesSingleAndMany) {
  TVectorDataSet ds;
  FillBasic(ds, 2);
  EXPECT_EQ(ds.FieldValues("ID").AsInteger(), 1);
  // A semicolon list gives an array, and element 1 is NAME.
  const Variant v = ds.FieldValues("ID;NAME");
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.ElementCount(), 2);
  EXPECT_EQ(v.GetElement(1).AsString(), "row1");
  ds.Edit();
  ds.SetFieldValues("NAME;AMOUNT", VarArrayOf({Variant("n"), Variant(2.5)}));
  // A single value for two fields is refused.
  EXPECT_EQ(ErrorOf([&] { ds.SetFieldValues("NAME;AMOUNT", Variant(1)); }),
            "Invalid variant value count for the fields given");
  ds.Post();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "n");
  EXPECT_EQ(ErrorOf([&] { ds.FieldValues("ID;BAD"); }), "Field 'BAD' not found");
}

TEST(DataSet, BookmarksReturnAndRejectForeignOrStale) {
  TVectorDataSet ds, other;
  FillBasic(ds, 6);
  FillBasic(other, 6);
  ds.MoveBy(3);
  const TBookmark bm = ds.GetBookmark();
  // The size comes from the fixture's SetBookmarkSize of one Int64.
  EXPECT_EQ(bm.Size, sizeof(Int64));
  EXPECT_TRUE(ds.BookmarkValid(bm));
  ds.First();
  ds.GotoBookmark(bm);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
  EXPECT_EQ(ds.CompareBookmarks(bm, ds.GetBookmark()), 0);

  // Another dataset's bookmark is refused before any slot sees its bytes.
  const TBookmark foreign = other.GetBookmark();
  EXPECT_FALSE(ds.BookmarkValid(foreign));
  EXPECT_NE(ErrorOf([&] { ds.GotoBookmark(foreign); }), "<no error>");
  TBookmark forged = bm;
  forged.Size = 3;
  EXPECT_FALSE(ds.BookmarkValid(forged));
  EXPECT_NE(ErrorOf([&] { ds.GotoBookmark(forged); }), "<no error>");

  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(bm));
  EXPECT_NE(ErrorOf([&] { ds.GotoBookmark(bm); }), "<no error>");
  // The deleted ID 4 gave way to 5, and the failed GotoBookmark left it current.
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 5);  // position unchanged by the failure
  EXPECT_TRUE(TBookmark{}.Empty());
  ds.GotoBookmark(TBookmark{});  // empty: nothing happens
}

TEST(DataSet, GotoBookmarkCentresTheWindow) {
  TVectorDataSet ds;
  FillBasic(ds, 12);
  TDataSource src(nullptr);
  src.SetDataSet(&ds);
  TRecordingLink link;
  link.SetDataSource(&src);
  link.SetBufferCount(5);
  ds.MoveBy(6);  // ID 7
  const TBookmark bm = ds.GetBookmark();
  ds.First();
  ds.GotoBookmark(bm);
  // With 5 buffers, ID 7 lands in slot 2, so the window holds 5 to 9.
  EXPECT_EQ(ds.ActiveRecord(), 2);
  EXPECT_EQ(ds.BufferId(ds.Buffers(0)), 5);
  EXPECT_EQ(ds.RecordCountInBuffers(), 5);
  link.SetDataSource(nullptr);
}

TEST(DataSet, CalculatedFieldsUseTheCalcBuffer) {
  TVectorDataSet ds;
  testing::DefineBasic(ds);
  // Fields created before Open are persistent, so Open makes no defaults. TWICE is calculated and
  // lives in the calc area.
  auto* id = new TIntegerField(nullptr);
  id->SetFieldName("ID");
  id->SetDataSet(&ds);
  auto* amount = new TFloatField(nullptr);
  amount->SetFieldName("AMOUNT");
  amount->SetDataSet(&ds);
  auto* twice = new TFloatField(nullptr);
  twice->SetFieldName("TWICE");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&ds);
  std::vector<std::byte*> seen;
  ds.OnCalcFields = [&](TDataSet* d) {
    EXPECT_EQ(d->State(), dsCalcFields);
    seen.push_back(d->CalcBuffer());
    if (!amount->IsNull()) twice->SetAsFloat(amount->AsFloat() * 2);
  };
  ds.Open();
  EXPECT_EQ(ds.CalcFieldsSize(), 9);  // flag byte + double
  ds.AppendRecord({Variant(1), Variant(2.0)});
  ds.First();
  EXPECT_DOUBLE_EQ(twice->AsFloat(), 4.0);
  ASSERT_FALSE(seen.empty());
  // OnCalcFields ran with the active record's buffer as CalcBuffer.
  EXPECT_EQ(seen.back(), ds.ActiveBuffer());
  ds.Edit();
  amount->SetAsFloat(5);  // a data-field change recalculates
  EXPECT_DOUBLE_EQ(twice->AsFloat(), 10.0);
  EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "<no error>");
  // Persistent fields survive closing; the dataset frees them at the end.
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 3);
  EXPECT_EQ(ds.FieldLifeCycles(), lcPersistent);
}

TEST(DataSet, LookupFieldReadsTheOtherDataSet) {
  TVectorDataSet names;
  FillBasic(names, 3);
  TVectorDataSet ds;
  ds.FieldDefs().Add("REF", ftInteger);
  auto* ref = new TIntegerField(nullptr);
  ref->SetFieldName("REF");
  ref->SetDataSet(&ds);
  auto* look = new TStringField(nullptr);
  look->SetFieldName("REFNAME");
  look->SetFieldKind(fkLookup);
  look->SetLookupDataSet(&names);
  look->SetKeyFields("REF");
  look->SetLookupKeyFields("ID");
  look->SetLookupResultField("NAME");
  look->SetDataSet(&ds);
  ds.Open();
  ds.AppendRecord({Variant(2)});
  ds.AppendRecord({Variant(7)});
  ds.First();
  EXPECT_EQ(look->AsString(), "row2");
  ds.Next();
  // No names row has ID 7, so the lookup field is null.
  EXPECT_TRUE(look->IsNull());
  EXPECT_EQ(names.FieldByName("ID")->AsInteger(), 1);  // the lookup did not move it
}

TEST(DataSet, FilterRecordSkipsRowsAndSwallowsHandlerErrors) {
  TVectorDataSet ds;
  FillBasic(ds, 6);
  ds.SetOnFilterRecord([](TDataSet* d, bool& accept) {
    EXPECT_EQ(d->State(), dsFilter);
    const int id = d->FieldByName("ID")->AsInteger();
    if (id == 5) throw Exception("handler failed");
    accept = id % 2 == 0;
  });
  ds.SetFiltered(true);
  // Row 5 raises after leaving accept True: it stays visible.
  EXPECT_EQ(Walk(ds, true), (std::vector<int>{2, 4, 5, 6}));
  // The handler's exception does not leave the dataset in dsFilter.
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.SetFiltered(false);
  EXPECT_EQ(Walk(ds, true).size(), 6u);
}

TEST(DataSet, DisabledControlsGetOneSummaryEvent) {
  TVectorDataSet ds;
  FillBasic(ds, 5);
  TDataSource src(nullptr);
  src.SetDataSet(&ds);
  TRecordingLink link;
  link.SetDataSource(&src);
  link.Events.clear();
  ds.DisableControls();
  EXPECT_TRUE(ds.ControlsDisabled());
  ds.Next();
  ds.Last();
  ds.First();
  // While controls are disabled, scrolling sends no "changed" to links.
  EXPECT_TRUE(std::find(link.Events.begin(), link.Events.end(), "changed") == link.Events.end());
  ds.EnableControls();
  // Enabling the controls again sends one "changed".
  EXPECT_EQ(link.Events.back(), "changed");
  EXPECT_FALSE(ds.ControlsDisabled());
  link.Events.clear();
  ds.Edit();
  // Edit sends CheckBrowseMode, then the editing change, then a whole-record change.
  EXPECT_EQ(link.Events, (std::vector<String>{"checkbrowse", "editing", "record"}));
  ds.Cancel();
  link.SetDataSource(nullptr);
}

// The data size a bound field answers follows a resize between opens.
TEST(DataSet, ResizedFieldReadsWithItsNewSizeAfterReopen) {
  TVectorDataSet ds;
  ds.FieldDefs().Add("NAME", ftString, 10);
  auto* name = new TStringField(nullptr);
  name->SetFieldName("NAME");
  name->SetSize(4);
  name->SetDataSet(&ds);
  ds.Open();
  // DataSize is the size plus one: 4 gives 5, so the 8-character value is cut to "abcd".
  EXPECT_EQ(name->DataSize(), 5);
  ds.Append();
  name->SetAsString("abcdefgh");
  ds.Post();
  EXPECT_EQ(name->AsString(), "abcd");
  ds.Close();
  name->SetSize(10);
  EXPECT_EQ(name->DataSize(), 11);
  ds.Open();
  // Reopening after SetSize(10) keeps DataSize at 11, and the full value fits.
  EXPECT_EQ(name->DataSize(), 11);
  ds.Edit();
  name->SetAsString("abcdefgh");
  ds.Post();
  EXPECT_EQ(name->AsString(), "abcdefgh");
}

TEST(DataSet, TempStatesNestAndRestore) {
  TVectorDataSet ds;
  FillBasic(ds, 2);
  // Each SetTempState returns the state it replaced, and the states must be restored in reverse
  // order.
  const TDataSetState a = ds.SetTempState(dsCalcFields);
  const TDataSetState b = ds.SetTempState(dsOldValue);
  EXPECT_EQ(a, dsBrowse);
  EXPECT_EQ(b, dsCalcFields);
  EXPECT_EQ(ds.State(), dsOldValue);
  ds.RestoreState(b);
  EXPECT_EQ(ds.State(), dsCalcFields);
  ds.RestoreState(a);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_FALSE(ds.ControlsDisabled());
}

TEST(DataSet, OldValueDuringEdit) {
  TVectorDataSet ds;
  FillBasic(ds, 1);
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("new");
  EXPECT_EQ(ds.FieldByName("NAME")->OldValue().AsString(), "row1");
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "new");
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Post();
}

TEST(DataSet, BlockReadSwitchesState) {
  TVectorDataSet ds;
  FillBasic(ds, 4);
  ds.SetBlockReadSize(2);
  // A nonzero block-read size switches an open dataset to dsBlockRead, and 0 switches it back. A
  // closed dataset refuses the call.
  EXPECT_EQ(ds.State(), dsBlockRead);
  int n = 0;
  for (ds.First(); !ds.Eof(); ds.Next()) ++n;
  EXPECT_EQ(n, 4);
  ds.SetBlockReadSize(0);
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.Close();
  EXPECT_NE(ErrorOf([&] { ds.SetBlockReadSize(3); }), "<no error>");
}

TEST(DataSet, PSGetKeyFieldsJoinsInKeyFields) {
  TVectorDataSet ds;
  FillBasic(ds, 1);
  EXPECT_EQ(ds.PSGetKeyFields(), "");
  ds.FieldByName("ID")->SetProviderFlags(pfInKey | pfInWhere);
  ds.FieldByName("AMOUNT")->SetProviderFlags(pfInKey);
  // Fields with pfInKey are joined with ';' in field order, whatever their other flags.
  EXPECT_EQ(ds.PSGetKeyFields(), "ID;AMOUNT");
  EXPECT_EQ(ds.PSGetQuoteChar(), "\"");
  EXPECT_FALSE(ds.PSIsSQLBased());
  EXPECT_EQ(ds.PSGetDefaultOrder(), nullptr);
}

TEST(DataSet, SparseArraysAndObjectViewOnlyWhileClosed) {
  TVectorDataSet ds;
  ds.SetObjectView(true);
  ds.SetSparseArrays(true);
  EXPECT_TRUE(ds.ObjectView() && ds.SparseArrays());
  FillBasic(ds, 1);
  // These options can be changed only while the dataset is closed.
  EXPECT_EQ(ErrorOf([&] { ds.SetSparseArrays(false); }), "Cannot perform this operation on an open dataset");
}

TEST(DataSetHelpers, ExtractFieldName) {
  struct Case {
    const char* list;
    std::vector<String> names;
  };
  const Case cases[] = {
      {"A;B;C", {"A", "B", "C"}}, {" A ; B", {"A", "B"}}, {"A;;B", {"A", "", "B"}}, {"", {}}, {"A;", {"A"}},
  };
  for (const Case& c : cases) {
    std::vector<String> got;
    const String list = c.list;
    // pos is 1-based, and each call trims spaces and moves pos past the next ';'. With "A;" pos
    // reaches 3 after A, beyond the length 2, so no empty name follows. A pos already past the end
    // gives "".
    int pos = 1;
    while (pos <= static_cast<int>(list.size())) got.push_back(ExtractFieldName(list, pos));
    EXPECT_EQ(got, c.names) << c.list;
  }
  int pos = 50;
  EXPECT_EQ(ExtractFieldName("A;B", pos), "");
}

TEST(DataSetHelpers, GetTableNameFromSQL) {
  struct Case {
    const char* sql;
    const char* table;
  };
  const Case cases[] = {
      {"select * from dept", "dept"},
      {"SELECT a, b FROM  emp e WHERE x = 1", "emp"},
      {"select (select 1 from dual) x from \"my table\"", "\"my table\""},
      {"select 'from x' from t1", "t1"},
      {"update t set a = 1", ""},
      {"select 1", ""},
      {"", ""},
  };
  // Only a FROM outside parentheses and quotes counts. A quoted name keeps its quotes, and
  // non-select text gives "".
  for (const Case& c : cases) EXPECT_EQ(GetTableNameFromSQL(c.sql), c.table) << c.sql;
}

TEST(DataSource, LinksAndCircularChains) {
  TVectorDataSet ds;
  FillBasic(ds, 1);
  TDataSource src(nullptr);
  src.SetDataSet(&ds);
  EXPECT_TRUE(src.IsLinkedTo(&ds));
  EXPECT_FALSE(ds.IsLinkedTo(nullptr));
  EXPECT_FALSE(ds.IsLinkedTo(&src));  // it shows through src but does not follow it
  EXPECT_EQ(src.State(), dsBrowse);
  TRecordingLink link;
  link.SetDataSource(&src);
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(link.DataSet(), &ds);
  ds.Close();
  // Closing the dataset turns the link inactive and the source's state to dsInactive.
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(src.State(), dsInactive);
  link.SetDataSource(nullptr);
  src.SetDataSet(nullptr);
  EXPECT_FALSE(src.IsLinkedTo(&ds));
}

// A detail dataset whose master source closes the loop is refused.
class TDetailDataSet : public TVectorDataSet {
 public:
  TDataSource* Master = nullptr;
  TDataSource* GetDataSource() const override { return Master; }
};

TEST(DataSource, CircularMasterChainIsRefused) {
  TDetailDataSet a, b;
  TDataSource sa(nullptr), sb(nullptr);
  sa.SetDataSet(&a);
  b.Master = &sa;  // b follows a
  a.Master = &sb;  // a follows sb, which would show b
  EXPECT_TRUE(b.IsLinkedTo(&sa));
  EXPECT_FALSE(a.IsLinkedTo(&sa));
  // sb showing b would close the loop b→sa→a→sb, so the call raises and sb keeps no dataset.
  EXPECT_EQ(ErrorOf([&] { sb.SetDataSet(&b); }), "Circular datalinks are not allowed");
  EXPECT_EQ(sb.DataSet(), nullptr);
  sb.SetDataSet(nullptr);
  a.Master = nullptr;
  EXPECT_EQ(ErrorOf([&] { sb.SetDataSet(&b); }), "<no error>");
  sb.SetDataSet(nullptr);
}

// Sources are notified from a copy of the list, kept on the stack for a few.
TEST(DataSource, EverySourceHearsEachEventHoweverMany) {
  for (int count : {1, 8, 9, 12}) {
    SCOPED_TRACE(count);
    TVectorDataSet ds;
    FillBasic(ds, 3);
    std::vector<std::unique_ptr<TDataSource>> sources;
    std::vector<std::unique_ptr<TRecordingLink>> links;
    for (int i = 0; i < count; ++i) {
      sources.push_back(std::make_unique<TDataSource>(nullptr));
      sources.back()->SetDataSet(&ds);
      links.push_back(std::make_unique<TRecordingLink>());
      links.back()->SetDataSource(sources.back().get());
      links.back()->Events.clear();
    }
    ds.Next();
    // For one Next, each link hears exactly checkbrowse then changed, whatever the number of
    // sources.
    for (const auto& link : links) EXPECT_EQ(link->Events, (std::vector<String>{"checkbrowse", "changed"}));
    for (const auto& link : links) link->SetDataSource(nullptr);
  }
}

TEST(DataSource, FreedDataSetDetachesItsSources) {
  TDataSource src(nullptr);
  TRecordingLink link;
  link.SetDataSource(&src);
  {
    TVectorDataSet ds;
    FillBasic(ds, 2);
    src.SetDataSet(&ds);
    EXPECT_TRUE(link.Active());
  }
  // Freeing the dataset clears the source's pointer and turns its link inactive.
  EXPECT_EQ(src.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  link.SetDataSource(nullptr);
}

TEST(FieldDefs, DefinitionsChildrenAndFlatList) {
  TVectorDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger, 0, true);
  TFieldDef* addr = ds.FieldDefs().Add("ADDR", ftADT);
  addr->ChildDefs().Add("CITY", ftString, 20);
  addr->ChildDefs().Add("ZIP", ftString, 5);
  // The duplicate check ignores case, and the message keeps the spelling that was passed.
  EXPECT_EQ(ErrorOf([&] { ds.FieldDefs().Add("id", ftString, 1); }), "Duplicate field name 'id'");
  EXPECT_EQ(addr->ChildDefs()[1]->FullName(), "ADDR.ZIP");
  EXPECT_EQ(addr->ChildDefs()[0]->ParentDef(), addr);
  ds.FieldDefList().Update();
  // The flat list holds ID, ADDR, ADDR.CITY and ADDR.ZIP, and Find matches full names without
  // regard to case.
  EXPECT_EQ(ds.FieldDefList().Count(), 4);
  EXPECT_EQ(ds.FieldDefList().Strings(3), "ADDR.ZIP");
  EXPECT_EQ(ds.FieldDefList().Find("addr.city"), addr->ChildDefs()[0]);
  EXPECT_EQ(ErrorOf([&] { ds.FieldDefList().FieldByName("ADDR.X"); }), "Field 'ADDR.X' not found");
  ds.FieldDefs().SetUpdated(true);
  ds.FieldDefs().BeginUpdate();
  ds.FieldDefs().Add("X", ftInteger);
  // Updated stays set through BeginUpdate and Add, and it clears at EndUpdate.
  EXPECT_TRUE(ds.FieldDefs().Updated());
  ds.FieldDefs().EndUpdate();
  EXPECT_FALSE(ds.FieldDefs().Updated());

  TIndexDefs idx(&ds);
  idx.Add("PK", "ID;X", ixPrimary);
  // "id" finds the index on ID;X whatever its case, while "X", its second field, finds none.
  EXPECT_EQ(idx.FindIndexForFields("id"), idx.Items(0));
  EXPECT_EQ(idx.FindIndexForFields("X"), nullptr);
}

}  // namespace
}  // namespace varnoth
