/*
 * Wraps the MySQL client API as a base class whose library calls fail as abstract, plus helpers
 * that turn library-specific rows, bindings and column structures into neutral forms.
 * CheckMySQLLib reads the client version and picks FClientStructVer, and that choice then decides
 * how _mysql_fetch_field_direct reads column structures and whether SetTimeout acts.
 * ClientUsesBind503 decides whether PinBinds hands the library the caller's MYSQL_BIND array or a
 * copy in the 5.0.3 layout. The binding wrappers pin the array only for the length of the one
 * library call. Row helpers treat a row handle as an array of value addresses.
 */
#include "net/MySqlApiZov.h"

#include <algorithm>
#include <cstring>

#include "core/MemDataTypes.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

// Reports the type in hex and decimal, so 31 appears as "$1F (31)"; AssertionFailed ends the call,
// which is why callers need no return value after it.
void InvalidInternalFieldType(Word dataType) {
  AssertionFailed(Format("Invalid internal field type $%X (%d)", Integer(dataType), Integer(dataType)), __FILE__,
                  __LINE__);
}

// Both throw a plain Exception naming the library, so a missing entry point stops the operation
// instead of calling through a null address.
void NotLinkClient(const String& libraryName) {
  throw Exception("MySQL API function is not linked. You should update MySQL client library (" + libraryName + ")");
}

void NotLinkEmbedded(const String& libraryName) {
  throw Exception("MySQL API function is not linked. You should update MySQL Embedded Server library (" +
                  libraryName + ")");
}

// Unsigned types go one signed size up so every value fits: dtUInt8 becomes SHORT and dtUInt32
// becomes LONGLONG. dtUInt64 also maps to LONGLONG. Text, binary, blob and decimal types all
// travel as VAR_STRING.
Byte ConvertInternalTypeMySQLFormat(Word dataType) {
  switch (dataType) {
    case dtUnknown: case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtBytes:
    case dtVarBytes: case dtExtVarBytes: case dtBlob: case dtMemo: case dtWideMemo: case dtBCD: case dtFMTBCD:
      return MYSQL_TYPE_VAR_STRING;
    case dtInt8: case dtBoolean: return MYSQL_TYPE_TINY;
    case dtInt16: case dtUInt8: return MYSQL_TYPE_SHORT;
    case dtInt32: case dtUInt16: return MYSQL_TYPE_LONG;
    case dtInt64: case dtUInt32: case dtUInt64: return MYSQL_TYPE_LONGLONG;
    case dtSingle: case dtFloat: case dtCurrency: return MYSQL_TYPE_DOUBLE;
    case dtDate: return MYSQL_TYPE_DATE;
    case dtTime: return MYSQL_TYPE_TIME;
    case dtDateTime: return MYSQL_TYPE_DATETIME;
    // InvalidInternalFieldType does not return, so falling out of the switch is never reached.
    default: InvalidInternalFieldType(dataType);
  }
}

