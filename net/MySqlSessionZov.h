// One client connection to a MySQL-family server over the own wire
// protocol: opens the byte stream, performs the handshake (greeting,
// capabilities, optional TLS, password scramble), sends commands and reads
// the reply of a query up to its column descriptions. The connection's state
// (status, server status, warnings, counts, pending columns) is read by
// result sets, statements and the API but written only here, from the
// messages they hand over.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "net/CRVio.h"
#include "net/MyCallZov.h"
#include "net/MySqlNetZov.h"
#include "platform/CodePages.h"

namespace varnoth {

// What the session must know of a query text before it is sent (sans-IO):
// the files its LOAD DATA LOCAL INFILE clauses name, in order, unquoted, and
// the character sets its SET NAMES / SET CHARACTER SET statements switch to,
// lower case as written, with the statement's index (0 for the first).
// Comments and other quoted text are skipped.
struct TMySqlQueryFacts {
  struct TCharsetSwitch {
    Integer Statement;
    String Name;
  };
  std::vector<String> localFiles;
  std::vector<TCharsetSwitch> charsets;
};
TMySqlQueryFacts ScanQueryText(const char* p, size_t n);
std::vector<String> LocalInfileNames(const char* p, size_t n);

// The character set of a collation id (the one byte of a greeting or a
// handshake); empty for an unknown id.
String CollationCharsetName(Integer id);

class TMySqlSession {
 public:
  TMySqlSession();
  ~TMySqlSession();
  TMySqlSession(const TMySqlSession&) = delete;
  TMySqlSession& operator=(const TMySqlSession&) = delete;

  void Connect(const String& host, const String& user, const String& passwd, const String& db, Integer port,
               const String& unixSocket, Cardinal clientFlag);
  void Close();
  void WriteCommand(TServerCommand cmd);
  void SimpleCommand(TServerCommand cmd, const void* data, Integer length, bool skipCheck);
  void SimpleCommand(TServerCommand cmd, const TBytes& data, bool skipCheck) {
    SimpleCommand(cmd, data.data(), Integer(data.size()), skipCheck);
  }
  void SelectDb(const String& db);
  void Ping();
  String Statistics();
  void ReadQueryResult();
  void FreeQuery();
  void Authenticate(const String& password);

  // ---- lists after a reply header ----
  // Exactly count packets and the end packet into the packet layer's ring,
  // else 2000; the end packet's status and warnings are taken.
  void ReceiveList(Integer count);
  // count column descriptions and their end packet, in the 4.1 or the older format.
  TMySqlFieldInfos ReadColumns(Integer count, bool format41);

  // ---- what result sets, statements and the API report ----
  void Apply(const TMySqlOk& ok);
  void Apply(const TMySqlEof& eof);
  // The pending result's columns for a result set that reads its rows;
  // 2014 unless a result is pending.
  TMySqlFieldInfos UseResult();
  // The columns an execution announced, handed to the statement; false when none.
  bool TakeColumns(TMySqlFieldInfos& columns, Integer& count);
  // A statement's rows wait on the wire.
  void RowsPending() { status = msUseResult; }
  // The end packet of the rows.
  void RowsEnded(const TMySqlEof& eof);
  // A fetch failed: nothing more to read unless more results follow.
  void FetchFailed();
  // After a statement's last row: the extra packet SkipPacket asks for.
  void SkipPacketAfterRows();
  // The next result of a multi-statement reply; false when there is none.
  bool NextResult();

  bool protocol41() const {
    return (serverCapabilities & Integer(CLIENT_PROTOCOL_41)) != 0 && (FclientFlag & CLIENT_PROTOCOL_41) != 0;
  }
  Cardinal ClientFlag() const { return FclientFlag; }
  const std::array<Byte, 20>& ScrambleBuff() const { return FscrambleBuff; }
  // Not owned and read at Connect: the owner may enable them after handing them over.
  const THttpOptions* HttpOptions() const { return FHttpOptions; }
  void SetHttpOptions(const THttpOptions* value) { FHttpOptions = value; }
  const TSSLOptions* SSLOptions() const { return FSSLOptions; }
  void SetSSLOptions(const TSSLOptions* value) { FSSLOptions = value; }
  // Not owned; with enabled SSL options the whole transport goes through it.
  TCRIOHandler* IOHandler() const { return FIOHandler; }
  void SetIOHandler(TCRIOHandler* value) { FIOHandler = value; }
  TIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion value) { FIPVersion = value; }
  // UTF-8 mode: the character set asked for before the handshake is utf8
  // (the one the handshake announces, CharsetNumber). Names and passwords then
  // go out as their UTF-8 bytes and server error texts come back as UTF-8;
  // otherwise both are ANSI.
  bool Utf8Mode() const { return charset == "utf8"; }
  AnsiString WireText(const String& s) const {
    return Utf8Mode() ? AnsiString(s.data(), s.size()) : StringToAnsi(s);
  }
  bool SkipPacket() const { return FSkipPacket; }
  void SetSkipPacket(bool value) { FSkipPacket = value; }

