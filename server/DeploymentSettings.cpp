#include "server/DeploymentSettings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/IniFile.h"
#include "platform/System.h"
#include "server/extEncrypt2.h"

namespace varnoth {

namespace {

class TReader {
 public:
  TReader(const TMemIniFile& ini, const String& fileName) : FIni(ini), FFileName(fileName) {}

  [[noreturn]] void Fail(const String& section, const String& key, const String& what) const {
    throw EDeploymentError(FFileName + ": [" + section + "] " + key + " " + what);
  }

  String Required(const String& section, const String& key) const {
    if (!FIni.ValueExists(section, key)) Fail(section, key, "is missing");
    String v = FIni.ReadString(section, key, "");
    if (v.empty()) Fail(section, key, "is empty");
    return v;
  }

  // A whole decimal number in [lo, hi].
  int Number(const String& section, const String& key, int lo, int hi, bool required, int defaultValue) const {
    if (!required && !FIni.ValueExists(section, key)) return defaultValue;
    String v = Required(section, key);
    long long n = 0;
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

void ReadLimits(const TReader& r, TDSLimits& limits) {
  auto seconds = [&r](const char* key, std::chrono::milliseconds& value, int lo, int hi) {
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
  s.ClientKey = Word(r.Number("Encipherment", "ClientKey", 1, 64, true, 0));
  s.StorageKey = Word(r.Number("Encipherment", "StorageKey", 1, 64, true, 0));
  if (s.StorageKey == s.ClientKey) r.Fail("Encipherment", "StorageKey", "must differ from ClientKey");
  s.TcpPort = r.Number("Ports", "TCP", 1, 65535, false, s.TcpPort);
  s.HttpPort = r.Number("Ports", "HTTP", 1, 65535, false, s.HttpPort);
  if (s.HttpPort == s.TcpPort) r.Fail("Ports", "HTTP", "must differ from the TCP port");
  if (ini.ValueExists("Log", "File")) {
    s.LogFile = r.Required("Log", "File");
    if (s.LogFile[0] != '/') s.LogFile = ExtractFilePath(fileName) + s.LogFile;
  }
  s.MonitorEnabled = r.Number("Monitor", "Enabled", 0, 1, false, 0) != 0;
  ReadLimits(r, s.Limits);
  return s;
}

}  // namespace

String DefaultDeploymentFile() { return ExecutableDirectory() + DeploymentFileName; }

TDeploymentSettings ReadDeploymentSettings(const String& fileName) {
  if (!FileExists(fileName))
    throw EDeploymentError("The deployment file " + fileName + " does not exist (scripts/secrets-init.sh creates one)");
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EDeploymentError("Cannot read the deployment file " + fileName + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw EDeploymentError("Cannot read the deployment file " + fileName);
  return ParseDeploymentSettings(text.str(), fileName);
}

TDeploymentSettings ParseDeploymentSettings(const String& text, const String& fileName) {
  TMemIniFile ini("");
  ini.SetText(text);
  return Parse(ini, fileName);
}

}  // namespace varnoth
