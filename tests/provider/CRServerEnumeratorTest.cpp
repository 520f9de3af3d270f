// The server enumerator over a fake network: hosts, their services, and the
// calls the manager makes, recorded.
#include "provider/CRServerEnumerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Exceptions.h"

namespace varnoth {
namespace {

struct FakeService {
  String name;
  String display;
  Cardinal state;
};

// A network of hosts and services behind the entry-point table. Handles are
// counted so that a test can see every one closed again.
class FakeNetwork {
 public:
  std::vector<String> hosts;
  std::map<String, std::vector<FakeService>> services;  // "" is the local machine
  Cardinal netServerEnumResult = 0;
  Cardinal queriedState = 4;
  bool startFails = false;
  // A host whose inspection waits for `gate`.
  String blockedHost;
  TEvent gate;
  // Corrupt buffers: more records or entries claimed than given.
  Cardinal extraServicesClaimed = 0;
  Cardinal extraHostsClaimed = 0;

  std::mutex lock;  // guards what follows
  std::vector<String> managerOpens;  // machine names, "<local>" for none
  std::vector<std::vector<String>> startArgs;
  std::vector<Cardinal> controls;
  int netServerEnumCalls = 0;
  int openHandles = 0;
  int inspectionsDone = 0;

  TNetManagerEntryPoints Table() {
    TNetManagerEntryPoints t;
    t.OpenSCManager = [this](const char* machine, const char*, Cardinal) -> SC_HANDLE {
      const String host = machine ? machine : "";
      if (!blockedHost.empty() && host == blockedHost)
        gate.WaitFor();
      std::lock_guard l(lock);
      managerOpens.push_back(machine ? host : "<local>");
      if (!services.count(host)) {
        SetNetManagerLastError(1722);
        return nullptr;
      }
      return NewHandle(new String(host));
    };
    t.CloseServiceHandle = [this](SC_HANDLE h) {
      delete static_cast<String*>(h);
      std::lock_guard l(lock);
      --openHandles;
      return true;
    };
    t.OpenService = [this](SC_HANDLE manager, const char* name, Cardinal) -> SC_HANDLE {
      const String& host = *static_cast<String*>(manager);
      std::lock_guard l(lock);
      for (const FakeService& s : services[host])
        if (s.name == name)
          return NewHandle(new String(name));
      SetNetManagerLastError(1060);
      return nullptr;
    };
    t.EnumServicesStatus = [this](SC_HANDLE manager, Cardinal type, Cardinal state, uint8_t* buffer, Cardinal size,
                                  Cardinal* needed, Cardinal* returned, Cardinal*) {
      EXPECT_EQ(type, 48u);
      EXPECT_EQ(state, 3u);
      const String host = *static_cast<String*>(manager);
      std::vector<FakeService> list;
      {
        std::lock_guard l(lock);
        list = services[host];
      }
      // Records first, then their texts, all in the caller's buffer.
      size_t bytes = list.size() * SizeOf_ENUM_SERVICE_STATUS;
      for (const FakeService& s : list)
        bytes += s.name.size() + s.display.size() + 2;
      *needed = Cardinal(bytes);
      if (!buffer || size < bytes) {
        SetNetManagerLastError(234);
        return false;
      }
      std::memset(buffer, 0, size);
      char* text = reinterpret_cast<char*>(buffer + list.size() * SizeOf_ENUM_SERVICE_STATUS);
      for (size_t i = 0; i < list.size(); ++i) {
        uint8_t* record = buffer + i * SizeOf_ENUM_SERVICE_STATUS;
        const char* name = Put(text, list[i].name);
        const char* display = Put(text, list[i].display);
        std::memcpy(record + OffsetOf_lpServiceName, &name, sizeof name);
        std::memcpy(record + OffsetOf_lpDisplayName, &display, sizeof display);
        std::memcpy(record + OffsetOf_dwCurrentState, &list[i].state, sizeof list[i].state);
      }
      *returned = Cardinal(list.size()) + extraServicesClaimed;
      std::lock_guard l(lock);
      ++inspectionsDone;
      return true;
    };
    t.QueryServiceStatus = [this](SC_HANDLE, TServiceStatusRecord* status) {
      status->CurrentState = queriedState;
      return true;
    };
    t.StartService = [this](SC_HANDLE, Cardinal count, const char** args) {
      std::vector<String> got;
      for (Cardinal i = 0; i < count; ++i)
        got.push_back(args[i]);
      std::lock_guard l(lock);
      startArgs.push_back(got);
      if (startFails)
        SetNetManagerLastError(1058);
      return !startFails;
    };
    t.ControlService = [this](SC_HANDLE, Cardinal control, TServiceStatusRecord*) {
      std::lock_guard l(lock);
      controls.push_back(control);
      return true;
    };
    t.NetServerEnum = [this](const char* server, Cardinal level, uint8_t** buffer, Cardinal prefMax, Cardinal* read,
                             Cardinal* total, Cardinal type, const char* domain, Cardinal*) -> Cardinal {
      EXPECT_EQ(server, nullptr);
      EXPECT_EQ(domain, nullptr);
      EXPECT_EQ(level, 100u);
      EXPECT_EQ(prefMax, 0xFFFFFFFFu);
      EXPECT_EQ(type, 1u);
      std::lock_guard l(lock);
      ++netServerEnumCalls;
      if (netServerEnumResult)
        return netServerEnumResult;
      auto* records = new uint8_t[hosts.size() * SizeOf_SERVER_INFO_100 + 1]();
      for (size_t i = 0; i < hosts.size(); ++i) {
        const char* name = hosts[i].c_str();
        std::memcpy(records + i * SizeOf_SERVER_INFO_100 + OffsetOf_sv100_name, &name, sizeof name);
      }
      *buffer = records;
      *read = Cardinal(hosts.size()) + extraHostsClaimed;
      *total = Cardinal(hosts.size());
      return 0;
    };
    t.NetApiBufferFree = [](void* buffer) -> Cardinal {
      delete[] static_cast<uint8_t*>(buffer);
      return 0;
    };
    return t;
  }

