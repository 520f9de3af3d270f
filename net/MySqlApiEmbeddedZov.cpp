#include "net/MySqlApiEmbeddedZov.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/CodePages.h"
#include "platform/SysUtils.h"

namespace varnoth {

std::atomic<bool> UnloadEmbLibraryOnDisconnect{false};

TMySQLAPIEmbedded& MyAPIEmbedded() {
  static TMySQLAPIEmbedded instance;
  return instance;
}

namespace {

const char* const kSecondInstance =
    "Cannot run second Embedded server instance for single data folder. Please see details in Pentrel help or "
    "MySQL Reference manual";
// The library's second mysql_server_init after mysql_server_end crashes the
// process, and unloading it does not reset it: one start per process.
const char* const kNoRestart =
    "Embedded server cannot be started again in one process: it was started before and has ended or runs with "
    "other parameters";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARNOTH_NO_DEEPBIND 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARNOTH_NO_DEEPBIND 1
#endif
#endif

// The library exports the client API under the same names as the client
// library: with RTLD_DEEPBIND its own calls stay inside it even when the
// program links the client library. The sanitizers' dlopen refuses the flag;
// their builds bind the usual way (fine unless the client library is linked
// into the program itself). RTLD_NODELETE keeps it mapped after its handle
// is closed: a server that is still running is ended from an exit handler.
#ifdef VARNOTH_NO_DEEPBIND
constexpr int kLoadFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
// Without RTLD_DEEPBIND a client library in the program's global scope would
// take the embedded library's own calls: refused rather than misbound.
const char* const kInterposed =
    "Embedded server library cannot run beside a MySQL client library linked into this program build";
#else
constexpr int kLoadFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE | RTLD_DEEPBIND;
#endif

enum TServerState { ssNone, ssRunning, ssEnded };
// One server per process, whichever instance started it.
std::atomic<int> ServerState{ssNone};
// The running server's end and thread-end entry points, cleared once it ended.
std::atomic<void (*)()> ServerEnd{nullptr};
std::atomic<void (*)()> ThreadEnd{nullptr};
std::once_flag ExitHandlerOnce;

// Registered after the server started, so it runs before the destructors of
// globals made before (the facade included) and while the library's own
// state is intact.
void EndServerAtExit() {
  ThreadEnd = nullptr;
  if (auto end = ServerEnd.exchange(nullptr)) {
    ServerState = ssEnded;
    end();
  }
}

// Calls mysql_thread_end when a thread that used the library ends, while the
// server runs.
struct TThreadEndGuard {
  bool Armed = false;
  ~TThreadEndGuard() {
    if (!Armed) return;
    if (auto end = ThreadEnd.load()) end();
  }
};
thread_local TThreadEndGuard ThreadEndGuard;

String ProgramFileName() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "varnoth";
  const String full(path, size_t(n));
  const size_t slash = full.rfind('/');
  return slash == String::npos ? full : full.substr(slash + 1);
}

bool IsDroppedLine(const String& line) { return Trim(line).empty() || (!line.empty() && line[0] == '#'); }

}  // namespace

TMySQLAPIEmbedded::TMySQLAPIEmbedded() : FParams(std::make_unique<TStringList>()) {}

TMySQLAPIEmbedded::~TMySQLAPIEmbedded() {
  std::lock_guard lock(FEmbLock);
  FParams.reset();
  FClientsCount = 0;
  // The client's unloading ends a server it initialised; this one ends only
  // at exit or through FreeMySQLLib.
  FInitialised = false;
}

String TMySQLAPIEmbedded::GetLibraryName() const {
  return MySQLClientLibrary.empty() ? String("libmariadbd.so.19") : MySQLClientLibrary;
}

void TMySQLAPIEmbedded::SetParams(const TStrings& lines) {
  std::lock_guard lock(FEmbLock);
  FParams->SetText(lines.Text());
}

Integer TMySQLAPIEmbedded::ClientsCount() const {
  std::lock_guard lock(FEmbLock);
  return FClientsCount;
}

bool TMySQLAPIEmbedded::ServerInited() const {
  std::lock_guard lock(FEmbLock);
  return FServerInited;
}

void TMySQLAPIEmbedded::CheckMySQLLib() {
  // The client version is written by every check; connects may run at once.
  std::lock_guard lock(FEmbLock);
  TMySQLAPIClient::CheckMySQLLib();
}

