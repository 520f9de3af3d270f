// Session load: many clients at once open a session on the server's TCP
// transport (PC1 and zlib filters), log in, choose the demo company and fetch
// the six datasets, as the client application does at start. The reference,
// in the same run and at the same concurrency, sends the same ten statements
// per session straight to MariaDB through the C client, one connection per
// session. Every wait is bounded and the whole run has a time limit.
//
//   session-load --deployment=FILE --port=N [--server-pid=N] --global-db=G --entity-db=E
//       --entity=ID --company=ID --user=ACCOUNT --user-id=ID
//       --contact-id=ID [--levels=1,16,100,1000] [--seconds=3] [--rounds=3]
//       [--timeout-ms=10000] [--limit-s=900]
//
// The reference's account: VARNOTH_TEST_DB_{HOST,PORT,USER,PASSWORD}; the
// demo account's password: SESSION_LOAD_PASSWORD.
// bench/session_load.sh starts everything this needs and stops it again.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ReferenceClient.h"
#include "bench/Summary.h"
#include "platform/datasnap/DSFilters.h"
#include "platform/datasnap/DSProtocol.h"
#include "server/DeploymentSettings.h"
#include "server/ServerContainerVarnoth.h"
#include "server/StartUp.h"
#include "server/tools/PassForm.h"

using namespace varnoth;
using Clock = std::chrono::steady_clock;

namespace {

// The parsed command line and environment. ParseArgs requires all four VARNOTH_TEST_DB_*
// variables, so the DbHost default is always replaced. Levels are the concurrencies run in order,
// and Rounds repeats each level to take medians.
struct TConfig {
  String Deployment;
  int Port = 0;
  int ServerPid = 0;
  String DbHost = "127.0.0.1", DbUser, DbPassword;
  unsigned DbPort = 0;
  String GlobalDb, EntityDb, EntityId, CompanyId, User, Password, UserId, ContactId;
  std::vector<int> Levels{1, 16, 100, 1000};
  double Seconds = 3;
  int Rounds = 3;
  int TimeoutMs = 10000;
  int LimitSeconds = 900;
};

// The six providers the client fetches after choosing a company.
const char* const Providers[] = {"dspProjects", "dspProjectTasks", "dspContacts",
                                 "dspRates",    "dspActivities",   "dspFiles_Inbox"};
// The stored value of the tasks query's parameter.
const char* const ProjectIdParam = "59l9jmde1r";

// _exit skips atexit handlers and static destructors. The watchdog thread in main ends the process
// this way while other threads still hold sockets and database connections.
[[noreturn]] void Die(const String& message) {
  std::fprintf(stderr, "session-load: %s\n", message.c_str());
  std::fflush(stderr);
  _exit(2);
}

// A database name as the server's statements carry it: bare when it is
// plain, else back-quoted with inner back quotes doubled.
String DbName(const String& name) {
  // A name is plain only when it is non-empty and every character is a letter, a digit, '_' or
  // '$'. So "acme_1" stays bare, "a-b" becomes `a-b`, "x`y" becomes `x``y`, and an empty name
  // becomes ``.
  bool plain = !name.empty();
  for (char c : name) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$');
  if (plain) return name;
  String q = "`";
  for (char c : name) q += c == '`' ? String("``") : String(1, c);
  return q + "`";
}

// The ten statements of one session as the server sends them for MySQL:
// the login, the three company look-ups and the six datasets (labelled,
// brackets turned into back quotes, blanks folded).
std::vector<String> SessionStatements(const TConfig& c, const String& storedForm) {
  // g is the global database, d is the entity database and co is the company id, each spliced into
  // the statements below.
  const String g = DbName(c.GlobalDb), d = DbName(c.EntityDb), co = c.CompanyId;
  const String login = "/*TSrvMethodsActivities LoginUser*/";
  const String company = "/*TSrvMethodsActivities LoginEntityCompany*/";
  const String sets = "/*TSrvMethodsActivities SettingDataSets*/";
  // The order is the server's: the login, then entities, legal_entities and
  // contacts_legal_entities, then the six datasets in Providers' order. CheckStatements compares
  // these strings exactly, so every blank and quote counts; the tasks query keeps its blank in "=
  // '".
  return {
      login + "SELECT * FROM " + g + ".`users` WHERE `User_Account`='" + c.User + "' AND `Password`='" + storedForm +
          "'",
      company + "SELECT * FROM " + g + ".`entities` WHERE `Id`='" + c.EntityId + "'",
      company + "SELECT * FROM " + d + ".`legal_entities` WHERE `Id`='" + co + "'",
      company + "SELECT * FROM " + d + ".`contacts_legal_entities` WHERE `Login_User_Id`='" + c.UserId + "'",
      sets + "SELECT `Description`,`Notes`,`Id` FROM " + d + ".`Projects` WHERE `Company`='" + co +
          "' ORDER BY `Description`",
      sets + "SELECT TK.`Description`, PJ.`Description` AS Project_Description, TK.`Project_Id`, TK.`Id` FROM " + d +
          ".`projects_tasks` TK LEFT JOIN " + d + ".`projects` PJ ON TK.`Project_Id`=PJ.`Id` WHERE TK.`Project_Id`= '" +
          ProjectIdParam + "' ORDER BY `Description`",
      sets + "SELECT `Name`,`Id` FROM " + d + ".`contacts_legal_entities` WHERE `Company`='" + co + "' ORDER BY `Name`",
      sets + "SELECT `Description`,`Id` FROM " + d + ".`projects_rates` WHERE `Company`='" + co +
          "' ORDER BY `Description`",
      sets +
          "SELECT AH.`Subject`,AH.`Start`,AH.`End`,AH.`Project_Task_Id`,AH.`User_Id`,AH.`Hours`,AH.`Hours_Invoice`,"
          "AH.`Rate_Id`,AH.`Notes`,AH.`Company`,AH.`Id`,PJ.`Id` AS ProjectId, PJ.`Description` AS ProjectDesc, "
          "TSK.`Description` AS TaskDesc, AH.`Status` FROM " +
          d + ".`activities_history` AH LEFT JOIN " + d + ".`projects_tasks` TSK ON AH.`Project_Task_Id`= TSK.`Id` LEFT JOIN " +
          d + ".`projects` PJ ON TSK.`Project_Id`=PJ.`Id` WHERE AH.`Company`='" + co + "' AND AH.`User_Id`='" +
          c.ContactId + "' ORDER BY AH.`Start` DESC LIMIT 50",
      sets + "SELECT * FROM " + d + ".`files_inbox` WHERE `Company`='" + co + "' AND `Id`='xyz$@#'",
  };
}
// Run requires a row from each of these four and counts rows only from the statements after them.
constexpr std::size_t LoginStatements = 4;  // the rest are the datasets

// What one session came to: its rows (datasets only) or its error.
struct TOutcome {
  // A session counts as a success only when it reaches its end. Rows, StepMs and CpuMs are filled
  // only then, apart from the steps already pushed.
  bool Ok = false;
  // The sum over the six datasets only, on both sides, so the two sides' totals can be compared.
  long Rows = 0;
  String Error;
  std::vector<double> StepMs;  // the server's: each reply's wait, in StepNames' order
  double CpuMs = 0;             // this client's own processor time for the session
};

// CLOCK_THREAD_CPUTIME_ID counts only the calling thread. A session's figure holds because each
// session runs from start to end on one thread, in RunConcurrent and in HoldSessions.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Nine names: one for the connect and the account login, two for the login methods, and six for
// the providers. Index i matches the i-th push to StepMs in TServerSide::Run.
const char* const StepNames[] = {"connect+login", "LoginUser",   "LoginEntityCompany", "Projects", "ProjectTasks",
                                 "Contacts",      "Rates",       "Activities",         "Files_Inbox"};

// ---- the server's half: a blocking client of the TCP transport ----

class TSessionClient {
 public:
  // The destructor closes FFd, so copying is deleted; two copies would close the same descriptor
  // twice.
  TSessionClient(const TTransportFilterCollection& filters, int timeoutMs) : FChain(filters), FTimeoutMs(timeoutMs) {}
  TSessionClient(const TSessionClient&) = delete;
  TSessionClient& operator=(const TSessionClient&) = delete;
  ~TSessionClient() { Close(); }

