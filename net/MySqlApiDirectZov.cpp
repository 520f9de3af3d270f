/*
 * Implements the client API in process: a connection, result or statement handle is a
 * TMySqlSession, TMySqlResultSet or TMySqlStmt object, converted with ToHandle and FromHandle.
 * Calls that can fail run their session work through Guarded, which clears the handle's error slot
 * first, then either records an EMySqlException there and answers its code or lets it propagate
 * when the session raises errors. A per-session state, kept in a locked map, remembers the result
 * set a session last handed out, so that closing the session can cut that link. Calls that belong
 * to client libraries (lengths arrays, embedded servers, long data, column pieces) stop with
 * AssertionFailed.
 */
#include "net/MySqlApiDirectZov.h"

#include <algorithm>
#include <cstring>

#include "net/MySqlResultSetZov.h"
#include "net/MySqlSessionZov.h"
#include "net/MySqlStmtZov.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// Every public call starts by converting its handle through one of these checks, so a null handle
// fails an assertion instead of being dereferenced.
TMySqlSession* S(MYSQL h) {
  Assert(h != nullptr, "No connection handle");
  return FromHandle<TMySqlSession>(h);
}
// Lets a result's or statement's session pointer pass the same null check as a connection handle.
TMySqlSession* S(TMySqlSession* s) {
  Assert(s != nullptr, "No connection handle");
  return s;
}
TMySqlResultSet* R(MYSQL_RES h) {
  Assert(h != nullptr, "No result handle");
  return FromHandle<TMySqlResultSet>(h);
}
TMySqlStmt* St(MYSQL_STMT h) {
  Assert(h != nullptr, "No statement handle");
  return FromHandle<TMySqlStmt>(h);
}
// A row handle is the result's binds object, not an array of value addresses.
TMySqlBinds* Row(MYSQL_ROW h) {
  Assert(h != nullptr, "No row handle");
  return FromHandle<TMySqlBinds>(h);
}

using TErrorSlot = TMySQLAPIDirect::TErrorSlot;

// Keeps the failure as the handle's error; answers its code unless the
// caller raises, in which case the exception goes on (a caller that checks
// each call turns it into its own error once).
Integer Failed(TErrorSlot e, const EMySqlException& x) {
  e.no = Cardinal(x.ErrorCode());
  e.text = x.Message();
  // The bare throw rethrows the exception currently being handled, so Failed may only be called
  // from inside a catch block.
  if (e.raise) throw;
  return x.ErrorCode();
}

// Runs body; an EMySqlException becomes the handle's error (see Failed).
template <class Body>
Integer Guarded(TErrorSlot e, Body body) {
  // Clears the previous call's error first, so a successful call leaves the code at 0 and the text
  // empty.
  e.no = 0;
  e.text.clear();
  try {
    body();
    return 0;
  } catch (const EMySqlException& x) {
    return Failed(e, x);
  }
}

// The statement keeps its own code and text, but whether to raise is the session's setting.
TErrorSlot ErrS(TMySqlStmt* st) { return {st->Ferrno, st->Ferror, st->Session()->FRaiseErrors}; }

}  // namespace

// A function-local static: it is built on the first call, and that construction is thread-safe in
// C++11.
TMySQLAPIDirect& MyAPIDirect() {
  static TMySQLAPIDirect instance;
  return instance;
}

// The lock covers only the map lookup; operator[] makes an empty state for a session not yet seen.
TMySQLAPIDirect::TSessionState& TMySQLAPIDirect::State(TMySqlSession* s) {
  std::lock_guard<std::mutex> lock(FStatesLock);
  return FStates[s];  // node-based: the reference stays valid until mysql_close
}

// In the session itself: fetching a row clears it, and that must not take a lock.
TErrorSlot TMySQLAPIDirect::Err(TMySqlSession* s) { return {s->Ferrno, s->Ferror, s->FRaiseErrors}; }

void TMySQLAPIDirect::Attach(TMySqlSession* s, TMySqlResultSet* r) { State(s).ResultSet = r; }

// Clears the link only when it still names this result, so freeing an older result leaves a newer
// one attached.
void TMySQLAPIDirect::Detach(TMySqlSession* s, TMySqlResultSet* r) {
  TSessionState& st = State(s);
  if (st.ResultSet == r) st.ResultSet = nullptr;
}

