// The client API facade over a MySQL client library loaded at run time
// (Debian's libmariadb.so.3 unless MySQLClientLibrary names another file).
// Each call goes to the library's entry point of the same name; texts pass
// as zero-terminated ANSI bytes. The library's own binding and time records
// are declared here in its layout; the program never includes its headers.
#pragma once

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/MySqlApiZov.h"
#include "platform/DynLib.h"

namespace varnoth {

// The library file both client-library facades load instead of their own
// when not empty. Set it before the first connection that uses the library.
extern String MySQLClientLibrary;

// The client library's binding of one parameter or result column (its
// x86-64 layout, 112 bytes). `length` receives an 8-byte value length.
struct MYSQL_BIND_CLIENT {
  unsigned long* length;
  char* is_null;
  void* buffer;
  char* error;
  unsigned char* row_ptr;
  void* store_param_func;
  void* fetch_result;
  void* skip_result;
  unsigned long buffer_length;
  unsigned long offset;
  unsigned long length_value;
  unsigned int flags;
  unsigned int pack_length;
  int buffer_type;
  char error_value;
  char is_unsigned;
  char long_data_used;
  char is_null_value;
  void* extension;
};
static_assert(sizeof(MYSQL_BIND_CLIENT) == 112);
static_assert(offsetof(MYSQL_BIND_CLIENT, buffer_length) == 64);
static_assert(offsetof(MYSQL_BIND_CLIENT, buffer_type) == 96);

// The client library's date and time value (40 bytes): time_type 0 a date,
// 1 a date-time, 2 a time, -1 an error, -2 none; second_part in microseconds.
struct MYSQL_TIME_CLIENT {
  unsigned int year, month, day, hour, minute, second;
  unsigned long second_part;
  char neg;
  int time_type;
};
static_assert(sizeof(MYSQL_TIME_CLIENT) == 40);

// The library's information code for the server status flags.
constexpr int MARIADB_CONNECTION_SERVER_STATUS_CODE = 30;

class TMySQLAPIClient : public TMySQLAPI {
 public:
  TMySQLAPIClient() = default;
  ~TMySQLAPIClient() override;
  TMySQLAPIClient(const TMySQLAPIClient&) = delete;
  TMySQLAPIClient& operator=(const TMySQLAPIClient&) = delete;

  Cardinal mysql_num_fields(MYSQL_RES res) override;
  const void* mysql_fetch_field_direct(MYSQL_RES res, Cardinal fieldnr) override;
  Cardinal mysql_field_count(MYSQL mysql) override;
  Int64 mysql_affected_rows(MYSQL mysql) override;
  Int64 mysql_insert_id(MYSQL mysql) override;
  Cardinal mysql_errno(MYSQL mysql) override;
  String mysql_error(MYSQL mysql) override;
  String mysql_info(MYSQL mysql) override;
  Cardinal mysql_thread_id(MYSQL mysql) override;
  String mysql_character_set_name(MYSQL mysql) override;
  MYSQL mysql_init(MYSQL mysql) override;
  Integer mysql_ssl_set(MYSQL mysql, const String& key, const String& cert, const String& ca, const String& capath,
                        const String& cipher) override;
  MYSQL mysql_real_connect(MYSQL mysql, const String& host, const String& user, const String& passwd,
                           const String& db, Cardinal port, const String& unixSocket, Cardinal clientflag) override;
  void mysql_close(MYSQL mysql) override;
  Integer mysql_select_db(MYSQL mysql, const String& db) override;
  Integer mysql_real_query(MYSQL mysql, const char* query, Cardinal length) override;
  Integer mysql_kill(MYSQL mysql, Cardinal pid) override;
  Integer mysql_ping(MYSQL mysql) override;
  String mysql_get_server_info(MYSQL mysql) override;
  String mysql_get_client_info() override;
  String mysql_get_host_info(MYSQL mysql) override;
  MYSQL_RES mysql_use_result(MYSQL mysql) override;
  Integer mysql_options(MYSQL mysql, TMySqlOption option, Integer value) override;
  Integer mysql_options(MYSQL mysql, TMySqlOption option, const String& value) override;
  void mysql_free_result(MYSQL_RES res) override;
  // Notes the result the row came from (see FRowResults).
  MYSQL_ROW mysql_fetch_row(MYSQL_RES res) override;
  const unsigned long* mysql_fetch_lengths(MYSQL_RES res) override;
  Integer mysql_server_init(Integer argc, char** argv, char** groups) override;
  void mysql_server_end() override;
  MYSQL_STMT mysql_stmt_init(MYSQL mysql) override;
  Integer mysql_stmt_prepare(MYSQL_STMT stmt, const char* query, Cardinal length) override;
  Integer mysql_stmt_execute(MYSQL_STMT stmt) override;
  Cardinal mysql_stmt_param_count(MYSQL_STMT stmt) override;
  // The binding address is entry 0 of a MYSQL_BIND_CLIENT array.
  Byte mysql_stmt_bind_param(MYSQL_STMT stmt, void* bnd) override;
  Byte mysql_stmt_bind_result(MYSQL_STMT stmt, void* bnd) override;
  Cardinal mysql_stmt_field_count(MYSQL_STMT stmt) override;
  Integer mysql_stmt_close(MYSQL_STMT stmt) override;
  Integer mysql_stmt_free_result(MYSQL_STMT stmt) override;
  Cardinal mysql_stmt_errno(MYSQL_STMT stmt) override;
  String mysql_stmt_error(MYSQL_STMT stmt) override;
  Integer mysql_stmt_fetch(MYSQL_STMT stmt) override;
  Integer mysql_stmt_fetch_column(MYSQL_STMT stmt, void* bnd, Cardinal column, Cardinal offset) override;
  Integer mysql_stmt_send_long_data(MYSQL_STMT stmt, Cardinal param, const char* data, Cardinal length) override;
  Integer mysql_stmt_prepare_result(MYSQL_STMT stmt);
  MYSQL_RES mysql_stmt_result_metadata(MYSQL_STMT stmt) override;
  MYSQL_RES mysql_stmt_param_metadata(MYSQL_STMT stmt) override;
  Int64 mysql_stmt_affected_rows(MYSQL_STMT stmt) override;
  Integer mysql_stmt_store_result(MYSQL_STMT stmt);
  bool mysql_more_results(MYSQL mysql) override;
  Integer mysql_next_result(MYSQL mysql) override;
  Cardinal mysql_server_status(MYSQL mysql) override;

