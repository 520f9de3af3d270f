/*
 * Runs the reference C client's text and prepared-statement reads for the benchmarks, over a
 * connection passed around as an opaque pointer from Connect to Close. The Fetch pair only touch
 * each value, adding its length and first byte to a Tally. The Store pair convert the six columns
 * of the benchmark's table into a Row each and keep every row in a vector until the call returns.
 * Any client error ends the process through Fail or FailStmt.
 */
#include "bench/ReferenceFetch.h"

#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace reference {

namespace {

// Prints the failing step with the connection's last client error and exits with status 2; callers
// rely on it never returning.
[[noreturn]] void Fail(MYSQL* m, const char* step) {
  std::fprintf(stderr, "reference %s: %s\n", step, mysql_error(m));
  std::exit(2);
}

// The same for a prepared statement, whose errors are kept on the statement rather than on the
// connection.
[[noreturn]] void FailStmt(MYSQL_STMT* st, const char* step) {
  std::fprintf(stderr, "reference %s: %s\n", step, mysql_stmt_error(st));
  std::exit(2);
}

// Room for one value of the column in the type the client hands it over in.
size_t BufferSize(const MYSQL_FIELD& f) {
  // Fixed-size types get their binary width and temporal types a MYSQL_TIME. The rest arrive as
  // bytes and get their declared length plus one, so 50 gives 51, or 256 when the length is zero
  // or at least 16 MiB.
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

// One kept row, in the types the record set gives the columns.
struct Row {
  int i = 0;
  long long b = 0;
  char v[51] = {};
  double d = 0;  // days since 1899-12-30
  double m = 0;
  std::string t;
  unsigned char nulls = 0;
};

// Days since 1899-12-30 of a civil date.
double Days(int y, unsigned m, unsigned d) {
  // Counts years from March so the leap day ends the year: January and February belong to the year
  // before.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Days from 1970-01-01, shifted by 25569. For 1970-01-01: era 4 and doe 135080, so 584388 +
  // 135080 - 719468 = 0, then 25569.
  return double(era * 146097 + int(doe) - 719468 + 25569);
}

double DateTime(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return Days(y, mo, d) + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
}

// Reads n characters as decimal digits without checking them, so a non-digit gives a wrong value
// rather than an error.
unsigned Digits(const char* p, int n) {
  unsigned v = 0;
  for (int k = 0; k < n; ++k) v = v * 10 + unsigned(p[k] - '0');
  return v;
}

template <class T>
T Number(const char* p, unsigned long len) {
  // Value-initialised, so a text that from_chars cannot parse yields zero.
  T v{};
  std::from_chars(p, p + len, v);
  return v;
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
  // Streams rows one at a time instead of storing the whole result; the result must be read to its
  // end before the connection runs another query.
  MYSQL_RES* r = mysql_use_result(m);
  const unsigned n = mysql_num_fields(r);
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    const unsigned long* len = mysql_fetch_lengths(r);
    // A NULL value has a null pointer and is skipped.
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
  // One bind, buffer, length and null flag per column. The vectors must outlive every fetch,
  // because the client writes through the pointers stored in binds.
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
  // Any result other than 0 ends the loop. Only MYSQL_NO_DATA is the normal end, so a truncated
  // row exits through FailStmt.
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

namespace reference {

Tally StoreText(void* conn, const std::string& sql) {
  MYSQL* m = static_cast<MYSQL*>(conn);
  Tally t;
  std::vector<Row> rows;
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) Fail(m, "query");
  MYSQL_RES* r = mysql_use_result(m);
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    const unsigned long* len = mysql_fetch_lengths(r);
    Row& k = rows.emplace_back();
    // The columns are read in the table's fixed order, so the query must return at least six.
    for (unsigned c = 0; c < 6; ++c)
      if (!row[c]) k.nulls |= 1u << c;
    if (row[0]) k.i = Number<int>(row[0], len[0]);
    if (row[1]) k.b = Number<long long>(row[1], len[1]);
    // v starts zeroed and at most 50 bytes are copied, so it stays NUL-terminated.
    if (row[2]) std::memcpy(k.v, row[2], len[2] < 50 ? len[2] : 50);
    // Parses "yyyy-mm-dd hh:mm:ss" at fixed offsets 0, 5, 8, 11, 14 and 17; a shorter value leaves
    // d at zero.
    if (row[3] && len[3] >= 19)
      k.d = DateTime(int(Digits(row[3], 4)), Digits(row[3] + 5, 2), Digits(row[3] + 8, 2), Digits(row[3] + 11, 2),
                     Digits(row[3] + 14, 2), Digits(row[3] + 17, 2));
    if (row[4]) k.m = Number<double>(row[4], len[4]);
    if (row[5]) k.t.assign(row[5], len[5]);
    t.sum += unsigned(k.i) + k.t.size();
    ++t.rows;
  }
  mysql_free_result(r);
  return t;
}

Tally StorePrepared(void* conn, const std::string& sql) {
  MYSQL* m = static_cast<MYSQL*>(conn);
  Tally t;
  std::vector<Row> rows;
  MYSQL_STMT* st = mysql_stmt_init(m);
  if (mysql_stmt_prepare(st, sql.data(), sql.size()) != 0) FailStmt(st, "prepare");
  if (mysql_stmt_execute(st) != 0) FailStmt(st, "execute");
  MYSQL_RES* meta = mysql_stmt_result_metadata(st);
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  // Six binds in the table's column order, each into a fixed local that the client fills on every
  // fetch.
  MYSQL_BIND binds[6];
  std::memset(binds, 0, sizeof binds);
  int i = 0;
  long long b = 0;
  char v[51], dec[64];
  MYSQL_TIME d{};
  // Sized from the text column's declared length when it is between 1 and 16 MiB, otherwise 65535
  // bytes.
  std::vector<char> text(size_t(fields[5].length > 0 && fields[5].length < (1u << 24) ? fields[5].length : 65535));
  unsigned long lengths[6] = {};
  my_bool nulls[6] = {};
  const struct {
    enum enum_field_types type;
    void* buffer;
    unsigned long size;
  } slots[6] = {{MYSQL_TYPE_LONG, &i, sizeof i},       {MYSQL_TYPE_LONGLONG, &b, sizeof b},
                {MYSQL_TYPE_STRING, v, sizeof v},       {MYSQL_TYPE_DATETIME, &d, sizeof d},
                {MYSQL_TYPE_STRING, dec, sizeof dec},   {MYSQL_TYPE_STRING, text.data(), (unsigned long)text.size()}};
  for (int c = 0; c < 6; ++c) {
    binds[c].buffer_type = slots[c].type;
    binds[c].buffer = slots[c].buffer;
    binds[c].buffer_length = slots[c].size;
    binds[c].length = &lengths[c];
    binds[c].is_null = &nulls[c];
  }
  if (mysql_stmt_bind_result(st, binds) != 0) FailStmt(st, "bind");
  int rc;
  // Truncated rows are kept. The reported length can exceed the buffer, so each copy below is
  // clamped to its buffer's size.
  while ((rc = mysql_stmt_fetch(st)) == 0 || rc == MYSQL_DATA_TRUNCATED) {
    Row& k = rows.emplace_back();
    for (unsigned c = 0; c < 6; ++c)
      if (nulls[c]) k.nulls |= 1u << c;
    k.i = i;
    k.b = b;
    std::memcpy(k.v, v, lengths[2] < 50 ? lengths[2] : 50);
    k.d = DateTime(int(d.year), d.month, d.day, d.hour, d.minute, d.second);
    k.m = Number<double>(dec, lengths[4] < sizeof dec ? lengths[4] : sizeof dec);
    k.t.assign(text.data(), lengths[5] < text.size() ? lengths[5] : text.size());
    t.sum += unsigned(k.i) + k.t.size();
    ++t.rows;
  }
  if (rc != MYSQL_NO_DATA) FailStmt(st, "fetch");
  mysql_free_result(meta);
  mysql_stmt_close(st);
  return t;
}

}  // namespace reference
