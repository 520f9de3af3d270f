#include "bench/ReferenceFetch.h"

#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace reference {

namespace {

[[noreturn]] void Fail(MYSQL* m, const char* step) {
  std::fprintf(stderr, "reference %s: %s\n", step, mysql_error(m));
  std::exit(2);
}

[[noreturn]] void FailStmt(MYSQL_STMT* st, const char* step) {
  std::fprintf(stderr, "reference %s: %s\n", step, mysql_stmt_error(st));
  std::exit(2);
}

// Room for one value of the column in the type the client hands it over in.
size_t BufferSize(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY: return 1;
    case MYSQL_TYPE_SHORT: case MYSQL_TYPE_YEAR: return 2;
    case MYSQL_TYPE_LONG: case MYSQL_TYPE_INT24: case MYSQL_TYPE_FLOAT: return 4;
    case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_DOUBLE: return 8;
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_TIME: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_TIMESTAMP:
      return sizeof(MYSQL_TIME);
    default: return f.length > 0 && f.length < (1u << 24) ? f.length + 1 : 256;
  }
}

}  // namespace

void* Connect(const Server& s) {
  MYSQL* m = mysql_init(nullptr);
  if (!mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.db.c_str(), s.port, nullptr, 0))
    Fail(m, "connect");
  return m;
}

void Close(void* conn) { mysql_close(static_cast<MYSQL*>(conn)); }

Tally FetchText(void* conn, const std::string& sql) {
  MYSQL* m = static_cast<MYSQL*>(conn);
  Tally t;
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) Fail(m, "query");
  MYSQL_RES* r = mysql_use_result(m);
  const unsigned n = mysql_num_fields(r);
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    const unsigned long* len = mysql_fetch_lengths(r);
    for (unsigned k = 0; k < n; ++k)
      if (row[k]) t.sum += len[k] + static_cast<unsigned char>(row[k][0]);
    ++t.rows;
  }
  mysql_free_result(r);
  return t;
}

Tally FetchPrepared(void* conn, const std::string& sql) {
  MYSQL* m = static_cast<MYSQL*>(conn);
  Tally t;
  MYSQL_STMT* st = mysql_stmt_init(m);
  if (mysql_stmt_prepare(st, sql.data(), sql.size()) != 0) FailStmt(st, "prepare");
  if (mysql_stmt_execute(st) != 0) FailStmt(st, "execute");
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  const unsigned n = mysql_num_fields(meta);
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  std::vector<MYSQL_BIND> binds(n);
  std::vector<std::vector<unsigned char>> buffers(n);
  std::vector<unsigned long> lengths(n);
  std::vector<my_bool> nulls(n);
  for (unsigned k = 0; k < n; ++k) {
    buffers[k].resize(BufferSize(fields[k]));
    std::memset(&binds[k], 0, sizeof binds[k]);
    binds[k].buffer_type = fields[k].type;
    binds[k].buffer = buffers[k].data();
    binds[k].buffer_length = buffers[k].size();
    binds[k].length = &lengths[k];
    binds[k].is_null = &nulls[k];
    binds[k].is_unsigned = (fields[k].flags & UNSIGNED_FLAG) != 0;
  }
  if (mysql_stmt_bind_result(st, binds.data()) != 0) FailStmt(st, "bind");
  int rc;
  while ((rc = mysql_stmt_fetch(st)) == 0) {
    for (unsigned k = 0; k < n; ++k)
      if (!nulls[k]) t.sum += lengths[k] + buffers[k][0];
    ++t.rows;
  }
  if (rc != MYSQL_NO_DATA) FailStmt(st, "fetch");
  mysql_free_result(meta);
  mysql_stmt_close(st);
  return t;
}

}  // namespace reference
