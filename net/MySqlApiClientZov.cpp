/*
 * Facade over a MySQL client library loaded at run time. One process-wide TMySQLAPIClient, reached
 * through MyAPIClient, resolves entry points by name. Each call goes through Entry on the resolved
 * pointer, turning Strings into zero-terminated ANSI bytes and C strings back into String. Beside
 * forwarding calls, it records two links the library leaves to the caller: each statement's
 * result-metadata set, freed when replaced or when the statement closes, and each result's latest
 * row, so that a value can be read with its true length. The binding helpers translate the
 * provider's MYSQL_BIND into the library's layout and, for execution, copy every parameter value
 * into storage that lasts until execute returns.
 */
#include "net/MySqlApiClientZov.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"
#include "provider/CRAccessParams.h"

namespace varnoth {

// Empty means the default name from GetLibraryName. It is read at each load, so set it before the
// first CheckMySQLLib.
String MySQLClientLibrary;

// Built at the first call and destroyed at process exit, when its destructor unloads the library.
TMySQLAPIClient& MyAPIClient() {
  static TMySQLAPIClient instance;
  return instance;
}

namespace {

// Zero-terminated ANSI bytes of a text argument; an empty text is "" not none.
struct TAnsiArg {
  // Meant as a temporary inside a call expression. It lives to the end of that full expression, so
  // the pointer stays valid for the whole library call but must not be kept after it.
  explicit TAnsiArg(const String& s) : Bytes(StringToAnsi(s)) {}
  operator const char*() const { return Bytes.c_str(); }
  AnsiString Bytes;
};

// A null from the library and an empty text both come back as an empty String.
String AnsiResult(const char* p) { return p ? AnsiToString(AnsiStringView(p)) : String(); }

// Scratch binding arrays in the library's layout, one per thread: the
// library copies bindings when they are bound, so an array is needed only
// while one call runs, and it only grows.
std::vector<MYSQL_BIND_CLIENT>& ScratchBinds(size_t count) {
  thread_local std::vector<MYSQL_BIND_CLIENT> binds;
  // The array only grows, so a large call leaves its size for later calls on the thread.
  if (binds.size() < count) binds.resize(count);
  // Only the first count entries are cleared: the ones this call uses. A later call on the same
  // thread overwrites them, and a resize may move them, so a returned pointer is good only until
  // the next call here.
  std::memset(binds.data(), 0, sizeof(MYSQL_BIND_CLIENT) * count);
  return binds;
}

// The provider's bindings in the library's layout. The provider's `length`
// pointer addresses an 8-byte slot for this facade (the library writes an
// unsigned long there).
MYSQL_BIND_CLIENT* ToClientBinds(std::span<MYSQL_BIND> bnds) {
  // No bindings becomes a null pointer for the library rather than a pointer to an empty array.
  if (bnds.empty()) return nullptr;
  std::vector<MYSQL_BIND_CLIENT>& out = ScratchBinds(bnds.size());
  for (size_t i = 0; i < bnds.size(); ++i) {
    const MYSQL_BIND& b = bnds[i];
    MYSQL_BIND_CLIENT& d = out[i];
    d.length = reinterpret_cast<unsigned long*>(b.length);
    d.is_null = reinterpret_cast<char*>(b.is_null);
    d.buffer = b.buffer;
    d.buffer_type = b.buffer_type;
    d.buffer_length = b.buffer_length;
    d.is_unsigned = char(b.is_unsigned);
  }
  return out.data();
}

}  // namespace

TMySQLAPIClient::~TMySQLAPIClient() { FreeMySQLLib(); }

String TMySQLAPIClient::GetLibraryName() const {
  return MySQLClientLibrary.empty() ? String("libmariadb.so.3") : MySQLClientLibrary;
}

// The lock stops two threads from loading at once; a second caller finds the library loaded and
// returns. FLastError takes the loader's message even on success. On failure every entry stays
// empty and CheckMySQLLib reports the error.
void TMySQLAPIClient::LoadMySQLLib() {
  std::lock_guard<std::mutex> lock(FLoadLock);
  if (FLib.Loaded()) return;
  const bool loaded = FLib.Load(GetLibraryName());
  FLastError = FLib.LastError();
  if (!loaded) return;
  TEntryPoints& e = F;
  // A name the library lacks stays empty: the call raises, not the load.
  FLib.Resolve(e.Client_mysql_num_fields, "mysql_num_fields");
  FLib.Resolve(e.Client_mysql_fetch_field_direct, "mysql_fetch_field_direct");
  FLib.Resolve(e.Client_mysql_field_count, "mysql_field_count");
  FLib.Resolve(e.Client_mysql_affected_rows, "mysql_affected_rows");
  FLib.Resolve(e.Client_mysql_insert_id, "mysql_insert_id");
  FLib.Resolve(e.Client_mysql_errno, "mysql_errno");
  FLib.Resolve(e.Client_mysql_error, "mysql_error");
  FLib.Resolve(e.Client_mysql_info, "mysql_info");
  FLib.Resolve(e.Client_mysql_thread_id, "mysql_thread_id");
  FLib.Resolve(e.Client_mysql_character_set_name, "mysql_character_set_name");
  FLib.Resolve(e.Client_mysql_init, "mysql_init");
  FLib.Resolve(e.Client_mysql_ssl_set, "mysql_ssl_set");
  FLib.Resolve(e.Client_mysql_real_connect, "mysql_real_connect");
  FLib.Resolve(e.Client_mysql_close, "mysql_close");
  FLib.Resolve(e.Client_mysql_select_db, "mysql_select_db");
  FLib.Resolve(e.Client_mysql_real_query, "mysql_real_query");
  FLib.Resolve(e.Client_mysql_kill, "mysql_kill");
  FLib.Resolve(e.Client_mysql_ping, "mysql_ping");
  FLib.Resolve(e.Client_mysql_get_server_info, "mysql_get_server_info");
  FLib.Resolve(e.Client_mysql_get_client_info, "mysql_get_client_info");
  FLib.Resolve(e.Client_mysql_get_host_info, "mysql_get_host_info");
  FLib.Resolve(e.Client_mysql_use_result, "mysql_use_result");
  FLib.Resolve(e.Client_mysql_options, "mysql_options");
  // Both fields point at the same function. One is typed for a pointer to an unsigned int value,
  // the other for a text value.
  FLib.Resolve(e.Client_mysql_options2, "mysql_options");
  FLib.Resolve(e.Client_mysql_free_result, "mysql_free_result");
  FLib.Resolve(e.Client_mysql_fetch_row, "mysql_fetch_row");
  FLib.Resolve(e.Client_mysql_fetch_lengths, "mysql_fetch_lengths");
  FLib.Resolve(e.Client_mysql_server_init, "mysql_server_init");
  FLib.Resolve(e.Client_mysql_server_end, "mysql_server_end");
  FLib.Resolve(e.Client_mysql_stmt_init, "mysql_stmt_init");
  FLib.Resolve(e.Client_mysql_stmt_prepare, "mysql_stmt_prepare");
  FLib.Resolve(e.Client_mysql_stmt_execute, "mysql_stmt_execute");
  FLib.Resolve(e.Client_mysql_stmt_param_count, "mysql_stmt_param_count");
  FLib.Resolve(e.Client_mysql_stmt_bind_param, "mysql_stmt_bind_param");
  FLib.Resolve(e.Client_mysql_stmt_bind_result, "mysql_stmt_bind_result");
  FLib.Resolve(e.Client_mysql_stmt_field_count, "mysql_stmt_field_count");
  FLib.Resolve(e.Client_mysql_stmt_close, "mysql_stmt_close");
  FLib.Resolve(e.Client_mysql_stmt_free_result, "mysql_stmt_free_result");
  FLib.Resolve(e.Client_mysql_stmt_errno, "mysql_stmt_errno");
  FLib.Resolve(e.Client_mysql_stmt_error, "mysql_stmt_error");
  // The field name differs from the symbol: this is the statement fetch.
  FLib.Resolve(e.Client_mysql_fetch, "mysql_stmt_fetch");
  FLib.Resolve(e.Client_mysql_fetch_column, "mysql_stmt_fetch_column");
  FLib.Resolve(e.Client_mysql_stmt_send_long_data, "mysql_stmt_send_long_data");
  FLib.Resolve(e.Client_mysql_stmt_prepare_result, "mysql_stmt_prepare_result");
  FLib.Resolve(e.Client_mysql_stmt_result_metadata, "mysql_stmt_result_metadata");
  FLib.Resolve(e.Client_mysql_stmt_param_metadata, "mysql_stmt_param_metadata");
  FLib.Resolve(e.Client_mysql_stmt_affected_rows, "mysql_stmt_affected_rows");
  FLib.Resolve(e.Client_mysql_stmt_store_result, "mysql_stmt_store_result");
  FLib.Resolve(e.Client_mysql_more_results, "mysql_more_results");
  FLib.Resolve(e.Client_mysql_next_result, "mysql_next_result");
  FLib.Resolve(e.Client_mariadb_get_infov, "mariadb_get_infov");
}

// Locks are taken in the order FLoadLock, then FMetadataLock. Metadata handles are dropped without
// freeing because the library that owns them is about to go. The base class is released after the
// lock is let go.
void TMySQLAPIClient::FreeMySQLLib() {
  {
    std::lock_guard<std::mutex> lock(FLoadLock);
    if (FLib.Loaded()) {
      // The library's process-wide state (character sets, plugins) is made
      // at its first mysql_init and lives until this call.
      if (F.Client_mysql_server_end && FInitialised) F.Client_mysql_server_end();
      FInitialised = false;
      F = TEntryPoints{};
      std::lock_guard<std::mutex> metadataLock(FMetadataLock);
      FStmtMetadata.clear();
      FLib.Unload();
    }
  }
  TMySQLAPI::FreeMySQLLib();
}

// Loads if needed and raises EOSError with the loader's message when that fails. After the base
// check, FClientVer is decoded: a client reporting "3.1.13" gives major 3 and cv411, and any other
// major leaves FClientStructVer as it was.
void TMySQLAPIClient::CheckMySQLLib() {
  LoadMySQLLib();
  if (!LoadedMySQLLib())
    throw EOSError("MySQL client library couldn't be loaded. Please place " + GetLibraryName() +
                       " file to system folder (included to PATH) or to the folder with executable unit of main "
                       "program.",
                   FLastError);
  TMySQLAPI::CheckMySQLLib();
  Integer major = 0, minor = 0, release = 0;
  DecodeVersion(FClientVer, major, minor, release);
  if (major == 3) FClientStructVer = cv411;
}

// ---- the calls --------------------------------------------------------------------

Cardinal TMySQLAPIClient::mysql_num_fields(MYSQL_RES res) { return Entry(F.Client_mysql_num_fields)(res); }
const void* TMySQLAPIClient::mysql_fetch_field_direct(MYSQL_RES res, Cardinal fieldnr) {
  return Entry(F.Client_mysql_fetch_field_direct)(res, fieldnr);
}
Cardinal TMySQLAPIClient::mysql_field_count(MYSQL mysql) { return Entry(F.Client_mysql_field_count)(mysql); }
Int64 TMySQLAPIClient::mysql_affected_rows(MYSQL mysql) {
  return Int64(Entry(F.Client_mysql_affected_rows)(mysql));
}
Int64 TMySQLAPIClient::mysql_insert_id(MYSQL mysql) { return Int64(Entry(F.Client_mysql_insert_id)(mysql)); }
Cardinal TMySQLAPIClient::mysql_errno(MYSQL mysql) { return Entry(F.Client_mysql_errno)(mysql); }
String TMySQLAPIClient::mysql_error(MYSQL mysql) { return AnsiResult(Entry(F.Client_mysql_error)(mysql)); }
String TMySQLAPIClient::mysql_info(MYSQL mysql) { return AnsiResult(Entry(F.Client_mysql_info)(mysql)); }
Cardinal TMySQLAPIClient::mysql_thread_id(MYSQL mysql) {
  return Cardinal(Entry(F.Client_mysql_thread_id)(mysql));
}
String TMySQLAPIClient::mysql_character_set_name(MYSQL mysql) {
  return AnsiResult(Entry(F.Client_mysql_character_set_name)(mysql));
}
// Resolving first means a missing entry raises before FInitialised changes. The flag is set before
// the call, so even a failed init counts.
MYSQL TMySQLAPIClient::mysql_init(MYSQL mysql) {
  const auto init = Entry(F.Client_mysql_init);
  FInitialised = true;
  return init(mysql);
}
Integer TMySQLAPIClient::mysql_ssl_set(MYSQL mysql, const String& key, const String& cert, const String& ca,
                                       const String& capath, const String& cipher) {
  return Integer(Entry(F.Client_mysql_ssl_set)(mysql, TAnsiArg(key), TAnsiArg(cert), TAnsiArg(ca),
                                               TAnsiArg(capath), TAnsiArg(cipher)));
}
MYSQL TMySQLAPIClient::mysql_real_connect(MYSQL mysql, const String& host, const String& user,
                                          const String& passwd, const String& db, Cardinal port,
                                          const String& unixSocket, Cardinal clientflag) {
  return Entry(F.Client_mysql_real_connect)(mysql, TAnsiArg(host), TAnsiArg(user), TAnsiArg(passwd), TAnsiArg(db),
                                            port, TAnsiArg(unixSocket), clientflag);
}
void TMySQLAPIClient::mysql_close(MYSQL mysql) { Entry(F.Client_mysql_close)(mysql); }
Integer TMySQLAPIClient::mysql_select_db(MYSQL mysql, const String& db) {
  return Entry(F.Client_mysql_select_db)(mysql, TAnsiArg(db));
}
Integer TMySQLAPIClient::mysql_real_query(MYSQL mysql, const char* query, Cardinal length) {
  return Entry(F.Client_mysql_real_query)(mysql, query, length);
}
Integer TMySQLAPIClient::mysql_kill(MYSQL mysql, Cardinal pid) { return Entry(F.Client_mysql_kill)(mysql, pid); }
Integer TMySQLAPIClient::mysql_ping(MYSQL mysql) { return Entry(F.Client_mysql_ping)(mysql); }
String TMySQLAPIClient::mysql_get_server_info(MYSQL mysql) {
  return AnsiResult(Entry(F.Client_mysql_get_server_info)(mysql));
}
String TMySQLAPIClient::mysql_get_client_info() { return AnsiResult(Entry(F.Client_mysql_get_client_info)()); }
String TMySQLAPIClient::mysql_get_host_info(MYSQL mysql) {
  return AnsiResult(Entry(F.Client_mysql_get_host_info)(mysql));
}
MYSQL_RES TMySQLAPIClient::mysql_use_result(MYSQL mysql) { return Entry(F.Client_mysql_use_result)(mysql); }
Integer TMySQLAPIClient::mysql_options(MYSQL mysql, TMySqlOption option, Integer value) {
  // A negative value wraps: −1 reaches the library as 4294967295.
  const unsigned int v = unsigned(value);
  return Entry(F.Client_mysql_options)(mysql, Integer(option), &v);
}
Integer TMySQLAPIClient::mysql_options(MYSQL mysql, TMySqlOption option, const String& value) {
  return Entry(F.Client_mysql_options2)(mysql, Integer(option), static_cast<const char*>(TAnsiArg(value)));
}
// A statement's metadata is skipped here; mysql_stmt_close or a new mysql_stmt_result_metadata
// frees it. Any other result loses its row record before the library frees it, so no later value
// read can match it.
void TMySQLAPIClient::mysql_free_result(MYSQL_RES res) {
  {
    std::lock_guard<std::mutex> lock(FMetadataLock);
    for (const auto& [stmt, meta] : FStmtMetadata)
      if (meta == res) return;  // the statement's own
  }
  {
    std::lock_guard<std::mutex> lock(FRowsLock);
    std::erase_if(FRowResults, [res](const auto& entry) { return entry.second == res; });
  }
  Entry(F.Client_mysql_free_result)(res);
}
// Only the latest row of each result is kept. A null row, at the end or on error, leaves the
// previous entry in place.
MYSQL_ROW TMySQLAPIClient::mysql_fetch_row(MYSQL_RES res) {
  const MYSQL_ROW row = ToHandle<MYSQL_ROW>(Entry(F.Client_mysql_fetch_row)(res));
  if (row) {
    std::lock_guard<std::mutex> lock(FRowsLock);
    const auto at = std::find_if(FRowResults.begin(), FRowResults.end(),
                                 [res](const auto& entry) { return entry.second == res; });
    if (at != FRowResults.end())
      at->first = row;
    else
      FRowResults.emplace_back(row, res);
  }
  return row;
}
// row is the library's array of char pointers, and a null entry is SQL NULL, returned as empty.
// With the result found, exactly lengths[fieldnr] bytes are copied, so a value "a\0b" keeps 3
// bytes. For a row that is not its result's latest, the copy stops at the first zero byte and
// gives "a".
AnsiString TMySQLAPIClient::_mysql_fetch_value_str(MYSQL_ROW row, Cardinal fieldnr) {
  Assert(row != nullptr, "No row handle");
  const char* p = FromHandle<char*>(row)[fieldnr];
  if (!p) return {};
  MYSQL_RES res = nullptr;
  {
    std::lock_guard<std::mutex> lock(FRowsLock);
    for (const auto& [r, result] : FRowResults)
      if (r == row) res = result;
  }
  if (res) {
    Assert(fieldnr < mysql_num_fields(res), "Field number out of range");
    if (const unsigned long* lengths = mysql_fetch_lengths(res)) return AnsiString(p, size_t(lengths[fieldnr]));
  }
  return AnsiString(p);
}
const unsigned long* TMySQLAPIClient::mysql_fetch_lengths(MYSQL_RES res) {
  return Entry(F.Client_mysql_fetch_lengths)(res);
}
Integer TMySQLAPIClient::mysql_server_init(Integer argc, char** argv, char** groups) {
  return Entry(F.Client_mysql_server_init)(argc, argv, groups);
}
void TMySQLAPIClient::mysql_server_end() { Entry(F.Client_mysql_server_end)(); }
MYSQL_STMT TMySQLAPIClient::mysql_stmt_init(MYSQL mysql) { return Entry(F.Client_mysql_stmt_init)(mysql); }
Integer TMySQLAPIClient::mysql_stmt_prepare(MYSQL_STMT stmt, const char* query, Cardinal length) {
  return Entry(F.Client_mysql_stmt_prepare)(stmt, query, length);
}
Integer TMySQLAPIClient::mysql_stmt_execute(MYSQL_STMT stmt) { return Entry(F.Client_mysql_stmt_execute)(stmt); }
Cardinal TMySQLAPIClient::mysql_stmt_param_count(MYSQL_STMT stmt) {
  return Cardinal(Entry(F.Client_mysql_stmt_param_count)(stmt));
}
Byte TMySQLAPIClient::mysql_stmt_bind_param(MYSQL_STMT stmt, void* bnd) {
  return Byte(Entry(F.Client_mysql_stmt_bind_param)(stmt, bnd));
}
Byte TMySQLAPIClient::mysql_stmt_bind_result(MYSQL_STMT stmt, void* bnd) {
  return Byte(Entry(F.Client_mysql_stmt_bind_result)(stmt, bnd));
}
Cardinal TMySQLAPIClient::mysql_stmt_field_count(MYSQL_STMT stmt) {
  return Entry(F.Client_mysql_stmt_field_count)(stmt);
}
Integer TMySQLAPIClient::mysql_stmt_close(MYSQL_STMT stmt) {
  // Resolved before the map changes, so a missing entry raises while the metadata record is still
  // intact.
  const auto close = Entry(F.Client_mysql_stmt_close);
  MYSQL_RES meta = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMetadataLock);
    if (auto it = FStmtMetadata.find(stmt); it != FStmtMetadata.end()) {
      meta = it->second;
      FStmtMetadata.erase(it);
    }
  }
  // The metadata set is freed before the statement is closed.
  if (meta) Entry(F.Client_mysql_free_result)(meta);
  return close(stmt);
}
Integer TMySQLAPIClient::mysql_stmt_free_result(MYSQL_STMT stmt) {
  return Entry(F.Client_mysql_stmt_free_result)(stmt);
}
Cardinal TMySQLAPIClient::mysql_stmt_errno(MYSQL_STMT stmt) { return Entry(F.Client_mysql_stmt_errno)(stmt); }
String TMySQLAPIClient::mysql_stmt_error(MYSQL_STMT stmt) {
  return AnsiResult(Entry(F.Client_mysql_stmt_error)(stmt));
}
Integer TMySQLAPIClient::mysql_stmt_fetch(MYSQL_STMT stmt) { return Entry(F.Client_mysql_fetch)(stmt); }
Integer TMySQLAPIClient::mysql_stmt_fetch_column(MYSQL_STMT stmt, void* bnd, Cardinal column, Cardinal offset) {
  return Entry(F.Client_mysql_fetch_column)(stmt, bnd, column, offset);
}
Integer TMySQLAPIClient::mysql_stmt_send_long_data(MYSQL_STMT stmt, Cardinal param, const char* data,
                                                   Cardinal length) {
  return Entry(F.Client_mysql_stmt_send_long_data)(stmt, param, data, length);
}
Integer TMySQLAPIClient::mysql_stmt_prepare_result(MYSQL_STMT stmt) {
  return Entry(F.Client_mysql_stmt_prepare_result)(stmt);
}
// One metadata set per statement. A different new handle frees the old one after the lock is
// released. The same handle returned again is kept, not freed. A null result removes the entry
// that operator[] just made, and frees any old handle.
MYSQL_RES TMySQLAPIClient::mysql_stmt_result_metadata(MYSQL_STMT stmt) {
  const auto freeResult = Entry(F.Client_mysql_free_result);
  const MYSQL_RES meta = Entry(F.Client_mysql_stmt_result_metadata)(stmt);
  MYSQL_RES old = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMetadataLock);
    MYSQL_RES& slot = FStmtMetadata[stmt];
    if (slot != meta) old = slot;
    slot = meta;
    if (!meta) FStmtMetadata.erase(stmt);
  }
  if (old) freeResult(old);
  return meta;
}
MYSQL_RES TMySQLAPIClient::mysql_stmt_param_metadata(MYSQL_STMT stmt) {
  return Entry(F.Client_mysql_stmt_param_metadata)(stmt);
}
Int64 TMySQLAPIClient::mysql_stmt_affected_rows(MYSQL_STMT stmt) {
  return Int64(Entry(F.Client_mysql_stmt_affected_rows)(stmt));
}
Integer TMySQLAPIClient::mysql_stmt_store_result(MYSQL_STMT stmt) {
  return Entry(F.Client_mysql_stmt_store_result)(stmt);
}
bool TMySQLAPIClient::mysql_more_results(MYSQL mysql) { return Entry(F.Client_mysql_more_results)(mysql) != 0; }
// The result's low byte, signed: -1 for no more results.
Integer TMySQLAPIClient::mysql_next_result(MYSQL mysql) {
  // 0 means another result is ready and a positive value is an error. A byte of 255 reads back as
  // −1.
  return Integer(static_cast<signed char>(Byte(Entry(F.Client_mysql_next_result)(mysql))));
}
Cardinal TMySQLAPIClient::mysql_server_status(MYSQL mysql) {
  unsigned int status = 0;
  // A failed query also gives 0, which can't be told from a status with no bits set.
  if (Entry(F.Client_mariadb_get_infov)(mysql, MARIADB_CONNECTION_SERVER_STATUS_CODE, &status) != 0) return 0;
  return status;
}

