/*
 * Implements the fake provider on a shared TestServer that nothing here owns. The command hands
 * its SQL and bound values to the server's responder, logs the call and keeps the TestResult; the
 * record set describes its fields from that result and copies its rows into the engine's blocks.
 * Control runs from CreateFieldDescs, which executes the command when its cursor is not yet
 * executed, through FetchBlock calls that advance the command's FRowPos and FBlocks until all rows
 * are read. The server's fail settings raise at a chosen block or row, and the connection,
 * transaction and metadata classes log what they do on the same server.
 */
#include "tests/support/TestProvider.h"

#include <algorithm>
#include <cstring>

#include "platform/SysUtils.h"
#include "provider/CRProps.h"

namespace varnoth::test {

String TestServer::Joined() const {
  String s;
  // Lines are joined with "|": {"connect", "execute x"} gives "connect|execute x".
  for (const String& line : Log) s += (s.empty() ? "" : "|") + line;
  return s;
}

TConverterManager& TTestMapRules::GetConverterManager() const {
  // One manager serves every rule set; the function-local static is built on first use.
  static TConverterManager manager;
  return manager;
}

TestServer* TTestCommand::Server() const {
  Assert(FServer != nullptr, "TestProvider: no server");
  return FServer;
}

void TTestCommand::Prepare() {
  FPrepared = true;
  TCRCommand::Prepare();
  // Raises the state to csPrepared but leaves a later state, such as an executed cursor, as it is.
  if (FState < csPrepared) FState = csPrepared;
}

void TTestCommand::Unprepare() {
  FPrepared = false;
  TCRCommand::Unprepare();
  FState = csInactive;
}

void TTestCommand::Execute() {
  std::vector<Variant> values;
  String line = "execute " + FSQL;
  // Builds the log line; two values give "execute <SQL> [1, abc]".
  for (Integer i = 0; i < FParams->Count(); ++i) {
    TParamDesc* param = FParams->Items(i);
    // A blob travels as its text, as a driver sends its content.
    const Variant value = param->GetValue();
    // Only a by-reference value is checked for a blob object; a null blob parameter is sent as
    // Null.
    auto* blob = (value.VType() & varByRef) ? dynamic_cast<TBlob*>(param->GetObject()) : nullptr;
    if (blob)
      values.push_back(param->GetNull() ? Variant::FromNull() : Variant(blob->GetAsString()));
    else
      values.push_back(value);
    line += (i == 0 ? " [" : ", ") + VarToStr(values.back());
  }
  // Without parameters the line gets no brackets.
  if (!values.empty()) line += "]";
  TestServer* server = Server();
  server->Log.push_back(line);
  try {
    // Without a responder the result is empty: no columns, so the command counts as a statement.
    FResult = server->Responder ? server->Responder(FSQL, values) : TestResult{};
  } catch (Exception& E) {
    // As a real provider's error routine: Fail starts True and the
    // connection's failover loop may clear it (or raise EFailOver); the
    // after-execute hook hears False before anything leaves.
    try {
      bool fail = true;
      // DoError may clear fail (then the silent Abort replaces E) or raise EFailOver itself.
      if (FConnection && FConnection->FOnError) FConnection->DoError(E, fail);
      if (!fail) Abort();
    } catch (...) {
      // Whatever leaves the error routine, the hook hears False first and the exception goes on
      // unchanged.
      if (FAfterExecute) FAfterExecute(false);
      throw;
    }
    if (FAfterExecute) FAfterExecute(false);
    throw;
  }
  // A new result restarts row reading and block numbering, so the first fetch logs "fetch 1".
  FRowPos = 0;
  FBlocks = 0;
  FCommandType = FResult.Columns.empty() ? ctStatement : ctCursor;
  // A result with columns is an executed cursor for the fetch loop; one without is done at once.
  FState = FResult.Columns.empty() ? csInactive : csExecuted;
  // The hook hears of a finished run: whether it returned rows is known by then.
  if (FAfterExecute) FAfterExecute(true);
}

void TTestCommand::Close() {
  // Drops the rows but leaves FBlocks and the cursor state as they are.
  FResult = TestResult{};
  FRowPos = 0;
}

TTestRecordSet::TTestRecordSet() { FFetchRows = 25; }

void TTestRecordSet::CreateFieldDescs() {
  // Columns are described by running the statement, as a prepare would.
  if (TestCommand()->GetCursorState() < csExecuted) TestCommand()->Execute();
  const TestResult& result = TestCommand()->Result();
  Word no = 0;
  for (const TestColumn& c : result.Columns) {
    // Field numbers follow column order from 1; FetchBlock finds a field's value by its actual
    // number, so the third column takes values[2].
    auto* field = static_cast<TCRFieldDesc*>(CreateFieldDesc());
    field->SetName(c.Name);
    field->SetActualName(c.Name);
    field->SetDataType(c.DataType);
    field->SetLength(c.Length);
    field->SetSize(c.Size >= 0 ? c.Size : GetBufferSize(c.DataType, c.Length));
    field->SetFieldNo(++no);
    field->SetActualFieldNo(no);
    field->SetHidden(c.Hidden);
    field->SetReadOnly(c.ReadOnly);
    field->FDBType = c.DBType;
    field->FDBLength = c.DBLength;
    field->FDBScale = c.DBScale;
    if (!c.Table.empty()) {
      // Columns naming the same table share one table info; the first one adds it.
      Integer index = FTablesInfo->IndexByName(c.Table);
      TCRTableInfo* table = index >= 0 ? FTablesInfo->Items(index) : FTablesInfo->Add();
      if (index < 0) table->SetTableName(c.Table);
      field->FTableInfo = table;
    }
    FFields->Add(field);
  }
}

void TTestRecordSet::FetchBlock(TBlockHeader* Block, bool FetchBack, Integer& RowsObtained) {
  (void)FetchBack;
  RowsObtained = 0;
  TTestCommand* command = TestCommand();
  TestServer* server = command->Server();
  // The number rises before the failure check, so FailAtBlock 2 raises on the second call and that
  // block still counts.
  const Integer blockNo = ++command->FBlocks;
  if (server->LogFetches) server->Log.push_back("fetch " + IntToStr(blockNo));
  if (server->FailAtBlock == blockNo) throw Exception("fetch failed at block " + IntToStr(blockNo));
  const TestResult& result = command->Result();
  Integer limit = Block->ItemCount;
  // Example: ItemCount 25, MaxRowsPerBlock 10, 23 rows with FRowPos 20 gives limit 10 and rows
  // min(10, 3) = 3.
  if (server->MaxRowsPerBlock > 0 && server->MaxRowsPerBlock < limit) limit = server->MaxRowsPerBlock;
  const Integer count = result.Count();
  // The floor of 0 keeps a position past the end from giving a negative count.
  const Integer rows = std::max<Integer>(std::min(limit, count - command->FRowPos), 0);
  Byte* rec = TBlockManager::GetRecordPtr(BlockMan->ItemAt(Block, 0));
  // Records follow each other at this stride, as a driver fills them.
  const NativeInt stride = NativeInt(SizeOf_TItemHeader) + NativeInt(BlockMan->RecordSize);
  const Integer from = command->FRowPos;
  {
    // Counts the rows written, also when one raises.
    struct Counted {
      Integer Done = 0;
      Integer& Obtained;
      Integer& Pos;
      Integer From;
      // Runs on exceptions too, so rows written before a failure stay counted: from 0 with
      // FailAtRow 3 leaves RowsObtained and FRowPos at 2.
      ~Counted() {
        Obtained = Done;
        Pos = From + Done;
      }
    } counted{0, RowsObtained, command->FRowPos, from};
    Integer& done = counted.Done;
    // FillRecord writes whole records itself, so this path skips InitRecord, value puts and
    // FailAtRow.
    if (result.FillRecord) {
      for (; done < rows; ++done, rec += stride) {
        result.FillRecord(from + done, rec);
        StampFetchedItem(reinterpret_cast<TItemHeader*>(rec - SizeOf_TItemHeader), done);
      }
    } else {
      for (; done < rows; ++done, rec += stride) {
        // FailAtRow counts rows from 1 across all blocks of the cursor, not within one block.
        if (server->FailAtRow == from + done + 1) throw Exception("fetch failed at row " + IntToStr(from + done + 1));
        InitRecord(rec);
        // Blobs need their objects before a value goes in, as a driver makes them.
        if (FHasComplexFields) CreateComplexFields(rec, true);
        // Each column goes to the field whose actual number names it.
        const std::vector<Variant>& values = result.Rows[size_t(from + done)];
        for (TFieldDesc* f : *FFields) {
          const Integer column = f->FActualFieldNo;
          // Null values and columns a row lacks are not written, leaving the field as InitRecord
          // left it.
          if (f->FFieldDescKind == fdkData && column >= 1 && size_t(column) <= values.size() &&
              !VarIsNull(values[size_t(column) - 1]))
            PutFieldAsVariant(f, rec, values[size_t(column) - 1]);
        }
        // A fetched blob holds its value as committed: nothing to roll back to.
        if (FHasBlobFields)
          for (TFieldDesc* f : *FFields)
            if (f->FIsBlob && !f->FHasParent && f->FFieldDescKind == fdkData)
              if (auto* blob = static_cast<TBlob*>(InternalGetObject(FieldPtr(rec, f)))) blob->Commit();
        StampFetchedItem(reinterpret_cast<TItemHeader*>(rec - SizeOf_TItemHeader), done);
      }
    }
  }
  // Checked after the inner scope closed, so FRowPos already includes this block's rows.
  if (command->FRowPos >= count) command->SetCursorState(csFetched);
}

void TTestRecordSet::ProcessFetchedBlock(TBlockHeader* Block, bool FetchBack) {
  // The base processing runs first, so the failure comes after the block was handled.
  TCRRecordSet::ProcessFetchedBlock(Block, FetchBack);
  TestServer* server = TestCommand()->Server();
  // FBlocks was already raised by FetchBlock for this same block.
  if (server->FailProcessAtBlock == TestCommand()->FBlocks)
    throw Exception("processing failed at block " + IntToStr(TestCommand()->FBlocks));
}

TObjectPtr<TTestRecordSet> NewTestRecordSet(TestServer& Server, const String& SQL) {
  TObjectPtr<TTestRecordSet> recordSet(NewObject<TTestRecordSet>());
  recordSet->SetServer(&Server);
  recordSet->SetSQL(SQL);
  return recordSet;
}

// ---- connection, transaction and metadata --------------------------------------------

TCRTransactionClass TTestIConnection::GetTransactionClass() const {
  return &ClassFactory<TCRTransaction, TTestITransaction>;
}

TCRMetaDataClass TTestIConnection::GetMetaDataClass() const { return &ClassFactory<TCRMetaData, TTestIMetaData>; }

TestServer* TTestIConnection::Server() const {
  Assert(FTestServer != nullptr, "TestProvider: connection without server");
  return FTestServer;
}

void TTestIConnection::Connect(const String& ConnectString) {
  // Logged before the base connect; FConnected is set only when that returns, so a raising connect
  // leaves the connection closed.
  Server()->Log.push_back("connect");
  TCRConnection::Connect(ConnectString);
  FConnected = true;
}

void TTestIConnection::Disconnect() {
  // A second Disconnect does nothing and logs nothing.
  if (!FConnected) return;
  FConnected = false;
  if (FInternalTransaction) FInternalTransaction->Reset();
  if (FTestServer) FTestServer->Log.push_back("disconnect");
}

bool TTestIConnection::SetProp(Integer Prop, const Variant& Value) {
  // Only autocommit is logged; every property still goes to the base.
  if (Prop == prAutoCommit && FTestServer) FTestServer->Log.push_back(VarToBool(Value) ? "autocommit on" : "autocommit off");
  return TCRConnection::SetProp(Prop, Value);
}

void TTestITransaction::Run(const String& Operation) {
  // All hooks run before any line is logged, so a hook raising on any connection leaves no line on
  // any server.
  for (TCRConnection* connection : FConnections) {
    TestServer* server = static_cast<TTestIConnection*>(connection)->Server();
    if (server->OnTransaction) server->OnTransaction(Operation);
  }
  for (TCRConnection* connection : FConnections)
    static_cast<TTestIConnection*>(connection)->Server()->Log.push_back(Operation);
}

void TTestITransaction::StartTransaction() {
  Run("start");
  FActive = true;
}

void TTestITransaction::Commit() {
  Run("commit");
  FActive = false;
}

void TTestITransaction::Rollback() {
  Run("rollback");
  FActive = false;
}

void TTestITransaction::CommitRetaining() { Run("commit retaining"); }
void TTestITransaction::RollbackRetaining() { Run("rollback retaining"); }
void TTestITransaction::Savepoint(const String& Name) { Run("savepoint " + Name); }
void TTestITransaction::ReleaseSavepoint(const String& Name) { Run("release savepoint " + Name); }
void TTestITransaction::RollbackToSavepoint(const String& Name) { Run("rollback to savepoint " + Name); }

// True only when every connection's server allows it; with no connections it is true.
bool TTestITransaction::CanRestoreAfterFailover() {
  for (TCRConnection* connection : FConnections)
    if (!static_cast<TTestIConnection*>(connection)->Server()->CanRestoreTransaction) return false;
  return true;
}

TData* TTestIMetaData::GetMetaData(TCRConnection* Connection, TCRTransaction* Transaction, const String& Kind,
                                  TStrings& Restrictions) {
  // Kept for Canned, which the base request reaches through the Get... methods.
  FConnection = static_cast<TTestIConnection*>(Connection);
  return TCRMetaData::GetMetaData(Connection, Transaction, Kind, Restrictions);
}

TData* TTestIMetaData::Canned(const String& Kind, void (TCRMetaData::*CreateFields)(), TStrings& Restrictions) {
  TestServer* server = FConnection->Server();
  String line = "metadata " + Kind;
  // Restrictions are joined with "; ": "metadata tables [TABLE_NAME=EMP; SCOPE=LOCAL]".
  for (int i = 0; i < Restrictions.Count(); ++i) line += (i == 0 ? " [" : "; ") + Restrictions.Get(i);
  if (Restrictions.Count() > 0) line += "]";
  server->Log.push_back(line);

  (this->*CreateFields)();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  const auto rows = server->MetaData.find(Kind);
  if (rows != server->MetaData.end()) {
    for (const std::vector<Variant>& row : rows->second) {
      bool keep = true;
      // A restriction with an empty value, named SCOPE, or naming no column keeps the row;
      // otherwise names and values match ignoring case, so TABLE_NAME=emp keeps a row holding
      // "EMP".
      for (int i = 0; i < Restrictions.Count() && keep; ++i) {
        const String name = Trim(Restrictions.Names(i));
        const String value = Trim(Restrictions.ValueFromIndex(i));
        if (value.empty() || SameText(name, "SCOPE")) continue;
        for (Integer f = 0; f < FMemData->Fields().Count(); ++f)
          if (SameText(FMemData->Fields().Items(f)->Name(), name) && size_t(f) < row.size())
            keep = SameText(VarToStr(row[size_t(f)]), value);
      }
      if (!keep) continue;
      FMemDataHelper->InitRecord();
      // Values go to fields by position, numbered from 1.
      for (size_t f = 0; f < row.size(); ++f) FMemDataHelper->SetFieldValue(Integer(f) + 1, row[f]);
      FMemDataHelper->AppendRecord();
    }
  }
  // Rewinds so the caller reads from the first row.
  FMemData->SetToBegin();
  return FMemData;
}

TData* TTestIMetaData::GetTables(TStrings& R) { return Canned("tables", &TCRMetaData::CreateTablesFields, R); }
TData* TTestIMetaData::GetColumns(TStrings& R) { return Canned("columns", &TCRMetaData::CreateColumnsFields, R); }
TData* TTestIMetaData::GetProcedures(TStrings& R) {
  return Canned("procedures", &TCRMetaData::CreateProceduresFields, R);
}
TData* TTestIMetaData::GetProcedureParameters(TStrings& R) {
  return Canned("procedureparameters", &TCRMetaData::CreateProcedureParametersFields, R);
}
TData* TTestIMetaData::GetIndexes(TStrings& R) { return Canned("indexes", &TCRMetaData::CreateIndexesFields, R); }
TData* TTestIMetaData::GetIndexColumns(TStrings& R) {
  return Canned("indexcolumns", &TCRMetaData::CreateIndexColumnsFields, R);
}
TData* TTestIMetaData::GetConstraints(TStrings& R) {
  return Canned("constraints", &TCRMetaData::CreateConstraintsFields, R);
}
TData* TTestIMetaData::GetConstraintColumns(TStrings& R) {
  return Canned("constraintcolumns", &TCRMetaData::CreateConstraintColumnsFields, R);
}
TData* TTestIMetaData::GetDatabases(TStrings& R) {
  return Canned("databases", &TCRMetaData::CreateDatabasesFields, R);
}

}  // namespace varnoth::test
