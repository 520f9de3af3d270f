// The MySQL flavour of the connection pool: the pool key with the session
// options that make two pooled sessions interchangeable, and the pool that
// opens TMySQLConnection objects configured from that key.
#pragma once

#include <memory>

#include "mysqldriver/MyClassesZov.h"
#include "platform/StringList.h"
#include "provider/CRConnectionPool.h"

namespace varnoth {

class TMyConnectionParameters : public TCRConnectionParameters {
 public:
  TMyConnectionParameters();
  ~TMyConnectionParameters() override;

  String ConnectParamsToString() const override;
  TCRConnectionParameters* Clone() const override;
  bool Equals(const TCRConnectionParameters* Other) const override;
  bool SetProp(Integer Prop, const Variant& Value) override;

  void SetEmbParams(const TStrings& List) { FEmbParams->Assign(List); }
  const TStringList& EmbParams() const { return *FEmbParams; }

  String Database;
  Integer Port = 0;
  Integer ConnectionTimeout = 0;
  bool Compress = false;
  bool UseUnicode = false;
  String Charset;
  TMyProtocol Protocol = mpDefault;
  bool Embedded = false;
  bool Direct = true;
  TIPVersion IPVersion = ivIPv4;
  bool Interactive = false;
  TCRIsolationLevel IsolationLevel = ilReadCommitted;
  String SSLCipher;
  String SSLCA;
  String SSLKey;
  String SSLCert;

 protected:
  void AssignTo(TPersistent* Dest) const override;

  std::unique_ptr<TStringList> FEmbParams;
};

class TMyLocalConnectionPool : public TCRLocalConnectionPool {
 public:
  using TCRLocalConnectionPool::TCRLocalConnectionPool;

 protected:
  TCRConnectionClass GetConnectorClass() override;
  void InitConnectorParams(TCRConnection* Connection) override;
};

// The process's MySQL pool manager: made on the first pooled connect, its
// validation thread stopped and joined by ClearPoolManager at shutdown.
class TMyConnectionPoolManager : public TCRConnectionPoolManagerOf<TMyConnectionPoolManager> {
 protected:
  TCRConnectionPool* CreateConnectionPool(const TCRConnectionParameters& ConnectionParameters) override;
};

}  // namespace varnoth