// ---- bindings -----------------------------------------------------------------------

Byte TMySQLAPIClient::_mysql_stmt_bind_param(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds) {
  // The library copies the bindings at bind time, so the scratch array may be reused right
  // afterwards.
  return mysql_stmt_bind_param(stmt, ToClientBinds(bnds));
}

// No bindings: the rows are read and dropped (every column bound to
// nothing), so that no earlier binding is written to.
Byte TMySQLAPIClient::_mysql_stmt_bind_result(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds) {
  if (!bnds.empty()) return mysql_stmt_bind_result(stmt, ToClientBinds(bnds));
  const Cardinal n = mysql_stmt_field_count(stmt);
  // A statement without columns binds nothing and reports 0, which means success.
  if (n == 0) return 0;
  std::vector<MYSQL_BIND_CLIENT>& binds = ScratchBinds(n);
  for (Cardinal i = 0; i < n; ++i) binds[i].buffer_type = MYSQL_TYPE_NULL;
  return mysql_stmt_bind_result(stmt, binds.data());
}

Integer TMySQLAPIClient::_mysql_stmt_fetch_column(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds, Cardinal column,
                                                  Cardinal offset) {
  Assert(column < bnds.size(), "Column out of range");
  // Every binding is converted, not just one, so that binds + column lands on the right entry. The
  // scratch array is valid only for this call.
  MYSQL_BIND_CLIENT* binds = ToClientBinds(bnds);
  return mysql_stmt_fetch_column(stmt, binds + column, column, offset);
}

