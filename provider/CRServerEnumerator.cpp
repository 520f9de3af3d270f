/*
 * Finds the hosts on the network that run a service matching a keyword, and starts, stops and
 * queries services, all through a replaceable table of entry points. The keyword lookup lists the
 * network's workstations plus localhost and hands them to a TCRServicesThread, which runs one
 * TCRServiceNamesThread per host; the caller waits up to the timeout. Each host thread matches
 * lowercased service and display names against the keyword lines and adds a matching host to the
 * manager's cache under the keyword text, and the answer is read back from that cache. An
 * enumeration that outlives its wait can still fill the cache for a later call. Errors reach
 * callers as a thread-local code set by the entry points, which RaiseLastOSError turns into an
 * EOSError.
 */
#include "provider/CRServerEnumerator.h"

#include <atomic>
#include <cstring>

#include "core/MemData.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

// ---- TCRServerEnumerator ----------------------------------------------------

bool TCRServerEnumerator::SetProp(Integer Prop, const Variant&) {
  // Every code reaches the assertion, known or not, with the code's number as its message.
  Assert(false, IntToStr(Prop));
  return false;
}

bool TCRServerEnumerator::GetProp(Integer Prop, Variant&) {
  Assert(false, IntToStr(Prop));
  return false;
}

void TCRServerEnumerator::GetServerList(TStrings& List) { List.Clear(); }

// ---- entry points -----------------------------------------------------------

