// The client API facade over the embedded server: the MySQL server itself,
// run inside this process by a library loaded at run time (Debian's
// libmariadbd.so.19 unless MySQLClientLibrary names another file). The calls,
// layouts and loader are the client-library facade's; this class adds the
// server's start from `Params`, the count of connections using it, and its
// end, which may happen once per process only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "net/MySqlApiClientZov.h"
#include "platform/StringList.h"

namespace varnoth {

// The embedded server ends when its last connection closes (and cannot be
// started again in this process); by default it runs until the program exits.
extern std::atomic<bool> UnloadEmbLibraryOnDisconnect;

class TMySQLAPIEmbedded : public TMySQLAPIClient {
 public:
  TMySQLAPIEmbedded();
  // Never ends the server: a server still running is ended at exit (see
  // LoadMySQLLib), after the program's globals are gone.
  ~TMySQLAPIEmbedded() override;

  // The server's start lines (one option a line, "--no-defaults" first to
  // keep the system's option files out). Change them only while no connect
  // runs; SetParams may be called at any time.
  TStringList& Params() { return *FParams; }
  void SetParams(const TStrings& lines);

  // The server's log is not forwarded: these do nothing.
  using TLogEvent = std::function<void(const String&)>;
  void RegisterOnLogEvent(const TLogEvent&) {}
  void UnRegisterOnLogEvent(const TLogEvent&) {}
  void RegisterOnLogErrorEvent(const TLogEvent&) {}
  void UnRegisterOnLogErrorEvent(const TLogEvent&) {}

  // The library's close, then the connection is no longer counted.
  void mysql_close(MYSQL mysql) override;
  // The library has no call for the status flags (the client library's
  // mariadb_get_infov): they are read from its connection record, laid out
  // as the library's ABI fixes it; two values its own calls answer check
  // the layout, and a library laid out otherwise is refused.
  Cardinal mysql_server_status(MYSQL mysql) override;
  // A thread that used the library leaves it with this call, else the
  // server's end waits for it. Threads that made a connection here call it
  // by themselves when they end.
  void mysql_thread_end();

  // Starts the server with `Params` at the first connection (counts every
  // call as one more connection).
  void LoadMySQLLib() override;
  // Ends the server once no connection is counted.
  void FreeMySQLLib() override;
  void CheckMySQLLib() override;
  MYSQL mysql_init(MYSQL mysql) override;
  MYSQL mysql_real_connect(MYSQL mysql, const String& host, const String& user, const String& passwd,
                           const String& db, Cardinal port, const String& unixSocket, Cardinal clientflag) override;

  // MySQLClientLibrary when set, else "libmariadbd.so.19".
  String GetLibraryName() const override;
  TNotLinkProc GetNotLinkProc() const override { return &NotLinkEmbedded; }

  Integer ClientsCount() const;
  bool ServerInited() const;

 protected:
  // Drops one connection; unloads at the last when asked to.
  void UnRegisterConnection();
  void StartServerLocked();
  void EndServerLocked();
  // One more thread to leave the library when it ends.
  void ArmThreadEnd();

  std::unique_ptr<TStringList> FParams;
  String FCurrentParams;
  bool FServerInited = false;
  Integer FClientsCount = 0;
  void (*FThreadEnd)() = nullptr;
  // Guards the start and end of the server, the lines it runs with and the
  // connection count; threads may connect at the same moment. Recursive:
  // CheckMySQLLib holds it around the loader it calls.
  mutable std::recursive_mutex FEmbLock;
};

// The process's one instance, made at its first use.
TMySQLAPIEmbedded& MyAPIEmbedded();

}  // namespace varnoth
