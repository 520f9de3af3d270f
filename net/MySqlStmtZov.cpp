#include "net/MySqlStmtZov.h"

#include <cmath>

#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "net/MySqlApiZov.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/NumberFormat.h"
#include "provider/CRAccess.h"

namespace varnoth {

namespace {

void WriteLenEncBytes(TMySqlNet& net, const void* data, size_t size) {
  // The whole packet goes out with one header, so it must stay below 16 MB.
  if (size >= size_t(MAX_PACKET_LENGTH)) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
  net.WriteFieldLength(Int64(size));
  if (size) net.WriteBytes(data, 0, Integer(size));
}

void WriteText(TMySqlNet& net, std::string_view text) { WriteLenEncBytes(net, text.data(), text.size()); }

// Decimal text with "." whatever the platform's separator is.
String DotDecimal(String text) {
  for (char& c : text)
    if (c == ',') c = '.';
  return text;
}

void WriteStringValue(TMySqlNet& net, TParamDesc& p, bool unicode) {
  const Word dt = p.GetDataType();
  const Variant v = p.GetValue();
  if (v.VType() == (varArray | varByte)) {
    const TBytes& b = v.Bytes();
    WriteLenEncBytes(net, b.data(), b.size());
    return;
  }
  auto* blob = (v.VType() & varByRef) ? dynamic_cast<TBlob*>(p.GetObject()) : nullptr;
  if (blob) {
    // Reads give a compressed blob's plain bytes.
    if (blob->IsUnicode()) return WriteText(net, blob->GetAsString());
    const Cardinal size = blob->Size();
    if (size >= Cardinal(MAX_PACKET_LENGTH)) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
    TBytes bytes(size);
    if (size) blob->Read(0, size, bytes.data());
    return WriteLenEncBytes(net, bytes.data(), bytes.size());
  }
  const bool text = dt == dtString || dt == dtWideString || dt == dtMemo || dt == dtWideMemo;
  if (unicode && text) {
    // Unicode mode sends UTF-8; narrow text first passes the ANSI code page.
    if (dt == dtWideString) return WriteText(net, v.AsString());
    return WriteText(net, AnsiToString(StringToAnsi(v.AsString())));
  }
  if (dt == dtBytes || dt == dtVarBytes || dt == dtBlob) {
    const AnsiString bytes = v.IsEmpty() || v.IsNull() ? AnsiString() : v.AsAnsiString();
    const size_t size = p.GetSize() > 0 ? std::min(size_t(p.GetSize()), bytes.size()) : bytes.size();
    return WriteLenEncBytes(net, bytes.data(), size);
  }
  if (v.IsEmpty() || v.IsNull()) return WriteLenEncBytes(net, nullptr, 0);
  const AnsiString ansi = StringToAnsi(v.AsString());
  WriteLenEncBytes(net, ansi.data(), ansi.size());
}

void WriteValue(TMySqlNet& net, TParamDesc& p, bool unicode) {
  const Word dt = p.GetDataType();
  switch (dt) {
    case dtInt8: net.WriteByte(Byte(p.GetValue().AsInteger())); break;
    case dtBoolean: net.WriteByte(p.GetValue().AsBoolean() ? 1 : 0); break;
    case dtInt16: net.WriteInt16(p.GetValue().AsInteger()); break;
    case dtUInt8: net.WriteInt16(p.GetValue().AsInteger() & 0xFF); break;
    case dtInt32: case dtUInt16: net.WriteInt32(p.GetValue().AsInteger()); break;
    case dtInt64: case dtUInt32: net.WriteInt64(p.GetValue().AsInt64()); break;
    case dtSingle: case dtFloat: case dtCurrency: net.WriteDouble(p.GetValue().AsDouble()); break;
    case dtBCD: WriteText(net, DotDecimal(p.GetValue().AsString())); break;
    case dtFMTBCD: WriteText(net, DotDecimal(BcdToStr(p.GetValue().AsBcd()))); break;
    case dtDate: {
      Word y, m, d;
      DecodeDate(p.GetValue().AsDateTime(), y, m, d);
      net.WriteByte(4);
      net.WriteInt16(y);
      net.WriteByte(Byte(m));
      net.WriteByte(Byte(d));
      break;
    }
    case dtTime: {
      Word h, mi, s, ms;
      DecodeTime(p.GetValue().AsDateTime(), h, mi, s, ms);
      net.WriteByte(12);
      net.WriteByte(0);
      net.WriteInt32(0);
      net.WriteByte(Byte(h));
      net.WriteByte(Byte(mi));
      net.WriteByte(Byte(s));
      net.WriteInt32(Integer(ms) * 1000);
      break;
    }
    case dtDateTime: {
      Word y, m, d, h, mi, s, ms;
      DecodeDateTime(p.GetValue().AsDateTime(), y, m, d, h, mi, s, ms);
      net.WriteByte(11);
      net.WriteInt16(y);
      net.WriteByte(Byte(m));
      net.WriteByte(Byte(d));
      net.WriteByte(Byte(h));
      net.WriteByte(Byte(mi));
      net.WriteByte(Byte(s));
      net.WriteInt32(Integer(ms) * 1000);
      break;
    }
    case dtString: case dtWideString: case dtMemo: case dtWideMemo: case dtBytes: case dtVarBytes: case dtBlob:
      WriteStringValue(net, p, unicode);
      break;
    default: InvalidInternalFieldType(dt);
  }
}

}  // namespace

void WriteExecuteParams(TMySqlNet& net, TParamDescs* params, Integer serverParamCount, bool unicode,
                        TBytes& sentTypes) {
  const Integer total = params ? params->Count() : 0;
  const Integer skip = total > 0 && params->GetItems(0)->GetParamType() == pdResult ? 1 : 0;
  const Integer n = total - skip;
  if (serverParamCount <= 0 || n != serverParamCount) return;
  std::vector<TParamDesc*> ps(static_cast<size_t>(n));
  for (Integer i = 0; i < n; ++i) ps[size_t(i)] = params->GetItems(i + skip);
  TBytes bitmap(size_t((n + 7) / 8));
  TBytes types(static_cast<size_t>(n));
  for (Integer i = 0; i < n; ++i) {
    if (ps[size_t(i)]->GetNull()) bitmap[size_t(i / 8)] |= Byte(1 << (i % 8));
    types[size_t(i)] = ConvertInternalTypeMySQLFormat(ps[size_t(i)]->GetDataType());
  }
  net.WriteBytes(bitmap);
  const bool changed = types != sentTypes;
  net.WriteByte(changed ? 1 : 0);
  if (changed) {
    for (Byte t : types) {
      net.WriteByte(t);
      net.WriteByte(0);
    }
    sentTypes = types;
  }
  for (TParamDesc* p : ps)
    if (!p->GetNull()) WriteValue(net, *p, unicode);
}

TMySqlStmt::TMySqlStmt(TMySqlSession* session) : fsession(session) {}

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
  fsession->SimpleCommand(scPrepare, query, length, true);
  TMySqlNet& net = fsession->net;
  net.ReceiveRow();
  net.SetPosition(1);
  fstmtId = net.ReadInt32();
  ffieldCount = net.ReadInt16();
  fparamCount = net.ReadInt16();
  fresult.reset();
  if (fparamCount > 0) {
    TMySqlResultSet helper(fsession, {}, 5);
    helper.SkipRows(fparamCount);
  }
  if (ffieldCount != 0) {
    TMySqlResultSet helper(fsession, {}, fsession->protocol41() ? 7 : 5);
    const TMySqlFieldInfos fields = helper.ReadFieldsInfo(ffieldCount);
    fresult = std::make_unique<TMySqlResultSet>(fsession, fields, ffieldCount);
  }
  fstate = psPrepare;
}

