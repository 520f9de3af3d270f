// TMySQLConnection: the session, its options before the handshake, the
// character set after it, errors, isolation and property codes.
#include <algorithm>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyConstsZov.h"
#include "mysqldriver/MyDataTypeMapZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "net/MySqlApiClientZov.h"
#include "net/MySqlApiDirectZov.h"
#include "net/MySqlApiEmbeddedZov.h"
#include "platform/CodePages.h"
#include "platform/DB.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// Maximum bytes per character of a session character set.
Word CharsetMaxBytes(const String& Charset) {
  // Names are matched exactly. prCharset stores them lowercased, so they compare as written here.
  static constexpr std::pair<const char*, Word> kWidths[] = {
      {"utf32", 4}, {"utf16le", 4}, {"utf16", 4}, {"utf8mb4", 4}, {"eucjpms", 3}, {"utf8", 3},
      {"ujis", 3},  {"cp932", 2},   {"ucs2", 2},  {"gbk", 2},     {"gb2312", 2},  {"euckr", 2},
      {"sjis", 2},  {"big5", 2},
  };
  for (const auto& [name, width] : kWidths)
    if (Charset == name) return width;
  // Unknown and empty names count as one byte per character.
  return 1;
}

// A character set name is pasted into "SET NAMES": one plain word only.
bool IsCharsetName(const String& Value) {
  // Only ASCII letters, digits and '_' pass, and an empty name fails. For example, "latin1"
  // passes, while any quote or space rejects the name.
  return !Value.empty() && std::all_of(Value.begin(), Value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

const char* SessionIsolationSQL(TCRIsolationLevel Value) {
  switch (Value) {
    case ilReadCommitted: return "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED";
    case ilReadUnCommitted: return "SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED";
    case ilRepeatableRead: return "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ";
    case ilIsolated: return "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE";
    // Other levels give null, which SetIsolationLevel turns into an exception.
    default: return nullptr;
  }
}

}  // namespace

// Both API pointers start at the direct API.
TMySQLConnection::TMySQLConnection()
    : FMySQLAPI(&MyAPIDirect()), FDirectAPI(&MyAPIDirect()), FEmbParams(std::make_unique<TStringList>()) {}

void TMySQLConnection::SetAPI(TMySQLAPI* Value) {
  FMySQLAPI = Value;
  // FDirectAPI is null whenever the API is not the direct one.
  FDirectAPI = dynamic_cast<TMySQLAPIDirect*>(Value);
}

TMySQLConnection::~TMySQLConnection() = default;

TCRCommandClass TMySQLConnection::GetCommandClass() const {
  // Each call of the returned function creates a new object.
  return [] { return static_cast<TCRCommand*>(NewObject<TMySQLCommand>()); };
}

TCRRecordSetClass TMySQLConnection::GetRecordSetClass() const {
  return [] { return static_cast<TCRRecordSet*>(NewObject<TMySQLRecordSet>()); };
}

TCRTransactionClass TMySQLConnection::GetTransactionClass() const {
  return [] { return static_cast<TCRTransaction*>(NewObject<TMySQLTransaction>()); };
}

TCRLoaderClass TMySQLConnection::GetLoaderClass() const {
  return [] { return static_cast<TCRLoader*>(NewObject<TMySQLLoader>()); };
}

TCRMetaDataClass TMySQLConnection::GetMetaDataClass() const { return &ClassFactory<TCRMetaData, TMySQLMetaData>; }

TCRMapRulesClass TMySQLConnection::GetMapRulesClass() const {
  return []() -> TCRMapRules* { return new TMyMapRules(); };
}

void TMySQLConnection::DoError(Exception& E, bool& Fail) {
  // Ordinary connections use the base handling.
  if (!FAdditional) {
    TCRConnection::DoError(E, Fail);
    return;
  }
  // An additional connection belongs to one command: the error is reported,
  // never repaired by reconnecting.
  if (!FOnError) return;
  bool reconnect = false;
  bool reexecute = false;
  TConnLostCause cause = clUnknown;
  // The reconnect and reexecute answers are discarded.
  FOnError(E, Fail, reconnect, reexecute, 0, cause);
}

// ---- connect and disconnect ----------------------------------------------------------

void TMySQLConnection::Connect(const String& ConnectString) {
  // An already connected object is left as it is.
  if (FConnected) return;
  // The version fields are cleared first, so a failed connect leaves no stale version behind.
  FServerVer.clear();
  FServerPrimaryVer = 0;
  FServerMinorVer = 0;
  // The library is loaded and checked before a session is made.
  CheckMySQLLib();
  try {
    ConnectSession();
    TCRConnection::Connect(ConnectString);
    FServerVer = FMySQLAPI->mysql_get_server_info(FMySQL);
    DecodeVersion(FServerVer, FServerPrimaryVer, FServerMinorVer, FServerReleaseVer);
    // The character set step needs the version just decoded.
    TryToApplyUseUnicode();
    CheckNoBackslashEscapesMode();
    // Only a level other than ilReadCommitted is sent after connecting.
    if (FIsolationLevel != ilReadCommitted) SetIsolationLevel(FIsolationLevel);
  } catch (const EFailOver&) {
    // The failover loop reconnected: this Connect has done its work.
  } catch (...) {
    // Any other failure closes the half-open session, ignoring errors from that, and rethrows the
    // original.
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

void TMySQLConnection::ConnectSession() {
  // An earlier session is closed before a new handle is made.
  if (FMySQL) Disconnect();
  Assert(FMySQL == nullptr, "TMySQLConnection: session left open");
  FMySQL = FMySQLAPI->mysql_init(nullptr);
  Check(FMySQL, FComponent);

  // Options must be set between mysql_init and mysql_real_connect.
  const bool utf8 = SetSessionOptions();
  Cardinal flags = CLIENT_FOUND_ROWS;
  // Multi-statements are asked for only with 4.1+ clients; TextExecute's result loops depend on
  // them.
  if (GetIsClient41()) flags |= CLIENT_MULTI_STATEMENTS;
  if (FCompress) flags |= CLIENT_COMPRESS;
  if (FInteractive) flags |= CLIENT_INTERACTIVE;

  // The host is the server text before the first comma. For example, "db1,mem" gives "db1"; the
  // rest can name shared memory in SetSessionOptions. An empty server means localhost.
  String host = FServer.empty() ? String("localhost") : FServer.substr(0, FServer.find(','));
  (void)utf8;  // the texts are already UTF-8; the API writes them in the session's encoding
  Check(Checked(
            [&] {
              return FMySQLAPI->mysql_real_connect(FMySQL, host, FUsername, FPassword, FDatabase, Cardinal(FPort),
                                                   String{}, flags);
            },
            FComponent),
        FComponent);
  // Only native sessions are closed by Disconnect.
  FConnected = true;
  FNativeConnection = true;
}

bool TMySQLConnection::SetSessionOptions() {
  // The connect timeout is applied to the handshake.
  Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_CONNECT_TIMEOUT, FConnectionTimeout), FComponent);
  const bool utf8 = FUseUnicode || FCharset == "utf8" || FCharset == "utf8mb4";
  // utf8mb4 follows by SET NAMES: servers before 5.5.3 do not know it.
  if (utf8) Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_SET_CHARSET_NAME, String("utf8")), FComponent);

  // I/O handler, HTTP, SSL and IP version settings reach the session only through the direct API.
  auto* direct = dynamic_cast<TMySQLAPIDirect*>(FMySQLAPI);
  auto* http = dynamic_cast<THttpOptions*>(FHttpOptions.get());
  auto* ssl = dynamic_cast<TSSLOptions*>(FSSLOptions.get());
  if (direct) {
    direct->SetIOHandler(FMySQL, FIOHandler);
    direct->SetOptions(FMySQL, http, ssl);
    direct->SetIPVersion(FMySQL, FIPVersion);
  }
  // SSL is flagged on only with an I/O handler outside plain HTTP; HTTP is flagged for both HTTP
  // protocols.
  if (ssl) ssl->Enabled = FIOHandler != nullptr && FProtocol != mpHttp;
  if (http) http->Enabled = FProtocol == mpHttp || FProtocol == mpSSLHttp;

  if (FProtocol == mpSSL || FProtocol == mpSSLHttp) {
    String key, cert, ca, cipher;
    if (ssl) {
      // Backslashes in the key, certificate and CA paths become '/'; the option object itself is
      // changed.
      std::replace(ssl->Key.begin(), ssl->Key.end(), '\\', '/');
      std::replace(ssl->Cert.begin(), ssl->Cert.end(), '\\', '/');
      std::replace(ssl->CA.begin(), ssl->CA.end(), '\\', '/');
      key = ssl->Key, cert = ssl->Cert, ca = ssl->CA, cipher = ssl->Cipher;
    }
    FMySQLAPI->mysql_ssl_set(FMySQL, key, cert, ca, String{}, cipher);
  } else if (FProtocol == mpHttp && !direct) {
    DatabaseError(SWrongProtocol);
  } else if (FProtocol != mpDefault) {
    if (GetIsClient41()) {
      // TCP, pipe and memory map to protocol codes 1, 3 and 4; any other protocol sets none.
      const Integer protocol = FProtocol == mpTCP ? 1 : FProtocol == mpPipe ? 3 : FProtocol == mpMemory ? 4 : 0;
      if (protocol != 0) Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_PROTOCOL, protocol), FComponent);
      const size_t comma = FServer.find(',');
      // The text after the server's first comma names the shared memory base.
      if (FProtocol == mpMemory && comma != String::npos)
        Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_SHARED_MEMORY_BASE_NAME, FServer.substr(comma + 1)), FComponent);
    } else if (FProtocol == mpPipe) {
      Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_NAMED_PIPE, 0), FComponent);
    }
  }
  return utf8;
}

