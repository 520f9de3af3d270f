// Lists the database servers reachable on the local network, for a connect
// dialog: the network's hosts, each inspected on its own thread for a service
// whose name matches a keyword, the matches cached per keyword text.
//
// Host enumeration and the service control manager are system services this
// platform does not have: they are reached through a replaceable table of
// nine entry points whose defaults raise "Function is not linked". The
// buffers they return are laid out as fixed-size records (48 bytes per
// service, 16 bytes per host with the name pointer at offset 8).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Component.h"
#include "platform/StringList.h"
#include "platform/Threads.h"
#include "platform/Types.h"
#include "platform/Variant.h"

namespace varnoth {

class TCRServerEnumerator : public TObject {
 public:
  TCRServerEnumerator() = default;
  // The base knows no code: an assertion names it, and the answer is False.
  virtual bool SetProp(Integer Prop, const Variant& Value);
  virtual bool GetProp(Integer Prop, Variant& Value);
  // The base clears List.
  virtual void GetServerList(TStrings& List);
};
using TCRServerEnumeratorClass = std::function<TCRServerEnumerator*()>;

enum TCRServiceStatus {
  ssStopped = 0,
  ssStartPending = 1,
  ssStopPending = 2,
  ssRunning = 3,
  ssContinuePending = 4,
  ssPausePending = 5,
  ssPaused = 6
};

struct TCRServiceInfo {
  String ServiceName;
  String DisplayName;
  TCRServiceStatus Status = ssStopped;
};
using TCRServicesInfo = std::vector<TCRServiceInfo>;

// ---- system entry points ----------------------------------------------------

using SC_HANDLE = void*;

struct TServiceStatusRecord {
  Cardinal ServiceType;
  Cardinal CurrentState;
  Cardinal ControlsAccepted;
  Cardinal Win32ExitCode;
  Cardinal ServiceSpecificExitCode;
  Cardinal CheckPoint;
  Cardinal WaitHint;
};

// Record layouts of the buffers. A service record holds the name and the
// display name (pointers to 8-bit text inside the same buffer) and a
// TServiceStatusRecord; a host record holds a platform id and a pointer to
// the host's 8-bit name.
inline constexpr size_t SizeOf_ENUM_SERVICE_STATUS = 48;
inline constexpr size_t OffsetOf_lpServiceName = 0;
inline constexpr size_t OffsetOf_lpDisplayName = 8;
inline constexpr size_t OffsetOf_dwCurrentState = 20;
inline constexpr size_t SizeOf_SERVER_INFO_100 = 16;
inline constexpr size_t OffsetOf_sv100_name = 8;

inline constexpr Cardinal SERVICE_WIN32 = 48;
inline constexpr Cardinal SERVICE_STATE_ALL = 3;
inline constexpr Cardinal SERVICE_CONTROL_STOP = 1;
inline constexpr Cardinal GENERIC_READ = 0x80000000u;
inline constexpr Cardinal SC_MANAGER_ALL_ACCESS = 0xF003Fu;
inline constexpr Cardinal SERVICE_ALL_ACCESS = 0xF01FFu;
inline constexpr Cardinal SV_TYPE_WORKSTATION = 1;
inline constexpr Cardinal MAX_PREFERRED_LENGTH = 0xFFFFFFFFu;

// The entry points. A failing call returns false (or a nil handle) after
// SetNetManagerLastError; NetServerEnum returns its error code.
struct TNetManagerEntryPoints {
  std::function<SC_HANDLE(const char* MachineName, const char* DatabaseName, Cardinal DesiredAccess)> OpenSCManager;
  std::function<bool(SC_HANDLE Handle)> CloseServiceHandle;
  std::function<SC_HANDLE(SC_HANDLE Manager, const char* ServiceName, Cardinal DesiredAccess)> OpenService;
  std::function<bool(SC_HANDLE Manager, Cardinal ServiceType, Cardinal ServiceState, uint8_t* Services,
                     Cardinal BufSize, Cardinal* BytesNeeded, Cardinal* ServicesReturned, Cardinal* ResumeHandle)>
      EnumServicesStatus;
  std::function<bool(SC_HANDLE Service, TServiceStatusRecord* Status)> QueryServiceStatus;
  std::function<bool(SC_HANDLE Service, Cardinal NumArgs, const char** Args)> StartService;
  std::function<bool(SC_HANDLE Service, Cardinal Control, TServiceStatusRecord* Status)> ControlService;
  std::function<Cardinal(const char* ServerName, Cardinal Level, uint8_t** Buffer, Cardinal PrefMaxLen,
                         Cardinal* EntriesRead, Cardinal* TotalEntries, Cardinal ServerType, const char* Domain,
                         Cardinal* ResumeHandle)>
      NetServerEnum;
  std::function<Cardinal(void* Buffer)> NetApiBufferFree;
};

// A table whose every entry raises "Function is not linked".
TNetManagerEntryPoints UnlinkedNetManagerEntryPoints();
// Replaces the process's table (tests install fakes); calls already running
// finish with the table they started with.
void SetNetManagerEntryPoints(const TNetManagerEntryPoints& EntryPoints);
// The error code of this thread's last failed entry point.
void SetNetManagerLastError(Cardinal Code);
Cardinal NetManagerLastError();

// Windows state 1..7 to ssStopped..ssPaused; anything else raises
// "Unknown service status $%X (%d)".
TCRServiceStatus ServiceStatusToCurrentStatus(Cardinal Value);

// ---- the network manager ----------------------------------------------------

class TCRServicesThread;

class TCRNetManager : public TObject {
 public:
  TCRNetManager();
  // Waits for the enumeration threads still running, then drops the cache.
  ~TCRNetManager() override;