  TMySqlNet net;
  // The direct API's last error on this connection, kept by the API.
  Cardinal Ferrno = 0;
  String Ferror;
  // Set while a caller that checks each call runs one (TMySQLAPIDirect::
  // TRaising): a failing call of the API, on the session or a statement of
  // it, then lets its EMySqlException through instead of answering a status.
  bool FRaiseErrors = false;
  // Connection options, set by the caller before Connect.
  String host, user, password, database, charset;
  Integer port = 0;
  Integer connectTimeout = 0;
  Integer commandTimeout = 0;
  MYSQL_PROTOCOL_TYPE protocolType = MYSQL_PROTOCOL_DEFAULT;
  // The TLS files and cipher list of the API's mysql_ssl_set; once given
  // they take the place of the SSL options' own. A CA file or folder makes
  // the session check the server's certificate.
  struct TSslFiles {
    bool Given = false;
    String Key, Cert, CA, CAPath, Cipher;
  };
  TSslFiles sslFiles;
  // The connection's state: read by everyone, written only by the session.
  String serverVersion, hostInfo, info;
  Integer threadId = 0;
  Integer serverCapabilities = 0;
  Integer serverStatus = 0;
  Integer warningCount = 0;
  TMySqlStatus status = msReady;
  TMySqlFieldInfos fields;
  Int64 affectedRows = 0;
  Int64 insertId = 0;
  Int64 extraInfo = 0;
  Integer fieldCount = 0;
  // The character set the server reads this session's text in: the one the
  // handshake announced, then the last SET NAMES or SET CHARACTER SET that
  // succeeded (DEFAULT: the server's, from the greeting).
  String clientCharset;

 private:
  std::unique_ptr<TCRVio> CreateStream(const String& unixSocket);
  Byte CharsetNumber() const { return charset == "utf8" ? 33 : 8; }
  // Status (and warnings) of an OK packet that ends a command whose reply is
  // not otherwise decoded: the final authentication reply, a simple command.
  void TakeOkStatus(const TMySqlPacket& packet);
  // The query-result reset of the server status: NO_BACKSLASH_ESCAPES is a
  // property of the session, not of one statement, so it is kept.
  void ResetServerStatus() {
    serverStatus = SERVER_STATUS_AUTOCOMMIT | (serverStatus & SERVER_STATUS_NO_BACKSLASH_ESCAPES);
  }
  // Uploads the file and answers the server's reply to the upload.
  TMySqlPacket SendFileToServer(const String& fileName);
  [[noreturn]] void RaiseOutOfSync() const;

  // Files the last query's own LOAD DATA LOCAL statements named: the only
  // ones uploaded, so a hostile server cannot ask for any other client file.
  std::vector<String> FLocalFiles;
  // The last query's character set switches, taken as their statements succeed.
  std::vector<TMySqlQueryFacts::TCharsetSwitch> FCharsetSwitches;
  Integer FStatementIndex = 0;
  void TakeCharsetSwitch();
  bool FSkipPacket = false;
  Cardinal FclientFlag = 0;
  Integer FserverLanguage = 0;
  std::array<Byte, 20> FscrambleBuff{};
  bool FLongScramble = false;
  bool FIsClosed = false;
  TIPVersion FIPVersion = ivIPv4;
  const THttpOptions* FHttpOptions = nullptr;
  const TSSLOptions* FSSLOptions = nullptr;
  TCRIOHandler* FIOHandler = nullptr;
};

}  // namespace varnoth
