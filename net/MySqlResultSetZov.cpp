/*
 * Reads the rows of one result through the session's packet layer and finds each column value in
 * place inside the received row bytes, recording it in binds. Fetch receives a row, or on the end
 * packet passes its status to the session, clears the current row and sets eof, after which Fetch
 * returns false without reading. Prepared results decode binary rows into the result set's own
 * binds, while text rows go into binds the caller supplies.
 */
#include "net/MySqlResultSetZov.h"

#include "net/MySqlErrorsZov.h"
#include "net/MySqlSessionZov.h"

namespace varnoth {

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session)
    : TMySqlResultSet(session, session ? session->fields : TMySqlFieldInfos{},
                      session ? session->fieldCount : 0) {}

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session, const TMySqlFieldInfos& fields, Integer fieldCount)
    : ffieldCount(fieldCount), ffields(fields), fsession(session), FBinds(fieldCount) {
  Assert(session != nullptr, "A result set needs a session");
}

bool TMySqlResultSet::ReceiveRow() {
  // The pointer GCHandleData handed out refers to the previous row, so it is dropped before the
  // next packet replaces that row.
  ClearGCHandleData();
  const TMySqlPacket row = fsession->net.ReceiveRow();
  if (IsEndPacket(row.Data, row.Size)) return EndOfRows(row);
  frowBuffer = row.Data;
  frowLength = Integer(row.Size);
  return true;
}

bool TMySqlResultSet::EndOfRows(const TMySqlPacket& end) {
  TMySqlEof eof;
  DecodeEof(end.Data, end.Size, eof);
  fsession->net.SetEof();
  fsession->RowsEnded(eof);
  frowBuffer = nullptr;
  frowLength = 0;
  feof = true;
  return false;
}

// Once per row: kept in this unit so that Fetch takes it inline.
inline void TMySqlResultSet::ParseRow(const Byte* row, Integer length, TMySqlBinds*& binds) {
  TMySqlDecode d;
  if (FIsPrepared) {
    binds = &FBinds;
    // Without a description for each column the sizes are unknown.
    if (Integer(ffields.size()) < ffieldCount) throw EMySqlException(CR_UNKNOWN_ERROR);
    d = DecodeBinaryRow(row, size_t(length), ffields.data(), FBinds.Items.data(), size_t(ffieldCount));
  } else {
    if (!binds) throw EMySqlException(NULL_POINTER);
    if (binds->Count() < ffieldCount) throw EMySqlException(CR_UNKNOWN_ERROR);
    d = DecodeTextRow(row, size_t(length), binds->Items.data(), size_t(ffieldCount));
  }
  CheckDecoded(d);
  // Bind offsets point into these bytes; Buffer is set only after decoding passed its check.
  binds->Buffer = row;
}

bool TMySqlResultSet::Fetch(TMySqlBinds*& binds) {
  // Checking feof first means no packet is read once the end packet has been seen.
  if (feof || !ReceiveRow()) return false;
  ParseRow(frowBuffer, frowLength, binds);
  return true;
}

void TMySqlResultSet::ReadRow(TMySqlBinds*& binds, Integer index) {
  const TMySqlPacket row = fsession->net.GetRows(index);
  ParseRow(row.Data, Integer(row.Size), binds);
}

void TMySqlResultSet::ReceiveRows(Integer count) { fsession->ReceiveList(count); }

TMySqlFieldInfos TMySqlResultSet::ReadFieldsInfo(Integer count) {
  return fsession->ReadColumns(count, ffieldCount >= 7);
}

void TMySqlResultSet::ClearBuffer() {
  ClearGCHandleData();
  frowBuffer = nullptr;
  frowLength = 0;
  ffields.clear();
  if (fsession) {
    // The session is detached before FreeQuery, so a throw from it still leaves ClearBuffer unable
    // to free the query twice.
    TMySqlSession* s = fsession;
    fsession = nullptr;
    s->FreeQuery();
  }
}

const Byte* TMySqlResultSet::GCHandleData() {
  Assert(frowBuffer != nullptr, "No current row");
  FGCHandleData = frowBuffer;
  return FGCHandleData;
}

}  // namespace varnoth
