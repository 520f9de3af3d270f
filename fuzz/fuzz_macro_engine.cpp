// Feeds templates and session values to the macro engine. Any template in
// any dialect must expand without failing; a template built from pieces the
// input picks is then read back by a MySQL lexer written here (not the
// engine's escaper): every string literal and quoted name must hold exactly
// the value put there, in order, and nothing else may open a literal.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/Zov.h"
#include "server/Functions_Datasets.h"
#include "server/StartUp.h"

using namespace varnoth;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct TToken {
  char Kind;  // '\'' literal, '`' quoted name, 'w' bare word
  String Text;
};

// The string literals, back-quoted names and bare words of a MySQL text
// (backslash escapes on); comments are skipped. An unterminated literal,
// name or comment traps.
std::vector<TToken> ReadMySQL(const String& s) {
  std::vector<TToken> out;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      String v;
      ++i;
      for (;;) {
        Check(i < n);
        const char d = s[i++];
        if (d == '\\') {
          Check(i < n);
          const char e = s[i++];
          switch (e) {
            case '0': v += '\0'; break;
            case 'n': v += '\n'; break;
            case 'r': v += '\r'; break;
            case 't': v += '\t'; break;
            case 'b': v += '\b'; break;
            case 'Z': v += char(26); break;
            case '%': v += "\\%"; break;
            case '_': v += "\\_"; break;
            default: v += e;
          }
        } else if (d == c) {
          if (i < n && s[i] == c) {
            v += c;
            ++i;
          } else {
            break;
          }
        } else {
          v += d;
        }
      }
      out.push_back({'\'', v});
    } else if (c == '`') {
      String v;
      ++i;
      for (;;) {
        Check(i < n);
        const char d = s[i++];
        if (d == '`') {
          if (i < n && s[i] == '`') {
            v += '`';
            ++i;
          } else {
            break;
          }
        } else {
          v += d;
        }
      }
      out.push_back({'`', v});
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      Check(end != String::npos);
      i = end + 2;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
      size_t j = i;
      while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '$')) ++j;
      out.push_back({'w', s.substr(i, j - i)});
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

// What the engine trims: blanks and control characters.
const String Blanks = [] {
  String s;
  for (int c = 1; c <= ' '; ++c) s += char(c);
  return s + '\0';
}();

TZovConnection* Connection(const char* Provider) {
  auto* c = NewObject<TZovConnection>(nullptr);
  c->SetProviderName(Provider);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TZovConnection* dialects[] = {Connection("MySQL"), Connection("SQL Server"), Connection("Oracle"),
                                       Connection("SQLite"), Connection("Other")};
  FuzzedDataProvider in(data, size);
  TUserEntityParams p;
  p.CompanyId = in.ConsumeRandomLengthString(64);
  p.UserId = in.ConsumeRandomLengthString(64);
  p.EntityId = in.ConsumeRandomLengthString(64);
  p.EntityDB = in.ConsumeRandomLengthString(32);
  p.GlobalDB = in.ConsumeRandomLengthString(32);
  const String currentId = in.ConsumeRandomLengthString(32);
  const String named = in.ConsumeRandomLengthString(32);
  const String freeTemplate = in.ConsumeRandomLengthString(256);

  TDataSetManager m;
  m.SetUserEntityParams(&p);
  m.SetCurrentId(currentId);
  m.SetValue("*named*", named);
  m.SetQueryLimitRows(in.ConsumeIntegral<int8_t>());
  for (TZovConnection* c : dialects) {
    m.SetZovConnection(c);
    m.SetFilter(in.ConsumeBool() ? String() : String("[a]=1"));
    m.SetReference(in.ConsumeBool() ? String() : String("R"));
    m.SetSQL(freeTemplate);
    try {
      (void)m.GetSQL();
    } catch (const EInvalidCast&) {
      // A blank text takes the dataset's, and there is no query here.
      Check(freeTemplate.find_first_not_of(Blanks) == String::npos);
    }
  }

  // A template of pieces; each adds what the reader must find.
  struct TPiece {
    const char* Sql;
    const String* Value;  // the literal or name the piece yields, if any
    char Kind;
  };
  static const String lit = "lit", word = "SELECT", bracketed = "x";
  const TPiece pieces[] = {
      {"'*company*'", &p.CompanyId, '\''}, {"'*userid*'", &p.UserId, '\''},   {"'*user*'", &p.UserId, '\''},
      {"'*entityid*'", &p.EntityId, '\''}, {"'*currentid*'", &currentId, '\''}, {"'*named*'", &named, '\''},
      {"*database*", &p.EntityDB, 'n'},    {"*globaldatabase*", &p.GlobalDB, 'n'}, {"'lit'", &lit, '\''},
      {"SELECT", &word, 'w'},              {" ", nullptr, 0},                   {"\r\n", nullptr, 0},
      {"  ", nullptr, 0},                  {"/*c*/", nullptr, 0},               {"[x]", &bracketed, '`'},
      {",", nullptr, 0},                   {"*limit*", nullptr, 0},            {"*limitmssql*", nullptr, 0},
  };
  String sql;
  std::vector<const TPiece*> used;
  while (in.remaining_bytes() > 0 && used.size() < 40) {
    const TPiece& piece = pieces[in.ConsumeIntegralInRange<size_t>(0, std::size(pieces) - 1)];
    // A separator keeps a bare name or word from running into the next one.
    sql += piece.Sql;
    sql += ' ';
    used.push_back(&piece);
  }
  m.SetZovConnection(dialects[0]);
  m.SetFilter("");
  m.SetReference("");
  m.SetSQL(sql);
  if (sql.find_first_not_of(Blanks) == String::npos) return 0;
  const std::vector<TToken> tokens = ReadMySQL(m.GetSQL());

  std::vector<TToken> expected;
  for (const TPiece* piece : used) {
    if (!piece->Value) continue;
    if (piece->Kind == 'n') {
      const String& name = *piece->Value;
      const bool bare = !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                              "0123456789_$") == String::npos;
      expected.push_back({bare ? 'w' : '`', name});
    } else {
      expected.push_back({piece->Kind, *piece->Value});
    }
  }
  // The limit macros add words and numbers of their own; a blank quoted
  // name cannot be told from the others' blanks. Both lists drop those.
  auto keep = [](const std::vector<TToken>& tokens) {
    std::vector<TToken> kept;
    for (const TToken& t : tokens) {
      if (t.Kind == '`' && t.Text.find_first_not_of(' ') == String::npos) continue;
      if (t.Kind == 'w' && (t.Text == "LIMIT" || t.Text.find_first_not_of("0123456789") == String::npos)) continue;
      kept.push_back(t);
    }
    return kept;
  };
  const std::vector<TToken> found = keep(tokens), want = keep(expected);
  Check(found.size() == want.size());
  for (size_t i = 0; i < want.size(); ++i) Check(found[i].Kind == want[i].Kind && found[i].Text == want[i].Text);
  return 0;
}
