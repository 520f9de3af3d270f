// The reference C client's entry points, declared here rather than through its
// header: the header's macros share names with this library's protocol
// constants. Only the benchmarks link the reference client.
#pragma once

extern "C" {
struct st_mysql;
struct st_mysql_res;
st_mysql* mysql_init(st_mysql*);
st_mysql* mysql_real_connect(st_mysql*, const char*, const char*, const char*, const char*, unsigned, const char*,
                             unsigned long);
void mysql_close(st_mysql*);
int mysql_real_query(st_mysql*, const char*, unsigned long);
st_mysql_res* mysql_use_result(st_mysql*);
st_mysql_res* mysql_store_result(st_mysql*);
unsigned mysql_num_fields(st_mysql_res*);
char** mysql_fetch_row(st_mysql_res*);
unsigned long* mysql_fetch_lengths(st_mysql_res*);
void mysql_free_result(st_mysql_res*);
const char* mysql_error(st_mysql*);
unsigned mysql_errno(st_mysql*);
// The option is the client's enum mysql_option (an int); the values the
// benchmarks use are below.
int mysql_options(st_mysql*, int, const void*);
// mysql_library_init: once, before threads call mysql_init.
int mysql_server_init(int, char**, char**);
void mysql_thread_end(void);
}

namespace reference {
inline constexpr int OptConnectTimeout = 0;  // seconds, unsigned
inline constexpr int OptReadTimeout = 11;
inline constexpr int OptWriteTimeout = 12;
}  // namespace reference