void TMySqlStmt::BindResult() {
  if (fstate != psPrepare) throw EMySqlException(NO_PREPARE_STMT);
  if (ffieldCount == 0 || !fresult || fresult->FieldCount() != ffieldCount) throw EMySqlException(CR_UNKNOWN_ERROR);
  fresult->SetIsPrepared(true);
}

void TMySqlStmt::Execute(TParamDescs* params, bool unicode) {
  TMySqlNet& net = fsession->net;
  fsession->WriteCommand(scExecute);
  net.WriteInt32(fstmtId);
  net.WriteByte(0);
  net.WriteInt32(1);
  WriteExecuteParams(net, params, fparamCount, unicode, FSendedTypes);
  net.Send();
  fsession->ReadQueryResult();
  if (fsession->fieldCount > 0 && !fsession->fields.empty()) {
    ffieldCount = fsession->fieldCount;
    fresult = std::make_unique<TMySqlResultSet>(fsession, fsession->fields, ffieldCount);
    fsession->fieldCount = 0;
    fsession->fields.clear();
  }
  if (ffieldCount > 0) fsession->status = msUseResult;
  faffectedRows = fsession->affectedRows;
}

Integer TMySqlStmt::Fetch(TMySqlBinds*& binds) {
  binds = nullptr;
  if (fresult && fresult->Fetch(binds)) return 0;
  if (fsession->SkipPacket() && (fsession->serverStatus & SERVER_MORE_RESULTS_EXISTS)) {
    fsession->SetSkipPacket(false);
    fsession->net.ReceiveRow();
  }
  return MYSQL_NO_DATA;
}

void TMySqlStmt::FreeResult() {
  fsession->FreeQuery();
  fresult.reset();
}

void TMySqlStmt::Close() {
  if (!fsession) return;
  fsession->FreeQuery();
  if (fstate == psPrepare) {
    Byte id[4];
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
