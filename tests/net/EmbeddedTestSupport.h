// The embedded server's test fixtures: a data directory of the test process,
// the lines the server starts with, and one counted connection of the facade.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "net/MySqlApiEmbeddedZov.h"
#include "platform/Exceptions.h"

namespace varnoth::embtest {

// An empty data directory for this process, removed at exit. Its exit
// handler is registered before the server starts, so it runs after the
// server's end.
inline const std::string& DataDir() {
  static const std::string dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "varnoth-embedded-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return std::string();
    static std::string removed;
    removed = templ;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed, ec);
    });
    return templ;
  }();
  return dir;
}

// The lines the tests start the server with.
inline String ServerLines() {
  return "--no-defaults\n--datadir=" + DataDir() +
         "\n--skip-grant-tables\n--innodb-buffer-pool-size=16M\n--innodb-log-file-size=8M\n";
}

// The lines as the list gives its text back.
inline String ServerLinesText() {
  TStringList lines;
  lines.SetText(ServerLines());
  return lines.Text();
}

inline void UseServerLines(TMySQLAPIEmbedded& api) { api.Params().SetText(ServerLines()); }

// One connection of the facade: counted by CheckMySQLLib, uncounted by close.
struct EmbConn {
  TMySQLAPIEmbedded& api;
  MYSQL h = nullptr;
  bool Connected = false;
  explicit EmbConn(TMySQLAPIEmbedded& a, const String& db = "") : api(a) {
    api.CheckMySQLLib();
    h = api.mysql_init(nullptr);
    Connected = api.mysql_real_connect(h, "", "root", "", db, 0, "", 0) == h;
  }
  ~EmbConn() { Close(); }
  void Close() {
    if (h) api.mysql_close(h);
    h = nullptr;
  }
  Integer Exec(const String& sql) { return api.mysql_real_query(h, sql.data(), Cardinal(sql.size())); }
  // The first column of each row of the result, "NULL" for NULL.
  std::vector<String> Column(const String& sql) {
    std::vector<String> out;
    if (Exec(sql) != 0) return {"error: " + api.mysql_error(h)};
    MYSQL_RES r = api.mysql_use_result(h);
    if (!r) return out;
    std::vector<Integer> lengths(api.mysql_num_fields(r));
    while (MYSQL_ROW row = api.mysql_fetch_row(r)) {
      api._mysql_fetch_lengths(r, lengths);
      const Byte* p = api._mysql_fetch_value_ptr(r, row, 0);
      out.push_back(api._mysql_fetch_value_is_null(row, 0) ? String("NULL")
                                                           : String(reinterpret_cast<const char*>(p), lengths[0]));
    }
    api.mysql_free_result(r);
    return out;
  }
};

template <class F>
String MessageOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no exception";
}

}  // namespace varnoth::embtest