Cardinal TMySQLAPIDirect::mysql_num_fields(MYSQL_RES res) { return Cardinal(R(res)->FieldCount()); }
Cardinal TMySQLAPIDirect::mysql_field_count(MYSQL mysql) { return Cardinal(S(mysql)->fieldCount); }
Int64 TMySQLAPIDirect::mysql_affected_rows(MYSQL mysql) { return S(mysql)->affectedRows; }
Int64 TMySQLAPIDirect::mysql_insert_id(MYSQL mysql) { return S(mysql)->insertId; }
Cardinal TMySQLAPIDirect::mysql_errno(MYSQL mysql) { return Err(S(mysql)).no; }
String TMySQLAPIDirect::mysql_error(MYSQL mysql) { return Err(S(mysql)).text; }
String TMySQLAPIDirect::mysql_info(MYSQL mysql) { return S(mysql)->info; }
Cardinal TMySQLAPIDirect::mysql_thread_id(MYSQL mysql) { return Cardinal(S(mysql)->threadId); }
String TMySQLAPIDirect::mysql_character_set_name(MYSQL mysql) { return S(mysql)->clientCharset; }

// The argument is ignored: each call allocates a new session, which only mysql_close deletes.
MYSQL TMySQLAPIDirect::mysql_init(MYSQL) { return ToHandle<MYSQL>(new TMySqlSession()); }

Integer TMySQLAPIDirect::mysql_ssl_set(MYSQL mysql, const String& key, const String& cert, const String& ca,
                                       const String& capath, const String& cipher) {
  TMySqlSession* s = S(mysql);
  // Choosing SSL files also switches the protocol to SSL; the call always answers 0.
  s->protocolType = MYSQL_PROTOCOL_SSL;
  s->sslFiles = {true, key, cert, ca, capath, cipher};
  return 0;
}

MYSQL TMySQLAPIDirect::mysql_real_connect(MYSQL mysql, const String& host, const String& user,
                                          const String& passwd, const String& db, Cardinal port,
                                          const String& unixSocket, Cardinal clientflag) {
  TMySqlSession* s = S(mysql);
  // Answers the same handle on success and nullptr on failure, with the reason kept in the
  // session's error slot unless the session raises.
  return Guarded(Err(s), [&] { s->Connect(host, user, passwd, db, Integer(port), unixSocket, clientflag); }) == 0
             ? mysql
             : nullptr;
}

// A null handle is accepted; errors from Close are swallowed, so the session is always erased from
// the state map and deleted.
void TMySQLAPIDirect::mysql_close(MYSQL mysql) {
  if (!mysql) return;
  auto* s = FromHandle<TMySqlSession>(mysql);
  try {
    s->Close();
  } catch (const EMySqlException&) {
  }
  // The closed session skips nothing more; clearing only cuts the link.
  if (TMySqlResultSet* r = State(s).ResultSet) {
    try {
      r->ClearBuffer();
    } catch (const EMySqlException&) {
    }
  }
  {
    // The state is erased before the delete, so no entry is left keyed by a freed session.
    std::lock_guard<std::mutex> lock(FStatesLock);
    FStates.erase(s);
  }
  delete s;
}

Integer TMySQLAPIDirect::mysql_select_db(MYSQL mysql, const String& db) {
  TMySqlSession* s = S(mysql);
  return Guarded(Err(s), [&] { s->SelectDb(db); });
}

Integer TMySQLAPIDirect::mysql_real_query(MYSQL mysql, const char* query, Cardinal length) {
  TMySqlSession* s = S(mysql);
  // No process-wide lock around the send: sessions share no buffer, and a
  // lock would let one peer that stopped reading hold up every connection.
  return Guarded(Err(s), [&] {
    // Sends the query text as one command, then reads the reply that says whether a result set
    // follows.
    s->SimpleCommand(scQuery, query, Integer(length), true);
    s->ReadQueryResult();
  });
}

Integer TMySQLAPIDirect::mysql_kill(MYSQL mysql, Cardinal pid) {
  TMySqlSession* s = S(mysql);
  Byte id[4];
  // The process id goes little-endian: 0x01020304 becomes the bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) id[i] = Byte(pid >> (8 * i));
  return Guarded(Err(s), [&] { s->SimpleCommand(scProcessKill, id, 4, false); });
}

Integer TMySQLAPIDirect::mysql_ping(MYSQL mysql) {
  TMySqlSession* s = S(mysql);
  return Guarded(Err(s), [&] { s->Ping(); });
}

