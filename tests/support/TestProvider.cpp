#include "tests/support/TestProvider.h"

#include <cstring>

#include "platform/SysUtils.h"

namespace varnoth::test {

String TestServer::Joined() const {
  String s;
  for (const String& line : Log) s += (s.empty() ? "" : "|") + line;
  return s;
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
  FResult = server->Responder ? server->Responder(FSQL, values) : TestResult{};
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
  server->Log.push_back("fetch " + IntToStr(blockNo));
  if (server->FailAtBlock == blockNo) throw Exception("fetch failed at block " + IntToStr(blockNo));
  const TestResult& result = command->Result();
  Integer limit = Block->ItemCount;
  if (server->MaxRowsPerBlock > 0 && server->MaxRowsPerBlock < limit) limit = server->MaxRowsPerBlock;
  const Integer count = result.Count();
  while (RowsObtained < limit && command->FRowPos < count) {
    Byte* rec = TBlockManager::GetRecordPtr(BlockMan->ItemAt(Block, RowsObtained));
    if (result.FillRecord) {
      result.FillRecord(command->FRowPos, rec);
    } else {
      InitRecord(rec);
      const std::vector<Variant>& row = result.Rows[size_t(command->FRowPos)];
      for (size_t i = 0; i < row.size() && i < size_t(FFields->Count()); ++i)
        if (!VarIsNull(row[i])) PutFieldAsVariant(FFields->Items(Integer(i)), rec, row[i]);
    }
    ++RowsObtained;
    ++command->FRowPos;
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
