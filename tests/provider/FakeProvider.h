// A small provider of our own over the provider bases: a "server" of canned
// result tables, and objects that log the calls the bases make on them.
#pragma once

#include <map>
#include <vector>

#include "platform/SysUtils.h"
#include "provider/CRAccess.h"
#include "tests/support/FieldSpecs.h"

namespace varnoth::fake {

// One call list shared by every fake in the process; tests clear it between cases.
struct Log {
  static std::vector<String>& Calls() {
    static std::vector<String> calls;
    return calls;
  }
  static void Add(const String& call) { Calls().push_back(call); }
  static void Clear() { Calls().clear(); }
  // For calls "start" and "commit" this gives "start|commit".
  static String Joined() {
    String s;
    for (const String& c : Calls()) s += (s.empty() ? "" : "|") + c;
    return s;
  }
};

struct Column {
  String Name;
  Word DataType;
  Word Length;
  bool ReadOnly = false;
  Integer ActualFieldNo = -1;
};

// Each row holds values by column index; a null value is not written, leaving the field as
// InitRecord set it.
struct Table {
  std::vector<Column> Columns;
  std::vector<std::vector<Variant>> Rows;
};

// Result tables by statement text.
inline std::map<String, Table>& Server() {
  static std::map<String, Table> server;
  return server;
}

class TFakeTransaction : public TCRTransaction {
 public:
  // Static, so it affects every transaction until reset.
  static inline bool FailCommit = false;
  void StartTransaction() override {
    CheckInactive();
    Log::Add("start");
    FActive = true;
  }
  void Commit() override {
    CheckActive();
    Log::Add("commit");
    // The commit is logged before it throws, and FActive stays true, so a rollback can still
    // follow.
    if (FailCommit) throw Exception("commit failed");
    FActive = false;
  }
  void Rollback() override {
    CheckActive();
    Log::Add("rollback");
    FActive = false;
  }
  // Savepoint calls are only logged, with no check that a transaction is active.
  void Savepoint(const String& Name) override { Log::Add("savepoint " + Name); }
  void RollbackToSavepoint(const String& Name) override { Log::Add("rollback to " + Name); }
};

class TFakeCommand : public TCRCommand {
 public:
  bool GetPrepared() override { return FPrepared; }
  void Prepare() override {
    // The flag is set before the base Prepare runs.
    FPrepared = true;
    TCRCommand::Prepare();
  }
  void Execute() override {
    Log::Add("execute " + FSQL);
    // Any statement containing "FAIL" throws after being logged.
    if (FSQL.find("FAIL") != String::npos) throw Exception("execute failed");
  }
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState Value) override { FState = Value; }
  void CreateProcCall(const String&, bool, bool) override {}
  TSQLParserClass GetParserClass() const override { return &TSQLParser::Create; }

  bool FPrepared = false;
  TCursorState FState = csInactive;
};

// A dialect that stores unquoted names in upper case and has RETURNING.
class TUpperSQLInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;
  TIdentCase IdentCase() const override { return icUpper; }
  bool DetectReturningSQLType() const override { return true; }
};

class TUpperCommand : public TFakeCommand {
 public:
  TSQLInfoClass GetSQLInfoClass() const override {
    return [](TSQLParserClass parserClass) -> TSQLInfo* { return new TUpperSQLInfo(parserClass); };
  }
};

class TFakeRecordSet : public TCRRecordSet {
 public:
  // Raised and lowered by constructor and destructor, so a test can check that no record set was
  // leaked.
  static inline Integer Alive = 0;
  TFakeRecordSet() {
    ++Alive;
    FFetchRows = 25;
  }
  ~TFakeRecordSet() override { --Alive; }

  void CreateCommand() override { SetCommand(new TFakeCommand()); }

