// Typed values through the MySQL loader into its statement text, read back
// by a small model of how the server reads literals: every value must come
// back as exactly the value given, and the row must be exactly the values.
// The model is written from the server's literal rules (numbers, NULL,
// quoted strings with backslash escapes and doubled quotes), not from the
// rendering code.
//
// Input: byte 0 the number of columns (1..8); then per column a kind byte
// and its payload: 0 Int64 (8 bytes), 1 UInt64 (8), 2 double (8),
// 3 text (length byte, then bytes read as Latin-1 code points), 4 bytes
// (length byte, then bytes), 5 NULL, 6 Boolean (1 byte), 7 never put.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/MemDataTypes.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "server/StartUp.h"

using namespace varnoth;

namespace {

enum Kind : uint8_t { kInt, kUInt, kDouble, kText, kBytes, kNull, kBool, kUnset, kKinds };

struct Expected {
  Kind K{};
  int64_t I = 0;
  uint64_t U = 0;
  double D = 0;
  std::string S;  // text as UTF-8 / the bytes
  bool B = false;
};

// What the server's lexer reads at p: a literal, or nothing on a malformed
// text. Strings come back as their bytes; numbers and NULL as their text.
struct Literal {
  bool Quoted = false;
  std::string Text;
};

std::optional<Literal> ReadLiteral(const std::string& s, size_t& p) {
  Literal lit;
  if (p < s.size() && s[p] == '\'') {
    lit.Quoted = true;
    ++p;
    while (p < s.size()) {
      const char c = s[p++];
      if (c == '\\') {
        if (p >= s.size()) return std::nullopt;
        const char e = s[p++];
        switch (e) {
          case '0': lit.Text += '\0'; break;
          case 'n': lit.Text += '\n'; break;
          case 'r': lit.Text += '\r'; break;
          case 'Z': lit.Text += '\x1A'; break;
          case 't': lit.Text += '\t'; break;
          case 'b': lit.Text += '\b'; break;
          default: lit.Text += e;
        }
      } else if (c == '\'') {
        if (p < s.size() && s[p] == '\'') {
          lit.Text += '\'';
          ++p;
        } else {
          return lit;
        }
      } else {
        lit.Text += c;
      }
    }
    return std::nullopt;
  }
  // An unquoted token: a number or NULL, up to the next separator.
  const size_t start = p;
  while (p < s.size() && s[p] != ',' && s[p] != ')') ++p;
  lit.Text = s.substr(start, p - start);
  if (lit.Text.empty()) return std::nullopt;
  return lit;
}

bool Matches(const Expected& e, const Literal& lit) {
  switch (e.K) {
    case kNull:
    case kUnset: return !lit.Quoted && lit.Text == "NULL";
    case kBool: return !lit.Quoted && lit.Text == (e.B ? "1" : "0");
    case kInt: {
      int64_t v = 0;
      const auto [ptr, ec] = std::from_chars(lit.Text.data(), lit.Text.data() + lit.Text.size(), v);
      return !lit.Quoted && ec == std::errc() && ptr == lit.Text.data() + lit.Text.size() && v == e.I;
    }
    case kUInt: {
      uint64_t v = 0;
      const auto [ptr, ec] = std::from_chars(lit.Text.data(), lit.Text.data() + lit.Text.size(), v);
      return !lit.Quoted && ec == std::errc() && ptr == lit.Text.data() + lit.Text.size() && v == e.U;
    }
    case kDouble: {
      double v = 0;
      const auto [ptr, ec] = std::from_chars(lit.Text.data(), lit.Text.data() + lit.Text.size(), v);
      return !lit.Quoted && ec == std::errc() && ptr == lit.Text.data() + lit.Text.size() &&
             std::memcmp(&v, &e.D, sizeof v) == 0;
    }
    case kText:
    case kBytes: return lit.Quoted && lit.Text == e.S;
    default: return false;
  }
}

TMySQLConnection* Connection() {
  static TMySQLConnection* connection = [] {
    auto* c = NewObject<TMySQLConnection>();
    c->SetProp(prUseUnicode, true);
    return c;
  }();
  return connection;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUp();
  std::atexit([] { ShutDown(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t columns = size_t(data[0] % 8) + 1;
  size_t at = 1;
  std::vector<Expected> expected;
  std::vector<Variant> values;
  std::vector<Word> types;
  auto take = [&](size_t n) -> const uint8_t* {
    if (size - at < n) return nullptr;
    const uint8_t* p = data + at;
    at += n;
    return p;
  };
  for (size_t c = 0; c < columns; ++c) {
    const uint8_t* k = take(1);
    if (!k) return 0;
    Expected e;
    e.K = Kind(*k % kKinds);
    switch (e.K) {
      case kInt: {
        const uint8_t* p = take(8);
        if (!p) return 0;
        std::memcpy(&e.I, p, 8);
        values.emplace_back(Int64(e.I));
        types.push_back(dtInt64);
        break;
      }
      case kUInt: {
        const uint8_t* p = take(8);
        if (!p) return 0;
        std::memcpy(&e.U, p, 8);
        values.emplace_back(UInt64(e.U));
        types.push_back(dtUInt64);
        break;
      }
      case kDouble: {
        const uint8_t* p = take(8);
        if (!p) return 0;
        std::memcpy(&e.D, p, 8);
        if (!std::isfinite(e.D)) e.D = 0.5;
        values.emplace_back(e.D);
        types.push_back(dtFloat);
        break;
      }
      case kText:
      case kBytes: {
        const uint8_t* n = take(1);
        if (!n) return 0;
        const uint8_t* p = take(*n);
        if (!p) return 0;
        if (e.K == kBytes) {
          e.S.assign(reinterpret_cast<const char*>(p), *n);
          values.emplace_back(TBytes(p, p + *n));
          types.push_back(dtVarBytes);
        } else {
          for (size_t i = 0; i < *n; ++i) {
            const unsigned cp = p[i];
            if (cp < 0x80) {
              e.S += char(cp);
            } else {
              e.S += char(0xC0 | (cp >> 6));
              e.S += char(0x80 | (cp & 0x3F));
            }
          }
          values.emplace_back(String(e.S));
          types.push_back(dtString);
        }
        break;
      }
      case kNull:
        values.push_back(Null());
        types.push_back(dtString);
        break;
      case kBool: {
        const uint8_t* p = take(1);
        if (!p) return 0;
        e.B = (*p & 1) != 0;
        values.emplace_back(e.B);
        types.push_back(dtInteger);
        break;
      }
      default:
        values.emplace_back();
        types.push_back(dtInt32);
        break;
    }
    expected.push_back(std::move(e));
  }

  TObjectPtr<TMySQLLoader> loader(NewObject<TMySQLLoader>());
  loader->SetConnection(Connection());
  loader->SetTableName("t");
  std::string header = "INSERT INTO t (";
  for (size_t c = 0; c < columns; ++c) {
    auto* column = new TCRLoaderColumn();
    column->FName = "c" + std::to_string(c);
    column->FDataType = types[c];
    loader->Columns().Add(column);
    header += (c ? ", " : "") + column->FName;
  }
  header += ") VALUES ";
  loader->Prepare();
  bool started = false;
  for (size_t c = 0; c < columns; ++c)
    if (expected[c].K != kUnset) {
      loader->PutColumnData(Integer(c), 1, values[c]);
      started = true;
    }
  // A row of values never put is still a row: begun with an unassigned one.
  if (!started) loader->PutColumnData(0, 1, Variant());
  // Starting row 2 moves row 1 into the statement.
  loader->PutColumnData(0, 2, Null());
  const AnsiString statement = loader->StatementText();
  loader->Finish();

  const std::string s(statement.data(), statement.size());
  if (s.compare(0, header.size(), header) != 0) std::abort();
  size_t p = header.size();
  if (p >= s.size() || s[p++] != '(') std::abort();
  for (size_t c = 0; c < columns; ++c) {
    if (c > 0) {
      if (s.compare(p, 2, ", ") != 0) std::abort();
      p += 2;
    }
    const std::optional<Literal> lit = ReadLiteral(s, p);
    if (!lit || !Matches(expected[c], *lit)) std::abort();
  }
  if (p + 1 != s.size() || s[p] != ')') std::abort();
  return 0;
}