 private:
  SC_HANDLE NewHandle(String* handle) {
    ++openHandles;  // under `lock`
    return handle;
  }
  static const char* Put(char*& text, const String& s) {
    char* start = text;
    std::memcpy(text, s.c_str(), s.size() + 1);
    text += s.size() + 1;
    return start;
  }
};

class CRServerEnumeratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net.hosts = {"WS2", "ws1"};
    net.services[""] = {{"Spooler", "Print Spooler", 4}};
    net.services["ws1"] = {{"W3SVC", "Web", 4}, {"MySQL80", "MySQL Server 8.0", 4}};
    net.services["WS2"] = {{"MariaDB", "MariaDB Server", 1}};
    SetNetManagerEntryPoints(net.Table());
  }
  void TearDown() override { SetNetManagerEntryPoints(UnlinkedNetManagerEntryPoints()); }

  static std::vector<String> Lines(const TStrings& list) {
    std::vector<String> lines;
    for (int i = 0; i < list.Count(); ++i)
      lines.push_back(list.Get(i));
    return lines;
  }

  FakeNetwork net;
};

TEST_F(CRServerEnumeratorTest, TimeoutZeroAnswersAnEmptyListAtOnce) {
  TCRNetManager manager;
  TStringList list;
  list.Add("stale");
  manager.GetServerList(list, "mysql", 0, 120);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(net.netServerEnumCalls, 0);
}