  bool LoadedMySQLLib() override { return FLib.Loaded(); }
  void LoadMySQLLib() override;
  void FreeMySQLLib() override;
  // Loads the library (EOSError naming it when it cannot be), then takes
  // the client version; the base reads "3.x" as 3.23, but a 3.x library
  // version is MariaDB's Connector/C, of the 4.1 layouts.
  void CheckMySQLLib() override;

  // The bindings in the library's layout; the arrays of the provider's
  // layout are converted for the call.
  Byte _mysql_stmt_bind_param(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds) override;
  Byte _mysql_stmt_bind_result(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds = {}) override;
  Integer _mysql_stmt_fetch_column(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds, Cardinal column,
                                   Cardinal offset) override;
  Integer _mysql_stmt_execute(MYSQL_STMT stmt, TParamDescs* params, bool unicode) override;
  // The value with the length the library gives, zero bytes included, for
  // the row last fetched from its result; any other row up to its first
  // zero byte.
  AnsiString _mysql_fetch_value_str(MYSQL_ROW row, Cardinal fieldnr) override;

  // MySQLClientLibrary when set, else "libmariadb.so.3".
  virtual String GetLibraryName() const;
  using TNotLinkProc = void (*)(const String& libraryName);
  virtual TNotLinkProc GetNotLinkProc() const { return &NotLinkClient; }

  // The system error code of the last load.
  Cardinal LastError() const { return FLastError; }

