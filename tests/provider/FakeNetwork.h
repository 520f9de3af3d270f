// A network of hosts and services behind the server enumerator's entry-point
// table, for the enumerator tests of every provider. Handles are counted so
// that a test can see every one closed again.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Threads.h"
#include "provider/CRServerEnumerator.h"

namespace varnoth::test {

// One service as a host reports it; `state` is copied as-is into the record's current-state field
// by EnumServicesStatus.
struct FakeService {
  String name;
  String display;
  Cardinal state;
};

// Tests set the fields above `lock` before the enumerator runs; the fields from `lock` down are
// written by the entry points, possibly from several threads, and are read back by the test.
class FakeNetwork {
 public:
  std::vector<String> hosts;
  // A host missing from this map makes OpenSCManager fail, so an empty vector is needed for a
  // reachable host with no services.
  std::map<String, std::vector<FakeService>> services;  // "" is the local machine
  // A non-zero value is returned by NetServerEnum at once, with no buffer allocated.
  Cardinal netServerEnumResult = 0;
  // Returned by every QueryServiceStatus whatever the handle.
  Cardinal queriedState = 4;
  bool startFails = false;
  // A host whose inspection waits for `gate`.
  String blockedHost;
  // The blocked host's OpenSCManager waits here before taking `lock`, so other hosts can be opened
  // meanwhile.
  TEvent gate;
  // Corrupt buffers: more records or entries claimed than given.
  Cardinal extraServicesClaimed = 0;
  Cardinal extraHostsClaimed = 0;

  std::mutex lock;  // guards what follows
  std::vector<String> managerOpens;  // machine names, "<local>" for none
  std::vector<std::vector<String>> startArgs;
  std::vector<Cardinal> controls;
  int netServerEnumCalls = 0;
  // Raised by NewHandle for both manager and service handles and lowered by CloseServiceHandle, so
  // zero after a test means every handle was closed.
  int openHandles = 0;
  int inspectionsDone = 0;

  // The lambdas capture `this`, so this network must outlive the returned table and every call
  // made through it.
  TNetManagerEntryPoints Table() {
    TNetManagerEntryPoints t;
    t.OpenSCManager = [this](const char* machine, const char*, Cardinal) -> SC_HANDLE {
      const String host = machine ? machine : "";
      if (!blockedHost.empty() && host == blockedHost)
        gate.WaitFor();
      std::lock_guard l(lock);
      // Logged before the host check, so failed opens are recorded too.
      managerOpens.push_back(machine ? host : "<local>");
      // `count` rather than `[]`, so an unknown host is not added to the map.
      if (!services.count(host)) {
        SetNetManagerLastError(1722);
        return nullptr;
      }
      // The handle is a heap copy of the host name, which OpenService and EnumServicesStatus read
      // back.
      return NewHandle(new String(host));
    };
    t.CloseServiceHandle = [this](SC_HANDLE h) {
      // Every handle is a `String*`, so manager and service handles are freed the same way.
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
      // The list is copied under the lock so the buffer is filled without holding it.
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
      // A null or short buffer still reports the needed size, so a caller can ask once to size the
      // buffer and then call again.
      if (!buffer || size < bytes) {
        SetNetManagerLastError(234);
        return false;
      }
      std::memset(buffer, 0, size);
      // Texts are packed after the last record, so the stored pointers stay valid as long as the
      // caller's buffer does.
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
      // Counted only for enumerations that filled a buffer, not for size queries.
      ++inspectionsDone;
      return true;
    };
    t.QueryServiceStatus = [this](SC_HANDLE, TServiceStatusRecord* status) {
      status->CurrentState = queriedState;
      return true;
    };
    // The arguments are logged even when the start fails.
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
      // The extra byte keeps the allocation non-empty when there are no hosts; `()` zeroes it.
      auto* records = new uint8_t[hosts.size() * SizeOf_SERVER_INFO_100 + 1]();
      for (size_t i = 0; i < hosts.size(); ++i) {
        // The pointers point into `hosts`, so `hosts` must not change until the buffer is freed.
        const char* name = hosts[i].c_str();
        std::memcpy(records + i * SizeOf_SERVER_INFO_100 + OffsetOf_sv100_name, &name, sizeof name);
      }
      *buffer = records;
      *read = Cardinal(hosts.size()) + extraHostsClaimed;
      *total = Cardinal(hosts.size());
      return 0;
    };
    t.NetApiBufferFree = [](void* buffer) -> Cardinal {
      // Matches the `new[]` in NetServerEnum.
      delete[] static_cast<uint8_t*>(buffer);
      return 0;
    };
    return t;
  }

 private:
  // Callers must hold `lock`.
  SC_HANDLE NewHandle(String* handle) {
    ++openHandles;  // under `lock`
    return handle;
  }
  // Copies `s` with its terminator to `text` and moves `text` past it, returning where the copy
  // starts.
  static const char* Put(char*& text, const String& s) {
    char* start = text;
    std::memcpy(text, s.c_str(), s.size() + 1);
    text += s.size() + 1;
    return start;
  }
};

}  // namespace varnoth::test