  // Opens a blocking IPv4 socket to the loopback port. TCP_NODELAY sends each small request frame
  // at once rather than holding it back. FTimeoutMs splits into seconds and microseconds: 10000
  // gives {10, 0} and 2500 gives {2, 500000}.
  bool Connect(int port, String& error) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0) return Fail(error, "socket");
    int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Bounds the connect as well (a full backlog drops SYNs silently).
    timeval tv{FTimeoutMs / 1000, (FTimeoutMs % 1000) * 1000};
    ::setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure FFd stays open until Close or the destructor.
    if (::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fail(error, "connect");
    return true;
  }

  // One request and its reply; false with `error` set on any failure,
  // including an error reply.
  bool Exchange(const TJSONValue& request, TJSONValue& reply, String& error) {
    // The request becomes JSON text, then bytes. The filter chain encodes them, in the order main
    // adds the filters, and DSAppendFrame frames the result. The reply comes back as a 4-byte
    // big-endian length followed by that many encoded bytes.
    const String json = DSDumpJson(request);
    TBytes payload(json.begin(), json.end());
    FChain.Encode(payload);
    TBytes frame;
    DSAppendFrame(payload, frame);
    // One deadline covers both reads of the reply, so a reply arriving in pieces cannot stretch
    // the wait past FTimeoutMs. The send is bounded on its own by SO_SNDTIMEO.
    const auto deadline = Clock::now() + std::chrono::milliseconds(FTimeoutMs);
    if (!SendAll(frame.data(), frame.size())) return Fail(error, "send");
    Byte header[4];
    if (!ReadExact(header, 4, deadline, error)) return false;
    // Big-endian: the bytes 00 00 01 2C give 300.
    const std::size_t n = (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) |
                          (std::size_t(header[2]) << 8) | header[3];
    // An over-long length is rejected before the buffer is allocated, so a garbled header cannot
    // lead to a huge allocation.
    if (n > DSMaxMessageSize) return Fail(error, "reply length " + std::to_string(n));
    TBytes message(n);
    if (!ReadExact(message.data(), n, deadline, error)) return false;
    try {
      // Decoding runs the filters in reverse and may throw; that becomes an error string, so one
      // bad reply ends only its own session.
      FChain.Decode(message);
    } catch (const Exception& e) {
      error = "undecodable reply: " + e.Message();
      return false;
    }
    reply = DSParseJson(message.data(), message.size());
    if (reply.is_discarded() || !reply.is_object()) {
      error = "reply is not a JSON object";
      return false;
    }
    // A server error is reported as its text when it is a string, and otherwise as its JSON.
    if (reply.contains("error")) {
      error = reply["error"].is_string() ? reply["error"].get<String>() : reply["error"].dump();
      return false;
    }
    if (!reply.contains("result") || !reply["result"].is_array()) {
      error = "reply without a result";
      return false;
    }
    return true;
  }

  // Close can be called more than once; -1 marks it closed, so the destructor does nothing after
  // an explicit Close.
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  // The system's message is added only when errno is set, for example "connect: Connection
  // refused".
  bool Fail(String& error, const String& what) {
    error = what + (errno ? String(": ") + std::strerror(errno) : String());
    return false;
  }

  // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE, which would end
  // the process. A send interrupted by a signal is retried. Zero, or an error such as a send
  // timeout, returns false.
  bool SendAll(const Byte* p, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(FFd, p, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= std::size_t(n);
    }
    return true;
  }

  // Each pass waits for input for at most the time left. A poll timeout or error loops back, so
  // the deadline check at the top reports it. A recv of 0 is the peer's orderly close.
  bool ReadExact(Byte* p, std::size_t size, Clock::time_point deadline, String& error) {
    while (size > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        error = "no reply within " + std::to_string(FTimeoutMs) + " ms";
        return false;
      }
      pollfd pfd{FFd, POLLIN, 0};
      const int r = ::poll(&pfd, 1, int(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;  // the deadline check above decides
      const ssize_t n = ::recv(FFd, p, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        error = "the server closed the connection";
        return false;
      }
      if (n < 0) return Fail(error, "recv");
      p += n;
      size -= std::size_t(n);
    }
    return true;
  }

  int FFd = -1;
  TDSFilterChain FChain;
  int FTimeoutMs;
};

// Every call goes to the class TSrvMethodsActivities; params is moved into the object.
TJSONValue Call(const char* method, TJSONValue params) {
  return TJSONValue{{"class", "TSrvMethodsActivities"}, {"method", method}, {"params", std::move(params)}};
}

// The rows of a fetch reply [packet, RecsOut]: RecsOut, else the packet's
// row array.
long RowsOf(const TJSONValue& result) {
  // [packet, 42] gives 42. [{"rows":[a,b,c]}] gives 3. Anything else gives 0.
  if (result.size() > 1 && result[1].is_number_integer()) return result[1].get<long>();
  if (!result.empty() && result[0].is_object() && result[0].contains("rows") && result[0]["rows"].is_array())
    return long(result[0]["rows"].size());
  return 0;
}

// One instance is shared by all threads. Run is const and only reads it, so many threads run
// sessions at once, each with its own TSessionClient.
struct TServerSide {
  TTransportFilterCollection Filters;
  String AccountPassword, ClientPassword;
  const TConfig* Config = nullptr;

  // A whole session; the connection stays open in `client` for the caller.
  TOutcome Run(TSessionClient& client) const {
    TOutcome o;
    TJSONValue reply;
    String error;
    const double cpu0 = ThreadCpuMs();
    auto t = Clock::now();
    // step records the time since the previous step and restarts the clock. The first step
    // therefore covers the connect and the account login together.
    auto step = [&] {
      const auto now = Clock::now();
      o.StepMs.push_back(std::chrono::duration<double, std::milli>(now - t).count());
      t = now;
    };
    if (!client.Connect(Config->Port, error)) {
      o.Error = error;
      return o;
    }
    // The first exchange is the transport's own login, with the built-in user and the deployment's
    // password, not a method call.
    if (!client.Exchange(TJSONValue{{"user", TServerContainer1::BuiltInUser}, {"password", AccountPassword}}, reply,
                         error)) {
      o.Error = "login: " + error;
      return o;
    }
    step();
    // Both methods must answer a result whose first element is the string "OK". Anything else ends
    // the session with that answer as its error.
    const std::pair<const char*, TJSONValue> logins[] = {
        {"LoginUser", TJSONValue::array({Config->User, ClientPassword})},
        {"LoginEntityCompany", TJSONValue::array({Config->EntityId, Config->CompanyId})}};
    for (const auto& [method, params] : logins) {
      if (!client.Exchange(Call(method, params), reply, error)) {
        o.Error = String(method) + ": " + error;
        return o;
      }
      const TJSONValue& r = reply["result"];
      if (r.empty() || !r[0].is_string() || r[0].get<String>() != "OK") {
        o.Error = String(method) + " answered " + (r.empty() ? String("nothing") : r[0].dump());
        return o;
      }
      step();
    }
    for (const char* provider : Providers) {
      // All rows from the first with the field descriptions, as a client
      // opening its dataset asks (the reference's client receives the
      // columns' too); no parameters, which would run the query again.
      if (!client.Exchange(Call("AS_GetRecords", TJSONValue::array({provider, -1, 1})), reply, error)) {
        o.Error = String("AS_GetRecords ") + provider + ": " + error;
        return o;
      }
      // RowsOf is summed over the six providers, to match the reference's dataset rows.
      o.Rows += RowsOf(reply["result"]);
      step();
    }
    // CPU time is recorded only for sessions that succeed, as are the rows.
    o.CpuMs = ThreadCpuMs() - cpu0;
    o.Ok = true;
    return o;
  }
};

// ---- the reference: the same statements through the C client ----

std::atomic<unsigned long> TouchSink{0};  // keeps the touches from being optimised away

struct TReferenceSide {
  std::vector<String> Statements;
  const TConfig* Config = nullptr;

  // Each timeout option is given whole seconds, at least one: 10000 ms gives 10 and 500 ms gives
  // 1. No default database is chosen, so the statements carry qualified names. A failed connect
  // closes the handle before returning null.
  st_mysql* Open(String& error) const {
    st_mysql* m = mysql_init(nullptr);
    if (!m) {
      error = "mysql_init failed";
      return nullptr;
    }
    const unsigned seconds = unsigned(std::max(1, Config->TimeoutMs / 1000));
    mysql_options(m, reference::OptConnectTimeout, &seconds);
    mysql_options(m, reference::OptReadTimeout, &seconds);
    mysql_options(m, reference::OptWriteTimeout, &seconds);
    if (!mysql_real_connect(m, Config->DbHost.c_str(), Config->DbUser.c_str(), Config->DbPassword.c_str(), nullptr,
                            Config->DbPort, nullptr, 0)) {
      error = String("connect: ") + mysql_error(m);
      mysql_close(m);
      return nullptr;
    }
    return m;
  }

