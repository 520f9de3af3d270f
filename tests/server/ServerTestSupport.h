// Helpers of the server's end-to-end tests: secrets generated per run, free
// loopback ports, the log file, and reading a record key back into its parts.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <random>
#include <vector>

#include "components/Zov.h"
#include "server/ServerMethodsVarnoth.h"
#include "tests/datasnap/DSTestClient.h"
#include "tests/support/TestScratch.h"

namespace varnoth::servertest {

inline String RandomText(const std::string_view alphabet, std::size_t n) {
  static std::random_device device;
  String s;
  for (std::size_t i = 0; i < n; ++i) s += alphabet[device() % alphabet.size()];
  return s;
}

inline constexpr std::string_view KeyAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!";

struct TSecrets {
  String TcpKey = RandomText(KeyAlphabet, 16);
  String HttpKey = RandomText(KeyAlphabet, 16);
  String Password = RandomText(KeyAlphabet.substr(0, 62), 12);
};

// A port nobody listens on, reserved for this process.
inline int FreePort() { return varnoth::testing::ReservePort(); }

inline std::vector<String> ReadLines(const String& file) {
  std::ifstream in(file);
  std::vector<String> lines;
  for (String line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline TTransportFilterCollection ProgramFilters(const String& key) {
  TTransportFilterCollection c;
  c.AddFilter("PC1", {"Key=" + key});
  c.AddFilter("ZLibCompression", {"CompressMoreThan=1024"});
  return c;
}

// The 16-digit number a key was written from, and its parts: seconds since
// 2000 (10 digits), the session's counter (4) and the session start (2).
struct TKeyParts {
  UInt64 N = 0;
  UInt64 Seconds() const { return N / 1000000; }
  UInt64 Counter() const { return N / 100 % 10000; }
  UInt64 Start() const { return N % 100; }
};

inline TKeyParts DecodeId10(const String& key) {
  double n = 0, p = 1;
  double divisors[10];
  for (int e = 0; e < 10; ++e) {
    divisors[e] = double(static_cast<float>(p));
    p *= 35;
  }
  for (int i = 0; i < 10; ++i) n += double(vCaracteres.find(key[std::size_t(i)])) * divisors[9 - i];
  return {UInt64(n)};
}

#ifdef VARNOTH_DEMO_SCHEMA
// Loads the demo data into the databases `global` and `entity` (made if
// missing) with the accounts' stored password forms, statement by statement.
inline void LoadDemoSchema(TZovConnection& admin, const String& global, const String& entity, const String& demoForm,
                           const String& otherForm) {
  std::ifstream in(VARNOTH_DEMO_SCHEMA);
  std::stringstream text;
  text << in.rdbuf();
  String sql = text.str();
  auto fill = [&](const String& token, const String& value) {
    for (std::size_t at; (at = sql.find(token)) != String::npos;) sql.replace(at, token.size(), value);
  };
  fill("@GLOBAL_DB@", global);
  fill("@ENTITY_DB@", entity);
  fill("@DEMO_FORM@", demoForm);
  fill("@OTHER_FORM@", otherForm);
  String statement;
  std::istringstream lines(sql);
  for (String line; std::getline(lines, line);) {
    if (line.rfind("--", 0) == 0) continue;
    statement += line + "\n";
    if (!line.empty() && line.back() == ';') {
      admin.ExecSQL(statement);
      statement.clear();
    }
  }
}
#endif

}  // namespace varnoth::servertest
