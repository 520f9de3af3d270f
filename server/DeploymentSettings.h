// The deployment file: the secrets shared with the clients (filter keys, the
// built-in password, the password substitution table and its two keys) and
// the optional port, log-file and limit overrides, read once at start-up from
// "varnoth-datasnap.ini" beside the executable.
//
// Errors name the file, the section and the key, never a value: the values
// are secrets and error texts end up on terminals and in logs.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Types.h"
#include "platform/datasnap/DSServer.h"

namespace varnoth {

VARNOTH_EXCEPTION(EDeploymentError, Exception);

inline constexpr const char* DeploymentFileName = "varnoth-datasnap.ini";

struct TDeploymentSettings {
  String TcpKey;      // [Transport] TcpKey: 16 of A-Z a-z 0-9 !
  String HttpKey;     // [Transport] HttpKey: the same form, not equal to TcpKey
  String Password;    // [Account] Password: 12 printable ASCII characters, no blank
  String Base64Table; // [Encipherment] Table: the 65 symbols of Base64Code, each once
  Word ClientKey = 0;   // [Encipherment] ClientKey: 1..64
  Word StorageKey = 0;  // [Encipherment] StorageKey: 1..64, not equal to ClientKey
  int TcpPort = 212;    // [Ports] TCP, optional: 1..65535
  int HttpPort = 8881;  // [Ports] HTTP, optional: 1..65535
  // [Ports] Address, optional: an IPv4 or IPv6 literal or a host name to
  // listen on; empty (absent) listens on every interface.
  String BindAddress;
  String LogFile;       // [Log] File, optional: relative names are beside the deployment file
  // [Monitor] Enabled, optional: 0 or 1. The outside SQL monitor sends
  // statements and values in plain text, so it is off unless asked for.
  bool MonitorEnabled = false;
  // [Limits], every key optional (times in seconds): LoginTimeout,
  // HeadTimeout, StallTimeout, IdleTimeout, FirstRequestLife, MaxLoginDelay,
  // LoginMessageSize (bytes), MaxConnections (0: from the open-file limit),
  // MaxSessions, FreeLoginFailures.
  TDSLimits Limits;
};

// The file beside the running executable.
String DefaultDeploymentFile();
// Raises EDeploymentError for a missing or unreadable file and for the
// first missing or malformed key.
TDeploymentSettings ReadDeploymentSettings(const String& fileName);
// The same checks on text already in memory; `fileName` is for messages and
// relative log names.
TDeploymentSettings ParseDeploymentSettings(const String& text, const String& fileName);

// The address the transports bind: empty and literals as they are, a host
// name as its first address. Raises EDeploymentError naming the file and the
// key (not the name) when the name does not resolve.
String BindAddressLiteral(const String& address, const String& fileName);

}  // namespace varnoth