  // Every value is touched (its length and first byte), as a client keeps it.
  TOutcome Run() const {
    // A new connection for each session, as a client without a pool would open, so connecting is
    // part of the reference's time.
    TOutcome o;
    const double cpu0 = ThreadCpuMs();
    st_mysql* m = Open(o.Error);
    if (!m) return o;
    unsigned long touch = 0;
    for (std::size_t i = 0; i < Statements.size(); ++i) {
      const String& sql = Statements[i];
      st_mysql_res* r = nullptr;
      // mysql_use_result streams rows as they are fetched rather than buffering the whole result.
      // A statement with no result set counts as a failure here, since all ten are SELECTs.
      if (mysql_real_query(m, sql.data(), sql.size()) != 0 || !(r = mysql_use_result(m))) {
        o.Error = "statement " + std::to_string(i + 1) + ": " + mysql_error(m);
        mysql_close(m);
        return o;
      }
      const unsigned fields = mysql_num_fields(r);
      long rows = 0;
      while (char** row = mysql_fetch_row(r)) {
        const unsigned long* len = mysql_fetch_lengths(r);
        // Each value adds its length and, when it is non-null and non-empty, its first byte. A
        // NULL adds its length from mysql_fetch_lengths.
        for (unsigned f = 0; f < fields; ++f) touch += len[f] + (row[f] && len[f] ? Byte(row[f][0]) : 0);
        ++rows;
      }
      // With mysql_use_result, mysql_fetch_row returns null both at the end and on an error, so
      // mysql_errno tells the two apart.
      if (mysql_errno(m) != 0) {
        o.Error = "statement " + std::to_string(i + 1) + ": " + mysql_error(m);
        mysql_free_result(r);
        mysql_close(m);
        return o;
      }
      mysql_free_result(r);
      if (i >= LoginStatements) o.Rows += rows;
      // The login statements must find their rows, as the server's do.
      if (i < LoginStatements && rows == 0) {
        o.Error = "statement " + std::to_string(i + 1) + " found no row";
        mysql_close(m);
        return o;
      }
    }
    mysql_close(m);
    // One atomic add per session keeps the touches from being optimised away without contention on
    // every value.
    TouchSink += touch;
    o.CpuMs = ThreadCpuMs() - cpu0;
    o.Ok = true;
    return o;
  }

  // The rows of statements run on one new connection (the first column of
  // the last statement's rows); nullopt when any fails.
  std::optional<std::vector<String>> Column(const std::vector<String>& statements) const {
    // values is cleared before each statement, so only the last statement's rows remain.
    // Statements without a result set, such as SET or TRUNCATE, leave it empty, and a NULL in the
    // first column becomes an empty string.
    String error;
    st_mysql* m = Open(error);
    if (!m) return std::nullopt;
    std::vector<String> values;
    for (const String& sql : statements) {
      values.clear();
      if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        mysql_close(m);
        return std::nullopt;
      }
      if (st_mysql_res* r = mysql_use_result(m)) {
        while (char** row = mysql_fetch_row(r)) {
          const unsigned long* len = mysql_fetch_lengths(r);
          values.emplace_back(row[0] ? String(row[0], len[0]) : String());
        }
        mysql_free_result(r);
      }
    }
    mysql_close(m);
    return values;
  }

  // A single number of the server's status, or -1.
  long Status(const char* name) const {
    // Used for THREADS_CONNECTED. Both a failed query and a missing row give -1, which main treats
    // as MariaDB being unreachable.
    auto v = Column({String("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME='") +
                     name + "'"});
    return v && !v->empty() ? std::atol(v->front().c_str()) : -1;
  }
};

// One server session with MariaDB's general log on: the statements of the
// server's connection must be the reference's ten, in order. Prints what
// differs; the load runs either way.
void CheckStatements(const TServerSide& server, const TReferenceSide& ref, int timeoutMs) {
  // Switches the log off, sends it to a table, empties the table and switches it on again, so only
  // this check's statements are logged. If any step fails, for example for lack of privilege, the
  // comparison is skipped.
  if (!ref.Column({"SET GLOBAL general_log=0", "SET GLOBAL log_output='TABLE'", "TRUNCATE mysql.general_log",
                   "SET GLOBAL general_log=1"})) {
    std::printf("statements: cannot switch the general log on; not compared\n");
    return;
  }
  TOutcome o;
  {
    // The client lives in its own scope, so its connection is closed before the log is switched
    // off.
    TSessionClient client(server.Filters, timeoutMs);
    o = server.Run(client);
  }
  // The session ends on the server's pool; its statements are all logged by then.
  ref.Column({"SET GLOBAL general_log=0"});
  if (!o.Ok) {
    std::printf("statements: the server's session failed (%s); not compared\n", o.Error.c_str());
    return;
  }
  // The connection that ran the login statement is the server's.
  const auto sent = ref.Column(
      {"SELECT argument FROM mysql.general_log WHERE command_type='Query' AND thread_id=(SELECT MIN(thread_id) FROM "
       "mysql.general_log WHERE argument LIKE '/*TSrvMethodsActivities LoginUser*/%') ORDER BY event_time"});
  // Empties the table again so the load that follows does not fill it.
  ref.Column({"TRUNCATE mysql.general_log"});
  if (!sent) {
    std::printf("statements: cannot read the general log; not compared\n");
    return;
  }
  std::vector<String> labelled, other;
  // Statements with the label are the ten to compare. The rest, such as a connection's set-up
  // statements, are listed after them.
  for (const String& sql : *sent) (sql.rfind("/*TSrvMethodsActivities", 0) == 0 ? labelled : other).push_back(sql);
  if (labelled == ref.Statements) {
    std::printf("statements: the server sent the reference's ten");
  } else {
    std::printf("statements: the server's differ from the reference's:\n");
    // Pairs are walked up to the longer list, and "(none)" fills the shorter one's place, so a
    // missing or extra statement shows by its position.
    for (std::size_t i = 0; i < std::max(labelled.size(), ref.Statements.size()); ++i) {
      const String a = i < labelled.size() ? labelled[i] : "(none)";
      const String b = i < ref.Statements.size() ? ref.Statements[i] : "(none)";
      if (a != b) std::printf("  %zu server:    %s\n  %zu reference: %s\n", i + 1, a.c_str(), i + 1, b.c_str());
    }
  }
  // The prefix continues whichever line the branch above left open: ", and " after the one-line
  // match, "  and " after the list of differences.
  std::printf("%s%zu other statement(s) on its connection", labelled == ref.Statements ? ", and " : "  and ",
              other.size());
  // The first statement is preceded by ':' and each later one by ';', told apart by its address
  // against the vector's first element.
  for (const String& sql : other) std::printf("%s %s", &sql == other.data() ? ":" : ";", sql.c_str());
  std::printf("\n");
}

