// Any text read as a connection string by a builder with an extension gives
// settings or EConnectionStringError; a failure leaves the old settings, and
// a string written from settings reads back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "provider/CRConnectionString.h"
#include "provider/CRProps.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String text(reinterpret_cast<const char*>(data), size);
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
