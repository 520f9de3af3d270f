// A fake connection for connection-string tests and the fuzz target: its
// settings by code, a builder with the pooling keys and three of its own, and
// a provider key whose setter swaps the extension builder (provider "A" has a
// port and a charset, "B" a compression switch). Min Pool Size refuses
// negative values, as a closure may.
#pragma once

#include <map>
#include <memory>

#include "provider/CRConnectionString.h"
#include "provider/CRProps.h"

namespace varnoth::test {

constexpr Integer kProvider = 100;
constexpr Integer kServer = 101;
constexpr Integer kProtocol = 102;
constexpr Integer kPort = 200;
constexpr Integer kCharset = 201;
constexpr Integer kCompress = 300;

inline constexpr const char* kProtocolNames[] = {"mpDefault", "mpTCP", "mpSSL"};
inline constexpr TEnumTypeInfo kProtocolInfo{"TMyProtocol", kProtocolNames};

class TExtA : public TConnectionStringBuilder {
 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;

 protected:
  void InitParams() override {
    AddParam(ppNormal, "Port", {}, kPort, varInteger, Variant(3306));
    AddParam(ppNormal, "Charset", {"Character Set"}, kCharset, varString, Variant(""));
  }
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

struct FakeConnection {
  std::map<Integer, Variant> values = {
      {cpLoginPrompt, Variant(true)}, {cpPooling, Variant(false)}, {cpConnectionLifetime, Variant(0)},
      {cpMaxPoolSize, Variant(100)},  {cpMinPoolSize, Variant(0)}, {cpValidateConnection, Variant(false)},
      {kProvider, Variant("")},       {kServer, Variant("")},      {kProtocol, Variant(0)},
      {kPort, Variant(3306)},         {kCharset, Variant("")},     {kCompress, Variant(false)}};
  // The extension of provider "A" (a test may give a subclass).
  TConnectionStringBuilderClass classA = TConnectionStringBuilder::ClassOf<TExtA>();
  std::unique_ptr<TUniBuilder> builder;

  FakeConnection() {
    builder.reset(TConnectionStringBuilder::Create<TUniBuilder>(
        [this](Integer code) {
          auto it = values.find(code);
          return it == values.end() ? Null() : it->second;
        },
        [this](Integer code, const Variant& value) { Set(code, value); }));
  }

  void Set(Integer code, const Variant& value) {
    if (code == cpMinPoolSize && value.AsInteger() < 0)
      throw Exception("Min Pool Size must not be negative");
    values[code] = value;
    if (code == kProvider) {
      const String name = value.AsString();
      builder->SetExtStringBuilderClass(name == "A"   ? classA
                                        : name == "B" ? TConnectionStringBuilder::ClassOf<TExtB>()
                                                      : nullptr);
    }
  }

  // The message of the EConnectionStringError that reading `text` raises.
  String Error(const String& text) {
    try {
      builder->SetConnectionString(text);
    } catch (const EConnectionStringError& e) {
      return e.Message();
    }
    return "(no error)";
  }
};

}  // namespace varnoth::test