 protected:
  // Looked up on every call, so a table that is missing or replaced shows up on the next fetch.
  const Table& Source() {
    auto it = Server().find(FCommand->SQL());
    if (it == Server().end()) throw Exception("no such table: " + FCommand->SQL());
    return it->second;
  }
  void CreateFieldDescs() override {
    const Table& table = Source();
    for (const Column& c : table.Columns) {
      TFieldDesc* field = test::AddFieldDesc(
          *this, {.Name = c.Name.c_str(), .DataType = c.DataType, .Length = c.Length,
                  .Size = c.DataType == dtString ? c.Length + 1 : 8});
      field->SetActualName(c.Name);
      field->SetReadOnly(c.ReadOnly);
      field->SetActualFieldNo(c.ActualFieldNo);
    }
  }
  // Rows reach the engine through the record set's own fetch loop.
  void ExecCommand(Integer Iters, Integer Offset) override {
    // The row position is reset after the base execute, so a re-executed command fetches from the
    // first row again.
    TCRRecordSet::ExecCommand(Iters, Offset);
    FRow = 0;
    FCommand->FCommandType = ctCursor;
    FCommand->SetCursorState(csExecuted);
  }
  // With three rows and a block of two items, the first call yields two rows and the second yields
  // one and marks the cursor fetched.
  void FetchBlock(TBlockHeader* Block, bool, Integer& RowsObtained) override {
    RowsObtained = 0;
    const Table& table = Source();
    while (RowsObtained < Block->ItemCount && FRow < table.Rows.size()) {
      Byte* rec = TBlockManager::GetRecordPtr(BlockMan->ItemAt(Block, RowsObtained));
      InitRecord(rec);
      const auto& row = table.Rows[FRow++];
      for (size_t i = 0; i < row.size(); ++i)
        if (!VarIsNull(row[i])) PutFieldAsVariant(Fields().Items(Integer(i)), rec, row[i]);
      ++RowsObtained;
    }
    // Set as soon as the last row is taken, even if that happens within this call.
    if (FRow >= table.Rows.size()) FCommand->SetCursorState(csFetched);
  }

  size_t FRow = 0;
};

class TFakeMetaData;
class TFakeLoader : public TCRLoader {};

class TFakeConnection : public TCRConnection {
 public:
  // Each Connect lowers this and throws while it is positive: with 2, the first two connects fail
  // and the third succeeds.
  static inline Integer ConnectFailures = 0;
  static inline bool DisconnectThrows = false;

  TCRCommandClass GetCommandClass() const override { return &ClassFactory<TCRCommand, TFakeCommand>; }
  TCRRecordSetClass GetRecordSetClass() const override { return &ClassFactory<TCRRecordSet, TFakeRecordSet>; }
  TCRTransactionClass GetTransactionClass() const override {
    Log::Add("GetTransactionClass");
    return &ClassFactory<TCRTransaction, TFakeTransaction>;
  }
  TCRLoaderClass GetLoaderClass() const override { return &ClassFactory<TCRLoader, TFakeLoader>; }
  TCRMetaDataClass GetMetaDataClass() const override { return nullptr; }
  TCRMapRules* CreateDataTypeMap() override {
    Log::Add("CreateDataTypeMap");
    return TCRConnection::CreateDataTypeMap();
  }

  void Connect(const String& ConnectString) override {
    Log::Add("connect '" + ConnectString + "'");
    if (ConnectFailures > 0) {
      --ConnectFailures;
      throw Exception("cannot connect");
    }
    // Marked connected before the base Connect runs.
    FConnected = true;
    TCRConnection::Connect(ConnectString);
  }
  void Disconnect() override {
    // The time-out is logged so a test can see the value in force at disconnect.
    Log::Add("disconnect timeout=" + IntToStr(FTimeout));
    // It throws before FConnected is cleared, so the connection still counts as connected.
    if (DisconnectThrows) throw Exception("disconnect failed");
    FConnected = false;
  }
  void Ping() override {}
  void AssignConnect(TCRConnection*) override {}
  void CheckIsValid() override {}
  String GetServerVersion() override { return "1"; }
  String GetServerVersionFull() override { return "1.0"; }
  String GetClientVersion() override { return "1.0"; }

  // The provider keeps the connection time-out.
  bool SetProp(Integer Prop, const Variant& Value) override {
    // The time-out is kept here and never passed to the base.
    if (Prop == prConnectionTimeout) {
      FTimeout = VarToInteger(Value);
      return true;
    }
    return TCRConnection::SetProp(Prop, Value);
  }
  bool GetProp(Integer Prop, Variant& Value) override {
    if (Prop == prConnectionTimeout) {
      Value = FTimeout;
      return true;
    }
    return TCRConnection::GetProp(Prop, Value);
  }

  Integer FTimeout = 15;
};

// The base connection's own answers, with only the abstract slots filled.
class TBareConnection : public TFakeConnection {
 public:
  // Both property methods skip the time-out handling of TFakeConnection.
  bool SetProp(Integer Prop, const Variant& Value) override { return TCRConnection::SetProp(Prop, Value); }
  bool GetProp(Integer Prop, Variant& Value) override { return TCRConnection::GetProp(Prop, Value); }
};

// A table already stored under the same text is replaced.
inline void AddTable(const String& sql, Table table) { Server()[sql] = std::move(table); }

}  // namespace varnoth::fake
