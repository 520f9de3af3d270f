/*
 * Builds the connection strings of the universal connection. The outer builder holds only the
 * provider name and checks it as it is assigned. The default extension builder adds server, user,
 * password, database and port after the base's common keys.
 */
#include "components/ZovConnectionString.h"

#include "components/ZovProvider.h"
#include "platform/SysUtils.h"
#include "provider/CRProps.h"

namespace varnoth {

void TZovConnectionStringBuilder::InitParams() {
  AddParam(ppHighest, "Provider Name", {"ProviderName"}, cpProviderName, varString, Variant(""));
}

void TZovConnectionStringBuilder::InitExtStringBuilder() {
  // When an extension class is named, the base builder makes that class's builder. Otherwise the
  // default builder is given this builder's own GetProp and SetProp, so its keys read and write
  // the same connection.
  if (ExtStringBuilderClass())
    TCRConnectionStringBuilder::InitExtStringBuilder();
  else
    SetExtStringBuilder(Create<TZovConnectionDefStringBuilder>(GetProp(), SetProp()));
}

void TZovConnectionStringBuilder::SetParamValue(const TConnectionStringParam& Param, const Variant& Value) {
  if (Param.Code() == cpProviderName) {
    // Whitespace is trimmed only for the lookup, so "  X " is checked as "X". An empty or blank
    // name skips the check.
    const String name = Trim(VarToStr(Value));
    // An unknown name would otherwise unbind the connection silently; the
    // registry says why it is refused.
    if (!name.empty()) {
      TZovProviders* providers = ZovProviders();
      // CheckProviderName is called only when there is no registry at all or when the registry
      // does not resolve the name.
      if (!providers || !providers->GetProvider(name)) CheckProviderName(name);
    }
  }
  // The untrimmed Value is what gets stored, not the trimmed name.
  TCRConnectionStringBuilder::SetParamValue(Param, Value);
}

void TZovConnectionDefStringBuilder::InitParams() {
  // The base's common keys are added first, so these five follow them.
  TCRConnectionStringBuilder::InitParams();
  AddParam(ppNormal, "Data Source", {"Server"}, prServer, varString, Variant(""));
  AddParam(ppNormal, "User ID", {"User", "UID", "User Name", "UserName"}, prUsername, varString, Variant(""));
  AddParam(ppNormal, "Password", {"PWD"}, prPassword, varString, Variant(""));
  AddParam(ppNormal, "Database", {}, prDatabase, varString, Variant(""));
  AddParam(ppNormal, "Port", {}, prPort, varInteger, Variant(0));
}

}  // namespace varnoth