namespace {

// Thrown by each entry of the default table.
[[noreturn]] void NotLinked() { throw Exception("Function is not linked"); }

std::mutex EntryPointsLock;
// The table is replaced whole, never changed in place. Each call holds its own shared_ptr copy, so
// a replacement cannot free the table under it.
std::shared_ptr<const TNetManagerEntryPoints> EntryPointsTable;  // guarded by EntryPointsLock

// Kept per thread, so a code set by a failing entry point on one host thread is not overwritten by
// another thread before RaiseLastOSError reads it.
thread_local Cardinal LastError = 0;

// The table a call works with, kept alive for the call's length.
std::shared_ptr<const TNetManagerEntryPoints> EntryPoints() {
  std::lock_guard lock(EntryPointsLock);
  // Until a table is set, the first use installs the unlinked one, so calls raise "Function is not
  // linked" rather than call an empty std::function.
  if (!EntryPointsTable)
    EntryPointsTable = std::make_shared<const TNetManagerEntryPoints>(UnlinkedNetManagerEntryPoints());
  return EntryPointsTable;
}

[[noreturn]] void RaiseLastOSError() {
  const Cardinal code = NetManagerLastError();
  // The text is the C library's message for the code's number.
  throw EOSError(Format("System Error.  Code: %d.\r\n%s", Integer(code), String(std::strerror(int(code)))));
}

// A service table larger than this is refused rather than allocated.
constexpr Cardinal kMaxServicesBuffer = 1u << 20;

// The 8-bit text at Pointer when it lies, terminated, inside the buffer.
bool TextInBuffer(const uint8_t* Buffer, size_t Size, const char* Pointer, String& Text) {
  const auto* p = reinterpret_cast<const uint8_t*>(Pointer);
  if (!p || p < Buffer || p >= Buffer + Size)
    return false;
  // The search is bounded by the bytes left in the buffer, so text with no terminator before the
  // buffer's end is refused. For example, a pointer at offset 40 of a 48-byte buffer scans at most
  // 8 bytes.
  const void* end = std::memchr(p, 0, size_t(Buffer + Size - p));
  if (!end)
    return false;
  Text.assign(Pointer, static_cast<const char*>(end) - Pointer);
  return true;
}

// Splits a service's start parameters as a command line is split: blanks
// separate arguments, double quotes group blanks into one and are dropped,
// and a pair of quotes opening an argument is skipped.
std::vector<String> SplitArguments(const String& Text) {
  std::vector<String> args;
  const size_t n = Text.size();
  // Any byte up to the space code is a blank, so tabs and control characters separate arguments
  // too. The unsigned cast keeps bytes of 128 and above from counting as blanks.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t i = 0;
  while (true) {
    while (true) {
      while (i < n && blank(Text[i]))
        ++i;
      // For example, `a "b c" ""d` splits into a, b c and d: the "" before d is skipped as an
      // opening pair.
      if (i + 1 < n && Text[i] == '"' && Text[i + 1] == '"')
        i += 2;
      else
        break;
    }
    if (i >= n)
      break;
    String arg;
    while (i < n && !blank(Text[i])) {
      if (Text[i] == '"') {
        // A quote met inside an argument is dropped, so x""y gives xy. An unclosed quote runs to
        // the end of the text, blanks included, so `"a b` gives a b.
        ++i;
        while (i < n && Text[i] != '"')
          arg += Text[i++];
        if (i < n)
          ++i;
      } else {
        arg += Text[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// Atomic, so CRNetManager can read it without a lock while start-up or shut-down swaps it.
std::atomic<TCRNetManager*> NetManager{nullptr};

}  // namespace

TNetManagerEntryPoints UnlinkedNetManagerEntryPoints() {
  TNetManagerEntryPoints t;
  // Each lambda states a return type but never returns, because NotLinked does not return.
  t.OpenSCManager = [](const char*, const char*, Cardinal) -> SC_HANDLE { NotLinked(); };
  t.CloseServiceHandle = [](SC_HANDLE) -> bool { NotLinked(); };
  t.OpenService = [](SC_HANDLE, const char*, Cardinal) -> SC_HANDLE { NotLinked(); };
  t.EnumServicesStatus = [](SC_HANDLE, Cardinal, Cardinal, uint8_t*, Cardinal, Cardinal*, Cardinal*,
                            Cardinal*) -> bool { NotLinked(); };
  t.QueryServiceStatus = [](SC_HANDLE, TServiceStatusRecord*) -> bool { NotLinked(); };
  t.StartService = [](SC_HANDLE, Cardinal, const char**) -> bool { NotLinked(); };
  t.ControlService = [](SC_HANDLE, Cardinal, TServiceStatusRecord*) -> bool { NotLinked(); };
  t.NetServerEnum = [](const char*, Cardinal, uint8_t**, Cardinal, Cardinal*, Cardinal*, Cardinal, const char*,
                       Cardinal*) -> Cardinal { NotLinked(); };
  t.NetApiBufferFree = [](void*) -> Cardinal { NotLinked(); };
  return t;
}

void SetNetManagerEntryPoints(const TNetManagerEntryPoints& EntryPoints) {
  // The copy is built before the lock is taken, so the lock covers only the pointer swap. The old
  // table is freed when the last running call drops it.
  auto table = std::make_shared<const TNetManagerEntryPoints>(EntryPoints);
  std::lock_guard lock(EntryPointsLock);
  EntryPointsTable = std::move(table);
}

void SetNetManagerLastError(Cardinal Code) { LastError = Code; }
Cardinal NetManagerLastError() { return LastError; }

TCRServiceStatus ServiceStatusToCurrentStatus(Cardinal Value) {
  // Value 1 maps to ssStopped, and 4 maps to ssRunning (4 - 1 = 3); 0 and 8 throw.
  if (Value >= 1 && Value <= 7)
    return TCRServiceStatus(Value - 1);
  throw Exception(Format("Unknown service status $%X (%d)", Value, Integer(Value)));
}

// ---- threads ----------------------------------------------------------------

namespace {

// Inspects one host and caches it when one of its services matches.
class TCRServiceNamesThread : public TThread {
 public:
  TCRServiceNamesThread(TCRNetManager* Owner, const String& Keywords, const String& Server)
      : FOwner(Owner), FKeywords(Keywords), FServer(Server) {}
  // A started thread is joined here, so FOwner and the strings stay valid for as long as Execute
  // runs.
  ~TCRServiceNamesThread() override {
    Terminate();
    if (Started())
      WaitFor();
  }

 protected:
  void Execute() override {
    // A host that cannot be inspected is simply not cached.
    try {
      FServiceNames = TCRNetManager::GetServiceNames(FServer);
      TStringList lines;
      // Each line of Keywords is one keyword.
      lines.SetText(FKeywords);
      for (const TCRServiceInfo& info : FServiceNames) {
        const String name = LowerCase(info.ServiceName);
        const String display = LowerCase(info.DisplayName);
        for (int i = 0; i < lines.Count(); ++i) {
          const String& line = lines.Ref(i);
          // The first match caches the host and ends the thread, so a host is added at most once
          // per enumeration.
          if (name.find(line) != String::npos || display.find(line) != String::npos) {
            FOwner->AddToCachedServerList(FKeywords, FServer);
            return;
          }
        }
      }
    } catch (...) {
    }
  }

 private:
  TCRNetManager* FOwner;
  String FKeywords;
  String FServer;
  TCRServicesInfo FServiceNames;
};

}  // namespace

// Runs one host thread per host and waits for them all; Done is set at the
// end so that the caller can stop waiting without joining.
class TCRServicesThread : public TThread {
 public:
  TCRServicesThread(TCRNetManager* Owner, const TStringList& List, const String& Keywords)
      : FOwner(Owner), FKeywords(Keywords) {
    // The host names are copied because the caller's list is gone once the caller stops waiting.
    for (int i = 0; i < List.Count(); ++i)
      FList.push_back(List.Get(i));
  }
  ~TCRServicesThread() override {
    Terminate();
    if (Started())
      WaitFor();
  }

  TEvent Done;

 protected:
  void Execute() override {
    try {
      std::vector<std::unique_ptr<TCRServiceNamesThread>> threads;
      // Each host thread is joined by its destructor, also when starting a
      // later one fails.
      for (const String& host : FList) {
        threads.push_back(std::make_unique<TCRServiceNamesThread>(FOwner, FKeywords, host));
        threads.back()->Start();
      }
      // The threads are waited for in turn, so this lasts as long as the slowest host.
      for (auto& thread : threads)
        thread->WaitFor();
    } catch (...) {
    }
    // Reached on failure too, so a waiting caller never waits the full timeout for a thread that
    // already ended.
    Done.SetEvent();
  }

 private:
  TCRNetManager* FOwner;
  std::vector<String> FList;
  String FKeywords;
};

// ---- TCRNetManager ----------------------------------------------------------

bool TCRNetManager::TextLess::operator()(const String& a, const String& b) const { return CompareText(a, b) < 0; }

TCRNetManager::TCRNetManager() = default;

TCRNetManager::~TCRNetManager() {
  // All threads are joined before the cache is dropped, since host threads call
  // AddToCachedServerList on this manager.
  JoinFinishedThreads(true);
  ClearCachedServerList();
}

void TCRNetManager::JoinFinishedThreads(bool All) {
  std::vector<std::shared_ptr<TCRServicesThread>> done;
  {
    std::lock_guard lock(FThreadsLock);
    // Erasing while iterating: the index moves on only when the entry stays.
    for (size_t i = 0; i < FThreads.size();) {
      if (All || FThreads[i]->Finished()) {
        done.push_back(std::move(FThreads[i]));
        FThreads.erase(FThreads.begin() + std::ptrdiff_t(i));
      } else {
        ++i;
      }
    }
  }
  done.clear();  // joins, outside the lock, unless a caller still waits on one
}

bool TCRNetManager::RunServicesThread(const TStringList& Hosts, const String& Keywords, Cardinal TimeoutMs) {
  // Finished enumerations are removed first, so FThreads grows only by threads that are still
  // running.
  JoinFinishedThreads(false);
  // Held until the wait is over: the thread may finish and be dropped by
  // another caller's join while this one still waits on its event.
  const auto running = std::make_shared<TCRServicesThread>(this, Hosts, Keywords);
  {
    std::lock_guard lock(FThreadsLock);
    FThreads.push_back(running);
  }
  running->Start();
  // False on timeout. The thread keeps running, and any matches it finds later land in the cache
  // for a later call.
  return running->Done.WaitFor(TimeoutMs) == wrSignaled;
}

void TCRNetManager::GetServerList(TStrings& List, const String& Keywords, Integer Timeout, Integer CacheTimeout) {
  // A negative Timeout is treated like 0.
  if (Timeout <= 0) {
    List.Clear();
    return;
  }
  StartWait();
  try {
    TStringList work;
    work.SetCaseSensitive(false);
    // Sorted, case-insensitive and ignoring duplicates, so the localhost added below is kept once
    // even when the network already listed it.
    work.SetDuplicates(dupIgnore);
    work.SetSorted(true);

    bool expired;
    {
      std::lock_guard lock(FTickLock);
      const UInt64 cacheMs = CacheTimeout > 0 ? UInt64(CacheTimeout) * 1000 : 0;
      // The elapsed time is taken in Cardinal, so it stays right across a tick-count wrap. For
      // example, CacheTimeout 30 keeps the cache for 30000 ms; with 0, any elapsed time above 0 ms
      // counts as expired.
      expired = !FEnumerated || UInt64(Cardinal(GetTickCount() - FLastTickCount)) > cacheMs;
    }
    if (expired) {
      // The static overload clears work before filling it.
      GetServerList(work);
      work.Add("localhost");
      const UInt64 timeoutMs = UInt64(Timeout) * 1000;
      // Timeout 5 waits 5000 ms. A product at or above INFINITE is clamped to INFINITE - 1, so the
      // wait always ends.
      RunServicesThread(work, Keywords, timeoutMs >= INFINITE ? INFINITE - 1 : Cardinal(timeoutMs));
      std::lock_guard lock(FTickLock);
      // The tick is taken after the wait, so the cache period counts from the end of the
      // enumeration.
      FLastTickCount = GetTickCount();
      FEnumerated = true;
    }

    {
      TCriticalSectionLock lock(FServicesCS);
      if (FCachedServerList) {
        work.Clear();
        // TextLess makes the lookup ignore case, so "MySQL" finds the hosts cached under "mysql".
        auto it = FCachedServerList->find(Keywords);
        if (it != FCachedServerList->end())
          for (int i = 0; i < it->second->Count(); ++i)
            work.Add(it->second->Ref(i));
      }
    }
    List.Assign(work);
  } catch (...) {
    StopWait();
    throw;
  }
  StopWait();
}

void TCRNetManager::GetServerList(TStrings& List) {
  List.Clear();
  auto api = EntryPoints();
  uint8_t* buffer = nullptr;
  Cardinal entriesRead = 0, totalEntries = 0;
  // With MAX_PREFERRED_LENGTH the call allocates the buffer itself. A nonzero result throws before
  // the buffer is touched.
  const Cardinal result = api->NetServerEnum(nullptr, 100, &buffer, MAX_PREFERRED_LENGTH, &entriesRead,
                                             &totalEntries, SV_TYPE_WORKSTATION, nullptr, nullptr);
  if (result != 0)
    throw Exception("NetServerEnum error " + IntToStr(result));
  if (!buffer)
    return;
  try {
    // The call reports no buffer size: a count above the total it reports
    // is not believed, and entries without a name are skipped.
    const Cardinal count = entriesRead <= totalEntries ? entriesRead : totalEntries;
    for (Cardinal i = 0; i < count; ++i) {
      const char* name = nullptr;
      // The name pointer is copied out with memcpy, so the buffer needs no alignment. For example,
      // entry 2's pointer is at 2 * 16 + 8 = 40.
      std::memcpy(&name, buffer + size_t(i) * SizeOf_SERVER_INFO_100 + OffsetOf_sv100_name, sizeof name);
      if (name)
        List.Add(name);
    }
  } catch (...) {
    // The buffer is freed on both the exception and the normal path.
    api->NetApiBufferFree(buffer);
    throw;
  }
  api->NetApiBufferFree(buffer);
}

bool TCRNetManager::ServiceManagerOpen(const String& Server, bool ReadOnly, SC_HANDLE& sch) {
  // After trimming and lowercasing, " LocalHost " counts as local and opens the local manager with
  // a null machine name.
  const bool local = LowerCase(Trim(Server)) == "localhost";
  sch = EntryPoints()->OpenSCManager(local ? nullptr : Server.c_str(), nullptr,
                                     ReadOnly ? GENERIC_READ : SC_MANAGER_ALL_ACCESS);
  return sch != nullptr;
}

void TCRNetManager::ServiceManagerClose(SC_HANDLE sch) {
  if (sch)
    EntryPoints()->CloseServiceHandle(sch);
}

void TCRNetManager::ServiceOpen(const String& Server, const String& ServiceName, bool ReadOnly, SC_HANDLE& sch,
                                SC_HANDLE& sh) {
  sh = nullptr;
  if (!ServiceManagerOpen(Server, ReadOnly, sch))
    RaiseLastOSError();
  sh = EntryPoints()->OpenService(sch, ServiceName.c_str(), SERVICE_ALL_ACCESS);
  if (!sh) {
    // The code is saved before the manager is closed, since CloseServiceHandle may set this
    // thread's last error. It is restored so that the raised error is OpenService's.
    const Cardinal code = NetManagerLastError();
    ServiceManagerClose(sch);
    sch = nullptr;
    SetNetManagerLastError(code);
    RaiseLastOSError();
  }
}

void TCRNetManager::ServiceClose(SC_HANDLE sch, SC_HANDLE sh) {
  // One table fetch serves both closes; the service handle is closed before its manager.
  auto api = EntryPoints();
  if (sh)
    api->CloseServiceHandle(sh);
  if (sch)
    api->CloseServiceHandle(sch);
}

TCRServicesInfo TCRNetManager::GetServiceNames(const String& Server) {
  TCRServicesInfo result;
  SC_HANDLE sch = nullptr;
  // A host whose manager cannot be opened yields an empty list, so its thread caches nothing.
  if (!ServiceManagerOpen(Server, true, sch))
    return result;
  auto api = EntryPoints();
  try {
    Cardinal bytesNeeded = 0, returned = 0, resume = 0;
    // This first call has no buffer and only learns the needed size; its result is ignored.
    api->EnumServicesStatus(sch, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &bytesNeeded, &returned, &resume);
    if (bytesNeeded > 0) {
      // The buffer is capped at 1 MiB. If the cap applies, the second call can fail, and its error
      // is raised.
      const Cardinal size = bytesNeeded < kMaxServicesBuffer ? bytesNeeded : kMaxServicesBuffer;
      std::vector<uint8_t> buffer(size);
      returned = 0;
      resume = 0;
      if (!api->EnumServicesStatus(sch, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(), size, &bytesNeeded,
                                   &returned, &resume))
        RaiseLastOSError();
      // Only the records that fit the buffer are read, and only names that
      // lie inside it.
      const size_t fits = size / SizeOf_ENUM_SERVICE_STATUS;
      // For example, a 100-byte buffer fits 2 records (96 bytes), so a reported count of 3 reads
      // only 2.
      const size_t count = returned < fits ? returned : fits;
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* record = buffer.data() + i * SizeOf_ENUM_SERVICE_STATUS;
        const char* name = nullptr;
        const char* display = nullptr;
        Cardinal state = 0;
        std::memcpy(&name, record + OffsetOf_lpServiceName, sizeof name);
        std::memcpy(&display, record + OffsetOf_lpDisplayName, sizeof display);
        std::memcpy(&state, record + OffsetOf_dwCurrentState, sizeof state);
        TCRServiceInfo info;
        if (!TextInBuffer(buffer.data(), size, name, info.ServiceName) ||
            !TextInBuffer(buffer.data(), size, display, info.DisplayName))
          continue;
        // An unknown state throws and fails the whole listing; in a host thread, that host is then
        // not cached.
        info.Status = ServiceStatusToCurrentStatus(state);
        result.push_back(std::move(info));
      }
    }
  } catch (...) {
    ServiceManagerClose(sch);
    throw;
  }
  ServiceManagerClose(sch);
  return result;
}

TCRServiceStatus TCRNetManager::GetServiceStatus(const String& Server, const String& ServiceName) {
  SC_HANDLE sch = nullptr, sh = nullptr;
  // ServiceOpen leaves no handle open when it throws, so the try begins only after it returns.
  ServiceOpen(Server, ServiceName, true, sch, sh);
  try {
    TServiceStatusRecord status{};
    if (!EntryPoints()->QueryServiceStatus(sh, &status))
      RaiseLastOSError();
    const TCRServiceStatus result = ServiceStatusToCurrentStatus(status.CurrentState);
    ServiceClose(sch, sh);
    return result;
  } catch (...) {
    ServiceClose(sch, sh);
    throw;
  }
}

void TCRNetManager::ServiceStart(const String& Server, const String& ServiceName, const String& ParamStr) {
  SC_HANDLE sch = nullptr, sh = nullptr;
  ServiceOpen(Server, ServiceName, false, sch, sh);
  try {
    // argv points into args, which stay alive until StartService returns. With no arguments, a
    // count of 0 and a null array are passed.
    const std::vector<String> args = SplitArguments(Trim(ParamStr));
    std::vector<const char*> argv;
    for (const String& arg : args)
      argv.push_back(arg.c_str());
    if (!EntryPoints()->StartService(sh, Cardinal(argv.size()), argv.empty() ? nullptr : argv.data()))
      RaiseLastOSError();
  } catch (...) {
    ServiceClose(sch, sh);
    throw;
  }
  ServiceClose(sch, sh);
}

void TCRNetManager::ServiceStop(const String& Server, const String& ServiceName) {
  SC_HANDLE sch = nullptr, sh = nullptr;
  ServiceOpen(Server, ServiceName, false, sch, sh);
  try {
    TServiceStatusRecord status{};
    if (!EntryPoints()->ControlService(sh, SERVICE_CONTROL_STOP, &status))
      RaiseLastOSError();
  } catch (...) {
    ServiceClose(sch, sh);
    throw;
  }
  ServiceClose(sch, sh);
}

void TCRNetManager::ClearCachedServerList() {
  TCriticalSectionLock lock(FServicesCS);
  FCachedServerList.reset();
}

void TCRNetManager::AddToCachedServerList(const String& Keywords, const String& Server) {
  TCriticalSectionLock lock(FServicesCS);
  if (!FCachedServerList)
    FCachedServerList = std::make_unique<TCache>();
  // operator[] adds an empty entry for a new keyword text, and TextLess makes keys that differ
  // only in case the same key.
  auto& hosts = (*FCachedServerList)[Keywords];
  if (!hosts) {
    hosts = std::make_unique<TStringList>();
    hosts->SetCaseSensitive(false);
    hosts->SetDuplicates(dupIgnore);
    hosts->SetSorted(true);
  }
  // Repeats are ignored, so a host found by several enumerations is stored once.
  hosts->Add(Server);
}

// ---- unit start and end -----------------------------------------------------

TCRNetManager* CRNetManager() { return NetManager.load(std::memory_order_acquire); }

void LoadNetManagerLib() {
  // A second call keeps the existing manager.
  if (!NetManager.load())
    NetManager.store(new TCRNetManager(), std::memory_order_release);
}

// The exchange clears the pointer before the delete, so CRNetManager returns nil while the
// destructor joins the threads.
void FreeNetManagerLib() { delete NetManager.exchange(nullptr); }

}  // namespace varnoth
