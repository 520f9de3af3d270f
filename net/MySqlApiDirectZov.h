// The client API over the system's own wire protocol: a connection handle is
// a TMySqlSession, a result handle a TMySqlResultSet, a row handle the binds
// of a result set, a statement handle a TMySqlStmt. A protocol exception is
// kept in the handle as the C API's error code and text; the call answers
// the code, or lets the exception through while the caller raises
// (TRaising), so a caller that checks each call converts it only once.
#pragma once

#include <mutex>
#include <unordered_map>

#include "net/CRVio.h"
#include "net/MySqlApiZov.h"
#include "net/MySqlSessionZov.h"
#include "platform/Threads.h"

namespace varnoth {

class TCRIOHandler;
class TMySqlSession;
class TMySqlResultSet;

class TMySQLAPIDirect : public TMySQLAPI {
 public:
  TMySQLAPIDirect();

  Cardinal mysql_num_fields(MYSQL_RES res) override;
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
  String mysql_get_client_info() override { return "8.0.0 Direct"; }
  String mysql_get_host_info(MYSQL mysql) override;
  MYSQL_RES mysql_use_result(MYSQL mysql) override;
  Integer mysql_options(MYSQL mysql, TMySqlOption option, Integer value) override;
  Integer mysql_options(MYSQL mysql, TMySqlOption option, const String& value) override;
  void mysql_free_result(MYSQL_RES res) override;
  MYSQL_ROW mysql_fetch_row(MYSQL_RES res) override;
  const unsigned long* mysql_fetch_lengths(MYSQL_RES res) override;
  Integer mysql_server_init(Integer argc, char** argv, char** groups) override;
  void mysql_server_end() override;
  MYSQL_STMT mysql_stmt_init(MYSQL mysql) override;
  Integer mysql_stmt_prepare(MYSQL_STMT stmt, const char* query, Cardinal length) override;
  Cardinal mysql_stmt_param_count(MYSQL_STMT stmt) override;
  Cardinal mysql_stmt_field_count(MYSQL_STMT stmt) override;
  Integer mysql_stmt_close(MYSQL_STMT stmt) override;
  Integer mysql_stmt_free_result(MYSQL_STMT stmt) override;
  Cardinal mysql_stmt_errno(MYSQL_STMT stmt) override;
  String mysql_stmt_error(MYSQL_STMT stmt) override;
  Integer mysql_stmt_fetch(MYSQL_STMT stmt) override;
  Integer mysql_stmt_fetch_column(MYSQL_STMT stmt, void* bnd, Cardinal column, Cardinal offset) override;
  Integer mysql_stmt_send_long_data(MYSQL_STMT stmt, Cardinal param, const char* data, Cardinal length) override;
  MYSQL_RES mysql_stmt_result_metadata(MYSQL_STMT stmt) override;
  MYSQL_RES mysql_stmt_param_metadata(MYSQL_STMT stmt) override;
  Int64 mysql_stmt_affected_rows(MYSQL_STMT stmt) override;
  bool mysql_more_results(MYSQL mysql) override;
  Integer mysql_next_result(MYSQL mysql) override;
  Cardinal mysql_server_status(MYSQL mysql) override;
  void CheckMySQLLib() override;

  MYSQL_ROW _mysql_read_row(MYSQL_RES res, Integer index) override;
  Integer _mysql_fetch_options(MYSQL_RES res, TMySqlFecthOption option, Integer argument) override;
  TMYSQL_FIELD _mysql_fetch_field_direct(MYSQL_RES res, Cardinal fieldnr, bool unicode) override;
  void _mysql_fetch_lengths(MYSQL_RES res, std::vector<Integer>& lengths) override;
  bool _mysql_fetch_value_is_null(MYSQL_ROW row, Cardinal fieldnr) override;
  const Byte* _mysql_fetch_value_ptr(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr) override;
  using TMySQLAPI::_mysql_fetch_value_to_buff;
  void _mysql_fetch_value_to_buff(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, void* buff,
                                  Integer length) override;
  const Byte* _mysql_fetch_value_arr(MYSQL_RES res, MYSQL_ROW row, Cardinal fieldnr, Integer& offset) override;
  AnsiString _mysql_fetch_value_str(MYSQL_ROW row, Cardinal fieldnr) override;
  Integer _mysql_stmt_fetch(MYSQL_STMT stmt, MYSQL_ROW& row) override;
  Integer _mysql_stmt_execute(MYSQL_STMT stmt, TParamDescs* params, bool unicode) override;
  // Refused (no client library takes the array), without pinning it in the
  // scratch members that every thread's connection would share.
  Byte _mysql_stmt_bind_param(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds) override;
  // The binding array is ignored: the statement binds its own result set.
  Byte _mysql_stmt_bind_result(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds = {}) override;
  Integer _mysql_stmt_fetch_column(MYSQL_STMT stmt, std::span<MYSQL_BIND> bnds, Cardinal column,
                                   Cardinal offset) override;
  void _mysql_stmt_fetch_lengths(MYSQL_ROW row, std::vector<Integer>& lengths) override;
  const Byte* _mysql_stmt_fetch_value_ptr(MYSQL_STMT stmt, Cardinal fieldnr) override;

  void SetIOHandler(MYSQL mysql, TCRIOHandler* handler);
  void SetIPVersion(MYSQL mysql, TIPVersion version);
  // The session's FSkipPacket: after a prepared statement's rows with more
  // results announced, one packet (a procedure call's closing status) is
  // passed over, once.
  void SetSkipPacket(MYSQL mysql, bool value);
  // The session keeps both pointers (not owned) and reads the options at
  // connect: the caller enables them after this call.
  void SetOptions(MYSQL mysql, const THttpOptions* httpOptions, const TSSLOptions* sslOptions);

  // While it lives, the calls on the session (and on its statements and
  // results) raise their EMySqlException instead of answering a status. It
  // nests; a null handle is left alone.
  class TRaising {
   public:
    // Inline: a record set's text fetch takes one a row.
    explicit TRaising(MYSQL mysql) : FSession(FromHandle<TMySqlSession>(mysql)) {
      if (!FSession) return;
      FWas = FSession->FRaiseErrors;
      FSession->FRaiseErrors = true;
    }
    ~TRaising() {
      if (FSession) FSession->FRaiseErrors = FWas;
    }
    TRaising(const TRaising&) = delete;
    TRaising& operator=(const TRaising&) = delete;

   private:
    TMySqlSession* FSession;
    bool FWas = false;
  };

 private:
  // The result set each session handed out, so closing either side detaches
  // the other and neither is used after it is gone.
  struct TSessionState {
    TMySqlResultSet* ResultSet = nullptr;
  };
  std::mutex FStatesLock;
  std::unordered_map<TMySqlSession*, TSessionState> FStates;
  TSessionState& State(TMySqlSession* s);
 public:
  // The session's last error, and whether a failure is raised (TRaising).
  struct TErrorSlot {
    Cardinal& no;
    String& text;
    bool raise;
  };
  TErrorSlot Err(TMySqlSession* s);
 private:
  void Attach(TMySqlSession* s, TMySqlResultSet* r);
  void Detach(TMySqlSession* s, TMySqlResultSet* r);
};

// The process's one instance.
TMySQLAPIDirect& MyAPIDirect();

}  // namespace varnoth
