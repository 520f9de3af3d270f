#include "tests/support/TestProvider.h"

#include <algorithm>
#include <cstring>

#include "platform/SysUtils.h"

namespace varnoth::test {

String TestServer::Joined() const {
  String s;
  for (const String& line : Log) s += (s.empty() ? "" : "|") + line;
  return s;
}

TConverterManager& TTestMapRules::GetConverterManager() const {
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
  for (Integer i = 0; i < FParams->Count(); ++i) {
    values.push_back(FParams->Items(i)->GetValue());
    line += (i == 0 ? " [" : ", ") + VarToStr(values.back());
  }
  if (!values.empty()) line += "]";
  TestServer* server = Server();
  server->Log.push_back(line);
  try {
    FResult = server->Responder ? server->Responder(FSQL, values) : TestResult{};
  } catch (Exception& E) {
    // As a real provider's error routine: Fail starts True and the
    // connection's failover loop may clear it (or raise EFailOver); the
    // after-execute hook hears False before anything leaves.
    try {
      bool fail = true;
      if (FConnection && FConnection->FOnError) FConnection->DoError(E, fail);
      if (!fail) Abort();
    } catch (...) {
      if (FAfterExecute) FAfterExecute(false);
      throw;
    }
    if (FAfterExecute) FAfterExecute(false);
    throw;
  }
  if (FAfterExecute) FAfterExecute(true);
  FRowPos = 0;
  FBlocks = 0;
  FCommandType = FResult.Columns.empty() ? ctStatement : ctCursor;
  FState = FResult.Columns.empty() ? csInactive : csExecuted;
}

void TTestCommand::Close() {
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
  const Integer blockNo = ++command->FBlocks;
  if (server->LogFetches) server->Log.push_back("fetch " + IntToStr(blockNo));
  if (server->FailAtBlock == blockNo) throw Exception("fetch failed at block " + IntToStr(blockNo));
  const TestResult& result = command->Result();
  Integer limit = Block->ItemCount;
  if (server->MaxRowsPerBlock > 0 && server->MaxRowsPerBlock < limit) limit = server->MaxRowsPerBlock;
  const Integer count = result.Count();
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
      ~Counted() {
        Obtained = Done;
        Pos = From + Done;
      }
    } counted{0, RowsObtained, command->FRowPos, from};
    Integer& done = counted.Done;
    if (result.FillRecord) {
      for (; done < rows; ++done, rec += stride) result.FillRecord(from + done, rec);
    } else {
      for (; done < rows; ++done, rec += stride) {
        InitRecord(rec);
        // Each column goes to the field whose actual number names it.
        const std::vector<Variant>& values = result.Rows[size_t(from + done)];
        for (TFieldDesc* f : *FFields) {
          const Integer column = f->FActualFieldNo;
          if (f->FFieldDescKind == fdkData && column >= 1 && size_t(column) <= values.size() &&
              !VarIsNull(values[size_t(column) - 1]))
            PutFieldAsVariant(f, rec, values[size_t(column) - 1]);
        }
      }
    }
  }
  if (command->FRowPos >= count) command->SetCursorState(csFetched);
}

void TTestRecordSet::ProcessFetchedBlock(TBlockHeader* Block, bool FetchBack) {
  TCRRecordSet::ProcessFetchedBlock(Block, FetchBack);
  TestServer* server = TestCommand()->Server();
  if (server->FailProcessAtBlock == TestCommand()->FBlocks)
    throw Exception("processing failed at block " + IntToStr(TestCommand()->FBlocks));
}

TObjectPtr<TTestRecordSet> NewTestRecordSet(TestServer& Server, const String& SQL) {
  TObjectPtr<TTestRecordSet> recordSet(NewObject<TTestRecordSet>());
  recordSet->SetServer(&Server);
  recordSet->SetSQL(SQL);
  return recordSet;
}

}  // namespace varnoth::test