void TMySQLConnection::Disconnect() {
  // The fields are cleared before closing, so the object counts as disconnected even if
  // mysql_close throws.
  MYSQL session = FMySQL;
  FMySQL = nullptr;
  FConnected = false;
  // Borrowed sessions (see AssignConnect) are not closed here.
  if (session && FNativeConnection) FMySQLAPI->mysql_close(session);
}

void TMySQLConnection::Ping() {
  FMySQLAPI->SetTimeout(FMySQL, FConnectionTimeout);
  // A non-zero ping status raises the session's error.
  if (Checked([&] { return FMySQLAPI->mysql_ping(FMySQL); }, this) != 0) MySQLError(this);
}

void TMySQLConnection::CheckIsValid() {
  // Needs an API, a session, and two pings in a row that both return 0.
  FIsValid = FMySQLAPI != nullptr && FMySQL != nullptr && FMySQLAPI->mysql_ping(FMySQL) == 0 &&
             FMySQLAPI->mysql_ping(FMySQL) == 0;
}

void TMySQLConnection::Assign(TCRConnection* Source) {
  // Settings are copied but not the session.
  TCRConnection::Assign(Source);
  auto* src = static_cast<TMySQLConnection*>(Source);
  FConnectionTimeout = src->FConnectionTimeout;
  FDatabase = src->FDatabase;
  FPort = src->FPort;
  FCompress = src->FCompress;
  FUseUnicode = src->FUseUnicode;
  FCharset = src->FCharset;
  FProtocol = src->FProtocol;
  // SetAPI keeps FDirectAPI in step with the copied API.
  SetAPI(src->FMySQLAPI);
  FDirect = src->FDirect;
  FIPVersion = src->FIPVersion;
  FEmbedded = src->FEmbedded;
  FEmbParams->SetText(src->FEmbParams->Text());
  FOptimizedBigInt = src->FOptimizedBigInt;
  FNullForZeroVantorDate = src->FNullForZeroVantorDate;
  FCheckPrecision = src->FCheckPrecision;
  FInteractive = src->FInteractive;
}