// Operations a subclass must supply.
Cardinal TMySQLAPI::mysql_num_fields(MYSQL_RES) { AbstractError(); }
const void* TMySQLAPI::mysql_fetch_field_direct(MYSQL_RES, Cardinal) { AbstractError(); }
Cardinal TMySQLAPI::mysql_field_count(MYSQL) { AbstractError(); }
Int64 TMySQLAPI::mysql_affected_rows(MYSQL) { AbstractError(); }
Int64 TMySQLAPI::mysql_insert_id(MYSQL) { AbstractError(); }
Cardinal TMySQLAPI::mysql_errno(MYSQL) { AbstractError(); }
String TMySQLAPI::mysql_error(MYSQL) { AbstractError(); }
String TMySQLAPI::mysql_info(MYSQL) { AbstractError(); }
Cardinal TMySQLAPI::mysql_thread_id(MYSQL) { AbstractError(); }
String TMySQLAPI::mysql_character_set_name(MYSQL) { AbstractError(); }
MYSQL TMySQLAPI::mysql_init(MYSQL) { AbstractError(); }
// Unlike its neighbours, the base accepts SSL settings silently and reports 0.
Integer TMySQLAPI::mysql_ssl_set(MYSQL, const String&, const String&, const String&, const String&,
                                 const String&) {
  return 0;
}
MYSQL TMySQLAPI::mysql_real_connect(MYSQL, const String&, const String&, const String&, const String&, Cardinal,
                                    const String&, Cardinal) {
  AbstractError();
}
void TMySQLAPI::mysql_close(MYSQL) { AbstractError(); }
Integer TMySQLAPI::mysql_select_db(MYSQL, const String&) { AbstractError(); }
Integer TMySQLAPI::mysql_real_query(MYSQL, const char*, Cardinal) { AbstractError(); }
Integer TMySQLAPI::mysql_kill(MYSQL, Cardinal) { AbstractError(); }
Integer TMySQLAPI::mysql_ping(MYSQL) { AbstractError(); }
String TMySQLAPI::mysql_get_server_info(MYSQL) { AbstractError(); }
String TMySQLAPI::mysql_get_client_info() { AbstractError(); }
String TMySQLAPI::mysql_get_host_info(MYSQL) { AbstractError(); }
MYSQL_RES TMySQLAPI::mysql_use_result(MYSQL) { AbstractError(); }
Integer TMySQLAPI::mysql_options(MYSQL, TMySqlOption, Integer) { AbstractError(); }
Integer TMySQLAPI::mysql_options(MYSQL, TMySqlOption, const String&) { AbstractError(); }
void TMySQLAPI::mysql_free_result(MYSQL_RES) { AbstractError(); }
MYSQL_ROW TMySQLAPI::mysql_fetch_row(MYSQL_RES) { AbstractError(); }
const unsigned long* TMySQLAPI::mysql_fetch_lengths(MYSQL_RES) { AbstractError(); }
Integer TMySQLAPI::mysql_server_init(Integer, char**, char**) { AbstractError(); }
void TMySQLAPI::mysql_server_end() { AbstractError(); }
Integer TMySQLAPI::mysql_stmt_execute(MYSQL_STMT) { AbstractError(); }
MYSQL_RES TMySQLAPI::mysql_stmt_param_metadata(MYSQL_STMT) { AbstractError(); }
MYSQL_STMT TMySQLAPI::mysql_stmt_init(MYSQL) { AbstractError(); }
Integer TMySQLAPI::mysql_stmt_prepare(MYSQL_STMT, const char*, Cardinal) { AbstractError(); }
Cardinal TMySQLAPI::mysql_stmt_param_count(MYSQL_STMT) { AbstractError(); }
Byte TMySQLAPI::mysql_stmt_bind_param(MYSQL_STMT, void*) { AbstractError(); }
Byte TMySQLAPI::mysql_stmt_bind_result(MYSQL_STMT, void*) { AbstractError(); }
Integer TMySQLAPI::mysql_stmt_fetch_column(MYSQL_STMT, void*, Cardinal, Cardinal) { AbstractError(); }
Cardinal TMySQLAPI::mysql_stmt_field_count(MYSQL_STMT) { AbstractError(); }
Integer TMySQLAPI::mysql_stmt_close(MYSQL_STMT) { AbstractError(); }
Integer TMySQLAPI::mysql_stmt_free_result(MYSQL_STMT) { AbstractError(); }
Cardinal TMySQLAPI::mysql_stmt_errno(MYSQL_STMT) { AbstractError(); }
String TMySQLAPI::mysql_stmt_error(MYSQL_STMT) { AbstractError(); }
Integer TMySQLAPI::mysql_stmt_fetch(MYSQL_STMT) { AbstractError(); }
Integer TMySQLAPI::mysql_stmt_send_long_data(MYSQL_STMT, Cardinal, const char*, Cardinal) { AbstractError(); }
MYSQL_RES TMySQLAPI::mysql_stmt_result_metadata(MYSQL_STMT) { AbstractError(); }
Int64 TMySQLAPI::mysql_stmt_affected_rows(MYSQL_STMT) { AbstractError(); }
bool TMySQLAPI::mysql_more_results(MYSQL) { AbstractError(); }
Integer TMySQLAPI::mysql_next_result(MYSQL) { AbstractError(); }
Cardinal TMySQLAPI::mysql_server_status(MYSQL) { AbstractError(); }