// ---- runs ----

struct TRun {
  // Only sessions that succeeded add a duration, so every figure built on Ms leaves out failures.
  std::vector<double> Ms;  // durations of the sessions that succeeded
  long Errors = 0;
  // -1 until a session succeeds. Merge and Add keep the last success's count.
  long Rows = -1;  // of a successful session
  double Seconds = 0;
  std::map<String, long> ErrorTexts;
  std::vector<std::vector<double>> Steps;  // per step, over the successful sessions
  std::vector<double> CpuMs;

  // Successful sessions over the wall time of the whole run, including sessions that ran past the
  // deadline.
  double PerSecond() const { return Seconds > 0 ? double(Ms.size()) / Seconds : 0; }
  // Nearest rank on a copy, so Ms keeps its order. With 200 values, q = 0.99 gives 0.99 × 199 +
  // 0.5 = 197.51, which is index 197; q = 0.5 gives index 100.
  double Percentile(double q) const {
    if (Ms.empty()) return 0;
    std::vector<double> v = Ms;
    const std::size_t i = std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + long(i), v.end());
    return v[i];
  }
  void Add(const TOutcome& o, double ms) {
    if (o.Ok) {
      Ms.push_back(ms);
      Rows = o.Rows;
      CpuMs.push_back(o.CpuMs);
      // A failed session's partial steps are not added. A successful one brings all nine, so every
      // Steps[i] has one value per success.
      if (Steps.size() < o.StepMs.size()) Steps.resize(o.StepMs.size());
      for (std::size_t i = 0; i < o.StepMs.size(); ++i) Steps[i].push_back(o.StepMs[i]);
    } else {
      ++Errors;
      ++ErrorTexts[o.Error];
    }
  }
  // Rows comes from the other run when that run has had a success; ErrorTexts adds up counts per
  // text.
  void Merge(const TRun& other) {
    Ms.insert(Ms.end(), other.Ms.begin(), other.Ms.end());
    Errors += other.Errors;
    if (other.Rows >= 0) Rows = other.Rows;
    for (const auto& [text, n] : other.ErrorTexts) ErrorTexts[text] += n;
    CpuMs.insert(CpuMs.end(), other.CpuMs.begin(), other.CpuMs.end());
    if (Steps.size() < other.Steps.size()) Steps.resize(other.Steps.size());
    for (std::size_t i = 0; i < other.Steps.size(); ++i)
      Steps[i].insert(Steps[i].end(), other.Steps[i].begin(), other.Steps[i].end());
  }
};

// `concurrency` threads start together and run sessions back to back until
// `seconds` have passed (each at least one); a thread stops at its first
// error, so a broken server is not hammered.
template <class Session>
TRun RunConcurrent(int concurrency, double seconds, const Session& session) {
  // Every thread waits on the latch until main has set the deadline and counted down. Writing the
  // deadline before count_down means the threads read it after the latch has synchronised them.
  std::latch start(1);
  std::mutex lock;
  TRun total;
  Clock::time_point deadline;
  std::vector<std::thread> threads;
  threads.reserve(std::size_t(concurrency));
  for (int t = 0; t < concurrency; ++t)
    threads.emplace_back([&] {
      start.wait();
      TRun mine;
      // do-while runs at least one session per thread, even when the deadline has already passed.
      do {
        const auto t0 = Clock::now();
        const TOutcome o = session();
        mine.Add(o, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!o.Ok) break;
      } while (Clock::now() < deadline);
      // Releases the C client's per-thread state. Each thread calls it before it ends, whichever
      // side it ran.
      mysql_thread_end();
      std::lock_guard<std::mutex> guard(lock);
      total.Merge(mine);
    });
  const auto t0 = Clock::now();
  // seconds is converted to the clock's own duration; 3.0 gives three seconds after t0.
  deadline = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  start.count_down();
  for (auto& t : threads) t.join();
  // The wall time runs up to the last join, so it includes the sessions that overran the deadline.
  total.Seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return total;
}