String TMySQLAPIDirect::mysql_get_server_info(MYSQL mysql) {
  TMySqlSession* s = S(mysql);
  // Assigning through the slot clears the session's own error fields, so a caller that checks
  // mysql_errno afterwards sees 0.
  Err(s).no = 0;
  Err(s).text.clear();
  return s->serverVersion;
}

String TMySQLAPIDirect::mysql_get_host_info(MYSQL mysql) {
  TMySqlSession* s = S(mysql);
  Err(s).no = 0;
  Err(s).text.clear();
  return s->hostInfo;
}

MYSQL_RES TMySQLAPIDirect::mysql_use_result(MYSQL mysql) {
  TMySqlSession* s = S(mysql);
  // No field descriptions means the last statement produced no rows; null is answered without
  // touching the error.
  if (s->fields.empty()) return nullptr;
  TMySqlResultSet* r = nullptr;
  // When the session throws, r stays null and nothing is attached; the error is recorded, or
  // rethrown if the session raises.
  Guarded(Err(s), [&] { r = new TMySqlResultSet(s, s->UseResult(), s->fieldCount); });
  if (r) Attach(s, r);
  return ToHandle<MYSQL_RES>(r);
}

Integer TMySQLAPIDirect::mysql_options(MYSQL mysql, TMySqlOption option, Integer value) {
  TMySqlSession* s = S(mysql);
  Err(s).no = 0;
  Err(s).text.clear();
  // Only these options take effect; any other is accepted and ignored, still answering 0. The
  // named-pipe option ignores value.
  switch (option) {
    case MYSQL_OPT_CONNECT_TIMEOUT: s->connectTimeout = value; break;
    case MYSQL_OPT_NAMED_PIPE: s->protocolType = MYSQL_PROTOCOL_PIPE; break;
    case MYSQL_OPT_PROTOCOL: s->protocolType = MYSQL_PROTOCOL_TYPE(value); break;
    case MYSQL_OPT_READ_TIMEOUT: case MYSQL_OPT_WRITE_TIMEOUT: s->commandTimeout = value; break;
    default: break;
  }
  return 0;
}

Integer TMySQLAPIDirect::mysql_options(MYSQL mysql, TMySqlOption option, const String& value) {
  TMySqlSession* s = S(mysql);
  Err(s).no = 0;
  Err(s).text.clear();
  // Only the character set name is kept from the text options.
  if (option == MYSQL_SET_CHARSET_NAME) s->charset = value;
  return 0;
}

void TMySQLAPIDirect::mysql_free_result(MYSQL_RES res) {
  TMySqlResultSet* r = R(res);
  // Detaching first keeps the session from pointing at a deleted result; buffer errors are
  // swallowed so the delete always happens.
  if (TMySqlSession* s = r->Session()) Detach(s, r);
  try {
    r->ClearBuffer();
  } catch (const EMySqlException&) {
  }
  delete r;
}

MYSQL_ROW TMySQLAPIDirect::mysql_fetch_row(MYSQL_RES res) {
  TMySqlResultSet* r = R(res);
  TMySqlSession* s = S(r->Session());
  Err(s).no = 0;
  try {
    TMySqlBinds* binds = &r->Binds();
    // The same binds object is returned for every row, so a row handle shows the newest values
    // after the next fetch; null means no more rows or a failure.
    return r->Fetch(binds) ? ToHandle<MYSQL_ROW>(binds) : nullptr;
  } catch (const EMySqlException& e) {
    s->FetchFailed();
    Failed(Err(s), e);
    return nullptr;
  }
}

// Lengths, embedded servers and column pieces belong to the client libraries.
const unsigned long* TMySQLAPIDirect::mysql_fetch_lengths(MYSQL_RES) {
  // These stop the program: callers must not use them with the direct facade.
  AssertionFailed("mysql_fetch_lengths", __FILE__, __LINE__);
}
Integer TMySQLAPIDirect::mysql_server_init(Integer, char**, char**) {
  AssertionFailed("mysql_server_init", __FILE__, __LINE__);
}
void TMySQLAPIDirect::mysql_server_end() { AssertionFailed("mysql_server_end", __FILE__, __LINE__); }
MYSQL_RES TMySQLAPIDirect::mysql_stmt_param_metadata(MYSQL_STMT) {
  AssertionFailed("mysql_stmt_param_metadata", __FILE__, __LINE__);
}