// Must run before field or binding helpers, since they read FClientVer and FClientStructVer set
// here. Any major version other than 3, 4, 5, 6 or 10 throws.
void TMySQLAPI::CheckMySQLLib() {
  FClientVer = mysql_get_client_info();
  Integer major = 0, minor = 0, release = 0;
  DecodeVersion(FClientVer, major, minor, release);
  if (major == 3)
    FClientStructVer = cv3;
  else if (major == 4)
    FClientStructVer = minor == 0 ? cv4 : (release == 0 ? cv410 : cv411);
  else if (major == 5 || major == 6 || major == 10)
    FClientStructVer = cv411;
  else
    throw Exception("Invalid client version");
}

// The base has no random row access; only an implementation that supplies it may be asked.
MYSQL_ROW TMySQLAPI::_mysql_read_row(MYSQL_RES, Integer) {
  AssertionFailed("_mysql_read_row", __FILE__, __LINE__);
}
void TMySQLAPI::_mysql_fetch_value_to_buff(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, TBytes& buff,
                                           Integer offset, Integer length) {
  // The range check is done in size_t, so offset 4 and length 8 need a buffer of at least 12
  // bytes.
  Assert(offset >= 0 && length >= 0 && size_t(offset) + size_t(length) <= buff.size(), "Buffer too short");
  _mysql_fetch_value_to_buff(res, row, fieldnr, buff.data() + offset, length);
}
void TMySQLAPI::_mysql_fetch_value_to_buff(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, void* buff,
                                           Integer length) {
  const Byte* p = _mysql_fetch_value_ptr(res, row, fieldnr);
  // A NULL value (no address) leaves the buffer as it was, and a zero length copies nothing.
  if (p && length > 0) std::memcpy(buff, p, size_t(length));
}
void TMySQLAPI::_mysql_fetch_value_to_str(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, void* buff,
                                          Integer length) {
  _mysql_fetch_value_to_buff(res, row, fieldnr, buff, length);
  // The caller must provide length + 1 bytes, because the terminator is written even when nothing
  // was copied.
  static_cast<Byte*>(buff)[length] = 0;
}
const Byte* TMySQLAPI::_mysql_fetch_value_arr(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, Integer& offset) {
  // The returned address already points at the value itself, so no offset into it is needed.
  offset = 0;
  return _mysql_fetch_value_ptr(res, row, fieldnr);
}
// The base keeps no fetch options and answers 0 for every one.
Integer TMySQLAPI::_mysql_fetch_options(MYSQL_RES, TMySqlFecthOption, Integer) { return 0; }
namespace {

// A column name the library left unset becomes an empty string.
AnsiString FieldText(const char* p) { return p ? AnsiString(p) : AnsiString(); }

template <class F>
void FillFieldTail(TMYSQL_FIELD& f, const F& lib) {
  f.Flags = lib.flags;
  f.MyType = Byte(lib.type);
  // The length is first capped to 32 bits and then to 0xFFFF, so a length of 70000 is stored as
  // 65535.
  f.LengthInBytes = CorrectFieldLen(Cardinal(std::min<unsigned long>(lib.length, 0xFFFFFFFFul)));
  f.Decimals = lib.decimals;
}

template <class F>
void Fill41(TMYSQL_FIELD& f, const F& lib) {
  f.Name = FieldText(lib.name);
  f.OrgName = FieldText(lib.org_name);
  // Some libraries leave org_name empty for computed columns; the visible name then stands in.
  if (f.OrgName.empty()) f.OrgName = f.Name;
  f.Table = FieldText(lib.table);
  f.OrgTable = FieldText(lib.org_table);
  FillFieldTail(f, lib);
  // Only the 4.1 layouts carry a character set number; cv3 and cv4 columns keep CharsetNr at 0.
  f.CharsetNr = Integer(lib.charsetnr);
}

}  // namespace

