// The client library's records as the facade declares them, checked against
// the library's own header; only this test includes it.
#include <gtest/gtest.h>

#include <cstddef>

#include "net/MySqlApiClientZov.h"

#include <mysql.h>

namespace {

using varnoth::MYSQL_BIND_CLIENT;
using varnoth::MYSQL_TIME_CLIENT;

// Each use becomes two compile-time checks, the field's offset and then its size, so a field the
// facade places or sizes differently from the library stops the build. The stringized name in the
// assertion message says which field differs. The library-side name may be a nested member
// designator such as u.row_ptr, which offsetof accepts.
#define VARNOTH_SAME_FIELD(Ours, Theirs, ours, theirs)                            \
  static_assert(offsetof(Ours, ours) == offsetof(Theirs, theirs), #ours);        \
  static_assert(sizeof(Ours::ours) == sizeof(Theirs::theirs), #ours " size")

// The whole-record size is checked apart from the fields so that arrays of either record step by
// the same stride; the field checks below cover only the members listed.
static_assert(sizeof(MYSQL_BIND_CLIENT) == sizeof(::MYSQL_BIND));
VARNOTH_SAME_FIELD(MYSQL_BIND_CLIENT, ::MYSQL_BIND, length, length);
VARNOTH_SAME_FIELD(MYSQL_BIND_CLIENT, ::MYSQL_BIND, is_null, is_null);
VARNOTH_SAME_FIELD(MYSQL_BIND_CLIENT, ::MYSQL_BIND, buffer, buffer);
VARNOTH_SAME_FIELD(MYSQL_BIND_CLIENT, ::MYSQL_BIND, error, error);
// In the library record this pointer sits inside the union member u, so the nested designator is
// what offsetof and sizeof must reach.
VARNOTH_SAME_FIELD(MYSQL_BIND_CLIENT, ::MYSQL_BIND, row_ptr, u.row_ptr);
VARNOTH_SAME_FIELD(MYSQL_BIND_CLIENT, ::MYSQL_BIND, buffer_length, buffer_length);
VARNOTH_SAME_FIELD(MYSQL_BIND_CLIENT, ::MYSQL_BIND, offset, offset);
VARNOTH_SAME_FIELD(MYSQL_BIND_CLIENT, ::MYSQL_BIND, length_value, length_value);
VARNOTH_SAME_FIELD(MYSQL_BIND_CLIENT, ::MYSQL_BIND, buffer_type, buffer_type);
VARNOTH_SAME_FIELD(MYSQL_BIND_CLIENT, ::MYSQL_BIND, is_unsigned, is_unsigned);
VARNOTH_SAME_FIELD(MYSQL_BIND_CLIENT, ::MYSQL_BIND, is_null_value, is_null_value);
VARNOTH_SAME_FIELD(MYSQL_BIND_CLIENT, ::MYSQL_BIND, extension, extension);

static_assert(sizeof(MYSQL_TIME_CLIENT) == sizeof(::MYSQL_TIME));
VARNOTH_SAME_FIELD(MYSQL_TIME_CLIENT, ::MYSQL_TIME, year, year);
VARNOTH_SAME_FIELD(MYSQL_TIME_CLIENT, ::MYSQL_TIME, second, second);
VARNOTH_SAME_FIELD(MYSQL_TIME_CLIENT, ::MYSQL_TIME, second_part, second_part);
VARNOTH_SAME_FIELD(MYSQL_TIME_CLIENT, ::MYSQL_TIME, neg, neg);
VARNOTH_SAME_FIELD(MYSQL_TIME_CLIENT, ::MYSQL_TIME, time_type, time_type);

// Here the facade's record may be smaller than the library's: only the four listed fields must sit
// where the library puts them, and nothing past the facade's own size is compared.
static_assert(sizeof(varnoth::TMYSQL_FIELD411) <= sizeof(::MYSQL_FIELD));
VARNOTH_SAME_FIELD(varnoth::TMYSQL_FIELD411, ::MYSQL_FIELD, length, length);
VARNOTH_SAME_FIELD(varnoth::TMYSQL_FIELD411, ::MYSQL_FIELD, flags, flags);
VARNOTH_SAME_FIELD(varnoth::TMYSQL_FIELD411, ::MYSQL_FIELD, charsetnr, charsetnr);
VARNOTH_SAME_FIELD(varnoth::TMYSQL_FIELD411, ::MYSQL_FIELD, type, type);

// Constants are compared by value, not layout.
static_assert(varnoth::MARIADB_CONNECTION_SERVER_STATUS_CODE == MARIADB_CONNECTION_SERVER_STATUS);
// The timestamp kinds are pinned to fixed integers, so any code that stores or compares them as
// plain numbers agrees with the library.
static_assert(MYSQL_TIMESTAMP_DATE == 0 && MYSQL_TIMESTAMP_DATETIME == 1 && MYSQL_TIMESTAMP_TIME == 2 &&
              MYSQL_TIMESTAMP_ERROR == -1 && MYSQL_TIMESTAMP_NONE == -2);

// The checks are made when this file compiles; the test marks that it did.
TEST(MySqlClientLayout, DeclaredLayoutsMatchTheLibraryHeader) { SUCCEED(); }

}  // namespace
