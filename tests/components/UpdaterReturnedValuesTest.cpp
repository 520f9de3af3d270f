// Values a statement gives back in its parameters: a text column returned
// as an output parameter (as a provider with RETURNING ... INTO does it)
// becomes the record's value, null included, and a parameter that holds the
// record's own text object comes back without being given away twice.
#include "tests/components/UpdaterFixture.h"

#include "core/MemDataBlob.h"

namespace varnoth::test {
namespace {

// What the server returns into the output parameter "notes" (null: NULL).
Variant& ReturnedNotes() {
  static Variant value;
  return value;
}

class TReturningCommand : public TRowsCommand {
 public:
  void Execute() override {
    TRowsCommand::Execute();
    for (Integer i = 0; i < FParams->Count(); ++i) {
      TParamDesc* param = FParams->Items(i);
      if (param->GetName() != "notes" || param->GetParamType() != pdOutput) continue;
      auto* blob = dynamic_cast<TBlob*>(param->GetObject());
      ASSERT_NE(blob, nullptr) << "an output text parameter travels as an object";
      if (VarIsNull(ReturnedNotes())) {
        param->SetNull(true);
      } else {
        blob->SetAsString(VarToStr(ReturnedNotes()));
        param->SetNull(false);
      }
    }
  }
};

class TReturningRecordSet : public TTestRecordSet {
 public:
  void CreateCommand() override { SetCommand(new TReturningCommand()); }
};

class TReturningConnection : public TUpdaterConnection {
 public:
  using TUpdaterConnection::TUpdaterConnection;
  TCRCommandClass GetICommandClass() override { return &ClassFactory<TCRCommand, TReturningCommand>; }
  TCRRecordSetClass GetIRecordSetClass() override { return &ClassFactory<TCRRecordSet, TReturningRecordSet>; }
};

// As a provider that takes parameter directions from the statement's
// description: "notes" is an output of the user's insert.
class TReturningUpdater : public TDADataSetUpdater {
 public:
  using TDADataSetUpdater::TDADataSetUpdater;
  bool UseParamType(TDAParam* Param) override {
    (void)Param;
    return true;
  }
  void CheckUpdateSQL(const String& SQL, TStatementTypes StatementTypes, bool UseGenerator) override {
    TDADataSetUpdater::CheckUpdateSQL(SQL, StatementTypes, UseGenerator);
    if (TDAParam* notes = UpdateQueryParams().FindParam("notes")) notes->SetParamType(ptOutput);
  }
};

class TReturningService : public TUpdaterTestService {
 public:
  using TUpdaterTestService::TUpdaterTestService;
  void CreateDataSetUpdater() override { SetDataSetUpdater(new TReturningUpdater(this)); }
};

class TReturningDataSet : public TUpdaterTestDataSet {
 public:
  using TUpdaterTestDataSet::TUpdaterTestDataSet;
  TDataSetServiceClass GetDataSetServiceClass() override { return DataSetServiceClassOf<TReturningService>(); }
};

class UpdaterReturnedValuesTest : public UpdaterFixture {
 protected:
  void SetUp() override {
    Server.Responder = [this](const String& SQL, const std::vector<Variant>&) {
      if (SQL.rfind("SELECT", 0) != 0) return TestResult{};
      TestResult result;
      result.Columns = {{"id", dtInt32, 0, "t"}, {"name", dtString, 20, "t"}, {"notes", dtMemo, 0, "t"}};
      result.Rows = Table;
      return result;
    };
    ReturnedNotes() = Variant();
  }
  // The fixture's dataset, or one whose updater reads the output parameter.
  void Open(bool Returning) {
    if (Returning) {
      FreeAndNil(DataSet);
      FreeAndNil(Connection);
      Connection = NewObject<TReturningConnection>(nullptr);
      Connection->Server = &Server;
      DataSet = NewObject<TReturningDataSet>(nullptr);
      DataSet->SetName("Items");
      DataSet->SetConnection(Connection);
    }
    DataSet->SQL().SetText("SELECT id, name, notes FROM t");
    DataSet->SetKeyFields("id");
    DataSet->Open();
  }
  // Every record's notes after moving through them, "|" between.
  String AllNotes() {
    String all;
    DataSet->First();
    while (!DataSet->Eof()) {
      TField* notes = DataSet->FieldByName("notes");
      all += (all.empty() ? "" : "|") + (notes->IsNull() ? String("NULL") : notes->AsString());
      DataSet->Next();
    }
    return all;
  }

  std::vector<std::vector<Variant>> Table = {{1, String("one"), String("first")}};
};

TEST_F(UpdaterReturnedValuesTest, ReturnedTextBecomesTheRecordsValue) {
  Open(true);
  DataSet->Options().SetReturnParams(true);
  DataSet->SQLInsert().SetText("INSERT INTO t (id, name) VALUES (:id, :name) RETURNING notes INTO :notes");
  struct Case {
    Integer Id;
    Variant Returned;
    const char* Expected;
  } cases[] = {{2, Variant(String("made by the server")), "made by the server"},
               {3, Variant::FromNull(), "NULL"},
               {4, Variant(String("")), ""}};
  for (const Case& c : cases) {
    ReturnedNotes() = c.Returned;
    DataSet->Append();
    DataSet->FieldByName("id")->SetAsInteger(c.Id);
    DataSet->FieldByName("name")->SetAsString("new");
    DataSet->FieldByName("notes")->SetAsString("typed by the user");
    DataSet->Post();
    TField* notes = DataSet->FieldByName("notes");
    EXPECT_EQ(notes->IsNull() ? String("NULL") : notes->AsString(), c.Expected) << c.Id;
  }
  // The update component has let its parameters go: the records keep what came back.
  EXPECT_EQ(AllNotes(), "first|made by the server|NULL|");
  DataSet->Last();
  DataSet->Delete();
  EXPECT_EQ(AllNotes(), "first|made by the server|NULL");
}

// A generated update reads its parameters back (ReturnParams): the text
// parameter holds the record's own object, which stays the record's.
TEST_F(UpdaterReturnedValuesTest, ParameterHoldingTheRecordsOwnTextReadsBack) {
  Open(false);
  DataSet->Options().SetReturnParams(true);
  DataSet->Edit();
  DataSet->FieldByName("notes")->SetAsString("edited");
  DataSet->Post();
  EXPECT_EQ(Log().find("execute UPDATE t") != String::npos, true) << Log();
  EXPECT_EQ(AllNotes(), "edited");
  DataSet->Edit();
  DataSet->FieldByName("notes")->Clear();
  DataSet->Post();
  EXPECT_EQ(AllNotes(), "NULL");
  DataSet->Close();
  DataSet->Open();
  EXPECT_EQ(AllNotes(), "first");
}

}  // namespace
}  // namespace varnoth::test
