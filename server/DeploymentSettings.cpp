/*
 * Reads the deployment file into a TDeploymentSettings, checks each secret and override against
 * its form and range, and raises EDeploymentError naming file, section and key at the first bad
 * one. ReadDeploymentSettings loads the whole file as text and hands it to
 * ParseDeploymentSettings, which fills an in-memory ini and runs Parse. Parse reads through
 * TReader, whose Required and Number hold the presence and range rules, and ReadLimits lays the
 * optional limit overrides over the defaults already in TDSLimits. BindAddressLiteral runs
 * separately, turning an already checked host name into a numeric address.
 */
#include "server/DeploymentSettings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/IniFile.h"
#include "platform/System.h"
#include "server/extEncrypt2.h"

namespace varnoth {

namespace {

// Holds the ini and file name so every failure message has one form; Fail never returns, so code
// after a check runs only when the check passed.
class TReader {
 public:
  TReader(const TMemIniFile& ini, const String& fileName) : FIni(ini), FFileName(fileName) {}

  [[noreturn]] void Fail(const String& section, const String& key, const String& what) const {
    throw EDeploymentError(FFileName + ": [" + section + "] " + key + " " + what);
  }

  String Required(const String& section, const String& key) const {
    // A key present with an empty value fails as "is empty", apart from one that is absent.
    if (!FIni.ValueExists(section, key)) Fail(section, key, "is missing");
    String v = FIni.ReadString(section, key, "");
    if (v.empty()) Fail(section, key, "is empty");
    return v;
  }

  // A whole decimal number in [lo, hi].
  int Number(const String& section, const String& key, int lo, int hi, bool required, int defaultValue) const {
    // An absent optional key yields defaultValue unchecked; a present one must be non-empty and in
    // range.
    if (!required && !FIni.ValueExists(section, key)) return defaultValue;
    String v = Required(section, key);
    long long n = 0;
    // At most nine digits keeps stoll far from overflow; signs, blanks and "1e3" fail the digit
    // test, so "-1" or "1234567890" get the range message, while "007" reads as 7.
    bool ok = v.size() <= 9;
    for (char c : v) ok = ok && c >= '0' && c <= '9';
    if (ok) n = std::stoll(v);
    if (!ok || n < lo || n > hi)
      Fail(section, key, "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return int(n);
  }

 private:
  const TMemIniFile& FIni;
  String FFileName;
};

bool IsFilterKey(const String& s) {
  if (s.size() != 16) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!')) return false;
  return true;
}

bool IsPassword(const String& s) {
  if (s.size() != 12) return false;
  for (char c : s)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

bool IsAddressLiteral(const String& s) {
  unsigned char buffer[16];
  // The 16-byte buffer fits an IPv6 address, the larger of the two forms.
  return inet_pton(AF_INET, s.c_str(), buffer) == 1 || inet_pton(AF_INET6, s.c_str(), buffer) == 1;
}

// Dot-separated labels of letters, digits and inner hyphens, at most 63 each
// and 253 in all. The last label must not be all digits, or the resolver
// would read something like "10.1" as an address.
bool IsHostName(const String& s) {
  String name = s;
  // One trailing dot, as in a fully qualified name, is allowed and not counted toward 253.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  bool lastAllDigits = true;
  // The loop runs while start <= size so the label after the last dot is checked; an empty label
  // from "a..b" or a leading dot fails.
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == String::npos) end = name.size();
    const String label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    // Reset per label, so only the final label decides: "10.1" fails, "db-1.example" passes.
    lastAllDigits = true;
    for (char c : label) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
      lastAllDigits = lastAllDigits && c >= '0' && c <= '9';
    }
    start = end + 1;
  }
  return !lastAllDigits;
}

void ReadLimits(const TReader& r, TDSLimits& limits) {
  auto seconds = [&r](const char* key, std::chrono::milliseconds& value, int lo, int hi) {
    // The default is always reassigned through whole seconds, so an absent key keeps it truncated:
    // 1500 ms becomes 1 s.
    auto current = int(std::chrono::duration_cast<std::chrono::seconds>(value).count());
    value = std::chrono::seconds(r.Number("Limits", key, lo, hi, false, current));
  };
  seconds("LoginTimeout", limits.LoginTimeout, 1, 3600);
  seconds("HeadTimeout", limits.HeadTimeout, 1, 3600);
  seconds("StallTimeout", limits.StallTimeout, 1, 3600);
  seconds("IdleTimeout", limits.IdleTimeout, 1, 86400);
  seconds("FirstRequestLife", limits.FirstRequestLife, 1, 86400);
  seconds("MaxLoginDelay", limits.MaxLoginDelay, 0, 60);
  limits.LoginMessageSize = std::size_t(
      r.Number("Limits", "LoginMessageSize", 1024, int(DSMaxMessageSize), false, int(limits.LoginMessageSize)));
  limits.MaxConnections =
      std::size_t(r.Number("Limits", "MaxConnections", 0, 999999, false, int(limits.MaxConnections)));
  limits.MaxSessions = std::size_t(r.Number("Limits", "MaxSessions", 1, 999999, false, int(limits.MaxSessions)));
  limits.FreeLoginFailures = r.Number("Limits", "FreeLoginFailures", 0, 1000, false, limits.FreeLoginFailures);
}

TDeploymentSettings Parse(const TMemIniFile& ini, const String& fileName) {
  TReader r(ini, fileName);
  TDeploymentSettings s;
  s.TcpKey = r.Required("Transport", "TcpKey");
  if (!IsFilterKey(s.TcpKey)) r.Fail("Transport", "TcpKey", "must be 16 letters, digits or '!'");
  s.HttpKey = r.Required("Transport", "HttpKey");
  if (!IsFilterKey(s.HttpKey)) r.Fail("Transport", "HttpKey", "must be 16 letters, digits or '!'");
  if (s.HttpKey == s.TcpKey) r.Fail("Transport", "HttpKey", "must differ from TcpKey");
  s.Password = r.Required("Account", "Password");
  if (!IsPassword(s.Password)) r.Fail("Account", "Password", "must be 12 printable ASCII characters without blanks");
  s.Base64Table = r.Required("Encipherment", "Table");
  if (!IsValidBase64Table(s.Base64Table))
    r.Fail("Encipherment", "Table", "must hold each of the 65 symbols A-Z a-z = 0-9 + / exactly once");
  // Required, so the default 0 is never returned; a missing key fails.
  s.ClientKey = Word(r.Number("Encipherment", "ClientKey", 1, 64, true, 0));
  s.StorageKey = Word(r.Number("Encipherment", "StorageKey", 1, 64, true, 0));
  if (s.StorageKey == s.ClientKey) r.Fail("Encipherment", "StorageKey", "must differ from ClientKey");
  s.TcpPort = r.Number("Ports", "TCP", 1, 65535, false, s.TcpPort);
  s.HttpPort = r.Number("Ports", "HTTP", 1, 65535, false, s.HttpPort);
  if (s.HttpPort == s.TcpPort) r.Fail("Ports", "HTTP", "must differ from the TCP port");
  // Checked only when present; Required then rejects "Address=" rather than reading it as every
  // interface.
  if (ini.ValueExists("Ports", "Address")) {
    s.BindAddress = r.Required("Ports", "Address");
    if (!IsAddressLiteral(s.BindAddress) && !IsHostName(s.BindAddress))
      r.Fail("Ports", "Address", "must be an IPv4 or IPv6 address or a host name");
  }
  if (ini.ValueExists("Log", "File")) {
    s.LogFile = r.Required("Log", "File");
    // Required guarantees a non-empty value, so index 0 exists; a relative name is joined to the
    // deployment file's directory.
    if (s.LogFile[0] != '/') s.LogFile = ExtractFilePath(fileName) + s.LogFile;
  }
  s.MonitorEnabled = r.Number("Monitor", "Enabled", 0, 1, false, 0) != 0;
  ReadLimits(r, s.Limits);
  return s;
}

}  // namespace

