// Shared pieces of the MySQL provider's tests against the private server:
// connections made the way the connection component makes them, plain text
// rows read straight from a connection's session, and an observer that reads
// the server's general log to see the SQL a thread was sent.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "net/MySqlApiDirectZov.h"
#include "provider/CRProps.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {

using TProps = std::vector<std::pair<Integer, Variant>>;

// A provider connection to the private server with the given options (set
// before Connect, as the component pushes them); not connected when Open is false.
inline TObjectPtr<TMySQLConnection> NewMyConnection(const testing::TestDbConfig& Db, const TProps& Props = {},
                                                    bool Open = true) {
  TObjectPtr<TMySQLConnection> connection(NewObject<TMySQLConnection>());
  connection->SetServer(Db.host);
  connection->SetUsername(Db.user);
  connection->SetPassword(Db.password);
  connection->SetProp(prPort, Integer(Db.port));
  connection->SetProp(prDatabase, Db.database);
  for (const auto& [prop, value] : Props) connection->SetProp(prop, value);
  if (Open) connection->Connect("");
  return connection;
}

// Runs SQL (bytes as given) on the connection's own session and answers its
// text rows; a server error is raised the connection's way.
inline std::vector<TTextRow> RawQuery(TMySQLConnection& Connection, AnsiStringView SQL) {
  TMySQLAPI& api = *Connection.MySQLAPI();
  MYSQL h = Connection.MySQL();
  Connection.Check(api.mysql_real_query(h, SQL.data(), Cardinal(SQL.size())), nullptr);
  std::vector<TTextRow> rows;
  MYSQL_RES r = api.mysql_use_result(h);
  if (!r) {
    Connection.Check(nullptr);
    return rows;
  }
  const Cardinal n = api.mysql_num_fields(r);
  while (MYSQL_ROW row = api.mysql_fetch_row(r)) {
    TTextRow values;
    for (Cardinal i = 0; i < n; ++i) {
      if (api._mysql_fetch_value_is_null(row, i)) {
        values.emplace_back(std::nullopt);
      } else {
        const AnsiString v = api._mysql_fetch_value_str(row, i);
        values.emplace_back(std::string(v.data(), v.size()));
      }
    }
    rows.push_back(std::move(values));
  }
  api.mysql_free_result(r);
  Connection.Check(nullptr);
  return rows;
}

inline std::vector<TTextRow> RawQuery(TMySQLConnection& Connection, const std::string& SQL) {
  return RawQuery(Connection, AnsiStringView(SQL.data(), SQL.size()));
}

// A record set over the connection, every row fetched at the open; prepared
// statements read binary rows, the others text rows.
inline TObjectPtr<TMySQLRecordSet> OpenRecordSet(TMySQLConnection& Connection, const String& SQL,
                                                 bool Prepared = false, const TProps& Props = {}) {
  TObjectPtr<TMySQLRecordSet> rs(NewObject<TMySQLRecordSet>());
  rs->SetConnection(&Connection);
  rs->SetSQL(SQL);
  rs->SetProp(prFetchAll, true);
  for (const auto& [prop, value] : Props) rs->SetProp(prop, value);
  if (Prepared) rs->Prepare();
  rs->Open();
  return rs;
}

// Every row's values as text ("NULL" for NULL, bytes as they are).
inline std::vector<std::vector<String>> RecordSetValues(TMySQLRecordSet& rs) {
  std::vector<std::vector<String>> rows;
  void* rec = nullptr;
  rs.AllocRecBuf(rec);
  rs.SetToBegin();
  for (;;) {
    rs.GetNextRecord(rec);
    if (rs.Eof()) break;
    std::vector<String> row;
    for (TFieldDesc* f : rs.Fields()) {
      if (rs.GetNull(f, rec)) {
        row.push_back("NULL");
        continue;
      }
      Variant v;
      rs.GetFieldAsVariant(f, rec, v);
      if (v.VType() == (varArray | varByte))
        row.emplace_back(v.Bytes().begin(), v.Bytes().end());
      else
        row.push_back(VarToStr(v));
    }
    rows.push_back(row);
  }
  rs.FreeRecBuf(rec);
  return rows;
}