// Casts the library's untyped column structure to the layout of FClientStructVer. A wrong version
// here reads fields at the wrong offsets.
TMYSQL_FIELD TMySQLAPI::_mysql_fetch_field_direct(MYSQL_RES res, Cardinal fieldnr, bool) {
  const void* p = mysql_fetch_field_direct(res, fieldnr);
  Assert(p != nullptr, "No field structure");
  TMYSQL_FIELD f;
  switch (FClientStructVer) {
    case cv3: {
      const auto& lib = *static_cast<const TMYSQL_FIELD3*>(p);
      // Layout 3.23 has neither org_name nor org_table, so OrgName copies Name and OrgTable stays
      // empty.
      f.Name = f.OrgName = FieldText(lib.name);
      f.Table = FieldText(lib.table);
      FillFieldTail(f, lib);
      break;
    }
    case cv4: {
      const auto& lib = *static_cast<const TMYSQL_FIELD4*>(p);
      f.Name = f.OrgName = FieldText(lib.name);
      f.Table = FieldText(lib.table);
      f.OrgTable = FieldText(lib.org_table);
      FillFieldTail(f, lib);
      break;
    }
    case cv410: Fill41(f, *static_cast<const TMYSQL_FIELD410*>(p)); break;
    case cv411: Fill41(f, *static_cast<const TMYSQL_FIELD411*>(p)); break;
    // cvDirect lands here, because a direct implementation must supply its own column
    // descriptions.
    default: throw Exception("Invalid client version");
  }
  return f;
}

// A version whose major part is above 5 is later than 5.0.3 whatever its
// minor and release parts say (6.0.0, 10.0.1).
bool TMySQLAPI::ClientUsesBind503() const {
  Integer major = 0, minor = 0, release = 0;
  DecodeVersion(FClientVer, major, minor, release);
  // 5.0.2 gives false, while 5.0.3 and 5.1.0 give true; the check on minor stops 5.1.0 from
  // failing on its release part.
  return major > 5 || (major == 5 && !(minor <= 0 && release < 3));
}

namespace {
// Fbnds refers to the caller's array only while the library call runs.
struct TReleaseBinds {
  std::span<MYSQL_BIND>& binds;
  // Runs when the wrapper returns or throws, so Fbnds never outlives the call that filled it.
  ~TReleaseBinds() { binds = {}; }
};
}  // namespace

void* TMySQLAPI::PinBinds(std::span<MYSQL_BIND> bnds, size_t index) {
  // An empty array gives the library a null binding address, which is how
  // _mysql_stmt_bind_result's default argument unbinds.
  if (bnds.empty()) return nullptr;
  Assert(index < bnds.size(), "Binding index out of range");
  if (!ClientUsesBind503()) {
    // The old layout matches MYSQL_BIND, so the library works on the caller's array itself and
    // sees its changes directly.
    Fbnds = bnds;
    return &Fbnds[index];
  }
  // error and error_value belong to the library: kept across calls.
  Fbnds503.resize(bnds.size());
  // Fields are copied one by one because the two layouts differ in order and names, for example
  // inter_buffer becomes row_ptr.
  for (size_t i = 0; i < bnds.size(); ++i) {
    const MYSQL_BIND& b = bnds[i];
    MYSQL_BIND503& d = Fbnds503[i];
    d.length = b.length;
    d.is_null = b.is_null;
    d.buffer = b.buffer;
    d.buffer_type = b.buffer_type;
    d.buffer_length = b.buffer_length;
    d.row_ptr = b.inter_buffer;
    d.offset = b.offset;
    d.length_value = b.internal_length;
    d.param_number = b.param_number;
    d.pack_length = b.pack_length;
    d.is_unsigned = b.is_unsigned;
    d.long_data_used = b.long_data_used;
    d.is_null_value = b.internal_is_null;
    d.store_param_func = b.store_param_func;
    d.fetch_result = b.fetch_result;
    d.skip_result = b.skip_result;
  }
  return &Fbnds503[index];
}

