// A concrete loader component for the tests and the bench: its provider
// loader is the class the connection's provider connection hands out, its
// field-type map the provider's, and its provider options are lines of
// SpecificOptions pushed through the provider at each load.
#pragma once

#include "components/DALoader.h"
#include "components/DBAccessUtils.h"
#include "components/Zov.h"
#include "components/ZovProvider.h"
#include "platform/StringList.h"
#include "provider/CRProps.h"

namespace varnoth::test {

class TZovTestLoader : public TDALoader {
 public:
  using TDALoader::TDALoader;

  // "MySQL.RowsPerQuery=2" and the like.
  TStringList SpecificOptions;

  TCRLoaderClass GetInternalLoaderClass() override {
    TCustomDAConnection* connection = UsedConnection();
    if (!connection->IConnection()) TDBAccessUtils::CreateIConnection(connection);
    return connection->IConnection()->GetLoaderClass();
  }
  TFieldTypeMapClass GetFieldTypeMapClass() override { return Provider()->GetFieldTypeMapClass(); }
  void BeginConnection() override {
    TDALoader::BeginConnection();
    // The provider's import sets every option, QuoteNames included: the
    // component's own QuoteNames goes in after it.
    try {
      Provider()->SetObjectProps(FILoader, SpecificOptions);
      FILoader->SetProp(prQuoteNames, Options()->QuoteNames());
    } catch (...) {
      EndConnection();
      throw;
    }
  }

 private:
  TZovProvider* Provider() { return static_cast<TZovConnection*>(UsedConnection())->GetProvider(); }
};

}  // namespace varnoth::test
