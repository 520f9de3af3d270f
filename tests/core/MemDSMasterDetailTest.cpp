// Local master/detail: the detail shows the records whose link fields equal
// the master's current values, follows the master as it scrolls, closes and
// reopens (run under ASan: link values must not point into the master), and
// refreshes once per burst of master changes when DetailDelay is set.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/MemDS.h"
#include "platform/Threads.h"
#include "tests/core/MemDSCursorHelpers.h"
#include "tests/core/MemDSFixture.h"

namespace varnoth::test {
namespace {

// A detail that counts its refreshes and remembers who asked for them.
class CountingDataSet : public TestMemDataSet {
 public:
  using TestMemDataSet::TestMemDataSet;
  using TMemDataSet::FParentDataSet;
  void RefreshDetail(TObject* Sender) override {
    ++Refreshes;
    LastSender = Sender;
    RefreshThread = GetCurrentThreadId();
    TMemDataSet::RefreshDetail(Sender);
  }
  int Refreshes = 0;
  TObject* LastSender = nullptr;
  TThreadID RefreshThread = 0;
};

// A store that fetches its rows at every open, as a query would: the tests
// close and reopen the master.
class FetchingStore : public MemDSStore {
 public:
  using MemDSStore::MemDSStore;
  void InternalOpen(bool DisableInitFields) override {
    MemDSStore::InternalOpen(DisableInitFields);
    for (const auto& row : Rows) Add(row);
  }
  std::vector<std::vector<Variant>> Rows;
};

// Replaces the fixture's store by a fetching one with these rows.
void UseFetchingStore(MemDSFixture& fx, std::vector<std::vector<Variant>> rows) {
  auto store = std::make_unique<FetchingStore>(fx.Store->Specs);
  store->Rows = std::move(rows);
  fx.DS->SetIRecordSet(store.get());
  fx.Store = std::move(store);
}

//   master ID  CODE (heap text)     detail ID  MID  BIG (int64)  MCODE (heap text)
//          1   "a"                         10    1    1           "a"
//          2   "b"                         11    1    1           "a"
//          3   "c"                         20    2    2           "b"
//       null   "d"                         30  null  null         "d"
//                                          40    4    4           "x"
struct MasterDetail {
  MasterDetail()
      : Master({{"ID", dtInt32}, {"CODE", dtExtString, 10}}),
        Detail({{"ID", dtInt32}, {"MID", dtInt32}, {"BIG", dtInt64}, {"MCODE", dtExtString, 10}}),
        Source(nullptr) {
    const Variant null = Variant::FromNull();
    UseFetchingStore(Master, {{Variant(1), Variant("a")},
                              {Variant(2), Variant("b")},
                              {Variant(3), Variant("c")},
                              {null, Variant("d")}});
    Detail.DS = std::make_unique<CountingDataSet>(nullptr);
    Detail.DS->SetIRecordSet(Detail.Store.get());
    UseFetchingStore(Detail, {{Variant(10), Variant(1), Variant(Int64(1)), Variant("a")},
                              {Variant(11), Variant(1), Variant(Int64(1)), Variant("a")},
                              {Variant(20), Variant(2), Variant(Int64(2)), Variant("b")},
                              {Variant(30), null, null, Variant("d")},
                              {Variant(40), Variant(4), Variant(Int64(4)), Variant("x")}});
    Source.SetDataSet(Master.DS.get());
  }
  ~MasterDetail() { Detail.DS.reset(); }

  CountingDataSet& D() { return static_cast<CountingDataSet&>(*Detail.DS); }
  TestMemDataSet& M() { return *Master.DS; }

  void Link(const String& masterFields, const String& detailFields) {
    D().SetMasterSource(&Source);
    D().SetMasterFields(masterFields);
    D().SetDetailFields(detailFields);
  }
  void OpenBoth() {
    M().Open();
    D().Open();
  }
  // Puts the master on its row `index` (0-based).
  void MasterTo(int index) {
    M().First();
    M().MoveBy(index);
  }