Byte TMySQLAPI::_mysql_stmt_bind_param(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds) {
  // The guard is built before PinBinds, so it is already in place if pinning or the call throws.
  const TReleaseBinds release{Fbnds};
  return mysql_stmt_bind_param(stmt, PinBinds(bnds, 0));
}

Byte TMySQLAPI::_mysql_stmt_bind_result(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds) {
  const TReleaseBinds release{Fbnds};
  return mysql_stmt_bind_result(stmt, PinBinds(bnds, 0));
}

Integer TMySQLAPI::_mysql_stmt_fetch_column(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds, Cardinal column,
                                            Cardinal offset) {
  // Checked here as well, because PinBinds allows an index anywhere in the array while the library
  // expects it to match the column.
  Assert(column < bnds.size(), "Column out of range");
  const TReleaseBinds release{Fbnds};
  return mysql_stmt_fetch_column(stmt, PinBinds(bnds, column), column, offset);
}

// A client library's row is an array of value addresses, none for NULL.
void TMySQLAPI::_mysql_fetch_lengths(MYSQL_RES res, std::vector<Integer>& lengths) {
  // The caller must size lengths beforehand; only the first mysql_num_fields entries are written.
  const Cardinal n = mysql_num_fields(res);
  Assert(lengths.size() >= n, "Length array too short");
  const unsigned long* lib = mysql_fetch_lengths(res);
  Assert(lib != nullptr || n == 0, "No lengths");
  // Lengths are narrowed from unsigned long to Integer.
  for (Cardinal i = 0; i < n; ++i) lengths[i] = Integer(lib[i]);
}
bool TMySQLAPI::_mysql_fetch_value_is_null(MYSQL_ROW row, Cardinal fieldnr) {
  Assert(row != nullptr, "No row handle");
  // A null entry is how the library marks SQL NULL, as opposed to an empty string, which has an
  // address.
  return FromHandle<char*>(row)[fieldnr] == nullptr;
}
const Byte* TMySQLAPI::_mysql_fetch_value_ptr(MYSQL_RES, MYSQL_ROW row, Cardinal fieldnr) {
  Assert(row != nullptr, "No row handle");
  return reinterpret_cast<const Byte*>(FromHandle<char*>(row)[fieldnr]);
}
AnsiString TMySQLAPI::_mysql_fetch_value_str(MYSQL_ROW row, Cardinal fieldnr) {
  Assert(row != nullptr, "No row handle");
  const char* p = FromHandle<char*>(row)[fieldnr];
  return p ? AnsiString(p) : AnsiString();
}
// The base forwards to mysql_stmt_fetch and does not touch row.
Integer TMySQLAPI::_mysql_stmt_fetch(MYSQL_STMT stmt, MYSQL_ROW&) { return mysql_stmt_fetch(stmt); }
Integer TMySQLAPI::_mysql_stmt_execute(MYSQL_STMT, TParamDescs*, bool) { AbstractError(); }
void TMySQLAPI::_mysql_stmt_fetch_lengths(MYSQL_ROW, std::vector<Integer>&) { AbstractError(); }
const Byte* TMySQLAPI::_mysql_stmt_fetch_value_ptr(MYSQL_STMT, Cardinal) { AbstractError(); }

void TMySQLAPI::SetTimeout(MYSQL mysql, Integer seconds) {
  // cv3 and cv4 return without setting anything.
  if (FClientStructVer != cvDirect && FClientStructVer != cv410 && FClientStructVer != cv411) return;
  // A zero time-out is replaced by 31536000 seconds rather than passed on.
  const Integer value = seconds == 0 ? 31536000 : seconds;
  mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, value);
  mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, value);
}

}  // namespace varnoth
