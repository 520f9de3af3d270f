/*
 * Runs one prepared statement through its session's packet layer. Prepare sends the text and
 * decodes the prepare-OK reply, then builds a result set from the column descriptions. Execute
 * writes the binary execute packet and replaces that result set when the reply announces columns.
 * Fetch reads rows from the result set. Close frees any pending query first, then asks the server
 * to drop the statement by its id.
 */
#include "net/MySqlStmtZov.h"

#include "net/MySqlErrorsZov.h"

namespace varnoth {

TMySqlStmt::TMySqlStmt(TMySqlSession* session) : fsession(session) {}

// The result set is released before Close. Close can raise on a lost connection, and a destructor
// must not let that escape.
TMySqlStmt::~TMySqlStmt() {
  fresult.reset();
  try {
    Close();
  } catch (const Exception&) {
    // A statement of a lost connection is gone with it.
  }
  fsession = nullptr;
}

void TMySqlStmt::Prepare(const char* query, Integer length) {
  // SimpleCommand is told to skip its own reply check, so the prepare-OK packet is read right here
  // with ReceiveRow and checked by CheckDecoded.
  fsession->SimpleCommand(scPrepare, query, length, true);
  const TMySqlPacket reply = fsession->net.ReceiveRow();
  TMySqlPrepareOk ok;
  CheckDecoded(DecodePrepareOk(reply.Data, reply.Size, ok));
  fstmtId = ok.StmtId;
  ffieldCount = ok.FieldCount;
  fparamCount = ok.ParamCount;
  // The previous result set is dropped; a statement that has no columns keeps none.
  fresult.reset();
  // The parameter descriptions say nothing the execute packet needs.
  if (fparamCount > 0) fsession->ReceiveList(fparamCount);
  if (ffieldCount != 0) {
    const TMySqlFieldInfos fields = fsession->ReadColumns(ffieldCount, fsession->protocol41());
    fresult = std::make_unique<TMySqlResultSet>(fsession, fields, ffieldCount);
  }
  fstate = psPrepare;
}

void TMySqlStmt::BindResult() {
  if (fstate != psPrepare) throw EMySqlException(NO_PREPARE_STMT);
  if (ffieldCount == 0 || !fresult || fresult->FieldCount() != ffieldCount) throw EMySqlException(CR_UNKNOWN_ERROR);
  fresult->SetIsPrepared(true);
}

void TMySqlStmt::Execute(std::span<const TMySqlParamValue> params) {
  fsession->WriteCommand(scExecute);
  WriteExecute(fsession->net.Out(), fstmtId, params, fparamCount, FSendedTypes);
  fsession->net.Send();
  fsession->ReadQueryResult();
  TMySqlFieldInfos fields;
  Integer count;
  // Columns announced by this execution replace the prepared ones; otherwise ffieldCount keeps its
  // value from Prepare.
  if (fsession->TakeColumns(fields, count)) {
    ffieldCount = count;
    fresult = std::make_unique<TMySqlResultSet>(fsession, fields, ffieldCount);
  }
  if (ffieldCount > 0) fsession->RowsPending();
  faffectedRows = fsession->affectedRows;
}

Integer TMySqlStmt::Fetch(TMySqlBinds*& binds) {
  binds = nullptr;
  if (fresult && fresult->Fetch(binds)) return 0;
  // Reached after the last row, or when there is no result set.
  fsession->SkipPacketAfterRows();
  return MYSQL_NO_DATA;
}

void TMySqlStmt::FreeResult() {
  fsession->FreeQuery();
  fresult.reset();
}

void TMySqlStmt::Close() {
  if (!fsession) return;
  fsession->FreeQuery();
  // Only a prepared statement has a server id to drop. The state and counts are reset in every
  // case, so a second Close sends nothing.
  if (fstate == psPrepare) {
    Byte id[4];
    // The id goes out little-endian, for example id 258 gives the bytes 02 01 00 00.
    for (int i = 0; i < 4; ++i) id[i] = Byte(Cardinal(fstmtId) >> (8 * i));
    fsession->SimpleCommand(scCloseStmt, id, 4, true);
  }
  fstate = psUnknown;
  fstmtId = 0;
  fparamCount = 0;
  ffieldCount = 0;
  fresult.reset();
}

}  // namespace varnoth
