// Editing, deferred post, filters, FindFirst/FindNext, ranges and sort order
// of the in-memory dataset. Run under ASan: the blob and heap-text cases
// check lifetimes as much as values.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/CRTimer.h"
#include "core/MemDS.h"
#include "tests/core/MemDSCursorHelpers.h"
#include "tests/core/MemDSFixture.h"

namespace varnoth::test {
namespace {

// Rows 1..5 with names and notes, as the editing tests start from.
void AddFiveRows(MemDSFixture& fx) {
  // Each row gets ID i+1, its name as the second value, three unassigned values, and a note built
  // from the name as the sixth; the filter cases rely on these five IDs and names, for example
  // only "charlie" matching 'ch*'.
  const char* names[] = {"alpha", "bravo", "charlie", "delta", "echo"};
  for (int i = 0; i < 5; ++i)
    fx.AddRow(
        {Variant(i + 1), Variant(names[i]), Variant(), Variant(), Variant(), Variant(String("note ") + names[i])});
}

// ---- editing with blobs and heap text -----------------------------------------------

// ID, a heap string and a memo: the complex values whose lifetime editing manages.
std::vector<FieldSpec> ComplexSpecs() { return {{"ID", dtInt32}, {"TXT", dtExtString, 50}, {"NOTE", dtMemo}}; }

// Posts with NOTE's Modified mark cleared first: what the post itself marks.
void PostUnmarked(TDataSet& ds) {
  // The static_cast relies on NOTE being declared as a memo by ComplexSpecs; clearing Modified
  // first means any mark seen afterwards was set by the post itself.
  static_cast<TBlobField*>(ds.FieldByName("NOTE"))->SetModified(false);
  ds.Post();
}

struct EditCase {
  const char* name;
  std::function<void(TDataSet&)> act;  // starts in browse state on row 2
  std::vector<std::string> notes;      // NOTE of every row afterwards
  std::vector<std::string> texts;      // TXT of every row afterwards
  int noteModified;                    // NOTE's Modified mark afterwards; -1 not checked
};

TEST(MemDSEdit, EditCancelDeleteKeepValuesAndLifetimes) {
  // Every case starts on row 2 of the three rows t1/n1 to t3/n3, and the lists are read back in
  // cursor order, so the inserted row appears before row 2 where Insert put it; noteModified shows
  // the post marks NOTE when the memo changed (1) and not when only TXT changed (0).
  const std::vector<EditCase> cases = {
      {"post changed memo",
       [](TDataSet& ds) {
         ds.Edit();
         ds.FieldByName("NOTE")->SetAsString("new note");
         PostUnmarked(ds);
       },
       {"n1", "new note", "n3"}, {"t1", "t2", "t3"}, 1},
      {"post changed text only",
       [](TDataSet& ds) {
         ds.Edit();
         ds.FieldByName("TXT")->SetAsString("changed");
         PostUnmarked(ds);
       },
       {"n1", "n2", "n3"}, {"t1", "changed", "t3"}, 0},
      {"cancel edit of both",
       [](TDataSet& ds) {
         ds.Edit();
         ds.FieldByName("NOTE")->SetAsString("dropped");
         ds.FieldByName("TXT")->SetAsString("dropped");
         ds.Cancel();
       },
       {"n1", "n2", "n3"}, {"t1", "t2", "t3"}, -1},
      {"cancel insert with values",
       [](TDataSet& ds) {
         ds.Insert();
         ds.FieldByName("ID")->SetAsInteger(9);
         ds.FieldByName("NOTE")->SetAsString("never stored");
         ds.FieldByName("TXT")->SetAsString("never stored");
         ds.Cancel();
       },
       {"n1", "n2", "n3"}, {"t1", "t2", "t3"}, -1},
      {"post insert",
       [](TDataSet& ds) {
         ds.Insert();
         ds.FieldByName("ID")->SetAsInteger(9);
         ds.FieldByName("NOTE")->SetAsString("n9");
         ds.FieldByName("TXT")->SetAsString("t9");
         PostUnmarked(ds);
       },
       {"n1", "n9", "n2", "n3"}, {"t1", "t9", "t2", "t3"}, 1},
      {"delete",
       [](TDataSet& ds) { ds.Delete(); },
       {"n1", "n3"}, {"t1", "t3"}, -1},
      {"edit then delete",
       [](TDataSet& ds) {
         ds.Edit();
         ds.FieldByName("NOTE")->SetAsString("gone");
         PostUnmarked(ds);
         ds.Delete();
       },
       {"n1", "n3"}, {"t1", "t3"}, 1},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case, so one case's edits and releases cannot affect the next.
    MemDSFixture fx(ComplexSpecs());
    for (int i = 1; i <= 3; ++i)
      fx.AddRow({Variant(i), Variant("t" + std::to_string(i)), Variant("n" + std::to_string(i))});
    fx.DS->Open();
    // Next from the first row makes row 2 current, the starting point every act expects.
    fx.DS->Next();
    c.act(*fx.DS);
    // Every act, cancel and delete included, must end back in browse state.
    EXPECT_EQ(fx.DS->State(), dsBrowse);
    auto* note = dynamic_cast<TBlobField*>(fx.DS->FieldByName("NOTE"));
    ASSERT_NE(note, nullptr);
    if (c.noteModified >= 0) {
      EXPECT_EQ(note->Modified(), c.noteModified == 1);
    }
    Ids notes, texts;
    // Reading every row back touches each stored heap string and blob after the act, which is
    // where the memory checkers named in the header judge the lifetimes.
    fx.DS->First();
    while (!fx.DS->Eof()) {
      notes.push_back(fx.DS->FieldByName("NOTE")->AsString());
      texts.push_back(fx.DS->FieldByName("TXT")->AsString());
      fx.DS->Next();
    }
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(texts, c.texts);
  }
}

// The cancel events (state change, AfterCancel) still see the record that
// is being dropped, and a store refreshed inside them is not harmed.
TEST(MemDSEdit, CancelKeepsComplexValuesAliveThroughItsEvents) {
  for (const bool inserting : {false, true}) {
    SCOPED_TRACE(inserting ? "insert" : "edit");
    MemDSFixture fx(ComplexSpecs());
    fx.AddRow({Variant(1), Variant("t1"), Variant("n1")});
    fx.DS->Open();
    TDataSource source(nullptr);
    source.SetDataSet(fx.DS.get());
    std::vector<std::string> seen;
    // Only the change back to browse is recorded; at that moment the record being dropped is still
    // in the buffer.
    source.OnStateChange = [&](TObject*) {
      if (fx.DS->State() == dsBrowse)
        seen.push_back(fx.DS->FieldByName("TXT")->AsString() + "/" + fx.DS->FieldByName("NOTE")->AsString());
    };
    if (inserting) fx.DS->Insert();
    else fx.DS->Edit();
    fx.DS->FieldByName("TXT")->SetAsString("pending");
    fx.DS->FieldByName("NOTE")->SetAsString("pending note");
    fx.DS->Cancel();
    // An edited blob is shared with the stored row and rolls back in place;
    // heap text and a new record's blob are released by the cancel itself.
    ASSERT_EQ(seen.size(), 1u);
    // Edit: TXT still shows pending while NOTE already shows n1, because the shared blob has
    // rolled back in place; insert: both pending values are still visible.
    EXPECT_EQ(seen[0], inserting ? "pending/pending note" : "pending/n1");
    EXPECT_EQ(fx.DS->FieldByName("TXT")->AsString(), "t1");
    EXPECT_EQ(fx.DS->RecordCount(), 1);
    source.SetDataSet(nullptr);
  }
}

TEST(MemDSEdit, StoreRefreshedDuringCancelLeaksAndFreesNothingTwice) {
  MemDSFixture fx(ComplexSpecs());
  fx.AddRow({Variant(1), Variant("t1"), Variant("n1")});
  fx.DS->Open();
  int refreshes = 0;
  // Refresh runs inside Cancel's own AfterCancel, so the store is reloaded before Cancel returns;
  // the counter confirms it ran exactly once.
  fx.DS->AfterCancel = [&](TDataSet* ds) {
    ++refreshes;
    ds->Refresh();
  };
  fx.DS->Edit();
  fx.DS->FieldByName("TXT")->SetAsString("pending");
  fx.DS->FieldByName("NOTE")->SetAsString("pending note");
  fx.DS->Cancel();  // ASan/LSan judge the references held across the refresh
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(fx.DS->State(), dsBrowse);
}

TEST(MemDSEdit, FailingOnNewRecordCancelsTheNewRecord) {
  MemDSFixture fx(ComplexSpecs());
  fx.AddRow({Variant(1), Variant("t1"), Variant("n1")});
  fx.DS->Open();
  // The handler runs during Append after the new record exists, puts a value in its blob and then
  // throws; Append must pass the error on, drop the half-made record and return to row n1 in
  // browse state.
  fx.DS->OnNewRecord = [](TDataSet* ds) {
    ds->FieldByName("NOTE")->SetAsString("half made");
    throw EDatabaseError("no new records today");
  };
  EXPECT_THROW(fx.DS->Append(), EDatabaseError);
  EXPECT_EQ(fx.DS->State(), dsBrowse);
  EXPECT_EQ(fx.DS->RecordCount(), 1);
  EXPECT_EQ(fx.DS->FieldByName("NOTE")->AsString(), "n1");
}

TEST(MemDSEdit, DefaultExpressionsAreDequotedAndReachReadOnlyFields) {
  struct Case {
    const char* expression;
    const char* expected;
    bool oldBehavior;
  };
  // Quoted text is dequoted, with '' becoming ', unquoted text is taken as is, an unclosed quote
  // stays literal, and with the old-behavior flag set the quotes are kept.
  const Case cases[] = {
      {"'abc'", "abc", false},     {"abc", "abc", false},       {"'it''s'", "it's", false},
      {"'open", "'open", false},   {"'abc'", "'abc'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    MemDSFixture fx;
    fx.DS->Open();
    TField* name = fx.DS->FieldByName("NAME");
    name->SetDefaultExpression(c.expression);
    // Read-only is set before Append, so the cases show the default still reaches the field while
    // typed values are refused afterwards.
    name->SetReadOnly(true);
    // The global flag is changed only around Append, where the default is applied, and restored at
    // once so later cases and tests see its saved value.
    const bool saved = DefaultExpressionOldBehavior;
    DefaultExpressionOldBehavior = c.oldBehavior;
    fx.DS->Append();
    DefaultExpressionOldBehavior = saved;
    EXPECT_EQ(name->AsString(), c.expected);
    EXPECT_THROW(name->SetAsString("typed"), EDatabaseError);  // read-only again afterwards
    fx.DS->Cancel();
  }
}

TEST(MemDSEdit, DeleteOnReadOnlyDataSetFails) {
  // A dataset whose CanModify answers false; Delete must check it and raise before the store is
  // touched, so the row count stays 1.
  struct ReadOnlyDataSet : TestMemDataSet {
    using TestMemDataSet::TestMemDataSet;
    bool CanModify() const override { return false; }
  };
  MemDSFixture fx;
  // Replacing the fixture's dataset means the store has to be attached again with SetIRecordSet
  // before rows are added and the dataset opens.
  fx.DS = std::make_unique<ReadOnlyDataSet>(nullptr);
  fx.DS->SetIRecordSet(fx.Store.get());
  fx.AddRow({Variant(1)});
  fx.DS->Open();
  try {
    fx.DS->Delete();
    FAIL() << "deleted";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot modify a read-only dataset");
  }
  EXPECT_EQ(fx.DS->RecordCount(), 1);
}

// ---- deferred post -------------------------------------------------------------------

// Records each change the updater is asked to perform, with NAME's old and
// new values as the dataset shows them at that moment.
std::vector<std::string>* g_updates = nullptr;

class RecordingUpdater : public TDataSetUpdater {
 public:
  using TDataSetUpdater::TDataSetUpdater;
  // Each perform logs and answers true, so the dataset treats every change as done.
  bool PerformAppend() override { return Log("append"); }
  bool PerformUpdate() override { return Log("update"); }
  bool PerformDelete() override { return Log("delete"); }

 private:
  // An append has no old values; an update shows what the database holds.
  bool Log(const std::string& kind) {
    // The static_cast relies on the fixture's dataset being a TestMemDataSet.
    auto* ds = static_cast<TestMemDataSet*>(DataSet());
    TField* name = ds->FieldByName("NAME");
    String old;
    if (kind == "update") {
      // In the dsOldValue state field reads answer the value the row held before the edit;
      // restoring the saved state lets the dataset carry on in edit or insert.
      const TDataSetState saved = ds->SetTempState(dsOldValue);
      old = name->AsString();
      ds->RestoreState(saved);
    }
    // g_updates is null outside the deferred-post test, so any other use of this updater logs
    // nothing.
    if (g_updates) g_updates->push_back(kind + " " + old + "->" + name->AsString());
    return true;
  }
};

class RecordingService : public TDataSetService {
 public:
  using TDataSetService::TDataSetService;
  // Overrides the factory hook so this dataset's service hands out a RecordingUpdater.
  void CreateDataSetUpdater() override { SetDataSetUpdater(new RecordingUpdater(this)); }
};

TEST(MemDSDeferredPost, PerformsNowAndTheLaterPostIsAnUpdate) {
  struct Case {
    const char* name;
    bool insert;
    bool cached;
    std::vector<std::string> expected;
  };
  // Edit: DeferredPost performs an update from alpha and the later Post is another update whose
  // old value is now first; insert: the first perform is an append and the second an update; with
  // cached updates neither DeferredPost nor Cancel performs anything.
  const Case cases[] = {
      {"edit", false, false, {"update alpha->first", "update first->second"}},
      {"insert", true, false, {"append ->first", "update first->second"}},
      {"cached updates", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    // Points at the local log and is reset at the end of the iteration, so no pointer to a
    // destroyed vector is left behind.
    g_updates = &log;
    MemDSFixture fx;
    fx.AddRow({Variant(1), Variant("alpha")});
    // The service is installed before Open, so the recording updater is in place for every change
    // this case makes.
    fx.DS->SetDataSetService(DataSetServiceClassOf<RecordingService>()->Create(fx.DS.get()));
    fx.DS->SetCachedUpdates(c.cached);
    fx.DS->Open();
    if (c.insert) {
      fx.DS->Insert();
      fx.DS->FieldByName("ID")->SetAsInteger(2);
    } else {
      fx.DS->Edit();
    }
    fx.DS->FieldByName("NAME")->SetAsString("first");
    fx.DS->DeferredPost();
    // DeferredPost writes through the updater but keeps the insert or edit state open for further
    // changes.
    EXPECT_EQ(fx.DS->State(), c.insert ? dsInsert : dsEdit);
    fx.DS->FieldByName("NAME")->SetAsString("second");
    if (c.cached) {
      fx.DS->Cancel();
    } else {
      fx.DS->Post();
    }
    EXPECT_EQ(log, c.expected);
    g_updates = nullptr;
  }
}

TEST(MemDSDeferredPost, RequiredFieldAndBrowseState) {
  MemDSFixture fx;
  fx.AddRow({Variant(1), Variant("alpha")});
  fx.DS->Open();
  // In browse state DeferredPost raises instead of doing nothing.
  EXPECT_THROW(fx.DS->DeferredPost(), EDatabaseError);  // not editing
  fx.DS->Edit();
  fx.DS->FieldByName("NAME")->SetRequired(true);
  fx.DS->FieldByName("NAME")->Clear();
  try {
    fx.DS->DeferredPost();
    FAIL() << "posted";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'NAME' must have a value");
  }
  // A failed required-field check leaves the edit open, so Cancel can still restore alpha.
  EXPECT_EQ(fx.DS->State(), dsEdit);
  fx.DS->Cancel();
  EXPECT_EQ(fx.DS->FieldByName("NAME")->AsString(), "alpha");
}

// The deferred copy holds heap text and a blob; closing must release it
// before the store's heap goes (LeakSanitizer and ASan watch this one).
TEST(MemDSDeferredPost, CloseReleasesTheDeferredCopy) {
  for (bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "reopen and post" : "close");
    MemDSFixture fx(ComplexSpecs());
    fx.AddRow({Variant(1), Variant("heap text that lives in the store"), Variant("blob")});
    fx.DS->Open();
    fx.DS->Edit();
    fx.DS->FieldByName("TXT")->SetAsString("changed heap text");
    fx.DS->FieldByName("NOTE")->SetAsString("changed blob");
    fx.DS->DeferredPost();
    // Closes while the edit is still open after DeferredPost, with the deferred copy holding heap
    // text and a blob; reopening then edits and posts again from the store.
    fx.DS->Close();
    if (reopen) {
      fx.DS->Open();
      fx.DS->Edit();
      fx.DS->FieldByName("TXT")->SetAsString("third");
      fx.DS->Post();
      EXPECT_EQ(fx.DS->FieldByName("TXT")->AsString(), "third");
    }
  }
}

// ---- filters and searching -------------------------------------------------------------

TEST(MemDSFilter, TextOptionsAndHandler) {
  struct Case {
    const char* name;
    const char* filter;
    TFilterOptions options;
    std::function<bool(TDataSet*)> accept;  // nullptr: no handler
    Ids expected;
  };
  // Comparisons are case-sensitive unless foCaseInsensitive; 'ch*' is a partial match unless
  // foNoPartialCompare; with both text and handler a row must pass both; blank text filters
  // nothing.
  const Case cases[] = {
      {"text", "ID > 3", 0, nullptr, {"4", "5"}},
      {"case sensitive", "NAME = 'BRAVO'", 0, nullptr, {}},
      {"case insensitive", "NAME = 'BRAVO'", foCaseInsensitive, nullptr, {"2"}},
      {"partial compare", "NAME = 'ch*'", 0, nullptr, {"3"}},
      {"no partial compare", "NAME = 'ch*'", foNoPartialCompare, nullptr, {}},
      {"handler", "", 0, [](TDataSet* ds) { return ds->FieldByName("ID")->AsInteger() % 2 == 1; }, {"1", "3", "5"}},
      {"text and handler", "ID > 1", 0, [](TDataSet* ds) { return ds->FieldByName("ID")->AsInteger() % 2 == 1; },
       {"3", "5"}},
      {"blank text", "   ", 0, nullptr, {"1", "2", "3", "4", "5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemDSFixture fx;
    AddFiveRows(fx);
    fx.DS->Open();
    fx.DS->SetFilterText(c.filter);
    fx.DS->SetFilterOptions(c.options);
    // The lambda captures c by reference, which is valid because c lives through the whole loop
    // body.
    if (c.accept) fx.DS->SetOnFilterRecord([&](TDataSet* ds, bool& accept) { accept = c.accept(ds); });
    // Text, options and handler change nothing until Filtered is switched on.
    EXPECT_EQ(VisibleIds(*fx.DS), Ids({"1", "2", "3", "4", "5"}));  // not filtered yet
    fx.DS->SetFiltered(true);
    EXPECT_EQ(VisibleIds(*fx.DS), c.expected);
    // RecordCount counts only the rows the filter lets through.
    EXPECT_EQ(fx.DS->RecordCount(), static_cast<int>(c.expected.size()));
    fx.DS->SetFiltered(false);
    EXPECT_EQ(VisibleIds(*fx.DS), Ids({"1", "2", "3", "4", "5"}));
  }
}

TEST(MemDSFilter, ChangesWhileFilteredApplyAtOnce) {
  MemDSFixture fx;
  AddFiveRows(fx);
  fx.DS->Open();
  fx.DS->SetFiltered(true);
  fx.DS->SetFilterText("ID <= 2");
  EXPECT_EQ(VisibleIds(*fx.DS), Ids({"1", "2"}));
  fx.DS->SetFilterText("  ");  // blanks clear the store's filter
  EXPECT_EQ(fx.Store->FilterText(), "");
  EXPECT_EQ(VisibleIds(*fx.DS), Ids({"1", "2", "3", "4", "5"}));
  fx.DS->SetOnFilterRecord([](TDataSet* ds, bool& accept) { accept = ds->FieldByName("ID")->AsInteger() == 4; });
  EXPECT_EQ(VisibleIds(*fx.DS), Ids({"4"}));
  fx.DS->SetOnFilterRecord(nullptr);
  EXPECT_EQ(VisibleIds(*fx.DS), Ids({"1", "2", "3", "4", "5"}));
  // The store refuses each of these texts: SetFilterText raises, Filter() keeps the last accepted
  // "  ", and all five rows stay visible.
  for (const char* bad : {"ID >", "NOSUCH = 1", "NAME = = 1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(fx.DS->SetFilterText(bad), Exception);
    EXPECT_EQ(fx.DS->Filter(), "  ");  // a text the store refused is not kept
    EXPECT_EQ(VisibleIds(*fx.DS).size(), 5u);
  }
}

TEST(MemDSFilter, HandlerExceptionGoesToTheApplicationHandlerOnly) {
  MemDSFixture fx;
  AddFiveRows(fx);
  fx.DS->Open();
  std::vector<std::string> reported;
  const TApplicationExceptionHandler saved = ApplicationHandleException;
  // A throwing filter handler never reaches the caller; each exception goes to this application
  // hook with the dataset as sender, and the accept value set before the throw decides the row,
  // hiding ID 2 and showing ID 4.
  ApplicationHandleException = [&](TObject* sender, std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const Exception& e) {
      reported.push_back(std::string(sender == fx.DS.get() ? "dataset: " : "other: ") + e.Message());
    }
  };
  fx.DS->SetOnFilterRecord([](TDataSet* ds, bool& accept) {
    const int id = ds->FieldByName("ID")->AsInteger();
    if (id == 2 || id == 4) {
      accept = id == 4;  // what the handler set before failing counts
      throw EConvertError("bad row " + std::to_string(id));
    }
  });
  Ids visible;
  EXPECT_NO_THROW(fx.DS->SetFiltered(true));
  EXPECT_NO_THROW(visible = VisibleIds(*fx.DS));
  // Restored before the first ASSERT, so an early return cannot leave the global hook capturing
  // this test's locals.
  ApplicationHandleException = saved;
  EXPECT_EQ(visible, Ids({"1", "3", "4", "5"}));
  ASSERT_FALSE(reported.empty());
  // Only the first report is pinned; the handler may be called more than once per row.
  EXPECT_EQ(reported.front(), "dataset: bad row 2");
  EXPECT_EQ(fx.DS->State(), dsBrowse);
}

TEST(MemDSFind, FindWalksTheFilterWithoutFilteringTheDataSet) {
  struct Step {
    const char* op;  // first, next, prior, last
    bool found;
    const char* id;  // current ID afterwards
  };
  struct Case {
    const char* name;
    const char* filter;
    bool filtered;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"odd ids",
       "ID = 1 OR ID = 3 OR ID = 5",
       false,
       {{"first", true, "1"}, {"next", true, "3"}, {"next", true, "5"}, {"next", false, "5"},
        {"prior", true, "3"}, {"last", true, "5"}}},
      {"no match", "ID > 10", false, {{"first", false, "1"}, {"last", false, "1"}}},
      {"already filtered", "ID >= 4", true, {{"first", true, "4"}, {"next", true, "5"}, {"next", false, "5"}}},
  };
  // Finds use the filter text without switching Filtered on; a failed find keeps the current
  // record, so "no match" stays on 1 and the fourth step of "odd ids" stays on 5, and with
  // Filtered on ID >= 4 RecordCount is 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemDSFixture fx;
    AddFiveRows(fx);
    fx.DS->Open();
    fx.DS->SetFilterText(c.filter);
    fx.DS->SetFiltered(c.filtered);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.op);
      const std::string op = s.op;
      const bool found = op == "first"  ? fx.DS->FindFirst()
                         : op == "next" ? fx.DS->FindNext()
                         : op == "prior" ? fx.DS->FindPrior()
                                         : fx.DS->FindLast();
      EXPECT_EQ(found, s.found);
      EXPECT_EQ(fx.DS->Found(), s.found);
      EXPECT_EQ(fx.DS->FieldByName("ID")->AsString(), s.id);
      EXPECT_EQ(fx.DS->Filtered(), c.filtered);
    }
    EXPECT_EQ(fx.DS->RecordCount(), c.filtered ? 2 : 5);
  }
  // A filter text the store refuses leaves nothing of the search behind.
  MemDSFixture fx;
  AddFiveRows(fx);
  fx.DS->Open();
  // The handler rejects every row, so five visible rows afterwards show that FindFirst did not
  // leave the dataset filtered after raising.
  fx.DS->SetOnFilterRecord([](TDataSet*, bool& accept) { accept = false; });
  fx.DS->SetFilterText("ID >");
  EXPECT_THROW(fx.DS->FindFirst(), Exception);
  EXPECT_EQ(VisibleIds(*fx.DS).size(), 5u);
}

// ---- ranges and sort order ---------------------------------------------------------------

struct RangeFixture : MemDSFixture {
  RangeFixture() {
    // Six rows in mixed order, one with a Null ID named "none"; with the ID index the cursor order
    // is the Null key first, then 1 to 5.
    const std::vector<Variant> ids = {Variant(3), Variant::FromNull(), Variant(1), Variant(5), Variant(2), Variant(4)};
    for (const Variant& id : ids) AddRow({id, id.IsNull() ? Variant("none") : Variant("n" + id.AsString())});
    DS->SetIndexFieldNames("ID");
    DS->Open();
  }
};

TEST(MemDSRange, BoundsExclusivityAndNullKeys) {
  struct Case {
    const char* name;
    std::vector<Variant> start, end;
    bool startExclusive, endExclusive;
    bool ranged;
    Ids expected;
  };
  const Variant null = Variant::FromNull();
  // A Null bound leaves that side open, and Null keys sort first, so an open start keeps them and
  // a real start drops them; unassigned bounds also leave both sides open; empty vectors set no
  // range; values beyond the single index field are ignored.
  const std::vector<Case> cases = {
      {"inclusive", {Variant(2)}, {Variant(4)}, false, false, true, {"2", "3", "4"}},
      {"exclusive start", {Variant(2)}, {Variant(4)}, true, false, true, {"3", "4"}},
      {"exclusive end", {Variant(2)}, {Variant(4)}, false, true, true, {"2", "3"}},
      {"both exclusive, adjacent", {Variant(2)}, {Variant(3)}, true, true, true, {}},
      {"end bound only keeps null keys", {null}, {Variant(2)}, false, false, true, {"null", "1", "2"}},
      {"start bound only drops null keys", {Variant(4)}, {null}, false, false, true, {"4", "5"}},
      {"start above end", {Variant(5)}, {Variant(1)}, false, false, true, {}},
      {"text key converted", {Variant("2")}, {Variant("3")}, false, false, true, {"2", "3"}},
      {"unassigned bounds", {Variant()}, {Variant()}, false, false, true, {"null", "1", "2", "3", "4", "5"}},
      {"no values: no range", {}, {}, false, false, false, {"null", "1", "2", "3", "4", "5"}},
      {"extra values ignored", {Variant(2), Variant(99)}, {Variant(2), Variant(0)}, false, false, true, {"2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RangeFixture fx;
    fx.DS->SetRange(c.start, c.end, c.startExclusive, c.endExclusive);
    EXPECT_EQ(fx.DS->State(), dsBrowse);
    EXPECT_EQ(fx.DS->Ranged(), c.ranged);
    EXPECT_EQ(VisibleIds(*fx.DS), c.expected);
    // CancelRange must bring back all six rows, the Null key included.
    fx.DS->CancelRange();
    EXPECT_FALSE(fx.DS->Ranged());
    EXPECT_EQ(VisibleIds(*fx.DS).size(), 6u);
  }
}

TEST(MemDSRange, KeysEnteredInSetKeyState) {
  RangeFixture fx;
  fx.DS->SetRangeStart();
  EXPECT_EQ(fx.DS->State(), dsSetKey);
  fx.DS->ApplyRange();  // nothing assigned: no range
  EXPECT_FALSE(fx.DS->Ranged());
  EXPECT_EQ(fx.DS->State(), dsBrowse);

  fx.DS->SetRangeStart();
  TField* id = fx.DS->FieldByName("ID");
  id->SetReadOnly(true);  // range keys are written even into read-only fields
  id->SetAsInteger(3);
  // The exclusive flag belongs to the start key being edited; an exclusive start of 3 leaves 4 and
  // 5.
  fx.DS->SetKeyExclusive(true);
  EXPECT_TRUE(fx.DS->KeyExclusive());
  fx.DS->ApplyRange();
  EXPECT_TRUE(fx.DS->Ranged());
  EXPECT_EQ(VisibleIds(*fx.DS), Ids({"4", "5"}));

  fx.DS->EditRangeStart();  // keeps the start key, changes its exclusivity
  EXPECT_TRUE(fx.DS->KeyExclusive());
  fx.DS->SetKeyExclusive(false);
  // Post stores the edited start key and returns to browse.
  fx.DS->Post();
  EXPECT_EQ(fx.DS->State(), dsBrowse);
  fx.DS->EditRangeEnd();
  id->SetAsInteger(4);
  fx.DS->ApplyRange();
  // The start 3, now inclusive, and the end 4 give the rows 3 and 4.
  EXPECT_EQ(VisibleIds(*fx.DS), Ids({"3", "4"}));
}

TEST(MemDSRange, Errors) {
  {
    MemDSFixture fx;  // no index fields
    fx.AddRow({Variant(1)});
    fx.DS->Open();
    EXPECT_EQ(ErrorMessage([&] { fx.DS->SetRange({Variant(1)}, {Variant(2)}); }), "No index currently active");
    EXPECT_EQ(ErrorMessage([&] { fx.DS->SetRangeStart(); }), "No index currently active");
    // KeyExclusive is only available in a set-key state, so in browse even the getter raises.
    EXPECT_EQ(ErrorMessage([&] { fx.DS->KeyExclusive(); }), "Dataset not in edit or insert mode");
    EXPECT_EQ(ErrorMessage([&] { fx.DS->SetKeyExclusive(true); }), "Dataset not in edit or insert mode");
    EXPECT_EQ(fx.DS->State(), dsBrowse);
  }
  {
    RangeFixture fx;
    // A key that cannot convert to the integer ID raises, and SetRange leaves neither set-key
    // state nor a half-made range behind.
    EXPECT_NE(ErrorMessage([&] { fx.DS->SetRange({Variant("not a number")}, {}); }), "no error");
    EXPECT_EQ(fx.DS->State(), dsBrowse);  // never left in set-key state
    EXPECT_FALSE(fx.DS->Ranged());
    fx.DS->Close();
    EXPECT_NE(ErrorMessage([&] { fx.DS->SetRangeStart(); }), "no error");  // closed: no range buffers
  }
}

TEST(MemDSRange, NewIndexFieldNamesDropTheRange) {
  RangeFixture fx;
  fx.DS->SetRange({Variant(2)}, {Variant(3)});
  ASSERT_EQ(VisibleIds(*fx.DS), Ids({"2", "3"}));
  // A new index drops the current range, since the range's keys belong to the old index fields.
  fx.DS->SetIndexFieldNames("NAME");
  EXPECT_FALSE(fx.DS->Ranged());
  EXPECT_EQ(fx.DS->IndexFieldNames(), "NAME");
  // "n1".."n5" then "none", sorted by name now.
  EXPECT_EQ(VisibleIds(*fx.DS), Ids({"1", "2", "3", "4", "5", "null"}));
  fx.DS->SetRange({Variant("n2")}, {Variant("n4")});
  EXPECT_EQ(VisibleIds(*fx.DS), Ids({"2", "3", "4"}));
  // An over-long key is cut to the field's 20 characters: "nnn..." sorts
  // after "n5" and before "none".
  fx.DS->SetRange({Variant(String(300, 'n'))}, {});
  EXPECT_EQ(VisibleIds(*fx.DS), Ids({"null"}));
  fx.DS->SetIndexFieldNames("ID DESC");
  EXPECT_FALSE(fx.DS->Ranged());
  // Descending order puts the Null key last.
  EXPECT_EQ(VisibleIds(*fx.DS), Ids({"5", "4", "3", "2", "1", "null"}));
  EXPECT_THROW(fx.DS->SetIndexFieldNames("NOSUCH"), Exception);
}

TEST(MemDSRange, ClosingTheCursorEndsTheRange) {
  RangeFixture fx;
  fx.DS->SetRange({Variant(2)}, {Variant(3)});
  // SetRange installs the store's range filter function; Close must clear it as well as Ranged.
  ASSERT_TRUE(fx.Store->FFilterRangeFunc);
  fx.DS->Close();
  EXPECT_FALSE(fx.DS->Ranged());
  EXPECT_FALSE(fx.Store->FFilterRangeFunc);
}

}  // namespace
}  // namespace varnoth::test
