// Provider transaction states and the coordinator-run transaction, driven
// through a fake coordinator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeProvider.h"
#include "provider/MTSCall.h"

namespace varnoth {
namespace {

using fake::Log;

// Returns the message of an Exception thrown by f, or "(no error)" if f returns normally. This
// lets tests compare exact error texts, while exceptions of other types still propagate.
String MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

TEST(TCRTransaction, ConnectionList) {
  TCRTransaction tr;
  // The pointers are used only as distinct values. AddConnection returns false for a duplicate and
  // RemoveConnection returns false for a pointer it never held.
  auto* c = reinterpret_cast<TCRConnection*>(0x10);
  EXPECT_TRUE(tr.AddConnection(c));
  EXPECT_FALSE(tr.AddConnection(c));
  EXPECT_EQ(tr.Connections().Count(), 1);
  EXPECT_FALSE(tr.RemoveConnection(reinterpret_cast<TCRConnection*>(0x20)));
  EXPECT_TRUE(tr.RemoveConnection(c));
  EXPECT_EQ(tr.Connections().Count(), 0);
}

TEST(TCRTransaction, PropertyCodes) {
  TCRTransaction tr;
  EXPECT_TRUE(tr.SetProp(prIsolationLevel, 2));
  EXPECT_TRUE(tr.SetProp(prTransactionReadOnly, true));
  Variant v;
  EXPECT_TRUE(tr.GetProp(prIsolationLevel, v));
  EXPECT_EQ(VarToInteger(v), 2);
  EXPECT_TRUE(tr.GetProp(prTransactionReadOnly, v));
  EXPECT_TRUE(VarToBool(v));
  // Only isolation level and read-only are transaction properties here. Any other code, -1
  // included, raises an assertion both ways.
  for (Integer code : {prAutoCommit, prSQL, prQuoteNames, -1}) {
    EXPECT_THROW(tr.SetProp(code, 1), EAssertionFailed) << code;
    EXPECT_THROW(tr.GetProp(code, v), EAssertionFailed) << code;
  }
}

TEST(TCRTransaction, StateErrors) {
  TCRTransaction tr;
  EXPECT_EQ(MessageOf([&] { tr.CheckActive(); }), "Can't perform operation on inactive transaction");
  // FActive is set directly to reach CheckInactive's error, and Reset clears it again.
  tr.FActive = true;
  EXPECT_EQ(MessageOf([&] { tr.CheckInactive(); }), "Can't perform operation on active transaction");
  tr.Reset();
  EXPECT_FALSE(tr.GetInTransaction());
  EXPECT_FALSE(tr.DetectInTransaction(true));

  // The base transaction refuses the core operations with assertions and the retaining and
  // savepoint ones with a user-facing message.
  EXPECT_THROW(tr.StartTransaction(), EAssertionFailed);
  EXPECT_THROW(tr.Commit(), EAssertionFailed);
  EXPECT_THROW(tr.Rollback(), EAssertionFailed);
  const std::function<void()> unsupported[] = {
      [&] { tr.CommitRetaining(); },        [&] { tr.RollbackRetaining(); },
      [&] { tr.Savepoint("s"); },           [&] { tr.ReleaseSavepoint("s"); },
      [&] { tr.RollbackToSavepoint("s"); },
  };
  for (const auto& f : unsupported) EXPECT_EQ(MessageOf(f), "Operation is not supported by the database");
  EXPECT_FALSE(tr.CanRestoreAfterFailover());
}

// When the source is active, the target reports a transaction it did not start itself. When the
// source is inactive, the target ends up not in a transaction and native, even though it was
// active before.
TEST(TCRTransaction, AssignConnectMirrorsTheSource) {
  TCRTransaction source, target;
  source.FActive = true;
  target.AssignConnect(&source);
  EXPECT_TRUE(target.GetInTransaction());
  EXPECT_FALSE(target.NativeTransaction());
  TCRTransaction inactive, other;
  other.FActive = true;
  other.AssignConnect(&inactive);
  EXPECT_FALSE(other.GetInTransaction());
  EXPECT_TRUE(other.NativeTransaction());
}

// ---- the coordinator ----

class TFakeCoordinatorTransaction : public ICRTransactionSC {
 public:
  Integer _AddRef() noexcept override { return ++Refs; }
  // Counts start at 1 and the object deletes itself at zero. Logging each release lets tests see
  // when the coordinator transaction is let go.
  Integer _Release() noexcept override {
    Log::Add("release");
    const Integer r = --Refs;
    if (r == 0) delete this;
    return r;
  }
  HRESULT Commit(bool, Cardinal, Cardinal) override {
    Log::Add("dtc commit");
    return S_OK;
  }
  HRESULT Abort(CRBOID*, bool, bool) override {
    Log::Add("dtc abort");
    return S_OK;
  }
  HRESULT GetTransactionInfo(CRXACTTRANSINFO*) override { return S_OK; }
  Integer Refs = 1;
};

class TFakeDispenser : public ICRTransactionDispenserSC {
 public:
  Integer _AddRef() noexcept override { return ++Refs; }
  Integer _Release() noexcept override {
    const Integer r = --Refs;
    if (r == 0) delete this;
    return r;
  }
  // Returns a negative, failing HRESULT.
  HRESULT GetOptionsObject(ICRTransactionOptions**) override { return -1; }
  HRESULT BeginTransaction(IInterface*, Integer IsoLevel, Cardinal, ICRTransactionOptions*,
                           ICRTransactionSC** Transaction) override {
    // Logs the isolation code TMTSTransaction passes, which is how the tests check the level
    // mapping.
    Log::Add("begin " + IntToStr(IsoLevel));
    *Transaction = new TFakeCoordinatorTransaction();
    return S_OK;
  }
  Integer Refs = 1;
};

// Replaces DtcGetTransactionManagerEx. It logs whether the dispenser interface was asked for and
// returns a fresh dispenser holding one reference.
HRESULT FakeGetManager(const char*, const char*, const TGUID& Riid, Cardinal, void*, void** Object) {
  Log::Add(Riid == IID_ITransactionDispenser ? "dispenser" : "dispenser?");
  *Object = static_cast<ICRTransactionDispenserSC*>(new TFakeDispenser());
  return S_OK;
}

class TEnlistingConnection : public fake::TFakeConnection {
 public:
  // Logging each enlist and unenlist with the server name exposes the order connections are
  // visited.
  void Enlist(TMTSTransaction*) override { Log::Add("enlist " + FServer); }
  void UnEnlist(TMTSTransaction*) override { Log::Add("unenlist " + FServer); }
};

class MTSTest : public testing::Test {
 protected:
  // Swapping the entry point and setting MSDTCInited makes TMTSTransaction use the fake without
  // loading a library. TearDown restores both so later tests see the uninitialised state. The log
  // is cleared last so connecting is not recorded.
  void SetUp() override {
    SavedEntry = DtcGetTransactionManagerEx;
    DtcGetTransactionManagerEx = &FakeGetManager;
    MSDTCInited = true;
    A.reset(NewObject<TEnlistingConnection>());
    B.reset(NewObject<TEnlistingConnection>());
    A->SetServer("a");
    B->SetServer("b");
    A->Connect("");
    B->Connect("");
    Tr.AddConnection(A.get());
    Tr.AddConnection(B.get());
    Log::Clear();
  }
  void TearDown() override {
    MSDTCInited = false;
    DtcGetTransactionManagerEx = SavedEntry;
  }
  TDtcGetTransactionManagerEx SavedEntry = nullptr;
  TObjectPtr<TEnlistingConnection> A, B;
  TMTSTransaction Tr;
};

TEST_F(MTSTest, StartEnlistsEveryConnectionAndCommitReleases) {
  Tr.FIsolationLevel = ilRepeatableRead;
  Tr.StartTransaction();
  EXPECT_TRUE(Tr.GetInTransaction());
  // The dispenser is fetched first, then one coordinator transaction is begun and each connection
  // is enlisted in the order added. Commit then commits, releases and unenlists them.
  EXPECT_EQ(Log::Joined(), "dispenser|begin 65536|enlist a|enlist b");
  Log::Clear();
  Tr.Commit();
  EXPECT_FALSE(Tr.GetInTransaction());
  EXPECT_EQ(Log::Joined(), "dtc commit|release|unenlist a|unenlist b");
  Log::Clear();
  Tr.StartTransaction();  // the dispenser is kept
  EXPECT_EQ(Log::Joined(), "begin 65536|enlist a|enlist b");
  // Removing B mid-transaction unenlists it at once, so the rollback that follows aborts, releases
  // and unenlists only a.
  Tr.RemoveConnection(B.get());
  Tr.Rollback();
  EXPECT_EQ(Log::Joined(), "begin 65536|enlist a|enlist b|unenlist b|dtc abort|release|unenlist a");
}

TEST_F(MTSTest, IsolationLevelsMapToTheCoordinatorCodes) {
  const std::pair<TCRIsolationLevel, const char*> levels[] = {
      {ilReadCommitted, "begin 4096"},
      {ilReadUnCommitted, "begin 256"},
      {ilRepeatableRead, "begin 65536"},
      {ilIsolated, "begin 1048576"},
  };
  for (const auto& [level, begin] : levels) {
    Tr.FIsolationLevel = level;
    Log::Clear();
    Tr.StartTransaction();
    Tr.Rollback();
    EXPECT_THAT(Log::Joined(), testing::HasSubstr(begin)) << level;
  }
}

// An inactive connection is refused before any log entry.
TEST_F(MTSTest, RefusalsBeforeAnythingIsEnlisted) {
  B->Disconnect();
  EXPECT_EQ(MessageOf([&] { Tr.StartTransaction(); }), "One of the connections in the transaction is not active");
  B->Connect("");
  // With ilSnapshot the dispenser is fetched but no transaction is begun, and the transaction
  // stays inactive.
  Tr.FIsolationLevel = ilSnapshot;
  Log::Clear();
  EXPECT_EQ(MessageOf([&] { Tr.StartTransaction(); }), "Transaction isolation level is not supported with MTS");
  EXPECT_EQ(Log::Joined(), "dispenser");
  EXPECT_FALSE(Tr.GetInTransaction());
  EXPECT_EQ(MessageOf([&] { Tr.Commit(); }), "Can't perform operation on inactive transaction");
}

// A plain fake connection fails to enlist. The begun coordinator transaction is then aborted and
// released before the error is rethrown, and the 4096 code matches ilReadCommitted in the mapping
// test.
TEST_F(MTSTest, EnlistFailureAbortsAndReraises) {
  TObjectPtr<fake::TFakeConnection> plain(NewObject<fake::TFakeConnection>());
  plain->Connect("");
  TMTSTransaction tr;
  tr.AddConnection(plain.get());
  Log::Clear();
  EXPECT_EQ(MessageOf([&] { tr.StartTransaction(); }), "MS DTC transactions not supported");
  EXPECT_EQ(Log::Joined(), "dispenser|begin 4096|dtc abort|release");
  EXPECT_FALSE(tr.GetInTransaction());
}

TEST_F(MTSTest, SavepointsGoToEachConnectionsTransaction) {
  Tr.Savepoint("s1");
  Tr.RollbackToSavepoint("s1");
  // With no coordinator transaction started, each savepoint call reaches every connection, a then
  // b.
  EXPECT_EQ(Log::Joined(), "savepoint s1|savepoint s1|rollback to s1|rollback to s1");
}

// Without MSDTCInited, StartTransaction reports the missing library. The default entry point
// raises its own error when called directly.
TEST(MTSCall, WithoutTheLibrary) {
  ASSERT_FALSE(MSDTCInited);
  TMTSTransaction tr;
  EXPECT_EQ(MessageOf([&] { tr.StartTransaction(); }), "Can not find xolehlp.dll");
  EXPECT_EQ(MessageOf([] { void* o; DtcGetTransactionManagerEx(nullptr, nullptr, IID_ITransactionDispenser, 0, nullptr, &o); }),
            "Function is not linked");
}

}  // namespace
}  // namespace varnoth
