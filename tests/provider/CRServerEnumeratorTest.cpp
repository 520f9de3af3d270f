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
#include "tests/provider/FakeNetwork.h"
#include "tests/support/ThreadParking.h"

namespace varnoth {
namespace {

using test::FakeNetwork;
using test::FakeService;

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
  const pid_t owner = testing::ThreadId();
  std::thread release([&] {
    // Released only once the destructor waits: before, there would be
    // nothing left to wait for.
    EXPECT_TRUE(testing::WaitUntilParked(owner));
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
