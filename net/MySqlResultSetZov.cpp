#include "net/MySqlResultSetZov.h"

#include "core/CLRClasses.h"
#include "net/MySqlErrorsZov.h"
#include "net/MySqlSessionZov.h"

namespace varnoth {

namespace {

AnsiString Text(const Byte* row, const TMySqlBind& b) {
  if (b.IsNull) return {};
  return AnsiString(reinterpret_cast<const char*>(row + b.Offset), size_t(b.Length));
}

UInt64 LE(const Byte* p, int bytes) {
  UInt64 v = 0;
  for (int i = 0; i < bytes; ++i) v |= UInt64(p[i]) << (8 * i);
  return v;
}

bool IsEndPacket(const TMySqlRowBuffer& row) { return row.Length > 0 && row.Length <= 8 && row.Data[0] == 0xFE; }

}  // namespace

bool DecodeFieldInfo41(const Byte* row, const TMySqlBind* b, TMySqlFieldInfo& info) {
  const TMySqlBind& fixed = b[6];
  if (fixed.IsNull || fixed.Length < 10) return false;
  const Byte* p = row + fixed.Offset;
  info = MySqlFieldInfo(Text(row, b[4]), Text(row, b[5]), Text(row, b[2]), Text(row, b[3]), Text(row, b[1]), {},
                        Integer(Cardinal(LE(p + 2, 4))), Integer(p[9]), 0, Integer(LE(p + 7, 2)),
                        Integer(LE(p, 2)), p[6]);
  return true;
}

bool DecodeFieldInfoOld(const Byte* row, const TMySqlBind* b, bool longFlag, TMySqlFieldInfo& info) {
  const int flagBytes = longFlag ? 2 : 1;
  if (b[2].IsNull || b[2].Length < 3 || b[3].IsNull || b[3].Length < 1 || b[4].IsNull ||
      b[4].Length < flagBytes + 1)
    return false;
  const Byte* flags = row + b[4].Offset;
  const AnsiString table = Text(row, b[0]);
  info = MySqlFieldInfo(Text(row, b[1]), {}, table, table, {}, {}, Integer(LE(row + b[2].Offset, 3)),
                        Integer(flags[flagBytes]), 0, Integer(LE(flags, flagBytes)), 0, row[b[3].Offset]);
  return true;
}

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session)
    : TMySqlResultSet(session, session ? session->fields : TMySqlFieldInfos{},
                      session ? session->fieldCount : 0) {}

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session, const TMySqlFieldInfos& fields, Integer fieldCount)
    : ffieldCount(fieldCount), ffields(fields), fsession(session), FBinds(fieldCount) {
  Assert(session != nullptr, "A result set needs a session");
}

bool TMySqlResultSet::ReceiveRow() {
  ClearGCHandleData();
  TMySqlNet& net = fsession->net;
  net.ReceiveRow();
  TMySqlRowBuffer& row = net.Row();
  if (!IsEndPacket(row)) {
    frowBuffer = row.Bytes();
    frowLength = row.Length;
    return true;
  }
  ReadStatus();
  net.SetEof();
  fsession->status = msReady;
  frowBuffer = nullptr;
  frowLength = 0;
  feof = true;
  return false;
}

void TMySqlResultSet::ParseRow(const Byte* row, Integer length, TMySqlBinds*& binds) {
  TRowDecode d;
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
  if (d == TRowDecode::BadPrefix) throw ArgumentException();
  if (d == TRowDecode::Truncated) throw EMySqlException(CR_MALFORMED_PACKET);
  binds->Buffer = row;
}

bool TMySqlResultSet::Fetch(TMySqlBinds*& binds) {
  if (feof || !ReceiveRow()) return false;
  ParseRow(frowBuffer, frowLength, binds);
  return true;
}

void TMySqlResultSet::ReadRow(TMySqlBinds*& binds, Integer index) {
  TMySqlRowBuffer& row = fsession->net.GetRows(index);
  ParseRow(row.Bytes(), row.Length, binds);
}

void TMySqlResultSet::ReadStatus() {
  const TMySqlRowBuffer& row = fsession->net.Row();
  // Only what the packet holds: a short end packet of an old server has neither.
  if (row.Length >= 3) fsession->warningCount = Integer(LE(row.Bytes() + 1, 2));
  if (row.Length >= 5) fsession->serverStatus = Integer(LE(row.Bytes() + 3, 2));
}

void TMySqlResultSet::ReceiveRows(Integer count) {
  TMySqlNet& net = fsession->net;
  net.SetRowCount(count + 1);
  Integer left = count;
  for (;;) {
    net.ReceiveRow();
    if (IsEndPacket(net.Row())) break;
    --left;
  }
  ReadStatus();
  net.SetEof();
  if (left != 0) throw EMySqlException(CR_UNKNOWN_ERROR);
}

TMySqlFieldInfos TMySqlResultSet::ReadFieldsInfo(Integer count) {
  TMySqlNet& net = fsession->net;
  const bool is41 = ffieldCount >= 7;
  const bool longFlag = (Cardinal(fsession->serverCapabilities) & CLIENT_LONG_FLAG) != 0;
  TMySqlFieldInfos result;
  try {
    ReceiveRows(count);
    TMySqlBinds binds(is41 ? 7 : 5);
    TMySqlBinds* pb = &binds;
    result.resize(size_t(count));
    for (Integer k = 0; k < count; ++k) {
      ReadRow(pb, k);
      const Byte* row = net.GetRows(k).Bytes();
      const bool ok = is41 ? DecodeFieldInfo41(row, binds.Items.data(), result[size_t(k)])
                           : DecodeFieldInfoOld(row, binds.Items.data(), longFlag, result[size_t(k)]);
      if (!ok) throw EMySqlException(CR_MALFORMED_PACKET);
    }
  } catch (...) {
    net.SetRowCount(1);
    throw;
  }
  net.SetRowCount(1);
  return result;
}

void TMySqlResultSet::ClearBuffer() {
  ClearGCHandleData();
  frowBuffer = nullptr;
  frowLength = 0;
  ffields.clear();
  if (fsession) {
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