// The processor time a process has used (user and system), in ms; -1 when
// unknown.
double ProcessCpuMs(int pid) {
  // In /proc/pid/stat, the fields after the command's closing ')' start with the state, which is
  // field 3, so the loop numbers from 3. utime is field 14 and stime is field 15, in clock ticks;
  // 250 ticks at 100 per second give 2500 ms.
  if (pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  String text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command (which may hold blanks) start at its ")".
  const std::size_t close = text.rfind(')');
  if (close == String::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  String field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The "VmRSS:" line reads like "VmRSS:   12345 kB", and atol skips the blanks and stops at the
// space, giving 12345. An unreadable file or a missing line gives -1.
long RssKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (String line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// `concurrency` sessions logged in and fetched, all held open at once: the
// server's resident memory before and while they are held.
struct THeld {
  long Before = -1, Held = -1, Sessions = 0;
  TRun Run;
};

// Each thread runs a whole session, records it under the lock, signals, and then waits with its
// client, and so its connection, still open. Main waits up to 2 × timeout for all of them, reads
// the resident memory and releases them. Failed sessions also arrive, but Sessions counts only the
// successful ones.
THeld HoldSessions(int concurrency, const TServerSide& server, int pid, int timeoutMs) {
  THeld h;
  h.Before = RssKiB(pid);
  std::mutex lock;
  std::condition_variable changed;
  int arrived = 0;
  bool release = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < concurrency; ++t)
    threads.emplace_back([&] {
      TSessionClient client(server.Filters, timeoutMs);
      const auto t0 = Clock::now();
      const TOutcome o = server.Run(client);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      std::unique_lock<std::mutex> guard(lock);
      h.Run.Add(o, ms);
      ++arrived;
      changed.notify_all();
      // Bounded: the main thread releases everyone, or the wait gives up.
      changed.wait_for(guard, std::chrono::milliseconds(timeoutMs * 3), [&] { return release; });
    });
  {
    std::unique_lock<std::mutex> guard(lock);
    // If some threads have not arrived by 2 × timeout, the memory is still read, with only the
    // sessions recorded so far counted.
    changed.wait_for(guard, std::chrono::milliseconds(timeoutMs * 2), [&] { return arrived == concurrency; });
    h.Sessions = long(h.Run.Ms.size());
    h.Held = RssKiB(pid);
    release = true;
    changed.notify_all();
  }
  for (auto& t : threads) t.join();
  return h;
}

// The upper median for an even count: {1, 2, 3, 4} gives 3. "-" when there are no values, as for a
// side with no successes.
String Median(std::vector<double> v, const char* format) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char text[32];
  std::snprintf(text, sizeof text, format, v[v.size() / 2]);
  return text;
}

// At most five texts are shown, in the map's sorted order. After that only the number of distinct
// texts is printed.
void PrintErrors(const char* side, int level, const TRun& run) {
  int shown = 0;
  for (const auto& [text, n] : run.ErrorTexts) {
    if (shown++ == 5) {
      std::printf("    ... %zu different errors\n", run.ErrorTexts.size());
      break;
    }
    std::printf("    %s at %d: %ld x %s\n", side, level, n, text.c_str());
  }
}

String Need(const std::map<String, String>& args, const char* key) {
  auto it = args.find(key);
  // A key given with an empty value counts as missing.
  if (it == args.end() || it->second.empty()) Die(String("--") + key + "= is required");
  return it->second;
}

// Every argument must be --key=value; a repeated key keeps its last value.
TConfig ParseArgs(int argc, char** argv) {
  std::map<String, String> args;
  for (int i = 1; i < argc; ++i) {
    String a = argv[i];
    const std::size_t eq = a.find('=');
    if (a.rfind("--", 0) != 0 || eq == String::npos) Die("unknown argument " + a);
    args[a.substr(2, eq - 2)] = a.substr(eq + 1);
  }
  TConfig c;
  c.Deployment = Need(args, "deployment");
  c.Port = std::atoi(Need(args, "port").c_str());
  if (args.count("server-pid")) c.ServerPid = std::atoi(args["server-pid"].c_str());
  // The database account comes from the environment, as the tests take it,
  // to keep its password off command lines.
  for (const char* key : {"VARNOTH_TEST_DB_HOST", "VARNOTH_TEST_DB_PORT", "VARNOTH_TEST_DB_USER",
                          "VARNOTH_TEST_DB_PASSWORD"})
    if (!std::getenv(key)) Die(String(key) + " is not set (scripts/mariadb-local.sh env)");
  c.DbHost = std::getenv("VARNOTH_TEST_DB_HOST");
  c.DbPort = unsigned(std::atoi(std::getenv("VARNOTH_TEST_DB_PORT")));
  c.DbUser = std::getenv("VARNOTH_TEST_DB_USER");
  c.DbPassword = std::getenv("VARNOTH_TEST_DB_PASSWORD");
  c.GlobalDb = Need(args, "global-db");
  c.EntityDb = Need(args, "entity-db");
  c.EntityId = Need(args, "entity");
  c.CompanyId = Need(args, "company");
  c.User = Need(args, "user");
  if (!std::getenv("SESSION_LOAD_PASSWORD")) Die("SESSION_LOAD_PASSWORD is not set");
  c.Password = std::getenv("SESSION_LOAD_PASSWORD");
  c.UserId = Need(args, "user-id");
  c.ContactId = Need(args, "contact-id");
  if (args.count("levels")) {
    c.Levels.clear();
    // "1,16" gives p = 0, q = 1, so 1; then p = 2, q = 4, so 16; then p = 5 ends the loop. An
    // empty piece, as in "1,,16", parses as 0 and stops the run.
    for (std::size_t p = 0; p < args["levels"].size();) {
      std::size_t q = args["levels"].find(',', p);
      if (q == String::npos) q = args["levels"].size();
      const int n = std::atoi(args["levels"].substr(p, q - p).c_str());
      if (n < 1 || n > 10000) Die("--levels: each from 1 to 10000");
      c.Levels.push_back(n);
      p = q + 1;
    }
  }
  // seconds is not clamped, while rounds is at least 1, the reply timeout at least 100 ms and the
  // time limit at least 10 s.
  if (args.count("seconds")) c.Seconds = std::atof(args["seconds"].c_str());
  if (args.count("rounds")) c.Rounds = std::max(1, std::atoi(args["rounds"].c_str()));
  if (args.count("timeout-ms")) c.TimeoutMs = std::max(100, std::atoi(args["timeout-ms"].c_str()));
  if (args.count("limit-s")) c.LimitSeconds = std::max(10, std::atoi(args["limit-s"].c_str()));
  // The values go into the reference's statements unescaped.
  for (const String* v : {&c.EntityId, &c.CompanyId, &c.User, &c.UserId, &c.ContactId})
    for (char ch : *v)
      if (ch == '\'' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20) Die("ids and the account must be plain");
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  // 1,000 sessions are 1,000 sockets and as many client connections.
  rlimit files{};
  // Only the soft limit is raised, and only up to the hard limit, which a process may do without
  // privilege.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  TStartUpScope system;

  const TConfig config = ParseArgs(argc, argv);
  TDeploymentSettings deployment;
  try {
    deployment = ReadDeploymentSettings(config.Deployment);
  } catch (const Exception& e) {
    Die(e.Message());
  }

  // The whole run is bounded, whatever hangs.
  std::thread([limit = config.LimitSeconds] {
    std::this_thread::sleep_for(std::chrono::seconds(limit));
    Die("gave up after " + std::to_string(limit) + " s");
  }).detach();

  // The client library is set up once, before any thread opens a connection.
  mysql_server_init(0, nullptr, nullptr);
  TServerSide server;
  server.Config = &config;
  // PC1 is added before zlib, and the same collection builds every client's chain. Bodies larger
  // than 1024 bytes are compressed.
  server.Filters.AddFilter("PC1", {"Key=" + deployment.TcpKey});
  server.Filters.AddFilter("ZLibCompression", {"CompressMoreThan=1024"});
  server.AccountPassword = deployment.Password;
  // The password comes out in two forms: the client form for LoginUser, and the stored form that
  // goes into the reference's login statement.
  const TPasswordForms forms = PasswordForms(config.Password, deployment);
  server.ClientPassword = forms.Client;
  TReferenceSide ref;
  ref.Config = &config;
  ref.Statements = SessionStatements(config, forms.Stored);

  // The baseline of connections at rest that waitDbQuiet compares against.
  const long idleConnections = ref.Status("THREADS_CONNECTED");
  if (idleConnections < 0) Die("the reference cannot reach MariaDB at " + config.DbHost + ":" + std::to_string(config.DbPort));
  // Sessions of the server end on its worker pool: before the next run,
  // their database connections must be gone, or the two halves would share
  // MariaDB's connection limit.
  auto waitDbQuiet = [&] {
    const auto until = Clock::now() + std::chrono::seconds(15);
    long n = 0;
    // Polls every 50 ms until at most two connections above the baseline remain, or 15 s have
    // passed.
    while ((n = ref.Status("THREADS_CONNECTED")) > idleConnections + 2 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (n > idleConnections + 2) std::printf("  (MariaDB still has %ld connections)\n", n);
  };

  double load[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    // A short read marks the first figure -1, so an unreadable load still prints.
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(f);
  }
  std::printf("session load: server 127.0.0.1:%d (pid %d), reference: C client to %s:%u; %u cores, load %.2f %.2f %.2f\n",
              config.Port, config.ServerPid, config.DbHost.c_str(), config.DbPort, std::thread::hardware_concurrency(),
              load[0], load[1], load[2]);
  std::printf("a session: login, LoginUser, LoginEntityCompany, AS_GetRecords(-1, metadata) of six providers "
              "(server); the same ten statements on a new connection (reference)\n");
  // Runs once, before any load, so the log holds a single session.
  CheckStatements(server, ref, config.TimeoutMs);
  std::printf("each level: %d rounds of %.1f s per side (medians), timeout %d ms per reply\n\n", config.Rounds,
              config.Seconds, config.TimeoutMs);

  struct TLevel {
    int Concurrency;
    THeld Held;
    TRun Server, Reference;
    std::vector<double> ServerRate, ReferenceRate, ServerP50, ServerP99, ReferenceP50, ReferenceP99, ServerCpu;
  };
  std::vector<TLevel> levels;
  for (int c : config.Levels) {
    TLevel l{c, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    // Held sessions need the server's pid to read its memory. Their run is merged into the
    // server's totals and errors, but not into the rates.
    if (config.ServerPid > 0) {
      l.Held = HoldSessions(c, server, config.ServerPid, config.TimeoutMs);
      l.Server.Merge(l.Held.Run);
      waitDbQuiet();
    }
    for (int r = 0; r < config.Rounds; ++r) {
      // The server's processor time over one round, divided by its successful sessions: 5000 ms
      // over 2000 sessions gives 2.5 ms. Work spent on failed sessions is included.
      const double cpu0 = ProcessCpuMs(config.ServerPid);
      TRun s = RunConcurrent(c, config.Seconds, [&] {
        TSessionClient client(server.Filters, config.TimeoutMs);
        return server.Run(client);
      });
      const double cpu1 = ProcessCpuMs(config.ServerPid);
      if (cpu0 >= 0 && cpu1 >= 0 && !s.Ms.empty()) l.ServerCpu.push_back((cpu1 - cpu0) / double(s.Ms.size()));
      // The sides run one after the other, each only once the other's connections are gone.
      waitDbQuiet();
      TRun f = RunConcurrent(c, config.Seconds, [&] { return ref.Run(); });
      waitDbQuiet();
      // A side without a single session has no figures, only errors.
      l.ServerRate.push_back(s.PerSecond());
      if (!s.Ms.empty()) {
        l.ServerP50.push_back(s.Percentile(0.5));
        l.ServerP99.push_back(s.Percentile(0.99));
      }
      l.ReferenceRate.push_back(f.PerSecond());
      if (!f.Ms.empty()) {
        l.ReferenceP50.push_back(f.Percentile(0.5));
        l.ReferenceP99.push_back(f.Percentile(0.99));
      }
      l.Server.Merge(s);
      l.Reference.Merge(f);
    }
    std::printf("%5d sessions: server %s/s p50 %s ms p99 %s ms, %zu ok %ld errors | reference %s/s p50 %s ms p99 %s ms, "
                "%zu ok %ld errors\n",
                c, Median(l.ServerRate, "%.0f").c_str(), Median(l.ServerP50, "%.2f").c_str(),
                Median(l.ServerP99, "%.2f").c_str(), l.Server.Ms.size(), l.Server.Errors,
                Median(l.ReferenceRate, "%.0f").c_str(), Median(l.ReferenceP50, "%.2f").c_str(),
                Median(l.ReferenceP99, "%.2f").c_str(), l.Reference.Ms.size(), l.Reference.Errors);
    if (!l.Server.Steps.empty()) {
      std::printf("    server's replies, median ms:");
      // Steps may be fewer than the names when no session succeeded beyond an early step; the loop
      // stops at the shorter of the two.
      for (std::size_t i = 0; i < l.Server.Steps.size() && i < std::size(StepNames); ++i)
        std::printf(" %s %s", StepNames[i], Median(l.Server.Steps[i], "%.2f").c_str());
      std::printf("\n");
    }
    std::printf("    CPU per session, ms: the server %s; this client's own, median: server side %s, reference side %s\n",
                Median(l.ServerCpu, "%.2f").c_str(), Median(l.Server.CpuMs, "%.2f").c_str(),
                Median(l.Reference.CpuMs, "%.2f").c_str());
    PrintErrors("server", c, l.Server);
    PrintErrors("reference", c, l.Reference);
    std::fflush(stdout);
    levels.push_back(std::move(l));
  }

  std::printf("\n%-9s %12s %12s %7s %9s %9s %8s %8s %14s\n", "sessions", "server/s", "reference/s", "ratio",
              "p50 ms", "p99 ms", "errors", "ref.err", "RSS/held KiB");
  const char* thousand = "not run";
  bool sameRows = true;
  double p99At100 = -1;
  std::vector<double> ratios;
  for (const TLevel& l : levels) {
    std::vector<double> r;
    for (std::size_t i = 0; i < l.ServerRate.size(); ++i)
      if (l.ReferenceRate[i] > 0) r.push_back(l.ServerRate[i] / l.ReferenceRate[i]);
    String perHeld = "-";
    // The growth per held session, in KiB: from 100000 to 200000 over 1000 sessions gives 100.
    if (l.Held.Sessions > 0 && l.Held.Held >= 0 && l.Held.Before >= 0)
      perHeld = std::to_string((l.Held.Held - l.Held.Before) / l.Held.Sessions) + " (" +
                std::to_string(l.Held.Sessions) + ")";
    std::printf("%-9d %12s %12s %7s %9s %9s %8ld %8ld %14s\n", l.Concurrency, Median(l.ServerRate, "%.0f").c_str(),
                Median(l.ReferenceRate, "%.0f").c_str(), Median(r, "%.2f").c_str(),
                Median(l.ServerP50, "%.2f").c_str(), Median(l.ServerP99, "%.2f").c_str(), l.Server.Errors,
                l.Reference.Errors, perHeld.c_str());
    if (!r.empty()) {
      std::sort(r.begin(), r.end());
      // Each level's median ratio is kept, so the lowest of them can be reported at the end.
      ratios.push_back(r[r.size() / 2]);
      bench::Summary("sessions/s at " + std::to_string(l.Concurrency), r[r.size() / 2],
                     "C client, same statements (speed)");
    }
    if (!l.ServerCpu.empty()) {
      std::vector<double> v = l.ServerCpu;
      std::sort(v.begin(), v.end());
      bench::Summary("server CPU ms/session at " + std::to_string(l.Concurrency), v[v.size() / 2],
                     "absolute (ms)");
    }
    if (l.Concurrency == 1000) bench::Summary("errors at 1000", double(l.Server.Errors), "absolute (count)");
    // "yes" requires no errors and at least one success at 1000 sessions.
    if (l.Concurrency == 1000) thousand = l.Server.Errors == 0 && !l.Server.Ms.empty() ? "yes" : "NO";
    if (l.Concurrency == 100 && !l.ServerP99.empty()) {
      std::vector<double> v = l.ServerP99;
      std::sort(v.begin(), v.end());
      p99At100 = v[v.size() / 2];
    }
    // Only levels where both sides had a success are compared.
    if (l.Server.Rows >= 0 && l.Reference.Rows >= 0 && l.Server.Rows != l.Reference.Rows) sameRows = false;
  }
  long serverRows = -1, referenceRows = -1;
  for (const TLevel& l : levels) {
    if (l.Server.Rows >= 0) serverRows = l.Server.Rows;
    if (l.Reference.Rows >= 0) referenceRows = l.Reference.Rows;
  }
  std::printf("\nrows fetched per session (six datasets): server %ld, reference %ld%s\n", serverRows, referenceRows,
              sameRows ? "" : "  (DIFFER)");
  std::printf("goals: 1000 sessions without an error: %s\n", thousand);
  if (p99At100 >= 0) bench::Summary("p99 ms at 100", p99At100, "absolute (ms)");
  if (p99At100 >= 0) std::printf("       p99 at 100 sessions %.2f ms (goal <= 40 ms)\n", p99At100);
  // The lowest of the levels' median ratios, set against the goal.
  if (!ratios.empty())
    std::printf("       lowest server/reference sessions ratio %.2f (goal >= 0.5; >= 1.0 at 1,000)\n",
                *std::min_element(ratios.begin(), ratios.end()));
  std::fflush(stdout);
  return 0;
}