void TMySQLConnection::AssignConnect(TCRConnection* Source) {
  // Assigning an object to itself does nothing.
  if (Source == this) return;
  // The own session is closed before anything is borrowed; a null source leaves it disconnected.
  Disconnect();
  if (!Source) return;
  Assign(Source);
  auto* src = static_cast<TMySQLConnection*>(Source);
  // The session handle is shared. FNativeConnection false keeps Disconnect from closing it.
  FMySQL = src->FMySQL;
  if (FInternalTransaction) FInternalTransaction->AssignConnect(src->FInternalTransaction);
  FConnected = FMySQL != nullptr;
  FNativeConnection = false;
}

void TMySQLConnection::InitCommandProp(TCRCommand* Command) {
  // New commands start with the connection timeout as their command timeout.
  static_cast<TMySQLCommand*>(Command)->FCommandTimeout = FConnectionTimeout;
}

// ---- errors --------------------------------------------------------------------------

void TMySQLConnection::Check(void* Status, TObject* Component) {
  if (!Status) MySQLError(Component);
}

void TMySQLConnection::Check(Integer Status, TObject* Component) {
  if (Status != 0) MySQLError(Component);
}

void TMySQLConnection::Check(TObject* Component) {
  // This overload reads the session's errno instead of a returned status.
  if (FMySQLAPI->mysql_errno(FMySQL) != 0) MySQLError(Component);
}