TEST_F(CRServerEnumeratorTest, MatchedHostsAreCachedPerKeywordText) {
  TCRNetManager manager;
  TStringList list;
  // Nothing has matched yet: every host and localhost, sorted.
  manager.GetServerList(list, "oracle", 5, 120);
  EXPECT_EQ(Lines(list), (std::vector<String>{"localhost", "ws1", "WS2"}));
  EXPECT_EQ(net.netServerEnumCalls, 1);

  // The first call enumerates even within the cache time; "mysql" matches a
  // service name on ws1 and "maria" the display name on WS2.
  TCRNetManager fresh;
  fresh.GetServerList(list, "mysql\nmaria", 5, 120);
  EXPECT_EQ(Lines(list), (std::vector<String>{"ws1", "WS2"}));
  // Within the cache time the cache answers; another keyword text has no
  // entry of its own.
  fresh.GetServerList(list, "mysql\nmaria", 5, 120);
  EXPECT_EQ(Lines(list), (std::vector<String>{"ws1", "WS2"}));
  fresh.GetServerList(list, "mysql", 5, 120);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(net.netServerEnumCalls, 2);
}

TEST_F(CRServerEnumeratorTest, KeywordLinesAreLowerCaseSubstrings) {
  struct Case {
    const char* keywords;
    std::vector<String> hosts;
  } cases[] = {
      {"sql8", {"ws1"}},
      {"spool", {"localhost"}},
      {"MYSQL", {}},  // names are lower-cased, the keywords are not
      {"nothing\nserver", {"ws1", "WS2"}},
  };
  for (const Case& c : cases) {
    TCRNetManager manager;
    TStringList list;
    manager.GetServerList(list, c.keywords, 5, 120);
    if (c.hosts.empty())
      EXPECT_EQ(Lines(list), (std::vector<String>{"localhost", "ws1", "WS2"})) << c.keywords;
    else
      EXPECT_EQ(Lines(list), c.hosts) << c.keywords;
  }
  // localhost is inspected through the local service manager.
  EXPECT_EQ(std::count(net.managerOpens.begin(), net.managerOpens.end(), "<local>"), 4);
  EXPECT_EQ(std::count(net.managerOpens.begin(), net.managerOpens.end(), "localhost"), 0);
  EXPECT_EQ(net.openHandles, 0);
}

TEST_F(CRServerEnumeratorTest, HostEnumerationErrorsAndBadCounts) {
  TStringList list;
  net.netServerEnumResult = 53;
  try {
    TCRNetManager::GetServerList(list);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "NetServerEnum error 53");
  }
  // Counts beyond what the call says it holds are not read.
  net.netServerEnumResult = 0;
  net.extraHostsClaimed = 1000;
  TCRNetManager::GetServerList(list);
  EXPECT_EQ(Lines(list), (std::vector<String>{"WS2", "ws1"}));
  net.extraServicesClaimed = 1000;
  EXPECT_EQ(TCRNetManager::GetServiceNames("ws1").size(), 2u);
  EXPECT_TRUE(TCRNetManager::GetServiceNames("unknown").empty());
  EXPECT_EQ(net.openHandles, 0);
}