namespace {

// The value bytes of one parameter, kept until the execution ends.
struct TParamStore {
  // Deques, because push_back on a deque never moves existing elements. The buffer pointers given
  // to earlier parameters stay valid while later ones are added, which a vector's reallocation
  // would break.
  std::deque<AnsiString> Texts;
  std::deque<TBytes> Bytes;
  std::deque<MYSQL_TIME_CLIENT> Times;
  std::deque<unsigned long> TimeLengths;
  std::deque<UInt64> Numbers;  // 8-byte cells for every number width
};

// A zeroed 8-byte cell. A narrower value is copied into its first bytes.
void* NumberCell(TParamStore& store) {
  store.Numbers.push_back(0);
  return &store.Numbers.back();
}

// dtTime keeps only the time of day: 2.5 gives 12:00:00 with type 2 (TIME). dtDate gives type 0
// (DATE) with no fraction, and every other type gives 1 (DATETIME). Milliseconds become
// microseconds.
MYSQL_TIME_CLIENT TimeOf(Word dataType, TDateTime value) {
  MYSQL_TIME_CLIENT t{};
  Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (dataType == dtTime) {
    DecodeTime(value, h, mi, s, ms);
    t.time_type = 2;
  } else {
    DecodeDateTime(value, y, m, d, h, mi, s, ms);
    t.time_type = dataType == dtDate ? 0 : 1;
  }
  t.year = y, t.month = m, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  t.second_part = dataType == dtDate ? 0 : ms * 1000ul;
  return t;
}

// Points the binding at the text or bytes of a string, byte or blob value.
void BindBytes(MYSQL_BIND_CLIENT& b, TParamDesc& p, bool unicode, TParamStore& store) {
  const Word dt = p.GetDataType();
  const Variant& v = p.GetValue();
  // A byte-array Variant is sent as its bytes unchanged.
  if (v.VType() == (varArray | varByte)) {
    store.Bytes.push_back(v.Bytes());
  } else if (auto* blob = (v.VType() & varByRef) ? dynamic_cast<TBlob*>(p.GetObject()) : nullptr) {
    if (blob->IsUnicode()) {
      const String text = blob->GetAsString();
      store.Bytes.emplace_back(text.begin(), text.end());
    } else {
      // Reads give a compressed blob's plain bytes.
      TBytes bytes(blob->Size());
      if (!bytes.empty()) blob->Read(0, Cardinal(bytes.size()), bytes.data());
      store.Bytes.push_back(std::move(bytes));
    }
  } else {
    const bool text = dt == dtString || dt == dtWideString || dt == dtMemo || dt == dtWideMemo;
    AnsiString bytes;
    // An empty or null Variant gives zero bytes here. Whether the parameter is NULL was already
    // decided from GetNull in _mysql_stmt_execute.
    if (v.IsEmpty() || v.IsNull()) {
    } else if (unicode && text) {
      // Unicode mode sends UTF-8; narrow text first passes the ANSI code page.
      const String s = dt == dtWideString || dt == dtWideMemo ? v.AsString() : AnsiToString(StringToAnsi(v.AsString()));
      bytes.assign(s.data(), s.size());
    } else if (text) {
      bytes = StringToAnsi(v.AsString());
    } else {
      bytes = v.AsAnsiString();
      // A positive size cuts non-text bytes: size 4 turns "abcdef" into "abcd".
      if (p.GetSize() > 0 && size_t(p.GetSize()) < bytes.size()) bytes.resize(size_t(p.GetSize()));
    }
    store.Texts.push_back(std::move(bytes));
    b.buffer = store.Texts.back().data();
    b.buffer_length = store.Texts.back().size();
    return;
  }
  // Empty bytes are sent as a null buffer with length 0.
  b.buffer = store.Bytes.back().empty() ? nullptr : store.Bytes.back().data();
  b.buffer_length = store.Bytes.back().size();
}

void BindValue(MYSQL_BIND_CLIENT& b, TParamDesc& p, bool unicode, TParamStore& store) {
  const Word dt = p.GetDataType();
  // Each number is copied into its own cell at its exact width, and buffer_length is that width.
  auto number = [&](auto value) {
    void* cell = NumberCell(store);
    std::memcpy(cell, &value, sizeof(value));
    b.buffer = cell;
    b.buffer_length = sizeof(value);
  };
  switch (dt) {
    case dtInt8: number(int8_t(p.GetValue().AsInteger())); break;
    case dtBoolean: number(int8_t(p.GetValue().AsBoolean() ? 1 : 0)); break;
    case dtInt16: number(int16_t(p.GetValue().AsInteger())); break;
    // An unsigned type goes in the next wider signed width, masked: 300 as dtUInt8 becomes 300 &
    // 0xFF = 44, sent as a 2-byte int16_t.
    case dtUInt8: number(int16_t(p.GetValue().AsInteger() & 0xFF)); break;
    case dtInt32: number(int32_t(p.GetValue().AsInteger())); break;
    case dtUInt16: number(int32_t(p.GetValue().AsInteger() & 0xFFFF)); break;
    case dtInt64: case dtUInt32: case dtUInt64: number(int64_t(p.GetValue().AsInt64())); break;
    // Single and Currency are sent as an 8-byte double.
    case dtSingle: case dtFloat: case dtCurrency: number(p.GetValue().AsDouble()); break;
    case dtBCD: case dtFMTBCD: {
      String text = dt == dtBCD ? p.GetValue().AsString() : BcdToStr(p.GetValue().AsBcd());
      // A comma decimal separator becomes a dot: "12,50" is sent as "12.50".
      for (char& c : text)
        if (c == ',') c = '.';
      store.Texts.push_back(StringToAnsi(text));
      b.buffer = store.Texts.back().data();
      b.buffer_length = store.Texts.back().size();
      break;
    }
    case dtDate: case dtTime: case dtDateTime:
      store.Times.push_back(TimeOf(dt, p.GetValue().AsDateTime()));
      b.buffer = &store.Times.back();
      b.buffer_length = sizeof(MYSQL_TIME_CLIENT);
      // The embedded server takes the record's size from `length` alone (its
      // bind call shortens buffer_length) and reads a zero date without it.
      store.TimeLengths.push_back(sizeof(MYSQL_TIME_CLIENT));
      b.length = &store.TimeLengths.back();
      break;
    case dtString: case dtWideString: case dtMemo: case dtWideMemo: case dtBytes: case dtVarBytes: case dtBlob:
    case dtUnknown:
      BindBytes(b, p, unicode, store);
      break;
    default: InvalidInternalFieldType(dt);
  }
}

}  // namespace

