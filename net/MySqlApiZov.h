// The MySQL client API as one abstract class: one virtual operation per call
// of the C client API plus helpers that hide how rows, values and column
// descriptions are held. The direct wire implementation (MySqlApiDirectZov)
// is the one this system uses; handles are opaque pointers of distinct types.
#pragma once

#include <span>
#include <vector>

#include "net/MyCallZov.h"
#include "platform/Types.h"

namespace varnoth {

class TParamDescs;

// Never defined: each implementation keeps its own object behind a handle,
// and one kind of handle cannot be passed for another.
struct TMyConnectionHandle;
struct TMyResultHandle;
struct TMyRowHandle;
struct TMyStmtHandle;
using MYSQL = TMyConnectionHandle*;
using MYSQL_RES = TMyResultHandle*;
using MYSQL_ROW = TMyRowHandle*;
using MYSQL_STMT = TMyStmtHandle*;

// An implementation's object as a handle and back.
template <class Handle, class T>
Handle ToHandle(T* obj) {
  return reinterpret_cast<Handle>(obj);
}
template <class T, class Handle>
T* FromHandle(Handle handle) {
  return reinterpret_cast<T*>(handle);
}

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

// A client library's binding of one statement parameter or result column,
// in the layout of libraries before 5.0.3.
struct MYSQL_BIND {
  Cardinal* length = nullptr;
  Byte* is_null = nullptr;
  void* buffer = nullptr;
  Byte buffer_type = 0;
  Cardinal buffer_length = 0;
  Byte* inter_buffer = nullptr;
  Cardinal offset = 0;
  Integer internal_length = 0;
  Cardinal param_number = 0;
  Cardinal pack_length = 0;
  Byte is_unsigned = 0;
  Byte long_data_used = 0;
  Byte internal_is_null = 0;
  void* store_param_func = nullptr;
  void* fetch_result = nullptr;
  void* skip_result = nullptr;
};

// The same binding in the layout of client libraries from 5.0.3 on.
struct MYSQL_BIND503 {
  void* length = nullptr;
  void* is_null = nullptr;
  void* buffer = nullptr;
  void* error = nullptr;
  Byte buffer_type = 0;
  Cardinal buffer_length = 0;
  void* row_ptr = nullptr;
  Cardinal offset = 0;
  Integer length_value = 0;
  Cardinal param_number = 0;
  Cardinal pack_length = 0;
  Byte error_value = 0;
  Byte is_unsigned = 0;
  Byte long_data_used = 0;
  Byte is_null_value = 0;
  void* store_param_func = nullptr;
  void* fetch_result = nullptr;
  void* skip_result = nullptr;
};

// The client library's column structure in the layouts of its versions
// (3.23, 4.0, 4.1.0, 4.1.1 and later); the library owns and fills them.
struct TMYSQL_FIELD3 {
  char* name;
  char* table;
  char* def;
  Integer type;
  Cardinal length;
  Cardinal max_length;
  Cardinal flags;
  Cardinal decimals;
};
struct TMYSQL_FIELD4 {
  char* name;
  char* table;
  char* org_table;
  char* db;
  char* def;
  unsigned long length;
  unsigned long max_length;
  Cardinal flags;
  Cardinal decimals;
  Integer type;
};
struct TMYSQL_FIELD410 {
  char* name;
  char* org_name;
  char* table;
  char* org_table;
  char* db;
  char* def;
  unsigned long length;
  unsigned long max_length;
  Cardinal name_length, org_name_length, table_length, org_table_length, db_length, def_length;
  Cardinal flags;
  Cardinal decimals;
  Cardinal charsetnr;
  Integer type;
};
struct TMYSQL_FIELD411 {
  char* name;
  char* org_name;
  char* table;
  char* org_table;
  char* db;
  char* catalog;
  char* def;
  unsigned long length;
  unsigned long max_length;
  Cardinal name_length, org_name_length, table_length, org_table_length, db_length, catalog_length, def_length;
  Cardinal flags;
  Cardinal decimals;
  Cardinal charsetnr;
  Integer type;
};

// Handles are the objects' addresses.
inline void* ObjToIntPtr(void* obj) { return obj; }
template <class T>
T* IntPtrToObj(void* handle) {
  return static_cast<T*>(handle);
}

// Put in place of an entry point the loaded library lacks; they name the
// library so the user knows which one to update.
[[noreturn]] void NotLinkClient(const String& libraryName);
[[noreturn]] void NotLinkEmbedded(const String& libraryName);

// The field type that carries a value of an internal data type; an unknown
// type fails an assertion.
Byte ConvertInternalTypeMySQLFormat(Word dataType);
inline Cardinal CorrectFieldLen(Cardinal len) { return len < 0x10000 ? len : 0xFFFF; }
[[noreturn]] void InvalidInternalFieldType(Word dataType);

class TMySQLAPI {
 public:
  virtual ~TMySQLAPI() = default;

  virtual Cardinal mysql_num_fields(MYSQL_RES res);
  // The library's column structure (a TMYSQL_FIELD* of ClientStructVer).
  virtual const void* mysql_fetch_field_direct(MYSQL_RES res, Cardinal fieldnr);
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
  // The binding address is entry 0 of an array in the library's layout.
  virtual Byte mysql_stmt_bind_param(MYSQL_STMT stmt, void* bnd);
  virtual Byte mysql_stmt_bind_result(MYSQL_STMT stmt, void* bnd);
  virtual Cardinal mysql_stmt_field_count(MYSQL_STMT stmt);
  virtual Integer mysql_stmt_close(MYSQL_STMT stmt);
  virtual Integer mysql_stmt_free_result(MYSQL_STMT stmt);
  virtual Cardinal mysql_stmt_errno(MYSQL_STMT stmt);
  virtual String mysql_stmt_error(MYSQL_STMT stmt);
  virtual Integer mysql_stmt_fetch(MYSQL_STMT stmt);
  virtual Integer mysql_stmt_fetch_column(MYSQL_STMT stmt, void* bnd, Cardinal column, Cardinal offset);
  virtual Integer mysql_stmt_send_long_data(MYSQL_STMT stmt, Cardinal param, const char* data, Cardinal length);
  virtual MYSQL_RES mysql_stmt_result_metadata(MYSQL_STMT stmt);
  virtual MYSQL_RES mysql_stmt_param_metadata(MYSQL_STMT stmt);
  virtual Int64 mysql_stmt_affected_rows(MYSQL_STMT stmt);
  virtual bool mysql_more_results(MYSQL mysql);
  virtual Integer mysql_next_result(MYSQL mysql);
  // The server status flags of the last OK or end packet (greeting and login
  // included); SERVER_STATUS_NO_BACKSLASH_ESCAPES follows the session's
  // SQL mode.
  virtual Cardinal mysql_server_status(MYSQL mysql);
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
  // The binding forms hand the array to the library in its own layout.
  virtual Byte _mysql_stmt_bind_param(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds);
  virtual Byte _mysql_stmt_bind_result(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds = {});
  virtual Integer _mysql_stmt_fetch_column(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds, Cardinal column,
                                           Cardinal offset);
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
  // Scratch bindings for one library call: Fbnds is the caller's array while
  // the call runs; Fbnds503 its copy for libraries of the 5.0.3 layout.
  std::span<MYSQL_BIND> Fbnds;
  std::vector<MYSQL_BIND503> Fbnds503;

 private:
  // Pins the array for one call and returns the address of entry `index` in
  // the layout the library expects (none for an empty array).
  void* PinBinds(std::span<MYSQL_BIND> bnds, size_t index);
  bool ClientUsesBind503() const;
};

}  // namespace varnoth