// A second session that sees what the server was sent: the general log,
// written to its file and left on (other programs may be reading it at the
// same time). Only what the log gained since the observer was made is read,
// and each byte once however often Sent is asked, so a long log (the table
// form is scanned whole by every query) costs nothing.
class TSqlObserver {
 public:
  explicit TSqlObserver(const testing::TestDbConfig& Db) : FSessionPtr(NewObject<TPassThroughConnection>()) {
    FSession.Open(Db);
    // Both forms: other test processes read the table at the same time.
    FSession.Query("SET GLOBAL log_output = 'FILE,TABLE'");
    FSession.Query("SET GLOBAL general_log = 1");
    const TTextRow where = FSession.Query("SELECT @@general_log_file, @@datadir").at(0);
    FPath = where.at(0).value_or("");
    if (!FPath.empty() && FPath[0] != '/') FPath = where.at(1).value_or("") + "/" + FPath;
    std::ifstream log(FPath, std::ios::binary | std::ios::ate);
    if (!log) ADD_FAILURE() << "the general log is not readable: " << FPath;
    FOffset = log ? std::streamoff(log.tellg()) : 0;
  }

  // The statements and database switches of the thread, oldest first.
  std::vector<std::string> Sent(Cardinal ThreadId) {
    ReadNew();
    std::vector<std::string> sent;
    for (const TEntry& e : FEntries)
      if (e.Thread == ThreadId && (e.Command == "Query" || e.Command == "Init DB")) sent.push_back(e.Argument);
    return sent;
  }

  TPassThroughConnection& Session() { return FSession; }

 private:
  struct TEntry {
    Cardinal Thread;
    std::string Command, Argument;
  };

  // An event line: "YYMMDD hh:mm:ss" or nothing, a tab, the padded thread
  // id, the command, a tab, the argument. Any other line continues the
  // previous event's argument (a statement with line breaks).
  static bool ParseEvent(std::string_view line, TEntry& e) {
    size_t i = 0;
    if (line.substr(0, 2) == "\t\t") {
      i = 2;
    } else {
      const size_t tab = line.find('\t');
      if (tab != 15 || line[6] != ' ' || line[9] != ':' || line[12] != ':') return false;
      i = tab + 1;
    }
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t digits = i;
    Cardinal id = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) id = id * 10 + Cardinal(line[i] - '0');
    if (i == digits || i >= line.size() || line[i] != ' ') return false;
    const size_t tab = line.find('\t', i + 1);
    if (tab == std::string_view::npos) return false;
    e.Thread = id;
    e.Command = std::string(line.substr(i + 1, tab - i - 1));
    e.Argument = std::string(line.substr(tab + 1));
    return true;
  }

  void ReadNew() {
    std::ifstream log(FPath, std::ios::binary);
    if (!log) return;
    log.seekg(0, std::ios::end);
    const std::streamoff size = log.tellg();
    if (size <= FOffset) return;
    std::string bytes(size_t(size - FOffset), '\0');
    log.seekg(FOffset);
    log.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(log.gcount()));
    FOffset += std::streamoff(bytes.size());
    FPartial += bytes;
    // A line still being written waits for the next read.
    size_t from = 0;
    for (size_t eol; (eol = FPartial.find('\n', from)) != std::string::npos; from = eol + 1) {
      const std::string_view line(FPartial.data() + from, eol - from);
      TEntry e;
      if (ParseEvent(line, e)) {
        FEntries.push_back(std::move(e));
      } else if (!FEntries.empty()) {
        FEntries.back().Argument.append("\n").append(line);
      }
    }
    FPartial.erase(0, from);
  }

  TObjectPtr<TPassThroughConnection> FSessionPtr;
  TPassThroughConnection& FSession = *FSessionPtr;
  std::string FPath;
  std::streamoff FOffset = 0;
  std::string FPartial;
  std::vector<TEntry> FEntries;
};

}  // namespace varnoth::test
