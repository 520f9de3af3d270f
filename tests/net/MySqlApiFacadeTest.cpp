// The facade's own behaviour for client libraries, without loading one: a
// fake library hands out column structures and receives binding arrays
// written by hand, so each layout version is read and written as it must be.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <type_traits>

#include "net/MySqlApiDirectZov.h"
#include "net/MySqlSessionZov.h"
#include "platform/Exceptions.h"

namespace varnoth {
namespace {

// A handle of one kind cannot be passed where another is expected, nor can a
// bare address: each crossing is a named cast.
template <class From, class To>
constexpr bool kPasses = std::is_convertible_v<From, To>;
// Every pair of distinct handle kinds is checked in both directions, one row per target kind, so a
// handle defined as an alias of another kind would stop this file from compiling.
static_assert(!kPasses<MYSQL_RES, MYSQL> && !kPasses<MYSQL_ROW, MYSQL> && !kPasses<MYSQL_STMT, MYSQL>);
static_assert(!kPasses<MYSQL, MYSQL_RES> && !kPasses<MYSQL_ROW, MYSQL_RES> && !kPasses<MYSQL_STMT, MYSQL_RES>);
static_assert(!kPasses<MYSQL, MYSQL_ROW> && !kPasses<MYSQL_RES, MYSQL_ROW> && !kPasses<MYSQL_STMT, MYSQL_ROW>);
static_assert(!kPasses<MYSQL, MYSQL_STMT> && !kPasses<MYSQL_RES, MYSQL_STMT> && !kPasses<MYSQL_ROW, MYSQL_STMT>);
// An untyped pointer does not convert to any handle either; ToHandle and FromHandle, used further
// down, are the explicit crossings.
static_assert(!kPasses<void*, MYSQL> && !kPasses<void*, MYSQL_RES> && !kPasses<void*, MYSQL_ROW> &&
              !kPasses<void*, MYSQL_STMT>);
// The facades' calls take only their own kind (a row for a result, say).
static_assert(!std::is_invocable_v<decltype(&TMySQLAPI::mysql_num_fields), TMySQLAPI&, MYSQL>);
static_assert(!std::is_invocable_v<decltype(&TMySQLAPI::mysql_stmt_close), TMySQLAPI&, MYSQL_RES>);
static_assert(!std::is_invocable_v<decltype(&TMySQLAPI::mysql_free_result), TMySQLAPI&, MYSQL_ROW>);
// The negative checks only mean something beside the positive one below it: mysql_real_query is
// invocable with a MYSQL and the right argument types, so a rejection comes from the handle kind
// and not from a wrong signature.
static_assert(!std::is_invocable_v<decltype(&TMySQLAPI::mysql_real_query), TMySQLAPI&, MYSQL_STMT, const char*,
                                   Cardinal>);
static_assert(std::is_invocable_v<decltype(&TMySQLAPI::mysql_real_query), TMySQLAPI&, MYSQL, const char*, Cardinal>);

// Stands in for a loaded client library of a given version.
class FakeLibrary : public TMySQLAPI {
 public:
  // CheckMySQLLib in the constructor makes the base read the version through mysql_get_client_info
  // and choose its structure layout, so an unsupported version throws before any test body can use
  // the object.
  explicit FakeLibrary(String version) : FVersion(std::move(version)) { CheckMySQLLib(); }

  String mysql_get_client_info() override { return FVersion; }
  // Returns whatever the test stored in Field, whatever the result and index; only the layout
  // chosen from the version decides how these bytes are read.
  const void* mysql_fetch_field_direct(MYSQL_RES, Cardinal) override { return Field; }
  // The column count follows Lengths, so the base's size check in _mysql_fetch_lengths is measured
  // against this vector.
  Cardinal mysql_num_fields(MYSQL_RES) override { return Cardinal(Lengths.size()); }
  const unsigned long* mysql_fetch_lengths(MYSQL_RES) override { return Lengths.data(); }
  // Keeps the last value per option so tests can read what SetTimeout asked for; it reports
  // success for every option.
  Integer mysql_options(MYSQL, TMySqlOption option, Integer value) override {
    Options[option] = value;
    return 0;
  }
  // The three binding entry points return the distinct codes 1, 2 and 3, so a test can tell which
  // library routine the facade reached.
  Byte mysql_stmt_bind_param(MYSQL_STMT, void* bnd) override { return Receive(bnd, 1); }
  Byte mysql_stmt_bind_result(MYSQL_STMT, void* bnd) override { return Receive(bnd, 2); }
  Integer mysql_stmt_fetch_column(MYSQL_STMT, void* bnd, Cardinal, Cardinal) override { return Receive(bnd, 3); }

