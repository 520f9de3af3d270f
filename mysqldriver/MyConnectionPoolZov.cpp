/*
 * Connection parameters for MySQL pooling: the settings a pool is keyed by, and how they are
 * copied, compared, set by property id and pushed onto each new connection. Equals decides whether
 * two parameter sets match. AssignTo and Clone copy the MySQL fields, including the
 * embedded-server parameter list, then the base fields. SetProp routes HTTP and proxy ids to
 * HttpOptions. TMyConnectionPoolManager creates a TMyLocalConnectionPool from given parameters,
 * and that pool's InitConnectorParams writes the key's values to each TMySQLConnection it makes
 * before the base pool applies its own.
 */
#include "mysqldriver/MyConnectionPoolZov.h"

#include "mysqldriver/MyPropsZov.h"
#include "platform/SysUtils.h"
#include "provider/CRProps.h"

namespace varnoth {

// ---- TMyConnectionParameters -------------------------------------------------------------

TMyConnectionParameters::TMyConnectionParameters() : FEmbParams(std::make_unique<TStringList>()) {}

TMyConnectionParameters::~TMyConnectionParameters() = default;

void TMyConnectionParameters::AssignTo(TPersistent* Dest) const {
  // The MySQL fields are copied only when Dest is a TMyConnectionParameters, while the base
  // AssignTo runs for any Dest. FEmbParams is copied by content into Dest's own list.
  if (auto* dest = dynamic_cast<TMyConnectionParameters*>(Dest)) {
    dest->Database = Database;
    dest->Port = Port;
    dest->ConnectionTimeout = ConnectionTimeout;
    dest->Compress = Compress;
    dest->UseUnicode = UseUnicode;
    dest->Charset = Charset;
    dest->Protocol = Protocol;
    dest->Embedded = Embedded;
    dest->Direct = Direct;
    dest->IPVersion = IPVersion;
    dest->Interactive = Interactive;
    dest->IsolationLevel = IsolationLevel;
    dest->SSLCipher = SSLCipher;
    dest->SSLCA = SSLCA;
    dest->SSLKey = SSLKey;
    dest->SSLCert = SSLCert;
    dest->FEmbParams->Assign(*FEmbParams);
  }
  TCRConnectionParameters::AssignTo(Dest);
}

TCRConnectionParameters* TMyConnectionParameters::Clone() const {
  // The caller owns the new object. Assign is expected to reach AssignTo, so the copy gets both
  // the MySQL and the base fields.
  auto* copy = new TMyConnectionParameters;
  copy->Assign(this);
  return copy;
}

String TMyConnectionParameters::ConnectParamsToString() const {
  // Only port and database are added to the base text, each ending in "\r". For example, port 3306
  // and database "shop" append "Port=3306\rDatabase=shop\r".
  return TCRConnectionParameters::ConnectParamsToString() + Format("Port=%d\rDatabase=%s\r", Port, Database);
}

bool TMyConnectionParameters::Equals(const TCRConnectionParameters* Other) const {
  if (!TCRConnectionParameters::Equals(Other)) return false;
  const auto* other = dynamic_cast<const TMyConnectionParameters*>(Other);
  // When Other is not MySQL parameters, the base comparison alone decides.
  if (!other) return true;
  // MySQL account and database names are case-sensitive here (the server
  // runs with lower_case_table_names 0): a key that ignored case would hand
  // one account's or database's session to another.
  if (Username != other->Username || Database != other->Database) return false;
  if (Port != other->Port || ConnectionTimeout != other->ConnectionTimeout || Compress != other->Compress ||
      UseUnicode != other->UseUnicode || Charset != other->Charset)
    return false;
  if (Protocol != other->Protocol || Embedded != other->Embedded || Interactive != other->Interactive ||
      IsolationLevel != other->IsolationLevel || Direct != other->Direct || IPVersion != other->IPVersion)
    return false;
  // SSL settings count only when the protocol is SSL. For other protocols, two sets differing only
  // in SSL fields compare equal.
  if (Protocol == mpSSL)
    return SSLCipher == other->SSLCipher && SSLCA == other->SSLCA && SSLKey == other->SSLKey &&
           SSLCert == other->SSLCert;
  return true;
}

bool TMyConnectionParameters::SetProp(Integer Prop, const Variant& Value) {
  switch (Prop) {
    // The embedded-server parameters are trimmed text that SetText splits into lines.
    case prEmbParams: FEmbParams->SetText(Trim(VarToStr(Value))); break;
    case prDatabase: Database = VarToStr(Value); break;
    case prPort: Port = VarToInteger(Value); break;
    case prConnectionTimeout: ConnectionTimeout = VarToInteger(Value); break;
    case prCompress: Compress = VarToBool(Value); break;
    case prUseUnicode: UseUnicode = VarToBool(Value); break;
    case prCharset: Charset = VarToStr(Value); break;
    // Protocol, IPVersion and IsolationLevel arrive as integers and are cast to their enums.
    case prProtocol: Protocol = TMyProtocol(VarToInteger(Value)); break;
    case prEmbedded: Embedded = VarToBool(Value); break;
    case prDirect: Direct = VarToBool(Value); break;
    case prIPVersion: IPVersion = TIPVersion(VarToInteger(Value)); break;
    case prInteractive: Interactive = VarToBool(Value); break;
    case prIsolationLevel: IsolationLevel = TCRIsolationLevel(VarToInteger(Value)); break;
    case prSSLCipher: SSLCipher = VarToStr(Value); break;
    case prSSLCA: SSLCA = VarToStr(Value); break;
    case prSSLKey: SSLKey = VarToStr(Value); break;
    case prSSLCert: SSLCert = VarToStr(Value); break;
    // The proxy port is stored in HttpOptions as an integer, and the other HTTP and proxy options
    // as strings.
    case prProxyPort: HttpOptions().SetOption(Prop, VarToInteger(Value)); break;
    case prHttpUrl:
    case prHttpUsername:
    case prHttpPassword:
    case prProxyHostname:
    case prProxyUsername:
    case prProxyPassword: HttpOptions().SetOption(Prop, VarToStr(Value)); break;
    // Unknown ids go to the base class, whose result is returned, while recognised ids return
    // true.
    default: return TCRConnectionParameters::SetProp(Prop, Value);
  }
  return true;
}

// ---- TMyLocalConnectionPool --------------------------------------------------------------

TCRConnectionClass TMyLocalConnectionPool::GetConnectorClass() {
  // The pool's connector factory creates TMySQLConnection objects.
  return &ClassFactory<TCRConnection, TMySQLConnection>;
}

void TMyLocalConnectionPool::InitConnectorParams(TCRConnection* Connection) {
  // static_cast performs no check, so the pool's parameters must be a TMyConnectionParameters.
  const auto& key = static_cast<const TMyConnectionParameters&>(*FConnectionParameters);
  Connection->SetProp(prDatabase, key.Database);
  Connection->SetProp(prConnectionTimeout, key.ConnectionTimeout);
  Connection->SetProp(prPort, key.Port);
  Connection->SetProp(prEmbedded, key.Embedded);
  Connection->SetProp(prDirect, key.Direct);
  Connection->SetProp(prIPVersion, Integer(key.IPVersion));
  Connection->SetProp(prCompress, key.Compress);
  Connection->SetProp(prUseUnicode, key.UseUnicode);
  Connection->SetProp(prCharset, key.Charset);
  Connection->SetProp(prProtocol, Integer(key.Protocol));
  Connection->SetProp(prInteractive, key.Interactive);
  Connection->SetProp(prIsolationLevel, Integer(key.IsolationLevel));
  // IOHandler and OnError are assigned to the connection's fields directly, not through SetProp.
  Connection->FIOHandler = key.IOHandler;
  Connection->SetProp(prSSLCipher, key.SSLCipher);
  Connection->SetProp(prSSLCA, key.SSLCA);
  Connection->SetProp(prSSLKey, key.SSLKey);
  Connection->SetProp(prSSLCert, key.SSLCert);
  // Every id from prHttpUrl to prProxyPassword is copied, so these ids must stay contiguous in
  // that range.
  for (Integer prop = prHttpUrl; prop <= prProxyPassword; ++prop)
    Connection->SetProp(prop, key.HttpOptions().GetOption(prop));
  Connection->SetProp(prEmbParams, key.EmbParams().Text());
  Connection->FOnError = key.OnError;
  // The base pool's initialization runs last, after the MySQL-specific properties.
  TCRLocalConnectionPool::InitConnectorParams(Connection);
}

// ---- TMyConnectionPoolManager ------------------------------------------------------------

TCRConnectionPool* TMyConnectionPoolManager::CreateConnectionPool(const TCRConnectionParameters& ConnectionParameters) {
  return NewObject<TMyLocalConnectionPool>(this, ConnectionParameters);
}

}  // namespace varnoth
