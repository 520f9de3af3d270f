// A failure of the direct protocol reaches the driver's caller as EMyError
// with the code and text that the API's own status answers (mysql_errno,
// mysql_error) give for the same failure. The peer is scripted: it accepts
// any login, answers OK to everything until a packet holds the trigger, and
// answers that one with a server error, a malformed packet or by closing.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "net/MySqlApiDirectZov.h"
#include "net/MySqlErrorsZov.h"
#include "tests/net/NetTestSupport.h"

namespace varnoth::test {
namespace {

using namespace nettest;

// Stands in for a MySQL server on a loopback port the system picks. It serves accepted clients one
// after another on its own thread until destruction shuts the listener down.
class ScriptedPeer {
 public:
  // No answer bytes: the connection is closed instead.
  ScriptedPeer(std::string trigger, TBytes answer) : FTrigger(std::move(trigger)), FAnswer(std::move(answer)) {
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so bind takes any free port and getsockname reads
    // back which one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    ::listen(FListener, 4);
    // The thread starts last, after every field it reads is set and the socket is listening.
    FThread = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    ::shutdown(FListener, SHUT_RDWR);  // ends the pending accept
    // Joining before close keeps the serving thread off the listener's descriptor once that
    // descriptor is released.
    FThread.join();
    ::close(FListener);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int Port() const { return FPort; }

 private:
  void Serve() {
    for (;;) {
      const int c = ::accept(FListener, nullptr, nullptr);
      if (c < 0) return;
      // The ten-second receive bound keeps a client that neither quits nor closes from holding
      // this one-at-a-time loop forever.
      timeval bound{10, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      Talk(c);
      ::close(c);
    }
  }
  // Reads one protocol packet: a three-byte little-endian length and a sequence byte, then the
  // payload. A header of 05 00 00 03 gives five payload bytes and sequence 3. Returns false on a
  // short read, a closed peer or a timeout.
  static bool Receive(int c, Byte& seq, TBytes& payload) {
    Byte head[4];
    if (::recv(c, head, 4, MSG_WAITALL) != 4) return false;
    payload.resize(size_t(head[0] | head[1] << 8 | head[2] << 16));
    seq = head[3];
    return payload.empty() || ::recv(c, payload.data(), payload.size(), MSG_WAITALL) == ssize_t(payload.size());
  }
  // MSG_NOSIGNAL makes a send to a client that already closed fail instead of raising SIGPIPE in
  // the test process.
  static void Send(int c, const TBytes& bytes) { ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Sends the greeting as packet 0, answers any login with OK at the login's sequence plus one,
  // then answers each command at its own sequence plus one. The trigger is searched for in the
  // whole payload, command byte included, so query and prepare packets carrying the same SQL both
  // match. With no answer bytes, Talk returns and Serve closes the socket.
  void Talk(int c) {
    Send(c, Packet(0, Greeting(kCaps41)));
    Byte seq;
    TBytes in;
    if (!Receive(c, seq, in)) return;
    Send(c, Packet(Byte(seq + 1), kOk));
    while (Receive(c, seq, in)) {
      if (!in.empty() && in[0] == 0x01) return;  // quit
      if (std::string(in.begin(), in.end()).find(FTrigger) == std::string::npos) {
        Send(c, Packet(Byte(seq + 1), kOk));
      } else if (FAnswer.empty()) {
        return;
      } else {
        Send(c, Packet(Byte(seq + 1), FAnswer));
      }
    }
  }

  std::string FTrigger;
  TBytes FAnswer;
  int FListener = -1;
  int FPort = 0;
  std::thread FThread;
};

// The same SQL text, sent as a query or prepared.
enum class TVia { Query, Prepare };

// Only the driver path fills Fatal; the status path leaves it false, and it is never compared for
// that path.
struct TFailure {
  Integer Code = 0;
  String Text;
  bool Fatal = false;
};

// Through the driver: the error must be EMyError and nothing else.
TFailure ThroughDriver(int port, TVia via, const String& sql) {
  TObjectPtr<TMySQLConnection> connection(NewObject<TMySQLConnection>());
  connection->SetServer("127.0.0.1");
  connection->SetUsername("u");
  connection->SetPassword("p");
  connection->SetProp(prPort, Integer(port));
  connection->Connect("");
  TObjectPtr<TMySQLCommand> command(NewObject<TMySQLCommand>());
  command->SetConnection(connection.get());
  command->SetSQL(sql);
  // Only the call under test sits in the try, so a failed connect is never taken for the expected
  // error.
  try {
    if (via == TVia::Prepare)
      command->Prepare();
    else
      command->Execute();
  } catch (const EMyError& e) {
    return {e.ErrorCode(), e.Message(), e.IsFatalError()};
  } catch (const Exception& e) {
    ADD_FAILURE() << "not EMyError: " << e.ClassName() << ": " << e.Message();
    return {};
  }
  // Reaching here means the call went through without any exception.
  ADD_FAILURE() << "no error";
  return {};
}

// Through the API's status answers, as a caller of the C API sees it.
TFailure ThroughStatus(int port, TVia via, const String& sql) {
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL h = api.mysql_init(nullptr);
  TFailure out;
  if (api.mysql_real_connect(h, "127.0.0.1", "u", "p", "", Cardinal(port), "", CLIENT_FOUND_ROWS) != h) {
    ADD_FAILURE() << "login: " << api.mysql_error(h);
  } else if (via == TVia::Prepare) {
    MYSQL_STMT st = api.mysql_stmt_init(h);
    const Integer status = api.mysql_stmt_prepare(st, sql.data(), Cardinal(sql.size()));
    out = {Integer(api.mysql_stmt_errno(st)), api.mysql_stmt_error(st), false};
    // For both calls the returned status is expected to equal the error number, not merely be
    // nonzero.
    EXPECT_EQ(status, out.Code);
    api.mysql_stmt_close(st);
  } else {
    const Integer status = api.mysql_real_query(h, sql.data(), Cardinal(sql.size()));
    out = {Integer(api.mysql_errno(h)), api.mysql_error(h), false};
    EXPECT_EQ(status, out.Code);
  }
  api.mysql_close(h);
  return out;
}

// Builds an error payload: 0xFF, the code in two little-endian bytes, then the state marker and
// text. For example, 1146 gives FF 7A 04.
TBytes ServerError(Word code, const std::string& stateAndText) {
  return Cat({Bytes({0xFF, code & 0xFF, code >> 8}), Str(stateAndText)});
}

TEST(MyErrorPath, DirectFailuresReachTheCallerAsEMyErrorOnce) {
  struct Case {
    const char* Label;
    TVia Via;
    TBytes Answer;
    Integer Code;
    const char* Text;
    bool Fatal;
  };
  // A server error's text arrives prefixed with CR LF. An error packet cut off before its full
  // code is malformed, and a closed connection reports a lost connection as fatal.
  const Case cases[] = {
      {"server error", TVia::Query, ServerError(1146, "#42S02Table 'd.t' doesn't exist"), 1146,
       "\r\n#42S02Table 'd.t' doesn't exist", false},
      {"server error on prepare", TVia::Prepare, ServerError(1064, "#42000You have an error near 'x' at line 3"),
       1064, "\r\n#42000You have an error near 'x' at line 3", false},
      {"server shutting down", TVia::Query, ServerError(1053, "#08S01Server shutdown in progress"), 1053,
       "\r\n#08S01Server shutdown in progress", true},
      {"truncated error packet", TVia::Query, Bytes({0xFF}), CR_MALFORMED_PACKET, "Malformed packet", false},
      {"truncated error packet on prepare", TVia::Prepare, Bytes({0xFF, 0x10}), CR_MALFORMED_PACKET,
       "Malformed packet", false},
      {"connection closed", TVia::Query, {}, CR_SERVER_LOST, "Lost connection to MySQL server during query", true},
      {"connection closed on prepare", TVia::Prepare, {}, CR_SERVER_LOST,
       "Lost connection to MySQL server during query", true},
  };
  // The quoted literal holds the peer's trigger, while the login carries nothing that matches it.
  const String sql = "SELECT 'trigger' FROM t";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // Each case gets a fresh peer, and its destructor at the end of each round stops the thread
    // before the next case's peer starts.
    ScriptedPeer peer("'trigger'", c.Answer);
    const TFailure driver = ThroughDriver(peer.Port(), c.Via, sql);
    const TFailure status = ThroughStatus(peer.Port(), c.Via, sql);
    EXPECT_EQ(driver.Code, c.Code);
    EXPECT_EQ(driver.Text, c.Text);
    EXPECT_EQ(driver.Fatal, c.Fatal);
    // The driver must report the same code and text as the C API's own status answers for the
    // identical failure.
    EXPECT_EQ(driver.Code, status.Code);
    EXPECT_EQ(driver.Text, status.Text);
  }
}

}  // namespace
}  // namespace varnoth::test