MYSQL_ROW TMySQLAPIDirect::_mysql_read_row(MYSQL_RES res, Integer index) {
  TMySqlResultSet* r = R(res);
  TMySqlSession* s = S(r->Session());
  Err(s).no = 0;
  try {
    TMySqlBinds* binds = &r->Binds();
    // Reads the row at index into the result's one binds object and answers that object as the row
    // handle.
    r->ReadRow(binds, index);
    return ToHandle<MYSQL_ROW>(binds);
  } catch (const EMySqlException& e) {
    Failed(Err(s), e);
    return nullptr;
  }
}

void TMySQLAPIDirect::_mysql_fetch_value_to_buff(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, void* buff,
                                                 Integer length) {
  TMySqlBinds* b = Row(row);
  Assert(fieldnr < Cardinal(b->Count()), "Field number out of range");
  const TMySqlBind& it = b->Items[fieldnr];
  // Never more than the value holds.
  R(res);
  // An offset of 0 means the value is absent. The copy takes the smaller length: length 10 for a
  // 4-byte value copies 4 bytes.
  if (it.Offset != 0 && length > 0) std::memcpy(buff, b->Buffer + it.Offset, size_t(std::min(length, it.Length)));
}

const Byte* TMySQLAPIDirect::_mysql_fetch_value_arr(MYSQL_RES, MYSQL_ROW row, Cardinal fieldnr, Integer& offset) {
  TMySqlBinds* b = Row(row);
  Assert(fieldnr < Cardinal(b->Count()), "Field number out of range");
  // The caller adds the offset to the returned buffer itself.
  offset = b->Items[fieldnr].Offset;
  return b->Buffer;
}

MYSQL_STMT TMySQLAPIDirect::mysql_stmt_init(MYSQL mysql) { return ToHandle<MYSQL_STMT>(new TMySqlStmt(S(mysql))); }

Integer TMySQLAPIDirect::mysql_stmt_prepare(MYSQL_STMT stmt, const char* query, Cardinal length) {
  TMySqlStmt* st = St(stmt);
  return Guarded(ErrS(st), [&] { st->Prepare(query, Integer(length)); });
}

Cardinal TMySQLAPIDirect::mysql_stmt_param_count(MYSQL_STMT stmt) { return Cardinal(St(stmt)->ParamCount()); }
Cardinal TMySQLAPIDirect::mysql_stmt_field_count(MYSQL_STMT stmt) { return Cardinal(St(stmt)->FieldCount()); }

Integer TMySQLAPIDirect::mysql_stmt_close(MYSQL_STMT stmt) {
  delete St(stmt);
  return 0;
}

Integer TMySQLAPIDirect::mysql_stmt_free_result(MYSQL_STMT stmt) {
  St(stmt)->FreeResult();
  return 0;
}

Cardinal TMySQLAPIDirect::mysql_stmt_errno(MYSQL_STMT stmt) { return St(stmt)->Ferrno; }
String TMySQLAPIDirect::mysql_stmt_error(MYSQL_STMT stmt) { return St(stmt)->Ferror; }

// No long data, no column pieces: parameters go whole in the execute packet.
Integer TMySQLAPIDirect::mysql_stmt_fetch(MYSQL_STMT) { AssertionFailed("mysql_stmt_fetch", __FILE__, __LINE__); }
Integer TMySQLAPIDirect::mysql_stmt_fetch_column(MYSQL_STMT, void*, Cardinal, Cardinal) {
  AssertionFailed("mysql_stmt_fetch_column", __FILE__, __LINE__);
}
Integer TMySQLAPIDirect::mysql_stmt_send_long_data(MYSQL_STMT, Cardinal, const char*, Cardinal) {
  AssertionFailed("mysql_stmt_send_long_data", __FILE__, __LINE__);
}

MYSQL_RES TMySQLAPIDirect::mysql_stmt_result_metadata(MYSQL_STMT stmt) {
  // The description belongs to the statement; the caller must not free it with mysql_free_result.
  return ToHandle<MYSQL_RES>(St(stmt)->Result());
}
Int64 TMySQLAPIDirect::mysql_stmt_affected_rows(MYSQL_STMT stmt) { return St(stmt)->AffectedRows(); }

Cardinal TMySQLAPIDirect::mysql_server_status(MYSQL mysql) { return Cardinal(S(mysql)->serverStatus); }

