// TMySQLRecordSet: running the command, walking its results, fetching rows
// block by block into the record engine, and closing a streaming cursor early.
#include <cstring>

#include "core/MemDataBlob.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyParserZov.h"
#include "net/MySqlApiDirectZov.h"

namespace varnoth {
namespace {

inline Byte* Rec(TItemHeader* Item) noexcept { return TBlockManager::GetRecordPtr(Item); }

}  // namespace

// Counts three sources as an open transaction: the connection's internal transaction, the server
// status flag, and the command's own transaction. Returns false when there is no command or
// connection.
bool TMySQLRecordSet::MainConnectionInTransaction() {
  TMySQLConnection* c = FCommand ? FCommand->Connection() : nullptr;
  if (!c) return false;
  if (TCRTransaction* t = c->GetInternalTransaction(); t && t->GetInTransaction()) return true;
  // Also a transaction begun by the application's own SQL.
  if (c->MySQL() && (c->MySQLAPI()->mysql_server_status(c->MySQL()) & Cardinal(SERVER_STATUS_IN_TRANS))) return true;
  return FCommand->GetTransaction() && FCommand->GetTransaction()->GetInTransaction();
}

// An extra connection is only used when rows are not all fetched up front and creating one is
// enabled.
bool TMySQLRecordSet::UseAdditionalConnection() {
  // A statement of an open transaction must see that transaction's rows and
  // be undone with it: it stays on the main connection.
  return !FFetchAll && FCreateConnection && !MainConnectionInTransaction();
}

// Runs the command, then sorts it into cursor or statement. The cursor state follows: executed for
// a cursor, inactive otherwise, on both the normal and the failing path.
void TMySQLRecordSet::ExecCommand(Integer Iters, Integer Offset) {
  // Results left over from the previous run are read off first, so the new command starts on an
  // idle session. This is skipped in open-next mode, where the caller walks the results itself.
  if (!FCommand->FOpenNext && FCommand->FSQLResultNext && FOpenNextState == osMoreResults) DrainResults();
  FOpenNextState = osNotChecked;
  try {
    if (UseAdditionalConnection()) FCommand->QuerySwapConnection();
    TCRRecordSet::ExecCommand(Iters, Offset);
    // In open-next mode, an unclassified command takes the pending next result as its current one.
    if (FCommand->FOpenNext && FCommand->FCommandType == ctUnknown) FCommand->UseNextResult();
  } catch (...) {
    try {
      FreeResult(false, true);
    } catch (...) {
    }
    FCommand->ReleaseSwapConnection(false);
    throw;
  }
  try {
    if (FCommand->FSQLResult) {
      FCommand->FCommandType = ctCursor;
      FCommand->SetCursorState(csExecuted);
    } else if (!FCommand->FOpenNext) {
      FCommand->FCommandType = ctStatement;
      FreeResult(true, true);
      if (FCommand->FSQLResultNext) {
        // A batch such as an UPDATE followed by a SELECT opens the SELECT.
        FCommand->UseNextResult();
        FCommand->FCommandType = ctCursor;
      }
    }
  } catch (...) {
    if (FCommand->FCommandType != ctCursor) FCommand->SetCursorState(csInactive);
    throw;
  }
  if (FCommand->FCommandType != ctCursor) FCommand->SetCursorState(csInactive);
}

// The statement's field count decides between cursor and statement. Any failure unprepares, which
// also releases a swapped-in connection.
void TMySQLRecordSet::InternalPrepare() {
  try {
    if (UseAdditionalConnection()) FCommand->QuerySwapConnection();
    TCRRecordSet::InternalPrepare();
    Assert(FCommand->Stmt() != nullptr);
    TMySQLAPI* api = FCommand->Connection()->MySQLAPI();
    FCommand->FCommandType = api->mysql_stmt_field_count(FCommand->Stmt()) != 0 ? ctCursor : ctStatement;
    FCommand->FSQLResult = api->mysql_stmt_result_metadata(FCommand->Stmt());
  } catch (...) {
    InternalUnPrepare();
    throw;
  }
}

// The cleanup lambda runs after the base unprepare whether that succeeds or throws, so the cursor
// state, command type and swap connection are always reset.
void TMySQLRecordSet::InternalUnPrepare() {
  // The metadata result belongs to the statement, which frees it.
  if (FCommand->GetPrepared()) FCommand->FSQLResult = nullptr;
  auto after = [this] {
    FCommand->SetCursorState(csInactive);
    FCommand->FCommandType = ctUnknown;
    FCommand->ReleaseSwapConnection(false);
  };
  try {
    TCRRecordSet::InternalUnPrepare();
  } catch (...) {
    after();
    throw;
  }
  after();
}

// On failure the current result is freed without look-ahead; errors from that cleanup are
// swallowed, so the open's own exception propagates.
void TMySQLRecordSet::InternalOpen(bool DisableInitFields) {
  try {
    TCRRecordSet::InternalOpen(DisableInitFields);
  } catch (...) {
    try {
      FreeResult(false, true);
    } catch (...) {
    }
    throw;
  }
}

// In fetch-all mode every pending result is read off; otherwise only the current one is freed,
// with look-ahead. CloseState and the base close run on both paths.
void TMySQLRecordSet::InternalClose() {
  try {
    if (FFetchAll)
      DrainResults();
    else
      FreeResult(true, true);
  } catch (...) {
    CloseState();
    TCRRecordSet::InternalClose();
    throw;
  }
  CloseState();
  TCRRecordSet::InternalClose();
}

// Zeroes the per-table maximum timestamp of each timestamp field and the gathered maxima. The
// command type is kept when prepared, so the statement can be opened again.
void TMySQLRecordSet::CloseState() {
  FCommand->SetCursorState(csInactive);
  if (!FPrepared) FCommand->FCommandType = ctUnknown;
  for (TFieldDesc* f : *FFields) {
    auto* d = dynamic_cast<TMySQLFieldDesc*>(f);
    if (d && d->FMySQLType == MYSQL_TYPE_TIMESTAMP && d->TableInfo())
      static_cast<TMyTableInfo*>(d->TableInfo())->SetMaxTimestamp(0);
  }
  for (double& v : FMaxTimestamps) v = 0;
}

// Unless the reopen is full, pending results are drained so the rerun finds the session idle.
void TMySQLRecordSet::Reopen() {
  if (!IsFullReopen()) DrainResults();
  TCRRecordSet::Reopen();
}

// Only an unprepared command's result is freed here, since a prepared one's belongs to the
// statement. The getters below are called before the base Disconnect, while the connection can
// still be reached.
void TMySQLRecordSet::Disconnect() {
  if (!FPrepared) FreeResult(false, true);
  GetIsClient41();
  GetUseUnicode();
  GetOptimizedBigInt();
  GetServerPrimaryVer();
  GetServerMinorVer();
  TCRRecordSet::Disconnect();
}

// With FUseHandler, disconnecting also requires a 4.1 client and, when a connection is known, a
// 4.1 server.
bool TMySQLRecordSet::CanDisconnect() {
  bool result = TCRRecordSet::CanDisconnect();
  if (result && FUseHandler) {
    TMySQLConnection* c = FCommand ? FCommand->Connection() : nullptr;
    if (!GetIsClient41() || (c && !c->GetIsServer41())) result = false;
  }
  return result;
}

// Before the command is classified, rows are expected if there is a current result, or in
// open-next mode a pending next one.
bool TMySQLRecordSet::RowsReturn() {
  if (FCommand->FCommandType == ctUnknown)
    return FCommand->FSQLResult != nullptr || (FCommand->FOpenNext && FCommand->FSQLResultNext != nullptr);
  return TCRRecordSet::RowsReturn();
}

// Trailing calculated fields get no slots; for example, 5 fields whose last 2 are calculated give
// a count of 3. The null and length arrays only ever grow.
void TMySQLRecordSet::AllocFetchBuffer() {
  Integer count = FFields->Count();
  while (count > 0 && (*FFields)[count - 1]->FFieldDescKind == fdkCalculated) --count;
  if (Integer(FNulls.size()) < count) FNulls.resize(size_t(count));
  if (Integer(FValueLens.size()) < count) FValueLens.resize(size_t(count));
  PrepareReaders();
  // The client library reads prepared rows into bound buffers instead.
  if (UsesBoundFetch()) AllocBoundFetchBuffer();
}

// Also returns true when no connection can be found.
bool TMySQLRecordSet::UsesDirectProtocol() {
  TMySQLConnection* c = FCommand ? FCommand->Connection() : nullptr;
  return !c || dynamic_cast<TMySQLAPIDirect*>(c->MySQLAPI()) != nullptr;
}

// Reads at most min(FFetchRows, Block->ItemCount) rows into the block's items, one after another;
// for example, with FFetchRows 25 and a block of 10 items the limit is 10. RowsObtained counts
// only rows actually stored. When the rows end, the result is freed and the cursor is marked
// fetched. An EMyError frees the result without reading the rest; any other exception reads the
// rest off first.
void TMySQLRecordSet::FetchBlock(TBlockHeader* Block, bool FetchBack, Integer& RowsObtained) {
  (void)FetchBack;
  RowsObtained = 0;
  TMySQLConnection* connection = FCommand->Connection();
  FMySQLAPI = connection->MySQLAPI();
  const bool prepared = FCommand->GetPrepared();
  const bool bound = UsesBoundFetch();
  // Readers are rebuilt when missing, when the field count changed since they were built, or when
  // FreeResult has cleared the bound buffers.
  if (FReaders.empty() || FReadersFor != FFields->Count() || (bound && FFetchBnd.empty())) AllocFetchBuffer();
  const Integer limit = FFetchRows < Block->ItemCount ? FFetchRows : Block->ItemCount;
  TItemHeader* item = BlockMan->ItemAt(Block, 0);
  // Items lie back to back, each a header followed by a record of RecordSize bytes.
  const NativeInt stride = NativeInt(SizeOf_TItemHeader) + NativeInt(BlockMan->RecordSize);
  try {
    // The statement's result binding, once per block: the direct protocol
    // keeps one buffer for the rows, the library reads into the record.
    if (prepared && !bound)
      connection->CheckStmt(FCommand->Stmt(),
                            Checked([&] { return FMySQLAPI->_mysql_stmt_bind_result(FCommand->Stmt()); }),
                            FCommand->Component());
    for (Integer i = 0; i < limit; ++i) {
      MYSQL_ROW row = nullptr;
      bool end = false;
      if (prepared) {
        if (bound) BindFetchBuffers(Rec(item));
        const Integer r = Checked([&] { return FMySQLAPI->_mysql_stmt_fetch(FCommand->Stmt(), row); });
        // The code treats 100 as the end of rows and lets 101 through like a fetched row; any
        // other nonzero code goes to CheckStmt.
        if (r == 100) {
          end = true;
        } else if (r != 0 && r != 101) {
          FCommand->CheckStmt(r);
        }
      } else {
        row = Checked([&] { return FMySQLAPI->mysql_fetch_row(FCommand->FSQLResult); });
        if (!row) {
          // A null row is either the end or an error; Check raises in the error case.
          Check();
          end = true;
        }
      }
      if (end) {
        // A plain result looks ahead to the next result set; a prepared one does not.
        FreeResult(!prepared, true);
        FCommand->SetCursorState(csFetched);
        break;
      }
      if (bound)
        GetDataFromRowPrepClient(Rec(item));
      else
        GetDataFromRow(Rec(item), i, row);
      StampFetchedItem(item, i);
      ++RowsObtained;
      item = reinterpret_cast<TItemHeader*>(reinterpret_cast<Byte*>(item) + stride);
    }
    PublishMaxTimestamps();
    // In sfDataByKey mode a full block ends the fetch: the result is freed and no further block is
    // read.
    if (RowsObtained == limit && FSmartFetchState == sfDataByKey) {
      FreeResult(!prepared, true);
      FCommand->SetCursorState(csFetched);
    }
  } catch (const EMyError&) {
    // The server or the session failed: nothing more can be read.
    try {
      FreeResult(false, false);
    } catch (...) {
    }
    throw;
  } catch (...) {
    // A value that does not convert leaves the session sound: the rest of
    // the result is read off so that the next statement finds it idle.
    try {
      FreeResult(false, true);
    } catch (...) {
    }
    throw;
  }
}

// For a stored procedure with parameters, the parameters are read once the record count reaches
// exactly one.
void TMySQLRecordSet::ProcessFetchedBlock(TBlockHeader* Block, bool FetchBack) {
  TCRRecordSet::ProcessFetchedBlock(Block, FetchBack);
  if (FCommand->FStoredProc && FRecordCount == 1 && FCommand->Params().Count() > 0)
    ReadParams();
}

// Every row is fetched first, so the end position is the true last row.
void TMySQLRecordSet::SetToEnd() {
  FetchAll();
  TCRRecordSet::SetToEnd();
}

// A cursor stopped mid-fetch is marked fetched, so later frees do not try to read it again.
void TMySQLRecordSet::BreakFetch() {
  TCRRecordSet::BreakFetch();
  const TCursorState s = FCommand->GetCursorState();
  if (s == csFetching || s == csFetchingAll) FCommand->SetCursorState(csFetched);
}

// Fills one record from a fetched row. A reader that returns false leaves its field marked null,
// as does a SQL NULL. The null flags are then copied right after the data area, one byte per field
// position.
void TMySQLRecordSet::GetDataFromRow(void* RecBuf, Integer Index, MYSQL_ROW Row) {
  (void)Index;
  if (FCommand->GetPrepared())
    FMySQLAPI->_mysql_stmt_fetch_lengths(Row, FValueLens);
  else
    FMySQLAPI->_mysql_fetch_lengths(FCommand->FSQLResult, FValueLens);
  auto* rec = static_cast<Byte*>(RecBuf);
  for (TMyFieldReader& r : FReaders) {
    const Integer column = r.Column;
    Byte* dest = rec + r.Offset;
    Byte& isNull = FNulls[size_t(r.Index)];
    if (FMySQLAPI->_mysql_fetch_value_is_null(Row, Cardinal(column))) {
      isNull = 1;
      ReadMyNullValue(r, dest);
      continue;
    }
    Integer offset = 0;
    const Byte* base = FMySQLAPI->_mysql_fetch_value_arr(FCommand->FSQLResult, Row, Cardinal(column), offset);
    const Integer len = FValueLens[size_t(column)];
    isNull = r.Proc(r, reinterpret_cast<const char*>(base) + offset, len, dest, FScratch) ? 0 : 1;
  }
  std::memcpy(rec + DataSize(), FNulls.data(), FNulls.size());
}

// Converts a single column, using the reader that matches both the column and the field's offset.
// With no matching reader, nothing is written.
void TMySQLRecordSet::ReadFieldValue(TFieldDesc* Field, void* RecBuf, Integer Column, MYSQL_ROW Row) {
  for (TMyFieldReader& r : FReaders) {
    if (r.Column != Column || r.Offset != Field->FOffset) continue;
    auto* dest = static_cast<Byte*>(RecBuf) + r.Offset;
    Byte& isNull = FNulls[size_t(r.Index)];
    if (FMySQLAPI->_mysql_fetch_value_is_null(Row, Cardinal(Column))) {
      isNull = 1;
      ReadMyNullValue(r, dest);
      return;
    }
    Integer offset = 0;
    const Byte* base = FMySQLAPI->_mysql_fetch_value_arr(FCommand->FSQLResult, Row, Cardinal(Column), offset);
    isNull = r.Proc(r, reinterpret_cast<const char*>(base) + offset, FValueLens[size_t(Column)], dest, FScratch) ? 0
                                                                                                               : 1;
    return;
  }
}

// Skips non-data fields, fields with no actual column and child fields. r.Index keeps the field's
// position among all fields, so it indexes FNulls and FMaxTimestamps directly.
void TMySQLRecordSet::PrepareReaders() {
  // Each field's reader is chosen once here, not per value.
  FReaders.clear();
  FMaxTimestamps.assign(size_t(FFields->Count()), 0.0);
  FScratch.Heap = StringHeap();
  const bool prepared = FCommand->GetPrepared();
  const bool unicode = GetUseUnicode();
  const bool vantor = GetNullForZeroVantorDate();
  Integer index = 0;
  for (TFieldDesc* f : *FFields) {
    const Integer position = index++;
    if (f->FFieldDescKind != fdkData || f->FActualFieldNo < 0 || f->FHasParent) continue;
    auto* d = dynamic_cast<TMySQLFieldDesc*>(f);
    TMyFieldReader r;
    r.DataType = f->FDataType;
    r.Length = f->FLength;
    r.Size = f->FSize;
    r.Scale = f->FScale;
    r.Decimals = d ? d->DBScale() : 0;
    r.MySQLType = d ? d->FMySQLType : 0;
    r.IsUnsigned = d && d->FIsUnsigned;
    r.Prepared = prepared;
    r.UseUnicode = unicode;
    r.NullForZeroDate = FNullForZeroDate;
    r.NullForZeroVantorDate = vantor;
    r.CompressBlob = Byte(FCommand->FCompressBlob);
    r.FieldName = f->FName;
    r.Column = f->FActualFieldNo;
    r.Offset = f->FOffset;
    r.Index = position;
    // Only the table's own timestamp field gets a slot in which to gather its largest fetched
    // value.
    if (d && d->FMySQLType == MYSQL_TYPE_TIMESTAMP && d->TableInfo() &&
        static_cast<TMyTableInfo*>(d->TableInfo())->TimestampField() == d)
      r.MaxTimestamp = &FMaxTimestamps[size_t(position)];
    r.Proc = ChooseMyValueReader(r);
    FReaders.push_back(std::move(r));
  }
  FReadersFor = FFields->Count();
}

// Raises each table's maximum timestamp to the largest value fetched, and never lowers it.
void TMySQLRecordSet::PublishMaxTimestamps() {
  for (const TMyFieldReader& r : FReaders) {
    if (!r.MaxTimestamp) continue;
    auto* table = static_cast<TMyTableInfo*>(static_cast<TCRFieldDesc*>((*FFields)[r.Index])->TableInfo());
    if (*r.MaxTimestamp > table->MaxTimestamp()) table->SetMaxTimestamp(*r.MaxTimestamp);
  }
}

// Takes one of three paths: a prepared statement's rows are read to their end; a missing
// connection only resets state; a plain result is read off, cut short by a kill, or left. It then
// optionally looks ahead to the next result. A cursor still fetching ends up marked fetched.
void TMySQLRecordSet::FreeResult(bool LookAhead, bool ReadRest) {
  FFetchBnd.clear();
  bool killed = false;
  bool released = false;
  TMySQLCommand* cmd = FCommand;
  auto finish = [cmd] {
    if (!cmd) return;
    const TCursorState s = cmd->GetCursorState();
    if (s == csFetching || s == csFetchingAll) cmd->SetCursorState(csFetched);
  };

  if (cmd && cmd->GetPrepared() && cmd->Connection()) {
    // Rows already read to their end are not fetched again: the statement
    // would answer a fetch past its end with an error.
    const TCursorState state = cmd->GetCursorState();
    // Only a cursor that is part way through its rows is read on to its end.
    if (state != csPrepared && state != csFetched && state != csInactive && cmd->FCommandType == ctCursor) {
      TMySQLAPI* api = cmd->Connection()->MySQLAPI();
      Integer e = Integer(api->mysql_stmt_errno(cmd->Stmt()));
      MYSQL_ROW row = nullptr;
      cmd->CheckStmt(e);
      cmd->CheckStmt(cmd->Checked([&] { return api->_mysql_stmt_bind_result(cmd->Stmt()); }));
      do {
        cmd->CheckStmt(e);
        e = cmd->Checked([&] { return api->_mysql_stmt_fetch(cmd->Stmt(), row); });
      } while (e != 100 && e != 101 && e == 0);
      if (e != 100 && e != 101) cmd->CheckStmt(e);
      cmd->SetCursorState(csFetched);
    }
    finish();
    return;
  }
  // With no server session there is nothing to read off, so the state is reset as if no results
  // remain.
  if (!cmd || !cmd->Connection() || !cmd->Connection()->MySQLAPI() || !cmd->Connection()->MySQL()) {
    FOpenNextState = osNoMoreResults;
    if (cmd) {
      cmd->FCommandType = ctUnknown;
      cmd->SetCursorState(csInactive);
    }
    return;
  }
  TMySQLConnection* connection = cmd->Connection();
  TMySQLAPI* api = connection->MySQLAPI();
  MYSQL mysql = connection->MySQL();

  if (cmd->FSQLResult) {
    if (!FFetchAll && FCreateConnection && FIsCanFastClose && cmd->FConnectionSwap) {
      // Reads at most one more block, then ends the statement's server
      // thread over the main connection; the reads that the kill breaks off
      // fail, and that failure is the expected end.
      Integer read = 0;
      bool ended = false;
      try {
        // If the rows run out within one block, no kill is needed.
        while (read < FFetchRows) {
          if (!api->mysql_fetch_row(cmd->FSQLResult)) {
            ended = true;
            break;
          }
          ++read;
        }
      } catch (const Exception&) {
        ended = true;
      }
      if (!ended) {
        // The kill names the extra connection's thread and is sent over FConnectionSwap, the main
        // connection.
        const String kill = "KILL " + std::to_string(connection->GetThreadId());
        TMySQLConnection* main = cmd->FConnectionSwap;
        main->Check(main->Checked(
                        [&] {
                          return main->MySQLAPI()->mysql_real_query(main->MySQL(), kill.data(),
                                                                    Cardinal(kill.size()));
                        },
                        cmd->Component()),
                    cmd->Component());
        // After a kill no further results are looked for, and the swap connection is released with
        // the killed flag.
        killed = true;
        try {
          while (api->mysql_fetch_row(cmd->FSQLResult)) {
          }
        } catch (const Exception&) {
        }
      }
    } else if (ReadRest) {
      // BreakExec runs with FExecuting set; the flag is cleared again even if it throws.
      if (FWaitForFetchBreak) {
        cmd->FExecuting = true;
        try {
          cmd->BreakExec();
        } catch (...) {
          cmd->FExecuting = false;
          throw;
        }
        cmd->FExecuting = false;
      }
      while (api->mysql_fetch_row(cmd->FSQLResult)) {
      }
    }
    // The connection is kept while more results follow; otherwise the result is freed and the swap
    // connection released.
    if (!killed && GetIsClient41() && api->mysql_more_results(mysql)) {
      FOpenNextState = osMoreResults;
    } else {
      FOpenNextState = osNoMoreResults;
      released = true;
      api->mysql_free_result(cmd->FSQLResult);
      cmd->FSQLResult = nullptr;
      cmd->ReleaseSwapConnection(killed);
      finish();
      return;
    }
    api->mysql_free_result(cmd->FSQLResult);
    cmd->FSQLResult = nullptr;
  } else if (FOpenNextState != osNoMoreResults) {
    FOpenNextState = osMoreResults;
  }

  // A result already read ahead is the next one: asking the server again
  // while it is unread puts the session out of sync (a close after the
  // rows ended looks ahead a second time).
  if (LookAhead && !released && FOpenNextState != osNoMoreResults && GetIsClient41() && !cmd->FSQLResultNext) {
    // -2 marks that no next count has been computed yet, so the first pass takes FRowsAffected as
    // the previous count.
    cmd->FRowsAffectedNext = -2;
    bool first = true;
    // Steps over results that have no rows, such as those of UPDATEs, until one with rows is found
    // or none remain. Each step moves the affected-row counts along.
    while ((first || !cmd->FSQLResultNext) && FOpenNextState == osMoreResults) {
      first = false;
      const auto failed = [&] {
        FOpenNextState = osError;
        cmd->SetCursorState(csInactive);
        cmd->FCommandType = ctUnknown;
      };
      Integer r;
      try {
        r = Checked([&] { return api->mysql_next_result(mysql); });
      } catch (...) {
        failed();
        throw;
      }
      // The code treats a positive value as an error, 0 as another result and anything else as the
      // end.
      if (r > 0) {
        failed();
        Check(r);
      }
      FOpenNextState = r == 0 ? osMoreResults : osNoMoreResults;
      cmd->FRowsAffectedPrev = cmd->FRowsAffectedNext == -2 ? cmd->FRowsAffected : cmd->FRowsAffectedNext;
      cmd->FRowsAffectedNext = cmd->CalcRowsAffected();
      if (FOpenNextState != osMoreResults) break;
      // A statement without a result set gives null here, so the loop goes on to the next one.
      cmd->FSQLResultNext = Checked([&] { return api->mysql_use_result(mysql); });
      try {
        Check();
      } catch (...) {
        if (cmd->FSQLResultNext) api->mysql_free_result(cmd->FSQLResultNext);
        cmd->FSQLResultNext = nullptr;
        throw;
      }
    }
    if (FOpenNextState != osMoreResults) cmd->ReleaseSwapConnection(killed);
  }
  finish();
}

// Runs at least once, freeing the current result and taking the next until none remain.
void TMySQLRecordSet::DrainResults() {
  do {
    FreeResult(true, true);
    FCommand->UseNextResult();
  } while (FOpenNextState == osMoreResults);
}

// dtWideMemo fields get unicode blobs, and any compression mode other than cbNone gets a
// compressed blob.
TBlob* TMySQLRecordSet::CreateBlob(TFieldDesc* Field) {
  const bool unicode = Field->FDataType == dtWideMemo;
  TBlob* blob = FCommand->FCompressBlob != cbNone ? new TCompressedBlob(unicode) : new TBlob(unicode);
  blob->EnableRollback();
  return blob;
}

// Only compressed blobs are affected; the client modes mark the data as compressed. A failure
// clears the blob and raises a generic error.
void TMySQLRecordSet::SetCompressed(Integer FieldNo, TBlob* Blob) {
  (void)FieldNo;
  auto* compressed = dynamic_cast<TCompressedBlob*>(Blob);
  if (!compressed) return;
  const TCompressBlobMode mode = FCommand->FCompressBlob;
  try {
    compressed->SetCompressed(mode == cbClient || mode == cbClientServer);
  } catch (const Exception&) {
    Blob->Clear();
    throw Exception("Invalid compressed blob data");
  }
}

}  // namespace varnoth