void TMySQLConnection::CheckStmt(MYSQL_STMT stmt, Integer Status, TObject* Component) {
  if (Status != 0) MySQLStmtError(stmt, Component);
}

namespace {

[[noreturn]] void RaiseMyError(TMySQLConnection& Connection, Integer Code, String Message, TObject* Component) {
  EMyError error(Code, std::move(Message));
  error.SetComponent(dynamic_cast<TComponent*>(Component));
  // Failing is the default; a handler called through DoError may clear it, and then Abort runs
  // instead of the throw.
  bool fail = true;
  if (Connection.FOnError) Connection.DoError(error, fail);
  if (fail) throw error;
  Abort();
}

}  // namespace

void TMySQLConnection::MySQLError(TObject* Component) {
  // The code and message are read from the session.
  const Integer code = Integer(FMySQLAPI->mysql_errno(FMySQL));
  RaiseMyError(*this, code, FMySQLAPI->mysql_error(FMySQL), Component);
}

void TMySQLConnection::MySQLStmtError(MYSQL_STMT stmt, TObject* Component) {
  const Integer code = Integer(FMySQLAPI->mysql_stmt_errno(stmt));
  RaiseMyError(*this, code, FMySQLAPI->mysql_stmt_error(stmt), Component);
}

void TMySQLConnection::MySQLError(const EMySqlException& E, TObject* Component) {
  RaiseMyError(*this, E.ErrorCode(), E.Message(), Component);
}

// ---- session settings ----------------------------------------------------------------

void TMySQLConnection::SetDatabase(const String& Value) {
  if (Value == FDatabase) return;
  FDatabase = Value;
  // A new name is sent only when connected and not empty; otherwise it is only stored.
  if (FConnected && !Value.empty())
    Check(Checked([&] { return FMySQLAPI->mysql_select_db(FMySQL, Value); }, FComponent), FComponent);
}

Cardinal TMySQLConnection::GetThreadId() {
  Assert(FMySQLAPI != nullptr);
  return FMySQLAPI->mysql_thread_id(FMySQL);
}

bool TMySQLConnection::GetIsClient41() {
  Assert(FMySQLAPI != nullptr);
  const TClientStructVer v = FMySQLAPI->ClientStructVer();
  // Direct, 4.1.0 and 4.1.1 structure versions count as 4.1 clients.
  return v == cvDirect || v == cv410 || v == cv411;
}

bool TMySQLConnection::GetIsServer41() {
  Assert(FMySQLAPI != nullptr);
  // For example, 4.1 and 5.0 qualify, while 4.0 does not.
  return FServerPrimaryVer > 4 || (FServerPrimaryVer == 4 && FServerMinorVer > 0);
}

