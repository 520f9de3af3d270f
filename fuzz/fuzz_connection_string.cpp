// Any text read as a connection string by a builder with an extension gives
// settings or EConnectionStringError; a failure leaves the old settings, and
// a string written from settings reads back to the same settings. The same
// text then goes to a universal connection, whose provider name may switch
// the keys that follow it, and, bound to MySQL, to the MySQL keys; and to a
// MySQL builder alone, which must keep to the same rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>

#include "components/Zov.h"
#include "mysqldriver/MyConnectionStringZov.h"
#include "platform/TypeInfo.h"
#include "provider/CRConnectionString.h"
#include "provider/CRProps.h"
#include "server/StartUp.h"
#include "tests/provider/ConnectionStringFixture.h"

using namespace varnoth;
using namespace varnoth::test;

namespace {

// Compares the settings of the keys the builder has now (its own and the
// active extension's): keys of an extension no longer attached stay as they
// were left and are written by no one.
bool SameValues(const TConnectionStringBuilder& builder, const std::map<Integer, Variant>& a,
                const std::map<Integer, Variant>& b) {
  for (const TConnectionStringParam* param : builder.GetFullParamList()) {
    if (param->Code() == cpPersistSecurityInfo)
      continue;
    auto ia = a.find(param->Code());
    auto ib = b.find(param->Code());
    if (ia == a.end() || ib == b.end() || VarType(ia->second) != VarType(ib->second) ||
        !VarSameValue(ia->second, ib->second))
      return false;
  }
  return true;
}

// The universal connection's side: a refused text leaves the old string, an
// accepted one reads back the same from what it writes. A provider bound
// without keys of its own refuses connection strings as a whole; that is no
// fault here.
void UniversalConnection(const String& text) {
  TObjectPtr<TZovConnection> owned(NewObject<TZovConnection>(nullptr));
  TCustomDAConnection* conn = owned.get();
  conn->SetConnectString("Data Source=\"a;b\";Port=7;Max Pool Size=7");
  const String before = conn->ConnectString();
  try {
    conn->SetConnectString(text);
  } catch (const EConnectionStringError&) {
    if (conn->ConnectString() != before)
      std::abort();
    return;
  }
  String written;
  try {
    written = conn->ConnectString();
  } catch (const Exception&) {
    return;
  }
  TObjectPtr<TZovConnection> copyOwned(NewObject<TZovConnection>(nullptr));
  TCustomDAConnection* copy = copyOwned.get();
  copy->SetConnectString(written);  // must not raise
  if (copy->ConnectString() != written)
    std::abort();
}

// A MySQL builder over settings by code; like the connection's options, the
// setter refuses an enumeration ordinal that names no value.
struct MySQLSettings {
  std::map<Integer, Variant> values;
  std::unique_ptr<TConnectionStringBuilder> builder{TConnectionStringBuilder::Create<TMyConnectionStringBuilder>(
      [this](Integer code) {
        auto it = values.find(code);
        return it == values.end() ? Null() : it->second;
      },
      [this](Integer code, const Variant& value) {
        for (const TConnectionStringParam* param : builder->GetFullParamList())
          if (param->Code() == code && param->DataType() == varEnum &&
              GetEnumName(param->TypeInfo(), value.AsInteger()).empty())
            throw Exception("not a value of the enumeration");
        values[code] = value;
      })};
};

void MySQLBuilder(const String& text) {
  MySQLSettings conn;
  conn.builder->SetConnectionString("Host=\"a;b\";Protocol=mpSSL;Port=7;Use Unicode=True");
  const auto before = conn.values;
  try {
    conn.builder->SetConnectionString(text);
  } catch (const EConnectionStringError&) {
    if (!SameValues(*conn.builder, before, conn.values))
      std::abort();
    return;
  }
  const String written = conn.builder->GetConnectionString();
  MySQLSettings copy;
  // Every key at its default first: reading the text a builder already
  // writes changes nothing.
  copy.builder->SetConnectionString("Port=1");
  copy.builder->SetConnectionString(written);  // must not raise
  if (!SameValues(*conn.builder, conn.values, copy.values) || copy.builder->GetConnectionString() != written)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUp();
  std::atexit(ShutDown);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String text(reinterpret_cast<const char*>(data), size);
  UniversalConnection(text);
  UniversalConnection("Provider Name=MySQL;" + text);
  MySQLBuilder(text);
  FakeConnection conn;
  // Start from settings that a failure must leave alone.
  conn.builder->SetConnectionString("Provider=B;Compress=True;Max Pool Size=7;Server=\"a;b\"");
  const auto before = conn.values;
  try {
    conn.builder->SetConnectionString(text);
  } catch (const EConnectionStringError&) {
    if (!SameValues(*conn.builder, before, conn.values) || !dynamic_cast<TExtB*>(conn.builder->ExtStringBuilder()))
      std::abort();
    return 0;
  }
  const String written = conn.builder->GetConnectionString();
  FakeConnection copy;
  copy.builder->SetConnectionString(written);  // must not raise
  if (!SameValues(*conn.builder, conn.values, copy.values) || copy.builder->GetConnectionString() != written)
    std::abort();
  return 0;
}