  // Fbnds is inherited from the base; a non-empty Fbnds means the facade still holds a caller's
  // array.
  bool BindsPinned() const { return !Fbnds.empty(); }
  // The inherited copy in the newer binding layout, which versions from 5.0.3 on receive in place
  // of the caller's array.
  const std::vector<MYSQL_BIND503>& Binds503() const { return Fbnds503; }

  const void* Field = nullptr;
  std::vector<unsigned long> Lengths;
  std::map<Integer, Integer> Options;
  // Address of the last array handed to a binding call; null when the facade passed none.
  void* Received = nullptr;
  // Captured inside the call, so a test can see that the array was held during the call even
  // though the hold is gone afterwards.
  bool PinnedDuringCall = false;
  // Optional hook run inside each binding call, used to write into the array the library got or to
  // throw from the library.
  std::function<void(void*)> OnCall;

 private:
  // Shared by the three binding overrides; the address and the pin state are recorded before the
  // hook runs, so they are kept even when the hook throws.
  Byte Receive(void* bnd, Byte result) {
    Received = bnd;
    PinnedDuringCall = !Fbnds.empty();
    if (OnCall) OnCall(bnd);
    return result;
  }
  String FVersion;
};

// Each case sits at a layout boundary: 4.1.0 with a suffix still gives cv410, 4.1.22 gives cv411,
// and majors 5, 6 and 10 all give cv411; ClientVer keeps the full string unchanged.
TEST(MySqlApiFacade, ClientVersionChoosesStructureLayout) {
  const struct {
    const char* version;
    TClientStructVer expected;
  } cases[] = {{"3.23.58", cv3},       {"4.0.20", cv4},     {"4.1.0-alpha", cv410}, {"4.1.22", cv411},
               {"5.0.96", cv411},      {"6.0.11", cv411},   {"10.11.6", cv411}};
  for (const auto& c : cases) {
    FakeLibrary lib(c.version);
    EXPECT_EQ(lib.ClientStructVer(), c.expected) << c.version;
    EXPECT_EQ(lib.ClientVer(), c.version);
  }
  // Major version 8 is refused by CheckMySQLLib during construction, so the constructor throws and
  // FAIL is not reached.
  try {
    FakeLibrary lib("8.0.11");
    FAIL() << "8.0.11 accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid client version");
  }
}

// The same column written into each layout; reading the wrong layout or the
// wrong field shows in at least one of the values.
TEST(MySqlApiFacade, FetchFieldDirectReadsEachLayout) {
  // junk goes into fields that never reach the result, so reading a neighbouring pointer by
  // mistake puts junk into a checked value.
  char name[] = "amount", orgName[] = "", table[] = "t1", orgTable[] = "orders", junk[] = "junk";
  // Layout 3 has no org_table, so OrgTable comes out empty; its length 70000 is reported as 65535,
  // the cap on field lengths.
  TMYSQL_FIELD3 f3{};
  f3.name = name, f3.table = table, f3.def = junk, f3.type = MYSQL_TYPE_NEWDECIMAL, f3.length = 70000,
  f3.max_length = 9, f3.flags = 33, f3.decimals = 2;
  // Layout 4 has a length under the cap, so 14 passes through unchanged; it has no character set
  // number, so CharsetNr reads 0.
  TMYSQL_FIELD4 f4{};
  f4.name = name, f4.table = table, f4.org_table = orgTable, f4.db = junk, f4.def = junk,
  f4.length = 14, f4.max_length = 9, f4.flags = 33, f4.decimals = 2, f4.type = MYSQL_TYPE_NEWDECIMAL;
  // Layout 4.1.0 has an empty org_name, yet the expected OrgName is amount: an empty original name
  // falls back to the column name. Its charsetnr 33 is carried over.
  TMYSQL_FIELD410 f410{};
  f410.name = name, f410.org_name = orgName, f410.table = table, f410.org_table = orgTable, f410.db = junk,
  f410.def = junk, f410.length = 70000, f410.max_length = 9, f410.name_length = 6, f410.flags = 33,
  f410.decimals = 2, f410.charsetnr = 33, f410.type = MYSQL_TYPE_NEWDECIMAL;
  char realOrgName[] = "amt";
  // Layout 4.1.1 has a distinct org_name, read as it stands, and a length of 0xFFFFFFFF that is
  // capped to 65535 like 70000.
  TMYSQL_FIELD411 f411{};
  f411.name = name, f411.org_name = realOrgName, f411.table = table, f411.org_table = orgTable,
  f411.db = junk, f411.catalog = junk, f411.def = junk, f411.length = 0xFFFFFFFFul, f411.max_length = 9,
  f411.def_length = 4, f411.flags = 33, f411.decimals = 2, f411.charsetnr = 45, f411.type = MYSQL_TYPE_NEWDECIMAL;

  const struct {
    const char* version;
    const void* field;
    const char *orgName, *orgTable;
    Cardinal length;
    Integer charsetNr;
  } cases[] = {{"3.23.58", &f3, "amount", "", 65535, 0},
               {"4.0.20", &f4, "amount", "orders", 14, 0},
               {"4.1.0", &f410, "amount", "orders", 65535, 33},
               {"5.5.62", &f411, "amt", "orders", 65535, 45}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    FakeLibrary lib(c.version);
    lib.Field = c.field;
    // The fake ignores the result handle and the index; which layout is read depends only on the
    // version given to the constructor.
    const TMYSQL_FIELD f = lib._mysql_fetch_field_direct(nullptr, 0, true);
    EXPECT_EQ(f.Name, "amount");
    EXPECT_EQ(f.OrgName, c.orgName);
    EXPECT_EQ(f.Table, "t1");
    EXPECT_EQ(f.OrgTable, c.orgTable);
    // Flags, type and decimals hold the same values in all four layouts, so here they check each
    // layout's field offsets rather than any conversion.
    EXPECT_EQ(f.Flags, 33u);
    EXPECT_EQ(f.MyType, MYSQL_TYPE_NEWDECIMAL);
    EXPECT_EQ(f.LengthInBytes, c.length);
    EXPECT_EQ(f.CharsetNr, c.charsetNr);
    EXPECT_EQ(f.Decimals, 2u);
  }
}

TEST(MySqlApiFacade, FetchFieldDirectFailures) {
  FakeLibrary lib("5.5.62");
  // Field is still null, so there is no structure to read and the facade raises an assertion
  // instead of dereferencing it.
  EXPECT_THROW(lib._mysql_fetch_field_direct(nullptr, 0, false), EAssertionFailed);  // no structure
  // The direct API has no library structure to read.
  TMySQLAPIDirect direct;
  direct.CheckMySQLLib();
  // The direct API has a version of its own after CheckMySQLLib, and the raw field fetch is
  // abstract for it.
  EXPECT_THROW(direct.mysql_fetch_field_direct(nullptr, 0), EAbstractError);
}

// Every field of the older layout gets a value that depends on n, and the pointer fields reuse
// len, isNull and buf. A field copied into the wrong slot, or taken from the wrong element, then
// fails the field-by-field comparison. Example, n = 1: buffer_length 5, offset 11, internal_length
// 21, pack_length 31.
MYSQL_BIND MakeBind(Cardinal* len, Byte* isNull, void* buf, Cardinal n) {
  MYSQL_BIND b;
  b.length = len;
  b.is_null = isNull;
  b.buffer = buf;
  b.buffer_type = MYSQL_TYPE_LONG;
  b.buffer_length = 4 + n;
  b.inter_buffer = static_cast<Byte*>(buf) + 1;
  b.offset = 10 + n;
  b.internal_length = Integer(20 + n);
  b.param_number = n;
  b.pack_length = 30 + n;
  b.is_unsigned = 1;
  // Alternates 0 and 1 across elements, so a byte taken from the neighbouring element differs.
  b.long_data_used = Byte(n & 1);
  b.internal_is_null = 1;
  b.store_param_func = buf;
  b.fetch_result = len;
  b.skip_result = isNull;
  return b;
}

// Libraries before 5.0.3 get the caller's own array; later ones (including
// majors above 5 with minor 0) get a field-by-field copy in the newer layout.
TEST(MySqlApiFacade, BindingArraysReachTheLibraryInItsLayout) {
  Cardinal lens[3] = {};
  Byte nulls[3] = {};
  Byte bufs[3][8] = {};
  std::vector<MYSQL_BIND> bnds;
  // Each bind points at its own length, null flag and 8-byte buffer, giving three distinct sets of
  // addresses.
  for (Cardinal i = 0; i < 3; ++i) bnds.push_back(MakeBind(&lens[i], &nulls[i], bufs[i], i));

  // 5.0.2 is the last version that takes the caller's array itself: the library receives &bnds[0],
  // and no copy in the newer layout is made.
  for (const char* old : {"4.1.22", "5.0.2"}) {
    SCOPED_TRACE(old);
    FakeLibrary lib(old);
    EXPECT_EQ(lib._mysql_stmt_bind_param(nullptr, bnds), 1);
    EXPECT_EQ(lib.Received, &bnds[0]);
    // The array is held during the call and released before the facade returns, as BindsPinned
    // shows below.
    EXPECT_TRUE(lib.PinnedDuringCall);
    // fetch_column for column 2 passes the address of that element alone, &bnds[2], not the start
    // of the array.
    EXPECT_EQ(lib._mysql_stmt_fetch_column(nullptr, bnds, 2, 0), 3);
    EXPECT_EQ(lib.Received, &bnds[2]);
    EXPECT_FALSE(lib.BindsPinned());
    EXPECT_TRUE(lib.Binds503().empty());
  }

  // 5.0.3 and every later version in the list, including 6.0.0 and 10.0.1 whose minor is 0, get
  // the copy.
  for (const char* modern : {"5.0.3", "5.1.73", "6.0.0", "10.0.1"}) {
    SCOPED_TRACE(modern);
    FakeLibrary lib(modern);
    // The library's error slots survive the next call.
    lib.OnCall = [](void* p) {
      // The address received is the start of the copy in the newer layout, so it is read as
      // MYSQL_BIND503.
      auto* b = static_cast<MYSQL_BIND503*>(p);
      b->error_value = 7;
      b->error = b;
    };
    EXPECT_EQ(lib._mysql_stmt_bind_result(nullptr, bnds), 2);
    ASSERT_EQ(lib.Binds503().size(), 3u);
    EXPECT_EQ(lib.Received, &lib.Binds503()[0]);
    // The hook is cleared so the fetch_column call writes nothing, and the error values checked
    // later can only come from the bind_result call.
    lib.OnCall = nullptr;
    // The fake hands back the address of copy element 1; the fourth argument, 5, is not observed
    // by the fake.
    EXPECT_EQ(lib._mysql_stmt_fetch_column(nullptr, bnds, 1, 5), 3);
    EXPECT_EQ(lib.Received, &lib.Binds503()[1]);
    EXPECT_FALSE(lib.BindsPinned());
    // Several fields change name between the layouts: inter_buffer becomes row_ptr,
    // internal_length becomes length_value and internal_is_null becomes is_null_value.
    for (size_t i = 0; i < 3; ++i) {
      const MYSQL_BIND& s = bnds[i];
      const MYSQL_BIND503& d = lib.Binds503()[i];
      EXPECT_EQ(d.length, s.length);
      EXPECT_EQ(d.is_null, s.is_null);
      EXPECT_EQ(d.buffer, s.buffer);
      EXPECT_EQ(d.buffer_type, s.buffer_type);
      EXPECT_EQ(d.buffer_length, s.buffer_length);
      EXPECT_EQ(d.row_ptr, s.inter_buffer);
      EXPECT_EQ(d.offset, s.offset);
      EXPECT_EQ(d.length_value, s.internal_length);
      EXPECT_EQ(d.param_number, s.param_number);
      EXPECT_EQ(d.pack_length, s.pack_length);
      EXPECT_EQ(d.is_unsigned, s.is_unsigned);
      EXPECT_EQ(d.long_data_used, s.long_data_used);
      EXPECT_EQ(d.is_null_value, s.internal_is_null);
      EXPECT_EQ(d.store_param_func, s.store_param_func);
      EXPECT_EQ(d.fetch_result, s.fetch_result);
      EXPECT_EQ(d.skip_result, s.skip_result);
    }
    EXPECT_EQ(lib.Binds503()[0].error_value, 7);
    EXPECT_EQ(lib.Binds503()[0].error, &lib.Binds503()[0]);
  }
}

TEST(MySqlApiFacade, BindingArrayEdges) {
  // 5.5.62 takes the copying path.
  FakeLibrary lib("5.5.62");
  std::vector<MYSQL_BIND> none;
  // Received is set to a non-null value first, so the null read afterwards really comes from the
  // call.
  lib.Received = &lib;
  EXPECT_EQ(lib._mysql_stmt_bind_param(nullptr, none), 1);
  EXPECT_EQ(lib.Received, nullptr);  // no parameters: no address
  std::vector<MYSQL_BIND> two(2);
  lib.Received = nullptr;
  // Index 2 is one past the end of a two-element array; the facade asserts before calling the
  // library.
  EXPECT_THROW(lib._mysql_stmt_fetch_column(nullptr, two, 2, 0), EAssertionFailed);
  EXPECT_EQ(lib.Received, nullptr);  // the library was not called
  // Released even when the library call raises.
  FakeLibrary old("4.1.22");
  old.OnCall = [](void*) { throw Exception("library failed"); };
  EXPECT_THROW(old._mysql_stmt_bind_param(nullptr, two), Exception);
  // The hold is released on the exception path too.
  EXPECT_FALSE(old.BindsPinned());
}

TEST(MySqlApiFacade, ClientRowsThroughTheBaseForms) {
  FakeLibrary lib("5.5.62");
  // Lengths sets both the column count, 3, and the values returned.
  lib.Lengths = {3, 0, 5};
  // Filled with -9 so every copied value is visible, the zero included.
  std::vector<Integer> lengths(3, -9);
  lib._mysql_fetch_lengths(nullptr, lengths);
  EXPECT_EQ(lengths, (std::vector<Integer>{3, 0, 5}));
  std::vector<Integer> shortArray(2);
  // An array shorter than the column count is refused, not partly filled.
  EXPECT_THROW(lib._mysql_fetch_lengths(nullptr, shortArray), EAssertionFailed);

  char a[] = "abc", e[] = "hello";
  // A client row is an array of C strings in which a null pointer marks SQL NULL; ToHandle wraps
  // its address as a MYSQL_ROW.
  char* values[] = {a, nullptr, e};
  const MYSQL_ROW row = ToHandle<MYSQL_ROW>(values);
  EXPECT_FALSE(lib._mysql_fetch_value_is_null(row, 0));
  EXPECT_TRUE(lib._mysql_fetch_value_is_null(row, 1));
  // The result handle is null and not needed: the pointer comes straight from the row.
  EXPECT_EQ(lib._mysql_fetch_value_ptr(nullptr, row, 2), reinterpret_cast<const Byte*>(e));
  EXPECT_EQ(lib._mysql_fetch_value_str(row, 2), "hello");
  // A NULL value reads as an empty string.
  EXPECT_EQ(lib._mysql_fetch_value_str(row, 1), "");
  Integer offset = -1;
  // In this row form the base address is the value itself, so the offset is set to 0.
  EXPECT_EQ(lib._mysql_fetch_value_arr(nullptr, row, 0, offset), reinterpret_cast<const Byte*>(a));
  EXPECT_EQ(offset, 0);
}

TEST(MySqlApiFacade, SetTimeoutOnlyForClientsThatKnowIt) {
  const struct {
    const char* version;
    bool applies;
  } cases[] = {{"3.23.58", false}, {"4.0.20", false}, {"4.1.0", true}, {"5.5.62", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    FakeLibrary lib(c.version);
    // Versions 3.23 and 4.0 set no option at all; 4.1.0 and later set both read and write
    // time-outs, and a zero time-out becomes 31536000 for both.
    lib.SetTimeout(nullptr, 0);
    if (!c.applies) {
      EXPECT_TRUE(lib.Options.empty());
      continue;
    }
    EXPECT_EQ(lib.Options[MYSQL_OPT_READ_TIMEOUT], 31536000);
    EXPECT_EQ(lib.Options[MYSQL_OPT_WRITE_TIMEOUT], 31536000);
    // A non-zero value passes through unchanged; only the write option is checked here.
    lib.SetTimeout(nullptr, 30);
    EXPECT_EQ(lib.Options[MYSQL_OPT_WRITE_TIMEOUT], 30);
  }
}

TEST(MySqlApiFacade, NotLinkedRoutinesNameTheLibrary) {
  try {
    // The exception's message names the library passed in, for the client and the embedded server
    // alike.
    NotLinkClient("libmysqlclient.so");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "MySQL API function is not linked. You should update MySQL client library (libmysqlclient.so)");
  }
  try {
    NotLinkEmbedded("libmysqld.so");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "MySQL API function is not linked. You should update MySQL Embedded Server library (libmysqld.so)");
  }
  int obj = 0;
  // A pointer converted to its integer form and back is the same pointer.
  EXPECT_EQ(IntPtrToObj<int>(ObjToIntPtr(&obj)), &obj);
}

