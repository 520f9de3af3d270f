#include "net/MySqlApiZov.h"

#include <cstring>

#include "core/MemDataTypes.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

void InvalidInternalFieldType(Word dataType) {
  AssertionFailed(Format("Invalid internal field type $%X (%d)", Integer(dataType), Integer(dataType)), __FILE__,
                  __LINE__);
}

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
    default: InvalidInternalFieldType(dataType);
  }
}

// Operations a subclass must supply.
Cardinal TMySQLAPI::mysql_num_fields(MYSQL_RES) { AbstractError(); }
Cardinal TMySQLAPI::mysql_field_count(MYSQL) { AbstractError(); }
Int64 TMySQLAPI::mysql_affected_rows(MYSQL) { AbstractError(); }
Int64 TMySQLAPI::mysql_insert_id(MYSQL) { AbstractError(); }
Cardinal TMySQLAPI::mysql_errno(MYSQL) { AbstractError(); }
String TMySQLAPI::mysql_error(MYSQL) { AbstractError(); }
String TMySQLAPI::mysql_info(MYSQL) { AbstractError(); }
Cardinal TMySQLAPI::mysql_thread_id(MYSQL) { AbstractError(); }
String TMySQLAPI::mysql_character_set_name(MYSQL) { AbstractError(); }
MYSQL TMySQLAPI::mysql_init(MYSQL) { AbstractError(); }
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

MYSQL_ROW TMySQLAPI::_mysql_read_row(MYSQL_RES, Integer) {
  AssertionFailed("_mysql_read_row", __FILE__, __LINE__);
}
void TMySQLAPI::_mysql_fetch_value_to_buff(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, TBytes& buff,
                                           Integer offset, Integer length) {
  Assert(offset >= 0 && length >= 0 && size_t(offset) + size_t(length) <= buff.size(), "Buffer too short");
  _mysql_fetch_value_to_buff(res, row, fieldnr, buff.data() + offset, length);
}
void TMySQLAPI::_mysql_fetch_value_to_buff(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, void* buff,
                                           Integer length) {
  const Byte* p = _mysql_fetch_value_ptr(res, row, fieldnr);
  if (p && length > 0) std::memcpy(buff, p, size_t(length));
}
void TMySQLAPI::_mysql_fetch_value_to_str(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, void* buff,
                                          Integer length) {
  _mysql_fetch_value_to_buff(res, row, fieldnr, buff, length);
  static_cast<Byte*>(buff)[length] = 0;
}
const Byte* TMySQLAPI::_mysql_fetch_value_arr(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, Integer& offset) {
  offset = 0;
  return _mysql_fetch_value_ptr(res, row, fieldnr);
}
Integer TMySQLAPI::_mysql_fetch_options(MYSQL_RES, TMySqlFecthOption, Integer) { return 0; }
TMYSQL_FIELD TMySQLAPI::_mysql_fetch_field_direct(MYSQL_RES, Cardinal, bool) { AbstractError(); }
void TMySQLAPI::_mysql_fetch_lengths(MYSQL_RES, std::vector<Integer>&) { AbstractError(); }
bool TMySQLAPI::_mysql_fetch_value_is_null(MYSQL_ROW, Cardinal) { AbstractError(); }
const Byte* TMySQLAPI::_mysql_fetch_value_ptr(MYSQL_RES, MYSQL_ROW, Cardinal) { AbstractError(); }
AnsiString TMySQLAPI::_mysql_fetch_value_str(MYSQL_ROW, Cardinal) { AbstractError(); }
Integer TMySQLAPI::_mysql_stmt_fetch(MYSQL_STMT stmt, MYSQL_ROW&) { return mysql_stmt_fetch(stmt); }
Integer TMySQLAPI::_mysql_stmt_execute(MYSQL_STMT, TParamDescs*, bool) { AbstractError(); }
Byte TMySQLAPI::_mysql_stmt_bind_result(MYSQL_STMT) { AbstractError(); }
void TMySQLAPI::_mysql_stmt_fetch_lengths(MYSQL_ROW, std::vector<Integer>&) { AbstractError(); }
const Byte* TMySQLAPI::_mysql_stmt_fetch_value_ptr(MYSQL_STMT, Cardinal) { AbstractError(); }

void TMySQLAPI::SetTimeout(MYSQL mysql, Integer seconds) {
  if (FClientStructVer != cvDirect && FClientStructVer != cv410 && FClientStructVer != cv411) return;
  const Integer value = seconds == 0 ? 31536000 : seconds;
  mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, value);
  mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, value);
}

}  // namespace varnoth
