// The MySQL client API as one abstract class: one virtual operation per call
// of the C client API plus helpers that hide how rows, values and column
// descriptions are held. The direct wire implementation (MySqlApiDirectZov)
// is the one this system uses; handles are opaque addresses.
#pragma once

#include <vector>

#include "net/MyCallZov.h"
#include "platform/Types.h"

namespace varnoth {

class TParamDescs;

using MYSQL = void*;
using MYSQL_RES = void*;
using MYSQL_ROW = void*;
using MYSQL_STMT = void*;

constexpr Integer dsMaxStringSize = 8192;

enum TMySqlFecthOption : Byte { foKeepRowCount };

// The neutral column description every implementation fills.
struct TMYSQL_FIELD {
  AnsiString Name, OrgName, Table, OrgTable;
  Cardinal Flags = 0;
  Byte MyType = 0;
  Cardinal LengthInBytes = 0;  // never above 65535
  Integer CharsetNr = 0;
  Cardinal Decimals = 0;
};

// The field type that carries a value of an internal data type; an unknown
// type fails an assertion.
Byte ConvertInternalTypeMySQLFormat(Word dataType);
inline Cardinal CorrectFieldLen(Cardinal len) { return len < 0x10000 ? len : 0xFFFF; }
[[noreturn]] void InvalidInternalFieldType(Word dataType);

class TMySQLAPI {
 public:
  virtual ~TMySQLAPI() = default;

  virtual Cardinal mysql_num_fields(MYSQL_RES res);
  virtual Cardinal mysql_field_count(MYSQL mysql);
  virtual Int64 mysql_affected_rows(MYSQL mysql);
  virtual Int64 mysql_insert_id(MYSQL mysql);
  virtual Cardinal mysql_errno(MYSQL mysql);
  virtual String mysql_error(MYSQL mysql);
  virtual String mysql_info(MYSQL mysql);
  virtual Cardinal mysql_thread_id(MYSQL mysql);
  virtual String mysql_character_set_name(MYSQL mysql);
  virtual MYSQL mysql_init(MYSQL mysql);
  virtual Integer mysql_ssl_set(MYSQL mysql, const String& key, const String& cert, const String& ca,
                                const String& capath, const String& cipher);
  virtual MYSQL mysql_real_connect(MYSQL mysql, const String& host, const String& user, const String& passwd,
                                   const String& db, Cardinal port, const String& unixSocket, Cardinal clientflag);
  virtual void mysql_close(MYSQL mysql);
  virtual Integer mysql_select_db(MYSQL mysql, const String& db);
  virtual Integer mysql_real_query(MYSQL mysql, const char* query, Cardinal length);
  virtual Integer mysql_kill(MYSQL mysql, Cardinal pid);
  virtual Integer mysql_ping(MYSQL mysql);
  virtual String mysql_get_server_info(MYSQL mysql);
  virtual String mysql_get_client_info();
  virtual String mysql_get_host_info(MYSQL mysql);
  virtual MYSQL_RES mysql_use_result(MYSQL mysql);
  virtual Integer mysql_options(MYSQL mysql, TMySqlOption option, Integer value);
  virtual Integer mysql_options(MYSQL mysql, TMySqlOption option, const String& value);
  virtual void mysql_free_result(MYSQL_RES res);
  virtual MYSQL_ROW mysql_fetch_row(MYSQL_RES res);
  virtual const unsigned long* mysql_fetch_lengths(MYSQL_RES res);
  virtual Integer mysql_server_init(Integer argc, char** argv, char** groups);
  virtual void mysql_server_end();
  virtual MYSQL_STMT mysql_stmt_init(MYSQL mysql);
  virtual Integer mysql_stmt_prepare(MYSQL_STMT stmt, const char* query, Cardinal length);
  virtual Integer mysql_stmt_execute(MYSQL_STMT stmt);
  virtual Cardinal mysql_stmt_param_count(MYSQL_STMT stmt);
  virtual Cardinal mysql_stmt_field_count(MYSQL_STMT stmt);
  virtual Integer mysql_stmt_close(MYSQL_STMT stmt);
  virtual Integer mysql_stmt_free_result(MYSQL_STMT stmt);
  virtual Cardinal mysql_stmt_errno(MYSQL_STMT stmt);
  virtual String mysql_stmt_error(MYSQL_STMT stmt);
  virtual Integer mysql_stmt_fetch(MYSQL_STMT stmt);
  virtual Integer mysql_stmt_send_long_data(MYSQL_STMT stmt, Cardinal param, const char* data, Cardinal length);
  virtual MYSQL_RES mysql_stmt_result_metadata(MYSQL_STMT stmt);
  virtual MYSQL_RES mysql_stmt_param_metadata(MYSQL_STMT stmt);
  virtual Int64 mysql_stmt_affected_rows(MYSQL_STMT stmt);
  virtual bool mysql_more_results(MYSQL mysql);
  virtual Integer mysql_next_result(MYSQL mysql);
  virtual bool LoadedMySQLLib() { return true; }
  virtual void LoadMySQLLib() {}
  virtual void FreeMySQLLib() {}
  virtual void CheckMySQLLib();

  virtual MYSQL_ROW _mysql_read_row(MYSQL_RES res, Integer index);
  virtual Integer _mysql_fetch_options(MYSQL_RES res, TMySqlFecthOption option, Integer argument);
  virtual TMYSQL_FIELD _mysql_fetch_field_direct(MYSQL_RES res, Cardinal fieldnr, bool unicode);
  virtual void _mysql_fetch_lengths(MYSQL_RES res, std::vector<Integer>& lengths);
  virtual bool _mysql_fetch_value_is_null(MYSQL_ROW row, Cardinal fieldnr);
  virtual const Byte* _mysql_fetch_value_ptr(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr);
  virtual void _mysql_fetch_value_to_buff(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, TBytes& buff,
                                          Integer offset, Integer length);
  virtual void _mysql_fetch_value_to_buff(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, void* buff,
                                          Integer length);
  // As the address form, then a zero byte at buff + length.
  virtual void _mysql_fetch_value_to_str(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, void* buff,
                                         Integer length);
  virtual const Byte* _mysql_fetch_value_arr(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, Integer& offset);
  virtual AnsiString _mysql_fetch_value_str(MYSQL_ROW row, Cardinal fieldnr);
  virtual Integer _mysql_stmt_fetch(MYSQL_STMT stmt, MYSQL_ROW& row);
  virtual Integer _mysql_stmt_execute(MYSQL_STMT stmt, TParamDescs* params, bool unicode);
  virtual Byte _mysql_stmt_bind_result(MYSQL_STMT stmt);
  virtual void _mysql_stmt_fetch_lengths(MYSQL_ROW row, std::vector<Integer>& lengths);
  virtual const Byte* _mysql_stmt_fetch_value_ptr(MYSQL_STMT stmt, Cardinal fieldnr);

  // Read and write time-outs of Seconds (0: one year), for client structure
  // versions that know them.
  void SetTimeout(MYSQL mysql, Integer seconds);

  const String& ClientVer() const { return FClientVer; }
  TClientStructVer ClientStructVer() const { return FClientStructVer; }

 protected:
  String FClientVer;
  TClientStructVer FClientStructVer = cvDirect;
};

}  // namespace varnoth