  MemDSFixture Master, Detail;
  TDataSource Source;
};

TEST(MemDSMasterDetail, DetailFollowsTheMasterRecord) {
  struct Case {
    const char* name;
    const char* masterFields;
    const char* detailFields;
    std::vector<Ids> perMasterRow;  // visible detail IDs for master rows 0..3
  };
  const Case cases[] = {
      {"integer key", "ID", "MID", {{"10", "11"}, {"20"}, {}, {"30"}}},
      {"heap text key", "CODE", "MCODE", {{"10", "11"}, {"20"}, {}, {"30"}}},
      {"converted key (int32 to int64)", "ID", "BIG", {{"10", "11"}, {"20"}, {}, {"30"}}},
      {"two pairs", "ID;CODE", "MID;MCODE", {{"10", "11"}, {"20"}, {}, {"30"}}},
      {"unknown names skipped", "NOSUCH;ID", "MID;MID", {{"10", "11"}, {"20"}, {}, {"30"}}},
      {"empty name ends the list", "ID;;CODE", "MID;MCODE;MCODE", {{"10", "11"}, {"20"}, {}, {"30"}}},
      {"only unknown names: no filter", "NOSUCH", "MID",
       {{"10", "11", "20", "30", "40"}, {"10", "11", "20", "30", "40"}, {"10", "11", "20", "30", "40"},
        {"10", "11", "20", "30", "40"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MasterDetail md;
    md.Link(c.masterFields, c.detailFields);
    md.OpenBoth();
    for (int row = 0; row < 4; ++row) {
      SCOPED_TRACE(row);
      md.MasterTo(row);
      EXPECT_EQ(VisibleIds(md.D()), c.perMasterRow[static_cast<std::size_t>(row)]);
    }
  }
}

TEST(MemDSMasterDetail, MasterClosedAndReopened) {
  for (const char* link : {"ID/MID", "CODE/MCODE"}) {
    SCOPED_TRACE(link);
    const std::string spec = link;
    const auto slash = spec.find('/');
    MasterDetail md;
    md.Link(spec.substr(0, slash), spec.substr(slash + 1));
    md.OpenBoth();
    md.MasterTo(1);
    ASSERT_EQ(VisibleIds(md.D()), Ids({"20"}));

    // The master's buffers and its string heap go; the detail refilters with
    // the values it copied.
    md.M().Close();
    md.D().SetFiltered(true);
    EXPECT_EQ(VisibleIds(md.D()), Ids({"20"}));
    md.D().SetFiltered(false);

    md.M().Open();  // back on its first row
    EXPECT_EQ(VisibleIds(md.D()), Ids({"10", "11"}));

    md.M().Close();
    md.D().Close();
    md.D().Open();  // no master values while the master is closed
    EXPECT_EQ(VisibleIds(md.D()).size(), 5u);
    md.M().Open();
    EXPECT_EQ(VisibleIds(md.D()), Ids({"10", "11"}));
  }
}

TEST(MemDSMasterDetail, ChangingLinksWhileTheMasterIsClosedShowsAll) {
  MasterDetail md;
  md.Link("ID", "MID");
  md.OpenBoth();
  md.MasterTo(1);
  md.M().Close();
  md.D().SetMasterFields("CODE");
  md.D().SetDetailFields("MCODE");
  EXPECT_EQ(VisibleIds(md.D()).size(), 5u);
  md.M().Open();
  md.MasterTo(2);
  EXPECT_EQ(VisibleIds(md.D()), Ids());
  md.MasterTo(3);
  EXPECT_EQ(VisibleIds(md.D()), Ids({"30"}));
  md.D().SetMasterSource(nullptr);  // unlinked: everything again
  EXPECT_EQ(VisibleIds(md.D()).size(), 5u);
}

TEST(MemDSMasterDetail, EmptyMasterShowsNoDetails) {
  for (const bool refreshOnInsert : {false, true}) {
    SCOPED_TRACE(refreshOnInsert);
    MasterDetail md;
    md.Link("ID", "MID");
    md.M().SetFilterText("ID > 100");
    md.M().SetFiltered(true);
    const bool saved = RefreshParamsOnInsert;
    RefreshParamsOnInsert = refreshOnInsert;
    md.OpenBoth();
    // Blank master values match only the details whose link is Null.
    const Ids visible = VisibleIds(md.D());
    RefreshParamsOnInsert = saved;
    EXPECT_EQ(visible, refreshOnInsert ? Ids({"30"}) : Ids());
  }
}

TEST(MemDSMasterDetail, NewDetailRecordTakesTheMasterKeys) {
  struct Case {
    const char* name;
    const char* detailField;
    bool readOnly;
    const char* expected;  // the detail field's value on the new record
  };
  const Case cases[] = {
      {"integer", "MID", false, "2"},
      {"64-bit integer", "BIG", false, "2"},
      {"read-only link field", "MID", true, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MasterDetail md;
    md.Link("ID", c.detailField);
    md.OpenBoth();
    md.MasterTo(1);
    TField* field = md.D().FieldByName(c.detailField);
    field->SetReadOnly(c.readOnly);
    md.D().Append();
    EXPECT_EQ(field->IsNull() ? std::string("null") : field->AsString(), c.expected);
    md.D().Cancel();
  }
  // A Null master key gives a Null link value.
  MasterDetail md;
  md.Link("ID", "BIG");
  md.OpenBoth();
  md.MasterTo(3);
  md.D().Append();
  EXPECT_TRUE(md.D().FieldByName("BIG")->IsNull());
  md.D().Cancel();
}

TEST(MemDSMasterDetail, MasterFieldChangeWhileTheDetailEditsDoesNotRefresh) {
  MasterDetail md;
  md.Link("ID", "MID");
  md.OpenBoth();
  md.M().Edit();
  md.D().Edit();
  const int before = md.D().Refreshes;
  md.M().FieldByName("CODE")->SetAsString("z");
  EXPECT_EQ(md.D().Refreshes, before);
  EXPECT_EQ(md.D().State(), dsEdit);
  md.D().Cancel();
  md.M().FieldByName("CODE")->SetAsString("y");  // the detail is browsing now
  EXPECT_EQ(md.D().Refreshes, before + 1);
  md.M().Cancel();
}

TEST(MemDSMasterDetail, LinkErrors) {
  MasterDetail md;
  md.Link("ID", "MID");
  md.OpenBoth();
  TDataSource detailSource(nullptr);
  detailSource.SetDataSet(&md.D());
  EXPECT_EQ(ErrorMessage([&] { md.D().SetMasterSource(&detailSource); }), "Circular datalinks are not allowed");
  EXPECT_EQ(ErrorMessage([&] { md.M().SetMasterSource(&detailSource); }), "Circular datalinks are not allowed");
  EXPECT_EQ(md.D().MasterSource(), &md.Source);
  EXPECT_EQ(md.M().MasterSource(), nullptr);

  // A master of another dataset class.
  struct BareDataSet : TDataSet {
    using TDataSet::TDataSet;
    ~BareDataSet() override {
      Destroying();
      if (Active()) Close();
    }
    bool open = false;
    TGetResult GetRecord(std::byte*, TGetMode, bool) override { return grEOF; }
    void InternalGotoBookmark(const std::byte*) override {}
    void InternalOpen() override { open = true; }
    void InternalClose() override { open = false; }
    bool IsCursorOpen() const override { return open; }
    void InternalFirst() override {}
    void InternalLast() override {}
  } bare(nullptr);
  bare.Open();
  TDataSource bareSource(nullptr);
  bareSource.SetDataSet(&bare);
  EXPECT_EQ(ErrorMessage([&] { md.D().SetMasterSource(&bareSource); }),
            "Master dataset must be inherited from TMemDataSet");
  detailSource.SetDataSet(nullptr);
  md.D().Close();
  md.D().SetMasterSource(nullptr);
}

TEST(MemDSMasterDetail, DetailLinkFields) {
  MasterDetail md;
  md.Link("ID;NOSUCH;CODE", "MID;BIG;NOSUCH");
  std::vector<TField*> masters, details;
  md.D().GetDetailLinkFields(masters, details);
  EXPECT_TRUE(masters.empty());  // master closed
  md.OpenBoth();
  md.D().GetDetailLinkFields(masters, details);
  ASSERT_EQ(masters.size(), 2u);
  EXPECT_EQ(masters[0]->FieldName(), "ID");
  EXPECT_EQ(masters[1]->FieldName(), "CODE");
  ASSERT_EQ(details.size(), 1u);  // a missing detail field is simply left out
  EXPECT_EQ(details[0]->FieldName(), "MID");
}

// Ticks of the refresh timer run on this thread, when it processes messages.
TEST(MemDSMasterDetailThreads, DetailDelayRefreshesOnceAfterABurst) {
  MasterDetail md;
  md.Link("ID", "MID");
  md.OpenBoth();
  md.D().SetDetailDelay(20);
  EXPECT_EQ(md.D().DetailDelay(), 20);
  const int before = md.D().Refreshes;
  md.M().Next();
  md.M().Next();
  md.M().Prior();  // master on its second row
  EXPECT_EQ(md.D().Refreshes, before);  // nothing behind the thread's back
  ASSERT_TRUE(CurrentThreadQueue()->WaitForMessages(3000));
  ProcessMessages();
  EXPECT_EQ(md.D().Refreshes, before + 1);
  EXPECT_NE(md.D().LastSender, nullptr);  // from the timer
  EXPECT_EQ(md.D().RefreshThread, GetCurrentThreadId());
  EXPECT_EQ(VisibleIds(md.D()), Ids({"20"}));
  // One refresh per burst: the timer stopped itself.
  EXPECT_FALSE(CurrentThreadQueue()->WaitForMessages(100));
  EXPECT_EQ(ProcessMessages(), 0);

  // Without a delay every master change refreshes at once.
  md.D().SetDetailDelay(0);
  const int now = md.D().Refreshes;
  md.M().Next();
  md.M().Next();
  EXPECT_EQ(md.D().Refreshes, now + 2);
  EXPECT_EQ(VisibleIds(md.D()), Ids({"30"}));

  // A pending tick dies with a closed cursor.
  md.D().SetDetailDelay(20);
  md.M().Prior();
  md.D().Close();
  EXPECT_FALSE(CurrentThreadQueue()->WaitForMessages(100));
  EXPECT_EQ(ProcessMessages(), 0);
}

// A dataset that follows a parent's scrolling moves to its first record only
// when the parent really moved.
TEST(MemDSMasterDetail, ParentScrollResetsOnlyWhenTheParentMoved) {
  MasterDetail md;
  md.OpenBoth();
  md.D().FParentDataSet = &md.M();
  auto detailAt = [&](int index) {
    md.D().First();
    md.D().MoveBy(index);
  };
  auto currentId = [&] { return md.D().FieldByName("ID")->AsString(); };
  detailAt(2);
  md.D().DataEvent(deParentScroll, 0);  // first notice: no position known yet
  EXPECT_EQ(currentId(), "10");
  detailAt(2);
  md.D().DataEvent(deParentScroll, 0);  // parent still on the same record
  EXPECT_EQ(currentId(), "20");
  md.M().Next();
  md.D().DataEvent(deParentScroll, 0);
  EXPECT_EQ(currentId(), "10");
  md.D().Close();
  EXPECT_EQ(md.D().FParentDataSet, nullptr);  // cleared with the cursor
}

}  // namespace
}  // namespace varnoth::test