bool TMySQLAPIDirect::mysql_more_results(MYSQL mysql) {
  // Read from the status flags of the session's last reply; nothing is sent.
  return (S(mysql)->serverStatus & SERVER_MORE_RESULTS_EXISTS) != 0;
}

Integer TMySQLAPIDirect::mysql_next_result(MYSQL mysql) {
  TMySqlSession* s = S(mysql);
  Integer more = 0;
  const Integer code = Guarded(Err(s), [&] {
    if (!s->NextResult()) more = -1;
  });
  // Answers 0 when another result was read, -1 when none was left, and the error code when reading
  // failed.
  return code != 0 ? code : more;
}

// The version is fixed at construction: the process-wide instance is then
// read-only, however many connections check it at once.
TMySQLAPIDirect::TMySQLAPIDirect() {
  FClientStructVer = cvDirect;
  // Built once, so later readers of the version need no lock.
  FClientVer = mysql_get_client_info();
}

// Nothing is loaded, so there is nothing to check.
void TMySQLAPIDirect::CheckMySQLLib() {}

Integer TMySQLAPIDirect::_mysql_fetch_options(MYSQL_RES res, TMySqlFecthOption option, Integer argument) {
  TMySqlResultSet* r = R(res);
  // Only foKeepRowCount is understood; any other option stops with an assertion.
  if (option != foKeepRowCount) {
    AssertionFailed("Unknown fetch option", __FILE__, __LINE__);
  }
  TMySqlNet& net = S(r->Session())->net;
  // The row count is written only when it differs from the net's current one.
  if (net.RowCount() != argument) net.SetRowCount(argument);
  return 0;
}

TMYSQL_FIELD TMySQLAPIDirect::_mysql_fetch_field_direct(MYSQL_RES res, Cardinal fieldnr, bool unicode) {
  TMySqlResultSet* r = R(res);
  Assert(fieldnr < Cardinal(r->FieldCount()) && fieldnr < r->Fields().size(), "Field number out of range");
  const TMySqlFieldInfo& f = r->Fields()[fieldnr];
  TMYSQL_FIELD out;
  out.Name = f.Name;
  // A field with no original name reports its alias instead.
  out.OrgName = f.OrgName.empty() ? f.Name : f.OrgName;
  out.Table = f.Table;
  out.OrgTable = f.OrgTable;
  out.Flags = Cardinal(f.Flags);
  out.MyType = f.MyType;
  out.Decimals = Cardinal(f.Scale);
  out.CharsetNr = f.CharsetNr;
  out.LengthInBytes = CorrectFieldLen(Cardinal(f.Length));
  const Byte t = f.MyType;
  // Older servers report text lengths in characters.
  if (unicode && !out.Table.empty() && r->Session() && !r->Session()->protocol41() &&
      (t == MYSQL_TYPE_VARCHAR || t == MYSQL_TYPE_ENUM || t == MYSQL_TYPE_SET || t == MYSQL_TYPE_VAR_STRING ||
       t == MYSQL_TYPE_STRING))
    out.LengthInBytes *= 3;
  return out;
}

void TMySQLAPIDirect::_mysql_fetch_lengths(MYSQL_RES res, std::vector<Integer>& lengths) {
  TMySqlResultSet* r = R(res);
  const auto& items = r->Binds().Items;
  // The caller's vector must hold at least as many entries as there are bindings and fields; only
  // the bindings' entries are written.
  Assert(lengths.size() >= items.size() && Integer(lengths.size()) >= r->FieldCount(), "Length array too short");
  for (size_t i = 0; i < items.size(); ++i) lengths[i] = items[i].Length;
}

bool TMySQLAPIDirect::_mysql_fetch_value_is_null(MYSQL_ROW row, Cardinal fieldnr) {
  TMySqlBinds* b = Row(row);
  Assert(fieldnr < Cardinal(b->Count()), "Field number out of range");
  return b->Items[fieldnr].IsNull;
}

const Byte* TMySQLAPIDirect::_mysql_fetch_value_ptr(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr) {
  TMySqlResultSet* r = R(res);
  TMySqlBinds* b = Row(row);
  Assert(fieldnr < Cardinal(b->Count()), "Field number out of range");
  const Integer offset = b->Items[fieldnr].Offset;
  // An offset of 0 means no value and answers null; other values are addressed from the result's
  // GCHandleData.
  return offset == 0 ? nullptr : r->GCHandleData() + offset;
}