// The direct API keeps no client-library binding: these are not for it.
TEST(MySqlApiFacade, DirectApiRefusesLibraryBindings) {
  TMySQLAPIDirect api;
  api.CheckMySQLLib();
  MYSQL h = api.mysql_init(nullptr);
  MYSQL_STMT st = api.mysql_stmt_init(h);
  std::vector<MYSQL_BIND> bnds(1);
  // Binding through a library array is abstract for the direct API, while fetching a column with
  // such an array fails an assertion; each is checked in the vector form and in the raw-pointer
  // form.
  EXPECT_THROW(api._mysql_stmt_bind_param(st, bnds), EAbstractError);
  EXPECT_THROW(api.mysql_stmt_bind_param(st, nullptr), EAbstractError);
  EXPECT_THROW(api.mysql_stmt_bind_result(st, nullptr), EAbstractError);
  EXPECT_THROW(api._mysql_stmt_fetch_column(st, bnds, 0, 0), EAssertionFailed);
  EXPECT_THROW(api.mysql_stmt_fetch_column(st, nullptr, 0, 0), EAssertionFailed);
  // The statement is closed before its connection.
  api.mysql_stmt_close(st);
  api.mysql_close(h);
}

TEST(MySqlApiFacade, DirectSetOptionsKeepsTheCallersOptions) {
  TMySQLAPIDirect api;
  MYSQL h = api.mysql_init(nullptr);
  TSSLOptions ssl;
  THttpOptions http;
  // The session keeps the addresses of the two option objects, so changes made to them after this
  // call are visible through it.
  api.SetOptions(h, &http, &ssl);
  // The provider enables and fills them after this call; a copy would miss it.
  ssl.Enabled = true;
  ssl.CA = "ca.pem";
  http.Enabled = true;
  // FromHandle reads the MYSQL handle as the session it stands for.
  auto* s = FromHandle<TMySqlSession>(h);
  ASSERT_EQ(s->SSLOptions(), &ssl);
  EXPECT_TRUE(s->SSLOptions()->Enabled);
  EXPECT_EQ(s->SSLOptions()->CA, "ca.pem");
  ASSERT_EQ(s->HttpOptions(), &http);
  EXPECT_TRUE(s->HttpOptions()->Enabled);
  // A null connection handle is refused.
  EXPECT_THROW(api.SetOptions(nullptr, nullptr, &ssl), EAssertionFailed);
  api.mysql_close(h);
}

}  // namespace
}  // namespace varnoth
