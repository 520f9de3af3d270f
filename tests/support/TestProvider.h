// A provider of our own over the provider bases for the tests and
// benchmarks: its command asks a responder (SQL and bound values -> typed
// columns with their tables and rows, or an exception), logs each call and
// can fail at a given block or answer short blocks; its record set fills the
// engine's blocks through the real fetch loop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "provider/CRAccess.h"

namespace varnoth::test {

struct TestColumn {
  String Name{};
  Word DataType = dtInt32;
  Word Length = 0;
  String Table{};       // the column's table, empty when computed
  Word DBType = 0;
  Integer DBLength = 0;
  Integer DBScale = 0;
  bool Hidden = false;
  bool ReadOnly = false;
  Integer Size = -1;    // -1: the engine's buffer size for the type
};

// A result. Rows as values, or RowCount rows written straight into a record
// by FillRecord (the benchmarks copy prepared records this way).
struct TestResult {
  std::vector<TestColumn> Columns;
  std::vector<std::vector<Variant>> Rows;
  Integer RowCount = -1;  // -1: Rows.size()
  std::function<void(Integer Row, Byte* Record)> FillRecord;

  Integer Count() const { return RowCount >= 0 ? RowCount : Integer(Rows.size()); }
};

using TestResponder = std::function<TestResult(const String& SQL, const std::vector<Variant>& Values)>;

// A responder's exception is a server error: with a connection that has an
// error hook it goes through the connection's failover loop first.
//
// What the command talks to: one per test. The log holds "execute <SQL>"
// (with " [v1, v2]" when values are bound) and "fetch <n>" per block.
class TestServer {
 public:
  TestResponder Responder;
  std::vector<String> Log;
  Integer FailAtBlock = 0;         // the n-th block of a cursor raises inside FetchBlock
  Integer FailProcessAtBlock = 0;  // the n-th block raises after it is linked
  Integer FailAtRow = 0;           // the n-th row of a cursor (from 1) raises as it is read
  Integer MaxRowsPerBlock = 0;     // > 0: blocks come back with at most this many rows
  bool LogFetches = true;          // false: no "fetch <n>" lines (the benchmarks time no logging)
  // Canned metadata: rows per kind name (lower case), the values in the
  // order of the kind's columns. Restrictions NAME=VALUE (but SCOPE) keep
  // the rows whose column NAME holds VALUE, ignoring case.
  std::map<String, std::vector<std::vector<Variant>>> MetaData;
  // Called with the operation's log line before the transaction runs it;
  // may raise (a test's lost connection).
  std::function<void(const String& Operation)> OnTransaction;
  bool CanRestoreTransaction = false;  // the transaction's answer after a failover
  String Joined() const;
};

// Mapping rules with the built-in converters.
class TTestMapRules : public TCRMapRules {
 public:
  TConverterManager& GetConverterManager() const override;
};

class TTestCommand : public TCRCommand {
 public:
  TCRMapRulesClass GetMapRulesClass() const override {
    return []() -> TCRMapRules* { return new TTestMapRules(); };
  }
  bool GetPrepared() override { return FPrepared; }
  void Prepare() override;
  void Unprepare() override;
  void Execute() override;
  void Close() override;
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState Value) override { FState = Value; }
  void CreateProcCall(const String&, bool, bool) override {}
  TSQLParserClass GetParserClass() const override { return &TSQLParser::Create; }

  TestServer* Server() const;
  const TestResult& Result() const { return FResult; }

  TestServer* FServer = nullptr;  // not owned
  bool FPrepared = false;
  TCursorState FState = csInactive;
  TestResult FResult;
  Integer FRowPos = 0;
  Integer FBlocks = 0;
};

class TTestRecordSet : public TCRRecordSet {
 public:
  // Blocks of 25 rows, as the providers have.
  TTestRecordSet();
  void CreateCommand() override { SetCommand(new TTestCommand()); }
  void SetServer(TestServer* Server) { TestCommand()->FServer = Server; }
  TTestCommand* TestCommand() const { return static_cast<TTestCommand*>(FCommand); }

 protected:
  void CreateFieldDescs() override;
  void FetchBlock(TBlockHeader* Block, bool FetchBack, Integer& RowsObtained) override;
  void ProcessFetchedBlock(TBlockHeader* Block, bool FetchBack) override;
};

// ---- connection, transaction and metadata --------------------------------------------
// The log gains "connect", "disconnect", "autocommit on|off", the
// transaction lines "start", "commit", "rollback", "commit retaining",
// "rollback retaining", "savepoint <n>", "release savepoint <n>",
// "rollback to savepoint <n>", and "metadata <kind>" with " [<restrictions>]".

class TTestIConnection : public TCRConnection {
 public:
  TCRCommandClass GetCommandClass() const override { return &ClassFactory<TCRCommand, TTestCommand>; }
  TCRRecordSetClass GetRecordSetClass() const override { return &ClassFactory<TCRRecordSet, TTestRecordSet>; }
  TCRTransactionClass GetTransactionClass() const override;
  TCRLoaderClass GetLoaderClass() const override { return nullptr; }
  TCRMetaDataClass GetMetaDataClass() const override;
  void Connect(const String& ConnectString) override;
  void Disconnect() override;
  void Ping() override {}
  void AssignConnect(TCRConnection* Source) override { (void)Source; }
  void CheckIsValid() override {}
  String GetServerVersion() override { return "1.0"; }
  String GetServerVersionFull() override { return "1.0.0"; }
  String GetClientVersion() override { return "1.0"; }
  bool SetProp(Integer Prop, const Variant& Value) override;

  TestServer* Server() const;
  TestServer* FTestServer = nullptr;  // not owned
};

class TTestITransaction : public TCRTransaction {
 public:
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void CommitRetaining() override;
  void RollbackRetaining() override;
  void Savepoint(const String& Name) override;
  void ReleaseSavepoint(const String& Name) override;
  void RollbackToSavepoint(const String& Name) override;
  bool CanRestoreAfterFailover() override;

 private:
  // Logs on every server of its connections, after their hooks agreed.
  void Run(const String& Operation);
};

class TTestIMetaData : public TCRMetaData {
 public:
  TCRRecordSet* CreateRecordSet() override { return NewObject<TTestRecordSet>(); }
  TData* GetMetaData(TCRConnection* Connection, TCRTransaction* Transaction, const String& Kind,
                     TStrings& Restrictions) override;
  TData* GetTables(TStrings& Restrictions) override;
  TData* GetColumns(TStrings& Restrictions) override;
  TData* GetProcedures(TStrings& Restrictions) override;
  TData* GetProcedureParameters(TStrings& Restrictions) override;
  TData* GetIndexes(TStrings& Restrictions) override;
  TData* GetIndexColumns(TStrings& Restrictions) override;
  TData* GetConstraints(TStrings& Restrictions) override;
  TData* GetConstraintColumns(TStrings& Restrictions) override;
  TData* GetDatabases(TStrings& Restrictions) override;

 private:
  TData* Canned(const String& Kind, void (TCRMetaData::*CreateFields)(), TStrings& Restrictions);
  TTestIConnection* FConnection = nullptr;  // of the running request
};

// A record set made the way a connection makes one, already bound to Server.
TObjectPtr<TTestRecordSet> NewTestRecordSet(TestServer& Server, const String& SQL);

}  // namespace varnoth::test