AnsiString TMySQLAPIDirect::_mysql_fetch_value_str(MYSQL_ROW row, Cardinal fieldnr) {
  TMySqlBinds* b = Row(row);
  Assert(fieldnr < Cardinal(b->Count()), "Field number out of range");
  const TMySqlBind& it = b->Items[fieldnr];
  // A null value and an empty value both answer an empty string.
  if (it.IsNull || it.Length == 0) return {};
  // The copy is bounded by the stored length, so zero bytes inside the value are kept.
  return AnsiString(reinterpret_cast<const char*>(b->Buffer + it.Offset), size_t(it.Length));
}

Integer TMySQLAPIDirect::_mysql_stmt_fetch(MYSQL_STMT stmt, MYSQL_ROW& row) {
  TMySqlStmt* st = St(stmt);
  Integer result = 0;
  const TErrorSlot e = ErrS(st);
  e.no = 0;
  e.text.clear();
  try {
    TMySqlBinds* binds = nullptr;
    // Fetch's result is passed back unchanged; the row handle is set only when it does not throw.
    result = st->Fetch(binds);
    row = ToHandle<MYSQL_ROW>(binds);
  } catch (const EMySqlException& x) {
    // The session is told of the failed fetch before the error is recorded.
    st->Session()->FetchFailed();
    return Failed(e, x);
  }
  return result;
}

Integer TMySQLAPIDirect::_mysql_stmt_execute(MYSQL_STMT stmt, TParamDescs* params, bool unicode) {
  TMySqlStmt* st = St(stmt);
  // Converts the caller's parameter descriptions into the statement's own values, sized by its
  // parameter count, and sends them in one execute.
  return Guarded(ErrS(st), [&] { st->Execute(st->ParamValues().Convert(params, st->ParamCount(), unicode)); });
}

Byte TMySQLAPIDirect::_mysql_stmt_bind_param(MYSQL_STMT stmt, std::span<MYSQL_BIND>) {
  // The span is not used: parameter values are taken from the descriptions at execute time.
  return mysql_stmt_bind_param(stmt, nullptr);
}

Byte TMySQLAPIDirect::_mysql_stmt_bind_result(MYSQL_STMT stmt, std::span<MYSQL_BIND>) {
  TMySqlStmt* st = St(stmt);
  // The result is the low byte of Guarded's code, 0 when binding succeeds.
  return Byte(Guarded(ErrS(st), [&] { st->BindResult(); }) & 0xFF);
}

Integer TMySQLAPIDirect::_mysql_stmt_fetch_column(MYSQL_STMT, std::span<MYSQL_BIND>, Cardinal, Cardinal) {
  AssertionFailed("_mysql_stmt_fetch_column", __FILE__, __LINE__);
}

void TMySQLAPIDirect::_mysql_stmt_fetch_lengths(MYSQL_ROW row, std::vector<Integer>& lengths) {
  TMySqlBinds* b = Row(row);
  Assert(lengths.size() >= size_t(b->Count()), "Length array too short");
  for (Integer i = 0; i < b->Count(); ++i) lengths[size_t(i)] = b->Items[size_t(i)].Length;
}

const Byte* TMySQLAPIDirect::_mysql_stmt_fetch_value_ptr(MYSQL_STMT stmt, Cardinal fieldnr) {
  TMySqlResultSet* r = St(stmt)->Result();
  // The statement must already have a result, and fieldnr must fall within its bindings.
  Assert(r != nullptr && fieldnr < Cardinal(r->Binds().Count()), "Field number out of range");
  const Integer offset = r->Binds().Items[fieldnr].Offset;
  return offset == 0 ? nullptr : r->GCHandleData() + offset;
}

// These pass connection settings straight on to the session.
void TMySQLAPIDirect::SetIOHandler(MYSQL mysql, TCRIOHandler* handler) { S(mysql)->SetIOHandler(handler); }
void TMySQLAPIDirect::SetIPVersion(MYSQL mysql, TIPVersion version) { S(mysql)->SetIPVersion(version); }
void TMySQLAPIDirect::SetSkipPacket(MYSQL mysql, bool value) { S(mysql)->SetSkipPacket(value); }
void TMySQLAPIDirect::SetOptions(MYSQL mysql, const THttpOptions* httpOptions, const TSSLOptions* sslOptions) {
  TMySqlSession* s = S(mysql);
  s->SetHttpOptions(httpOptions);
  s->SetSSLOptions(sslOptions);
}

}  // namespace varnoth