void TMySQLConnection::TryToApplyUseUnicode() {
  // The character length resets to one byte before anything else.
  FDBCharLength = 1;
  // Servers before 4.1 get no SET NAMES, and Unicode is turned off.
  if (FServerPrimaryVer < 4 || (FServerPrimaryVer == 4 && FServerMinorVer == 0)) {
    FUseUnicode = false;
    return;
  }
  String sql;
  // Without a character set a Unicode session is utf8mb4 where the server
  // has it: utf8 (three bytes) cannot carry emoji and other characters
  // outside the basic plane.
  const bool mb4 = FCharset == "utf8mb4" || (FCharset.empty() && ServerHasUtf8mb4());
  if (FUseUnicode) {
    sql = mb4 ? "SET NAMES utf8mb4" : "SET NAMES utf8";
  } else if (!FCharset.empty()) {
    // The name is pasted into SQL, so it is checked first.
    if (!IsCharsetName(FCharset)) DatabaseError(Format(SInvalidCharsetName, FCharset));
    sql = Format("SET NAMES '%s'", FCharset);
  }
  // When neither Unicode nor a character set is given, nothing is sent.
  if (!sql.empty()) ExecCommand(sql);
  // For example, a Unicode session gives 4 with utf8mb4 and 3 otherwise; "sjis" gives 2, and an
  // empty name gives 1.
  if (FUseUnicode)
    FDBCharLength = mb4 ? 4 : 3;
  else
    FDBCharLength = CharsetMaxBytes(FCharset);
}

bool TMySQLConnection::ServerHasUtf8mb4() const {
  // 5.5.3 and later qualify. For example, 5.5.2 does not, while 5.6.0 and 8.0 do.
  return FServerPrimaryVer > 5 ||
         (FServerPrimaryVer == 5 && (FServerMinorVer > 5 || (FServerMinorVer == 5 && FServerReleaseVer >= 3)));
}

void TMySQLConnection::CheckNoBackslashEscapesMode() {
  // Backslashes are assumed needed whenever the check is off or there is no connection.
  FNeedBackslashes = true;
  if (!FCheckBackslashes || !FConnected) return;
  // One text row read straight from the session: the record set's machinery
  // is not needed for one value.
  static constexpr char kSQL[] = "SELECT @@session.sql_mode";
  Check(Checked([&] { return FMySQLAPI->mysql_real_query(FMySQL, kSQL, Cardinal(sizeof kSQL - 1)); }, FComponent),
        FComponent);
  MYSQL_RES result = Checked([&] { return FMySQLAPI->mysql_use_result(FMySQL); }, FComponent);
  Check(result, FComponent);
  String mode;
  if (MYSQL_ROW row = FMySQLAPI->mysql_fetch_row(result); row && !FMySQLAPI->_mysql_fetch_value_is_null(row, 0)) {
    const AnsiString value = FMySQLAPI->_mysql_fetch_value_str(row, 0);
    mode.assign(value.data(), value.size());
    // The remaining rows are read so the session is drained before the result is freed.
    while (FMySQLAPI->mysql_fetch_row(result)) {
    }
  }
  FMySQLAPI->mysql_free_result(result);
  // The mode is matched case-insensitively as a substring.
  if (UpperCase(mode).find("NO_BACKSLASH_ESCAPES") != String::npos) FNeedBackslashes = false;
}

void TMySQLConnection::SetIsolationLevel(TCRIsolationLevel Value) {
  // When not connected the level is only stored, and Connect applies it later; unsupported levels
  // throw before storing.
  if (FConnected) {
    const char* sql = SessionIsolationSQL(Value);
    if (!sql) throw Exception(SUnsupportedIsolationLevel);
    ExecCommand(sql);
  }
  FIsolationLevel = Value;
}

void TMySQLConnection::SetMySQLAPI() {
  // Embedded wins over direct; the client library is the fallback.
  if (FEmbedded)
    SetAPI(&MyAPIEmbedded());
  else if (FDirect)
    SetAPI(&MyAPIDirect());
  else
    SetAPI(&MyAPIClient());
}

void TMySQLConnection::SetEmbParamsStr(const String& EmbParams) {
  FEmbParams->SetText(Trim(EmbParams));
  // Each directory option is checked by CheckDirParam after trimming.
  for (const char* name : {"--basedir", "--datadir", "--character-sets-dir", "--tmpdir", "--log-bin", "--log-bin-index"})
    CheckDirParam(*FEmbParams, name);
}

void TMySQLConnection::CheckMySQLLib() {
  // The server starts with this connection's lines, or refuses them when it
  // already runs with others.
  if (auto* embedded = dynamic_cast<TMySQLAPIEmbedded*>(FMySQLAPI)) embedded->SetParams(*FEmbParams);
  FMySQLAPI->CheckMySQLLib();
}

