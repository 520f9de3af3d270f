// The rewrite of a dataset into its enciphered form on the private server:
// the updater writes every row again through the pass-through provider, and
// the transaction is committed, or rolled back when a row fails.
#include <gtest/gtest.h>

#include "provider/CREncryption.h"
#include "tests/components/PassThroughConnection.h"
#include "tests/components/UpdaterFixture.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/RaisedMessage.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {
namespace {

inline TestServer*& CurrentEncryptServer() {
  static TestServer* server = nullptr;
  return server;
}

// Record sets read through the responder of the test's server, which runs
// their statements on the private server.
class TEncryptRecordSet : public TTestRecordSet {
 public:
  TEncryptRecordSet() = default;
  void CreateCommand() override {
    auto* command = new TPassThroughRowsCommand();
    command->FServer = CurrentEncryptServer();
    SetCommand(command);
  }

 private:
  // Answers the rows a statement changed: the updater checks the count.
  class TPassThroughRowsCommand : public TTestCommand {
   public:
    bool GetProp(Integer Prop, Variant& Value) override {
      if (Prop == prRowsProcessed) {
        Value = Integer(1);
        return true;
      }
      return TTestCommand::GetProp(Prop, Value);
    }
  };
};

class TEncryptTransaction : public TDATransaction {
 public:
  using TDATransaction::TDATransaction;
  TCRTransactionClass GetITransactionClass() override {
    return &ClassFactory<TCRTransaction, TPassThroughTransaction>;
  }
};

class TEncryptConnection : public TPassThroughDAConnection {
 public:
  using TPassThroughDAConnection::TPassThroughDAConnection;
  TCRRecordSetClass GetIRecordSetClass() override { return &ClassFactory<TCRRecordSet, TEncryptRecordSet>; }
  TCRTransactionClass GetITransactionClass() override {
    return &ClassFactory<TCRTransaction, TPassThroughTransaction>;
  }
  TDATransaction* CreateTransaction() override {
    auto* transaction = NewObject<TEncryptTransaction>(nullptr);
    transaction->SetDefaultConnection(this);
    return transaction;
  }
};

class EncryptDataSetServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = testing::TestDbFromEnv();
    if (!config) {
      if (testing::TestDbRequired()) FAIL() << "VARNOTH_TEST_DB_* not set but the database is required";
      GTEST_SKIP() << "no test database (run ./test.sh)";
    }
    CurrentEncryptServer() = &Server;
    Connection = NewObject<TEncryptConnection>(nullptr);
    Connection->Config = *config;
    Connection->SetLoginPrompt(false);
    Connection->Connect();
    Table = testing::UniqueName("enc");
    Run("CREATE TABLE " + Table + " (id INT PRIMARY KEY, name VARCHAR(250))");
    Run("INSERT INTO " + Table + " VALUES (1, 'alpha'), (2, 'beta'), (3, 'gamma')");
    Server.Responder = PassThroughResponder(
        *Connection->Server(), {{"id", dtInt32, 0, Table}, {"name", dtString, 250, Table}});
    Encryptor = NewObject<TCREncryptor>(nullptr);
    Encryptor->SetPassword(u"secret");
    DataSet = NewObject<TUpdaterTestDataSet>(nullptr);
    DataSet->SetConnection(Connection);
    DataSet->SQL().SetText("SELECT id, name FROM " + Table + " ORDER BY id");
    DataSet->SetKeyFields("id");
    DataSet->Encryption().SetEncryptor(Encryptor);
    DataSet->Encryption().SetFields("name");
  }
  void TearDown() override {
    FreeAndNil(DataSet);
    FreeAndNil(Encryptor);
    if (Connection) {
      try {
        Run("DROP TABLE IF EXISTS " + Table);
      } catch (...) {
      }
    }
    FreeAndNil(Connection);
    CurrentEncryptServer() = nullptr;
  }
  std::vector<TTextRow> Run(const String& SQL) { return Connection->Server()->Query(SQL); }
  // The names as a second session sees them: only what was committed.
  std::vector<String> StoredNames() {
    TObjectPtr<TPassThroughConnection> other(NewObject<TPassThroughConnection>());
    other->Open(Connection->Config);
    std::vector<String> names;
    for (const TTextRow& row : other->Query("SELECT name FROM " + Table + " ORDER BY id"))
      names.push_back(row[0].value_or("NULL"));
    return names;
  }

  TestServer Server;
  TEncryptConnection* Connection = nullptr;
  TCREncryptor* Encryptor = nullptr;
  TUpdaterTestDataSet* DataSet = nullptr;
  String Table;
};

TEST_F(EncryptDataSetServer, EveryRowIsWrittenEncipheredAndCommitted) {
  DataSet->Open();
  DataSet->Encryption().EncryptDataSet(false);
  const std::vector<String> stored = StoredNames();
  ASSERT_EQ(stored.size(), 3u);
  for (const String& name : stored) {
    EXPECT_NE(name, "alpha");
    EXPECT_GT(name.size(), 20u) << name;  // tag, IV, body and hash as hexadecimal text
  }
  // Read back through the encryptor, the values are the old ones.
  DataSet->Close();
  DataSet->Open();
  EXPECT_EQ(VarToStr(DataSet->FieldByName("name")->Value()), "alpha");
  DataSet->Last();
  EXPECT_EQ(VarToStr(DataSet->FieldByName("name")->Value()), "gamma");
}

TEST_F(EncryptDataSetServer, AFailingRowRollsEveryRowBack) {
  DataSet->Open();
  Integer posts = 0;
  DataSet->BeforePost = [&](TDataSet*) {
    if (++posts == 3) throw Exception("post refused");
  };
  EXPECT_EQ(RaisedMessage([&] { DataSet->Encryption().EncryptDataSet(false); }), "post refused");
  EXPECT_EQ(StoredNames(), (std::vector<String>{"alpha", "beta", "gamma"}));
}

}  // namespace
}  // namespace varnoth::test
