/*
 * Registers the MySQL connection-string keys. Each AddParam call gives a canonical key name, the
 * alias spellings also accepted, the property code the value is read from and written to, its
 * variant type, its default, and for enum keys the table that converts between names and values.
 * TMyConnectionStringBuilder builds on TCustomMyConnectionStringBuilder, which builds on the
 * generic builder, and each InitParams calls its base first. The generic keys are therefore
 * registered first, then the account and session keys, then the host, database and transport keys.
 */
#include "mysqldriver/MyConnectionStringZov.h"

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "provider/CRProps.h"

namespace varnoth {
namespace {


}  // namespace

// The base call comes first so the generic keys exist before the account keys are added.
void TCustomMyConnectionStringBuilder::InitParams() {
  TCRConnectionStringBuilder::InitParams();
  // An alias such as "UID=root" sets the same prUsername property as "User ID=root".
  AddParam(ppNormal, "User ID", {"User", "UID", "User Name", "UserName"}, prUsername, varString, Variant(""));
  AddParam(ppNormal, "Password", {"PWD"}, prPassword, varString, Variant(""));
  // The default for this key is 15, passed as an integer variant.
  AddParam(ppNormal, "Connection Timeout", {"ConnectionTimeout", "Connect Timeout", "ConnectTimeout"},
           prConnectionTimeout, varInteger, Variant(15));
  AddParam(ppNormal, "Use Unicode", {"UseUnicode"}, prUseUnicode, varBoolean, Variant(false));
  AddParam(ppNormal, "Character Set", {"CharacterSet", "Charset"}, prCharset, varString, Variant(""));
}

// The account and session keys come from the call below, so this builder adds only the host,
// database, transport, SSL, HTTP and proxy keys.
void TMyConnectionStringBuilder::InitParams() {
  TCustomMyConnectionStringBuilder::InitParams();
  AddParam(ppNormal, "Data Source", {"Host", "Server"}, prServer, varString, Variant(""));
  AddParam(ppNormal, "Database", {}, prDatabase, varString, Variant(""));
  AddParam(ppNormal, "Port", {}, prPort, varInteger, Variant(0));
  AddParam(ppNormal, "Compress", {}, prCompress, varBoolean, Variant(false));
  // An enum key carries its type table, here kMyProtocolType, and its default is stored as the
  // integer value of mpDefault.
  AddParam(ppNormal, "Protocol", {}, prProtocol, varEnum, Variant(Integer(mpDefault)), &kMyProtocolType);
  AddParam(ppNormal, "Embedded", {}, prEmbedded, varBoolean, Variant(false));
  // The IP version default is stored as the integer value of ivIPv4, and kIPVersionType converts
  // between its names and values.
  AddParam(ppNormal, "IP Version", {"IPVersion"}, prIPVersion, varEnum, Variant(Integer(ivIPv4)), &kIPVersionType);
  AddParam(ppNormal, "Interactive", {}, prInteractive, varBoolean, Variant(false));
  AddParam(ppNormal, "SSL CA Cert", {"SSL CACert"}, prSSLCA, varString, Variant(""));
  AddParam(ppNormal, "SSL Cert", {}, prSSLCert, varString, Variant(""));
  AddParam(ppNormal, "SSL Key", {}, prSSLKey, varString, Variant(""));
  // The "Chipher" spellings are accepted as older strings wrote them.
  AddParam(ppNormal, "SSL Cipher List", {"SSL Cipher", "SSL Chipher List", "SSL CipherList", "SSL ChipherList"},
           prSSLCipher, varString, Variant(""));
  // The Http and Proxy keys below take only spacing variants of their own names as aliases.
  AddParam(ppNormal, "Http Url", {}, prHttpUrl, varString, Variant(""));
  AddParam(ppNormal, "Http User Name", {"Http Username"}, prHttpUsername, varString, Variant(""));
  AddParam(ppNormal, "Http Password", {}, prHttpPassword, varString, Variant(""));
  AddParam(ppNormal, "Proxy Host Name", {"Proxy Hostname"}, prProxyHostname, varString, Variant(""));
  AddParam(ppNormal, "Proxy Port", {}, prProxyPort, varInteger, Variant(0));
  AddParam(ppNormal, "Proxy User Name", {"Proxy Username"}, prProxyUsername, varString, Variant(""));
  AddParam(ppNormal, "Proxy Password", {}, prProxyPassword, varString, Variant(""));
}

}  // namespace varnoth
