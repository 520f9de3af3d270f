// Any text read as a connection string by a builder with an extension gives
// settings or EConnectionStringError; a failure leaves the old settings, and
// a string written from settings reads back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>

#include "provider/CRConnectionString.h"
#include "provider/CRProps.h"

using namespace varnoth;

namespace {

constexpr Integer kProvider = 100, kServer = 101, kProtocol = 102, kPort = 200, kCompress = 300;
constexpr const char* kProtocolNames[] = {"mpDefault", "mpTCP", "mpSSL"};
constexpr TEnumTypeInfo kProtocolInfo{"TMyProtocol", kProtocolNames};

class TExtA : public TConnectionStringBuilder {
 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;

 protected:
  void InitParams() override { AddParam(ppNormal, "Port", {}, kPort, varInteger, Variant(3306)); }
};

class TExtB : public TConnectionStringBuilder {
 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;

 protected:
  void InitParams() override { AddParam(ppNormal, "Compress", {}, kCompress, varBoolean, Variant(false)); }
};

class TUniBuilder : public TCRConnectionStringBuilder {
 public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

 protected:
  void InitParams() override {
    TCRConnectionStringBuilder::InitParams();
    AddParam(ppHighest, "Provider Name", {"Provider"}, kProvider, varString, Variant(""));
    AddParam(ppNormal, "Server", {"Host"}, kServer, varString, Variant(""));
    AddParam(ppNormal, "Protocol", {}, kProtocol, varEnum, Variant(0), &kProtocolInfo, "mp");
  }
};

struct Connection {
  std::map<Integer, Variant> values = {
      {cpLoginPrompt, Variant(true)}, {cpPooling, Variant(false)}, {cpConnectionLifetime, Variant(0)},
      {cpMaxPoolSize, Variant(100)},  {cpMinPoolSize, Variant(0)}, {cpValidateConnection, Variant(false)},
      {kProvider, Variant("")},       {kServer, Variant("")},      {kProtocol, Variant(0)},
      {kPort, Variant(3306)},         {kCompress, Variant(false)}};
  std::unique_ptr<TUniBuilder> builder;

  Connection() {
    builder.reset(TConnectionStringBuilder::Create<TUniBuilder>(
        [this](Integer code) {
          auto it = values.find(code);
          return it == values.end() ? Null() : it->second;
        },
        [this](Integer code, const Variant& value) {
          if (code == cpMinPoolSize && value.AsInteger() < 0)
            throw Exception("negative");
          values[code] = value;
          if (code == kProvider) {
            const String name = value.AsString();
            builder->SetExtStringBuilderClass(name == "A"   ? TConnectionStringBuilder::ClassOf<TExtA>()
                                              : name == "B" ? TConnectionStringBuilder::ClassOf<TExtB>()
                                                            : nullptr);
          }
        }));
  }
};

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
  Connection conn;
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
  Connection copy;
  copy.builder->SetConnectionString(written);  // must not raise
  if (!SameValues(*conn.builder, conn.values, copy.values) || copy.builder->GetConnectionString() != written)
    std::abort();
  return 0;
}