TEST_F(CRServerEnumeratorTest, ServiceStatesMapOrFail) {
  for (Cardinal s = 1; s <= 7; ++s)
    EXPECT_EQ(ServiceStatusToCurrentStatus(s), TCRServiceStatus(s - 1));
  struct Case {
    Cardinal value;
    const char* message;
  } cases[] = {{0, "Unknown service status $0 (0)"},
               {8, "Unknown service status $8 (8)"},
               {0xFFFFFFFFu, "Unknown service status $FFFFFFFF (-1)"}};
  for (const Case& c : cases) {
    try {
      ServiceStatusToCurrentStatus(c.value);
      ADD_FAILURE() << c.value;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_EQ(TCRNetManager::GetServiceStatus("ws1", "MySQL80"), ssRunning);
  net.queriedState = 9;
  EXPECT_THROW(TCRNetManager::GetServiceStatus("ws1", "MySQL80"), Exception);
  EXPECT_THROW(TCRNetManager::GetServiceStatus("ws1", "Oracle"), EOSError);
  EXPECT_THROW(TCRNetManager::GetServiceStatus("unknown", "MySQL80"), EOSError);
  TCRNetManager::ServiceStop("localhost", "Spooler");
  EXPECT_EQ(net.controls, (std::vector<Cardinal>{1}));
  EXPECT_EQ(net.openHandles, 0);
}

TEST_F(CRServerEnumeratorTest, ServiceStartSplitsItsArgumentsLikeACommandLine) {
  struct Case {
    const char* params;
    std::vector<String> args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {" --a  -b ", {"--a", "-b"}},
      {"\"C:\\My Data\\my.ini\" -x", {"C:\\My Data\\my.ini", "-x"}},
      {"\"\"--skip \"\" z", {"--skip", "z"}},
      {"a\"b c\"d\te", {"ab cd", "e"}},
      {"\"open", {"open"}},
  };
  for (const Case& c : cases)
    TCRNetManager::ServiceStart("ws1", "MySQL80", c.params);
  ASSERT_EQ(net.startArgs.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(net.startArgs[i], cases[i].args) << cases[i].params;
  net.startFails = true;
  EXPECT_THROW(TCRNetManager::ServiceStart("ws1", "MySQL80", "x"), EOSError);
  EXPECT_EQ(net.openHandles, 0);
}

TEST_F(CRServerEnumeratorTest, UnlinkedEntryPointsRaiseWhenUsed) {
  SetNetManagerEntryPoints(UnlinkedNetManagerEntryPoints());
  TStringList list;
  for (auto call : std::vector<std::function<void()>>{
           [&] { TCRNetManager::GetServerList(list); },
           [] { TCRNetManager::GetServiceNames("localhost"); },
           [] { TCRNetManager::ServiceStart("localhost", "x"); },
       }) {
    try {
      call();
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Function is not linked");
    }
  }
  // Inside the host threads the failure is swallowed; the host enumeration
  // itself reports it.
  TCRNetManager manager;
  EXPECT_THROW(manager.GetServerList(list, "mysql", 1, 120), Exception);
}

TEST_F(CRServerEnumeratorTest, BaseEnumeratorKnowsNoProperty) {
  TCRServerEnumerator enumerator;
  Variant value;
  EXPECT_THROW(enumerator.SetProp(7, Variant(1)), EAssertionFailed);
  EXPECT_THROW(enumerator.GetProp(7, value), EAssertionFailed);
  TStringList list;
  list.Add("x");
  enumerator.GetServerList(list);
  EXPECT_EQ(list.Count(), 0);
}

using CRServerEnumeratorThreads = CRServerEnumeratorTest;

TEST_F(CRServerEnumeratorThreads, TeardownWaitsForHostThreadsStillRunning) {
  net.blockedHost = "ws1";
  auto* manager = new TCRNetManager;
  TStringList list;
  // ws1 is still being inspected when the one-second wait ends; WS2 matched.
  manager->GetServerList(list, "mysql\nmaria", 1, 120);
  EXPECT_EQ(Lines(list), (std::vector<String>{"WS2"}));
  std::thread release([&] {
    Sleep(20);
    net.gate.SetEvent();
  });
  // The blocked host matches after it is released: the manager must still be
  // there to take it, and its destructor waits for that.
  delete manager;
  {
    std::lock_guard l(net.lock);
    EXPECT_EQ(net.inspectionsDone, 3);
  }
  release.join();
  EXPECT_EQ(net.openHandles, 0);
}

TEST_F(CRServerEnumeratorThreads, ConcurrentCallersShareOneManager) {
  TCRNetManager manager;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        TStringList list;
        manager.GetServerList(list, "mysql\nmaria", 5, 120);
        EXPECT_LE(list.Count(), 3);
      }
    });
  for (auto& c : callers)
    c.join();
  TStringList list;
  manager.GetServerList(list, "mysql\nmaria", 5, 120);
  EXPECT_EQ(Lines(list), (std::vector<String>{"ws1", "WS2"}));
}

}  // namespace
}  // namespace varnoth
