// The reference C client's two ways of reading a result, compiled apart from
// this library (the client's header defines macros that share names with the
// protocol constants here). Each touches every value as the benchmarks touch
// the library's: its length plus its first byte.
#pragma once

#include <string>

namespace reference {

struct Tally {
  long rows = 0;
  unsigned long sum = 0;  // keeps the touches from being optimised away
};

struct Server {
  std::string host, user, password, db;
  unsigned port = 0;
};

// A connection; exits the program with the client's message when it fails.
void* Connect(const Server& s);
void Close(void* conn);
// mysql_real_query, mysql_use_result and mysql_fetch_row with its lengths.
Tally FetchText(void* conn, const std::string& sql);
// mysql_stmt_prepare, execute, results bound in each column's own type (the
// client converts dates into its time structure and copies the rest), then
// mysql_stmt_fetch row by row without storing the result.
Tally FetchPrepared(void* conn, const std::string& sql);

// The work a record set does with the rows of the benchmark's table (int,
// bigint, varchar(50), datetime, decimal(12,2), text): each value converted
// to its native type and every row kept in memory until the end.
Tally StoreText(void* conn, const std::string& sql);
Tally StorePrepared(void* conn, const std::string& sql);

}  // namespace reference