void TMySQLAPIEmbedded::LoadMySQLLib() {
  std::lock_guard lock(FEmbLock);
  // Dropped before the comparison too: lines that differ only in blank and
  // comment lines start the same server, and a connection hands its lines
  // over again at every connect.
  for (int i = FParams->Count() - 1; i >= 0; --i)
    if (IsDroppedLine(FParams->Get(i))) FParams->Delete(i);
  if (FServerInited && FParams->Text() != FCurrentParams) {
    if (FClientsCount > 0) throw Exception(kSecondInstance);
    // Ending it to start anew would crash at the second start.
    throw Exception(kNoRestart);
  }
  if (LoadedMySQLLib() && FServerInited) {
    ++FClientsCount;
    return;
  }
  if (!FServerInited && ServerState != ssNone)
    throw Exception(ServerState == ssRunning ? kSecondInstance : kNoRestart);

#ifdef VARNOTH_NO_DEEPBIND
  if (::dlsym(RTLD_DEFAULT, "mysql_server_init") || ::dlsym(RTLD_DEFAULT, "mysql_init"))
    throw Exception(kInterposed);
#endif
  // Opened once more with this facade's flags before the loader opens it:
  // the loader's dlopen then finds the library already mapped, bound as here.
  // The extra handle is never closed (the library is never unmapped anyway).
  ::dlopen(GetLibraryName().c_str(), kLoadFlags);
  TMySQLAPIClient::LoadMySQLLib();
  if (!LoadedMySQLLib()) return;
  FLib.Resolve(FThreadEnd, "mysql_thread_end");
  ++FClientsCount;
  try {
    StartServerLocked();
  } catch (...) {
    FClientsCount = 0;
    EndServerLocked();
    throw;
  }
}

void TMySQLAPIEmbedded::StartServerLocked() {
  std::vector<AnsiString> args;
  args.push_back("ignored");
  for (int i = 0; i < FParams->Count(); ++i) args.push_back(StringToAnsi(FParams->Get(i)));
  std::vector<AnsiString> groupNames = {"embedded", "server", StringToAnsi(ProgramFileName())};
  std::vector<char*> argv, groups;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& g : groupNames) groups.push_back(g.data());
  groups.push_back(nullptr);

  Integer result = 0;
  try {
    result = mysql_server_init(Integer(args.size()), argv.data(), groups.data());
  } catch (const Exception& e) {
    throw Exception(String("A call to an mysql_server_init failed") + "\r\n" + e.Message());
  }
  FServerInited = true;
  ServerState = ssRunning;
  ServerEnd = F.Client_mysql_server_end;
  ThreadEnd = FThreadEnd;
  std::call_once(ExitHandlerOnce, [] { std::atexit(EndServerAtExit); });
  if (result != 0) throw Exception("A call to an mysql_server_init failed");
  FCurrentParams = FParams->Text();
}

void TMySQLAPIEmbedded::EndServerLocked() {
  if (FServerInited) {
    FServerInited = false;
    ThreadEnd = nullptr;
    if (auto end = ServerEnd.exchange(nullptr)) {
      ServerState = ssEnded;
      end();
    }
  }
  FCurrentParams.clear();
  FInitialised = false;  // the client's unloading must not end it again
  TMySQLAPIClient::FreeMySQLLib();
}

void TMySQLAPIEmbedded::FreeMySQLLib() {
  std::lock_guard lock(FEmbLock);
  if (LoadedMySQLLib()) {
    if (FClientsCount > 0) --FClientsCount;
    if (FClientsCount > 0) return;
    EndServerLocked();
    return;
  }
  TMySQLAPIClient::FreeMySQLLib();
}

void TMySQLAPIEmbedded::UnRegisterConnection() {
  std::lock_guard lock(FEmbLock);
  if (FClientsCount <= 0) return;
  if (--FClientsCount == 0 && UnloadEmbLibraryOnDisconnect) FreeMySQLLib();
}

void TMySQLAPIEmbedded::mysql_close(MYSQL mysql) {
  TMySQLAPIClient::mysql_close(mysql);
  UnRegisterConnection();
}

Cardinal TMySQLAPIEmbedded::mysql_server_status(MYSQL mysql) {
  // libmariadbd.so.19's MYSQL on x86-64: affected_rows, field_count and
  // server_status, in that order, among the record's counts.
  constexpr size_t kAffectedRows = 824, kFieldCount = 892, kServerStatus = 896;
  const Byte* record = FromHandle<const Byte>(mysql);
  Assert(record != nullptr, "No connection handle");
  uint64_t affected;
  uint32_t fields, status;
  std::memcpy(&affected, record + kAffectedRows, sizeof affected);
  std::memcpy(&fields, record + kFieldCount, sizeof fields);
  std::memcpy(&status, record + kServerStatus, sizeof status);
  if (affected != uint64_t(mysql_affected_rows(mysql)) || fields != mysql_field_count(mysql))
    throw Exception("The server status cannot be read: the embedded server library (" + GetLibraryName() +
                    ") lays out its connection otherwise");
  return status;
}

void TMySQLAPIEmbedded::ArmThreadEnd() { ThreadEndGuard.Armed = true; }

void TMySQLAPIEmbedded::mysql_thread_end() {
  Entry(FThreadEnd)();
  ThreadEndGuard.Armed = false;
}

MYSQL TMySQLAPIEmbedded::mysql_init(MYSQL mysql) {
  ArmThreadEnd();
  return TMySQLAPIClient::mysql_init(mysql);
}

MYSQL TMySQLAPIEmbedded::mysql_real_connect(MYSQL mysql, const String& host, const String& user,
                                            const String& passwd, const String& db, Cardinal port,
                                            const String& unixSocket, Cardinal clientflag) {
  ArmThreadEnd();
  return TMySQLAPIClient::mysql_real_connect(mysql, host, user, passwd, db, port, unixSocket, clientflag);
}

}  // namespace varnoth