  // Hosts with a service matching a line of Keywords, waiting up to Timeout
  // seconds for a fresh enumeration when the last is older than CacheTimeout
  // seconds. Timeout 0 answers an empty list at once.
  void GetServerList(TStrings& List, const String& Keywords, Integer Timeout, Integer CacheTimeout);

  // The network's workstations.
  static void GetServerList(TStrings& List);
  // The Win32 services of Server; empty when its manager cannot be opened.
  static TCRServicesInfo GetServiceNames(const String& Server);
  static TCRServiceStatus GetServiceStatus(const String& Server, const String& ServiceName);
  static void ServiceStart(const String& Server, const String& ServiceName, const String& ParamStr = {});
  static void ServiceStop(const String& Server, const String& ServiceName);

  static bool ServiceManagerOpen(const String& Server, bool ReadOnly, SC_HANDLE& sch);
  static void ServiceManagerClose(SC_HANDLE sch);
  static void ServiceOpen(const String& Server, const String& ServiceName, bool ReadOnly, SC_HANDLE& sch,
                          SC_HANDLE& sh);
  static void ServiceClose(SC_HANDLE sch, SC_HANDLE sh);

  void ClearCachedServerList();
  void AddToCachedServerList(const String& Keywords, const String& Server);

 private:
  struct TextLess {
    bool operator()(const String& a, const String& b) const;
  };
  using TCache = std::map<String, std::unique_ptr<TStringList>, TextLess>;

  // Starts an enumeration thread for Hosts; true when it ended within TimeoutMs.
  bool RunServicesThread(const TStringList& Hosts, const String& Keywords, Cardinal TimeoutMs);
  void JoinFinishedThreads(bool All);

  TCriticalSection FServicesCS;
  std::unique_ptr<TCache> FCachedServerList;  // guarded by FServicesCS; nil until a first match

  std::mutex FTickLock;
  Cardinal FLastTickCount = 0;  // guarded by FTickLock
  bool FEnumerated = false;     // guarded by FTickLock: the first call always enumerates

  // Enumerations may outlive the call that started them; they are joined
  // here rather than freeing themselves, so none outlives the manager.
  std::mutex FThreadsLock;
  // Shared with the caller that waits for the thread: another caller may
  // drop it from here once it finished, while the first still waits on it.
  std::vector<std::shared_ptr<TCRServicesThread>> FThreads;  // guarded by FThreadsLock
};

// The process-wide manager, made at start-up; nil before and after.
TCRNetManager* CRNetManager();
// Start-up and shut-down of the unit: the manager is made and freed (its
// threads joined). Nothing is loaded: the entry points come from the table.
void LoadNetManagerLib();
void FreeNetManagerLib();

}  // namespace varnoth