 protected:
  // Each entry point, or none when the library lacks it (a call then raises
  // the not-linked error naming the library).
  struct TEntryPoints {
    unsigned int (*Client_mysql_num_fields)(MYSQL_RES);
    void* (*Client_mysql_fetch_field_direct)(MYSQL_RES, unsigned int);
    unsigned int (*Client_mysql_field_count)(MYSQL);
    unsigned long long (*Client_mysql_affected_rows)(MYSQL);
    unsigned long long (*Client_mysql_insert_id)(MYSQL);
    unsigned int (*Client_mysql_errno)(MYSQL);
    const char* (*Client_mysql_error)(MYSQL);
    const char* (*Client_mysql_info)(MYSQL);
    unsigned long (*Client_mysql_thread_id)(MYSQL);
    const char* (*Client_mysql_character_set_name)(MYSQL);
    MYSQL (*Client_mysql_init)(MYSQL);
    char (*Client_mysql_ssl_set)(MYSQL, const char*, const char*, const char*, const char*, const char*);
    MYSQL (*Client_mysql_real_connect)(MYSQL, const char*, const char*, const char*, const char*, unsigned int,
                                const char*, unsigned long);
    void (*Client_mysql_close)(MYSQL);
    int (*Client_mysql_select_db)(MYSQL, const char*);
    int (*Client_mysql_real_query)(MYSQL, const char*, unsigned long);
    int (*Client_mysql_kill)(MYSQL, unsigned long);
    int (*Client_mysql_ping)(MYSQL);
    const char* (*Client_mysql_get_server_info)(MYSQL);
    const char* (*Client_mysql_get_client_info)();
    const char* (*Client_mysql_get_host_info)(MYSQL);
    MYSQL_RES (*Client_mysql_use_result)(MYSQL);
    int (*Client_mysql_options)(MYSQL, int, const void*);
    int (*Client_mysql_options2)(MYSQL, int, const void*);
    void (*Client_mysql_free_result)(MYSQL_RES);
    char** (*Client_mysql_fetch_row)(MYSQL_RES);
    unsigned long* (*Client_mysql_fetch_lengths)(MYSQL_RES);
    int (*Client_mysql_server_init)(int, char**, char**);
    void (*Client_mysql_server_end)();
    MYSQL_STMT (*Client_mysql_stmt_init)(MYSQL);
    int (*Client_mysql_stmt_prepare)(MYSQL_STMT, const char*, unsigned long);
    int (*Client_mysql_stmt_execute)(MYSQL_STMT);
    unsigned long (*Client_mysql_stmt_param_count)(MYSQL_STMT);
    char (*Client_mysql_stmt_bind_param)(MYSQL_STMT, void*);
    char (*Client_mysql_stmt_bind_result)(MYSQL_STMT, void*);
    unsigned int (*Client_mysql_stmt_field_count)(MYSQL_STMT);
    char (*Client_mysql_stmt_close)(MYSQL_STMT);
    char (*Client_mysql_stmt_free_result)(MYSQL_STMT);
    unsigned int (*Client_mysql_stmt_errno)(MYSQL_STMT);
    const char* (*Client_mysql_stmt_error)(MYSQL_STMT);
    int (*Client_mysql_fetch)(MYSQL_STMT);
    int (*Client_mysql_fetch_column)(MYSQL_STMT, void*, unsigned int, unsigned long);
    char (*Client_mysql_stmt_send_long_data)(MYSQL_STMT, unsigned int, const char*, unsigned long);
    int (*Client_mysql_stmt_prepare_result)(MYSQL_STMT);
    MYSQL_RES (*Client_mysql_stmt_result_metadata)(MYSQL_STMT);
    MYSQL_RES (*Client_mysql_stmt_param_metadata)(MYSQL_STMT);
    unsigned long long (*Client_mysql_stmt_affected_rows)(MYSQL_STMT);
    int (*Client_mysql_stmt_store_result)(MYSQL_STMT);
    char (*Client_mysql_more_results)(MYSQL);
    int (*Client_mysql_next_result)(MYSQL);
    // Not one of the published list: the status flags come from here.
    char (*Client_mariadb_get_infov)(MYSQL, int, void*, ...);
  };
  // The entry point, or the not-linked error naming the library.
  template <class F>
  F Entry(F fn) const {
    if (!fn) GetNotLinkProc()(GetLibraryName());
    return fn;
  }

  TEntryPoints F{};
  Cardinal FLastError = 0;
  // The statements' result descriptions. As with the direct facade, a
  // statement owns the description it hands out: it is freed with the
  // statement (or replaced by the next one), never by the caller.
  std::mutex FMetadataLock;
  std::unordered_map<MYSQL_STMT, MYSQL_RES> FStmtMetadata;  // statement -> result
  // The row each open result handed out last: a row holds only value
  // addresses, and its lengths are the result's. A result reads every row
  // into the same array, so this keeps one entry per open result.
  std::mutex FRowsLock;
  std::vector<std::pair<MYSQL_ROW, MYSQL_RES>> FRowResults;  // row -> result
  // A session was made, so the library's global state exists.
  std::atomic<bool> FInitialised{false};
  TDynLib FLib;
  // Loading and unloading happen under it; calls read the entry points
  // without it once the library is loaded.
  std::mutex FLoadLock;
};

// The process's one instance, made at its first use.
TMySQLAPIClient& MyAPIClient();

}  // namespace varnoth
