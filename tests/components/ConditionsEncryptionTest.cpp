// The encryption settings of a dataset and the rewrite of a dataset into its
// enciphered form: the checks before it starts, and the commit or rollback
// that follows, over the test provider (local posts: the transaction rule
// does not depend on how rows are written). The run on the private server
// is in DataSetServiceEncryptDbTest.cpp.
#include <gtest/gtest.h>

#include "provider/CREncryption.h"
#include "tests/components/PropRecordingFixture.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

class EncryptionTest : public PropRecordingFixture {
 protected:
  EncryptionTest() {
    Encryptor = NewObject<TCREncryptor>(nullptr);
    Encryptor->SetPassword(u"secret");
  }
  ~EncryptionTest() override {
    FreeAndNil(DataSet);  // before the encryptor it listens to
    FreeAndNil(Encryptor);
  }
  TDAEncryption& Encryption() { return DataSet->Encryption(); }
  // A dataset ready to be rewritten: open, posting locally.
  void Ready() {
    Encryption().SetEncryptor(Encryptor);
    Encryption().SetFields("name");
    DataSet->SetLocalUpdate(true);
    DataSet->Open();
  }
  std::vector<String> TransactionLines() const {
    std::vector<String> lines;
    for (const String& line : Server.Log)
      if (line == "start" || line.rfind("commit", 0) == 0 || line.rfind("rollback", 0) == 0) lines.push_back(line);
    return lines;
  }

  TCREncryptor* Encryptor = nullptr;
};

TEST_F(EncryptionTest, RewritingChecksStateUpdatesEncryptorAndFieldsFirst) {
  EXPECT_EQ(RaisedMessage([&] { Encryption().EncryptDataSet(false); }), "Cannot perform this operation on a closed dataset");

  DataSet->SetLocalUpdate(true);
  DataSet->Open();
  EXPECT_EQ(RaisedMessage([&] { Encryption().EncryptDataSet(false); }), "Encryptor is not defined");

  DataSet->Close();
  Encryption().SetEncryptor(Encryptor);
  DataSet->Open();
  EXPECT_EQ(RaisedMessage([&] { Encryption().EncryptDataSet(false); }), "Fields for encryption are not defined");

  DataSet->Edit();
  EXPECT_EQ(RaisedMessage([&] { Encryption().EncryptDataSet(false); }), "DataSet must be in the dsBrowse state");
  DataSet->Cancel();

  DataSet->Close();
  DataSet->SetLocalUpdate(false);
  DataSet->SetCachedUpdates(true);
  DataSet->OnUpdateRecord = [](TDataSet*, TUpdateKind, TUpdateAction& Action) { Action = uaApplied; };
  DataSet->Open();
  Encryption().SetEncryptor(Encryptor);  // unchanged: the dataset stays open
  EXPECT_TRUE(DataSet->Active());
  DataSet->Edit();
  DataSet->FieldByName("name")->SetValue(Variant("changed"));
  DataSet->Post();
  EXPECT_EQ(RaisedMessage([&] { Encryption().EncryptDataSet(false); }), "DataSet must not have pending updates");
  EXPECT_TRUE(TransactionLines().empty());
}

TEST_F(EncryptionTest, SettingsReachTheRecordSetAndTheFieldListNeedsAClosedDataset) {
  Encryption().SetFields("name");
  DataSet->Open();
  EXPECT_EQ(DataSet->IRecordSet()->FEncryptedFields, "name");
  EXPECT_EQ(RaisedMessage([&] { Encryption().SetFields("id;name"); }),
            "Cannot perform this operation on an open dataset");
  EXPECT_EQ(Encryption().Fields(), "name");

  // Another encryptor closes and unprepares the dataset and reaches the record set.
  Encryption().SetEncryptor(Encryptor);
  EXPECT_FALSE(DataSet->Active());
  EXPECT_EQ(DataSet->IRecordSet()->FEncryptor, Encryptor);
  FreeAndNil(Encryptor);  // the dataset hears of it
  EXPECT_EQ(Encryption().Encryptor(), nullptr);

  TDAEncryption copy(nullptr);
  EXPECT_FALSE(copy.IsFieldEncrypted(nullptr));
}

TEST_F(EncryptionTest, AnImplicitTransactionIsCommittedAndAFailureRollsBack) {
  // Started: the update transaction is active before the rewrite (with
  // several transactions the open may have started it already).
  struct Case {
    const char* What;
    bool Multiple;
    bool Started;
    bool AutoCommitExplicit;
    bool Fail;
    std::vector<String> Lines;
  };
  const std::vector<Case> cases = {
      {"implicit start, one transaction", false, false, false, false, {"start", "commit"}},
      {"implicit start, several transactions", true, false, false, false, {"start", "commit retaining"}},
      {"explicit transaction left open", false, true, false, false, {}},
      {"explicit transaction committed on request", false, true, true, false, {"commit"}},
      {"explicit, several, committed on request", true, true, true, false, {"commit retaining"}},
      {"failure after an implicit start", true, false, false, true, {"start", "rollback"}},
      {"failure in an explicit transaction", true, true, false, true, {"rollback retaining"}},
      {"failure with one transaction", false, true, false, true, {"rollback"}},
  };
  for (const Case& c : cases) {
    DataSet->Close();
    Connection->Multiple = c.Multiple;
    Ready();
    TDATransaction* transaction = DataSet->UsedUpdateTransaction();
    // With several transactions a commit closes the data sets that use the
    // transaction; a disconnected data set keeps its rows over it.
    DataSet->SetDisconnected(true);
    if (c.Started && !transaction->Active()) transaction->StartTransaction();
    if (!c.Started && transaction->Active()) transaction->Commit();
    Server.Log.clear();
    Integer posts = 0;
    DataSet->BeforePost = [&](TDataSet*) {
      if (c.Fail && ++posts == 2) throw Exception("post refused");
    };
    DataSet->Last();
    const String message = RaisedMessage([&] { Encryption().EncryptDataSet(c.AutoCommitExplicit); });
    EXPECT_EQ(message, c.Fail ? "post refused" : "") << c.What;
    EXPECT_EQ(TransactionLines(), c.Lines) << c.What << ": " << Server.Joined();
    // Back where it was, in browse state, with UpdateAllFields as it was.
    EXPECT_EQ(DataSet->State(), dsBrowse) << c.What;
    EXPECT_EQ(DataSet->RecNo(), 2) << c.What;
    EXPECT_FALSE(DataSet->Options().UpdateAllFields()) << c.What;
    DataSet->BeforePost = nullptr;
    if (transaction->Active()) transaction->Rollback();
  }
}

}  // namespace
}  // namespace varnoth::test
