// One client connection to a MySQL-family server over the own wire
// protocol: opens the byte stream, performs the handshake (greeting,
// capabilities, optional TLS, password scramble), sends commands and reads
// the reply of a query up to its column descriptions.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "net/CRVio.h"
#include "net/MyCallZov.h"
#include "net/MySqlNetZov.h"

namespace varnoth {

// SHA-1 (FIPS 180) over bytes, for the 4.1 scrambles.
class TSHA1Managed {
 public:
  using Digest = std::array<Byte, 20>;
  static Digest ComputeHash(const Byte* data, size_t count);
  static Digest ComputeHash(const TBytes& data) { return ComputeHash(data.data(), data.size()); }
};

// The server's first packet, decoded from its bytes (sans-IO).
struct TMySqlGreeting {
  Byte ProtocolVersion = 0;
  AnsiString ServerVersion;
  Integer ThreadId = 0;
  std::array<Byte, 20> Scramble{};
  bool LongScramble = false;  // all 20 scramble bytes were sent
  Integer ServerCapabilities = 0;
  bool HasStatus = false;  // language and status were sent
  Integer ServerLanguage = 0;
  Integer ServerStatus = 0;
};

enum class TGreetingDecode : Byte { Ok, WrongProtocol, Truncated };
TGreetingDecode DecodeGreeting(const Byte* p, size_t n, TMySqlGreeting& greeting);

// The pre-4.1 hash: two 31-bit values of the bytes, blanks and tabs skipped.
void HashPassword(const AnsiString& bytes, Cardinal& nr, Cardinal& nr2);
// The pre-4.1 answer: 8 characters computed from the first 8 scramble bytes.
std::array<Byte, 8> ScrambleOld(const AnsiString& password, const Byte* scramble8);
// The 4.1 native answer: SHA1(password) xor SHA1(scramble + SHA1(SHA1(password))).
TSHA1Managed::Digest Scramble41(const AnsiString& password, const Byte* scramble20);

// The file names that LOAD DATA LOCAL INFILE clauses of a query text name, in
// order, unquoted. Comments and other quoted text are skipped (sans-IO).
std::vector<String> LocalInfileNames(const char* p, size_t n);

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

  bool protocol41() const {
    return (serverCapabilities & Integer(CLIENT_PROTOCOL_41)) != 0 && (FclientFlag & CLIENT_PROTOCOL_41) != 0;
  }
  Cardinal ClientFlag() const { return FclientFlag; }
  const std::array<Byte, 20>& ScrambleBuff() const { return FscrambleBuff; }
  TSSLOptions& SSLOptions() { return FSSLOptions; }
  // Not owned; with enabled SSL options the whole transport goes through it.
  TCRIOHandler* IOHandler() const { return FIOHandler; }
  void SetIOHandler(TCRIOHandler* value) { FIOHandler = value; }
  TIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion value) { FIPVersion = value; }
  bool SkipPacket() const { return FSkipPacket; }
  void SetSkipPacket(bool value) { FSkipPacket = value; }

  TMySqlNet net;
  String host, user, password, database;
  String serverVersion, hostInfo, info, charset;
  Integer port = 0;
  Integer connectTimeout = 0;
  Integer commandTimeout = 0;
  Integer threadId = 0;
  Integer serverCapabilities = 0;
  Integer serverStatus = 0;
  Integer warningCount = 0;
  TMySqlStatus status = msReady;
  MYSQL_PROTOCOL_TYPE protocolType = MYSQL_PROTOCOL_DEFAULT;
  TMySqlFieldInfos fields;
  Int64 affectedRows = 0;
  Int64 insertId = 0;
  Int64 extraInfo = 0;
  Integer fieldCount = 0;

 private:
  std::unique_ptr<TCRVio> CreateStream(const String& unixSocket);
  void WriteLoginHead(Cardinal flags);
  void WritePasswordToken(const String& password);
  void SendFileToServer(const String& fileName);

  // Files the last query's own LOAD DATA LOCAL statements named: the only
  // ones uploaded, so a hostile server cannot ask for any other client file.
  std::vector<String> FLocalFiles;
  bool FSkipPacket = false;
  Cardinal FclientFlag = 0;
  Integer FserverLanguage = 0;
  std::array<Byte, 20> FscrambleBuff{};
  bool FLongScramble = false;
  bool FIsClosed = false;
  TIPVersion FIPVersion = ivIPv4;
  TSSLOptions FSSLOptions;
  TCRIOHandler* FIOHandler = nullptr;
};

}  // namespace varnoth