Integer TMySQLAPIClient::_mysql_stmt_execute(MYSQL_STMT stmt, TParamDescs* params, bool unicode) {
  const Integer total = params ? params->Count() : 0;
  // A leading pdResult parameter is the result slot and gets no binding. With [result, a, b], skip
  // is 1 and the statement must take 2.
  const Integer skip = total > 0 && params->GetItems(0)->GetParamType() == pdResult ? 1 : 0;
  const Cardinal n = mysql_stmt_param_count(stmt);
  // A statement without parameters executes directly, and any parameters given are ignored.
  if (n > 0) {
    Assert(Integer(n) == total - skip, "Parameter count differs from the statement's");
    std::vector<MYSQL_BIND_CLIENT> binds(n);
    // A char per flag, not vector<bool>, because is_null needs an addressable byte for each
    // binding.
    std::vector<char> nulls(n);
    TParamStore store;
    for (Cardinal i = 0; i < n; ++i) {
      TParamDesc& p = *params->GetItems(Integer(i) + skip);
      MYSQL_BIND_CLIENT& b = binds[i];
      std::memset(&b, 0, sizeof(b));
      b.buffer_type = ConvertInternalTypeMySQLFormat(p.GetDataType());
      nulls[i] = p.GetNull() ? 1 : 0;
      b.is_null = &nulls[i];
      // A NULL parameter gets no buffer; only its is_null flag is set.
      if (!nulls[i]) BindValue(b, p, unicode, store);
    }
    // A failed bind returns the library's code, such as 1, without executing. The store and flags
    // live until this function returns, which covers the execute call.
    if (const Byte r = mysql_stmt_bind_param(stmt, binds.data()); r != 0) return r;
    return mysql_stmt_execute(stmt);
  }
  return mysql_stmt_execute(stmt);
}

}  // namespace varnoth