String TMySQLConnection::GetServerVersion() {
  // For example, the numbers 8, 0 and 36 give "8.0.36".
  return IntToStr(FServerPrimaryVer) + "." + IntToStr(FServerMinorVer) + "." + IntToStr(FServerReleaseVer);
}

String TMySQLConnection::GetServerVersionFull() { return FServerVer; }

String TMySQLConnection::GetClientVersion() {
  // An unloaded library is loaded just to read the version, then freed again.
  if (FMySQLAPI->LoadedMySQLLib()) return FMySQLAPI->ClientVer();
  CheckMySQLLib();
  String version = FMySQLAPI->ClientVer();
  FMySQLAPI->FreeMySQLLib();
  return version;
}

// ---- property codes ------------------------------------------------------------------

bool TMySQLConnection::SetProp(Integer Prop, const Variant& Value) {
  switch (Prop) {
    case prConnectionTimeout:
      FConnectionTimeout = VarToInteger(Value);
      // A new timeout reaches a live session at once.
      if (FConnected) FMySQLAPI->SetTimeout(FMySQL, FConnectionTimeout);
      break;
    case prDatabase: SetDatabase(VarToStr(Value)); break;
    case prPort: FPort = VarToInteger(Value); break;
    case prIPVersion: FIPVersion = TIPVersion(VarToInteger(Value)); break;
    case prUseUnicode:
      // Unicode is reapplied only on a change while connected.
      if (VarToBool(Value) != FUseUnicode) {
        FUseUnicode = VarToBool(Value);
        if (FConnected) TryToApplyUseUnicode();
      }
      break;
    case prCompress: FCompress = VarToBool(Value); break;
    case prCharset: {
      // Names are lowercased; a live session switches only when not in Unicode mode.
      const String charset = LowerCase(VarToStr(Value));
      if (charset != FCharset) {
        FCharset = charset;
        if (FConnected && !FUseUnicode) TryToApplyUseUnicode();
      }
      break;
    }
    case prProtocol: FProtocol = TMyProtocol(VarToInteger(Value)); break;
    case prEmbParams: SetEmbParamsStr(VarToStr(Value)); break;
    case prEmbedded:
      // The API is switched at once, whatever the connection state.
      FEmbedded = VarToBool(Value);
      SetMySQLAPI();
      break;
    case prDirect:
      FDirect = VarToBool(Value);
      SetMySQLAPI();
      break;
    case prCheckPrecision: FCheckPrecision = VarToBool(Value); break;
    case prOptimizedBigInt: FOptimizedBigInt = VarToBool(Value); break;
    case prCheckBackslashes:
      if (VarToBool(Value) != FCheckBackslashes) {
        FCheckBackslashes = VarToBool(Value);
        // The backslash mode is re-read only on a change while connected.
        if (FConnected) CheckNoBackslashEscapesMode();
      }
      break;
    case prNullForZeroVantorDate: FNullForZeroVantorDate = VarToBool(Value); break;
    case prInteractive: FInteractive = VarToBool(Value); break;
    default: return TCRConnection::SetProp(Prop, Value);
  }
  return true;
}

bool TMySQLConnection::GetProp(Integer Prop, Variant& Value) {
  switch (Prop) {
    case prConnectionTimeout: Value = FConnectionTimeout; break;
    case prDatabase: Value = FDatabase; break;
    case prPort: Value = FPort; break;
    // The last inserted id is read from the session.
    case prLastInsertId: Value = Int64(FMySQLAPI->mysql_insert_id(FMySQL)); break;
    case prIPVersion: Value = Integer(FIPVersion); break;
    case prUseUnicode: Value = FUseUnicode; break;
    case prCompress: Value = FCompress; break;
    case prCharset: Value = FCharset; break;
    case prProtocol: Value = Integer(FProtocol); break;
    case prEmbedded: Value = FEmbedded; break;
    case prDirect: Value = FDirect; break;
    case prCheckBackslashes: Value = FCheckBackslashes; break;
    case prNeedBackslashes: Value = NeedBackslashes(); break;
    case prInteractive: Value = FInteractive; break;
    default: return TCRConnection::GetProp(Prop, Value);
  }
  return true;
}

}  // namespace varnoth