String DefaultDeploymentFile() { return ExecutableDirectory() + DeploymentFileName; }

TDeploymentSettings ReadDeploymentSettings(const String& fileName) {
  // Checked first so a missing file gets its own message, not strerror text.
  if (!FileExists(fileName))
    throw EDeploymentError("The deployment file " + fileName + " does not exist (scripts/secrets-init.sh creates one)");
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EDeploymentError("Cannot read the deployment file " + fileName + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  // bad() catches a read error partway through the copy, after the open succeeded.
  if (in.bad()) throw EDeploymentError("Cannot read the deployment file " + fileName);
  return ParseDeploymentSettings(text.str(), fileName);
}

TDeploymentSettings ParseDeploymentSettings(const String& text, const String& fileName) {
  TMemIniFile ini("");
  ini.SetText(text);
  return Parse(ini, fileName);
}

String BindAddressLiteral(const String& address, const String& fileName) {
  // Empty and numeric forms return unchanged without a lookup.
  if (address.empty() || IsAddressLiteral(address)) return address;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found)
    throw EDeploymentError(fileName + ": [Ports] Address does not resolve to an address");
  char text[INET6_ADDRSTRLEN] = {};
  // The first result decides; anything not IPv6 is read as IPv4.
  const void* raw = found->ai_family == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr);
  const bool ok = inet_ntop(found->ai_family, raw, text, sizeof text) != nullptr;
  // Released before the failure check so the list is freed on both paths.
  freeaddrinfo(found);
  if (!ok) throw EDeploymentError(fileName + ": [Ports] Address does not resolve to an address");
  return text;
}

}  // namespace varnoth
