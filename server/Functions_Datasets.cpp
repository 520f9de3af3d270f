#include "server/Functions_Datasets.h"

#include <algorithm>
#include <string_view>

#include "components/Zov.h"
#include "components/ZovDataSet.h"
#include "core/VirtualTable.h"
#include "mysqldriver/MyClassesZov.h"
#include "platform/CodePages.h"
#include "platform/DB.h"
#include "platform/Exceptions.h"
#include "platform/Persistent.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"

namespace varnoth {

void TUserEntityParams::DSMarshalFields(TJSONValue& fields) const {
  fields["UserId"] = UserId;
  fields["UserContactsLegalEntitiesId"] = UserContactsLegalEntitiesId;
  fields["UserName"] = UserName;
  fields["UserEmail"] = UserEmail;
  fields["UserAccount"] = UserAccount;
  fields["CompanyId"] = CompanyId;
  fields["CompanyName"] = CompanyName;
  fields["EntityId"] = EntityId;
  fields["EntityDB"] = EntityDB;
  fields["GlobalDB"] = GlobalDB;
  fields["BusinessUnitId"] = BusinessUnitId;
  fields["ProjectRateId"] = ProjectRateId;
}

namespace {

// A piece of the text being expanded: SQL that the dialect rules still
// rewrite, or a value held back until the end.
enum class TPieceKind { Sql, Literal, Name };

struct TPiece {
  TPieceKind Kind;
  String Text;
};

using TPieces = std::vector<TPiece>;

// Every occurrence, left to right, without overlap; the inserted text is
// not looked at again.
String ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  String out;
  out.reserve(s.size());
  size_t start = 0;
  for (size_t at; (at = s.find(from, start)) != std::string_view::npos; start = at + from.size()) {
    out.append(s.substr(start, at - start));
    out.append(to);
  }
  out.append(s.substr(start));
  return out;
}

void ReplaceInSql(TPieces& pieces, std::string_view from, std::string_view to) {
  for (TPiece& p : pieces)
    if (p.Kind == TPieceKind::Sql && p.Text.find(from) != String::npos) p.Text = ReplaceAll(p.Text, from, to);
}

// Splits every SQL piece at the occurrences of Macro and puts a held-back
// value between the parts.
void InsertValue(TPieces& pieces, std::string_view Macro, TPieceKind Kind, const String& Value) {
  // Most macros are absent from a given text: no new list then.
  if (std::none_of(pieces.begin(), pieces.end(), [&](const TPiece& p) {
        return p.Kind == TPieceKind::Sql && p.Text.find(Macro) != String::npos;
      }))
    return;
  TPieces out;
  out.reserve(pieces.size());
  for (TPiece& p : pieces) {
    if (p.Kind != TPieceKind::Sql || p.Text.find(Macro) == String::npos) {
      out.push_back(std::move(p));
      continue;
    }
    std::string_view s = p.Text;
    size_t start = 0;
    for (size_t at; (at = s.find(Macro, start)) != std::string_view::npos; start = at + Macro.size()) {
      out.push_back({TPieceKind::Sql, String(s.substr(start, at - start))});
      out.push_back({Kind, Value});
    }
    out.push_back({TPieceKind::Sql, String(s.substr(start))});
  }
  pieces = std::move(out);
}

String DialectOf(const TZovConnection* Connection) {
  if (!Connection) return {};
  String name = UpperCase(Connection->ProviderName());
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  return name;
}

bool IsBareName(std::string_view Name) {
  if (Name.empty()) return false;
  return std::all_of(Name.begin(), Name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  });
}

String QuoteName(const String& Name, const String& Dialect) {
  if (IsBareName(Name)) return Name;
  char open = '`', close = '`';
  if (Dialect == "SQLSERVER") open = '[', close = ']';
  if (Dialect == "ORACLE" || Dialect == "SQLITE") open = close = '"';
  return String(1, open) + ReplaceAll(Name, String(1, close), String(2, close)) + close;
}

// The body of a MySQL string literal holding Value. The connection knows the
// session's character set and whether backslashes escape; the text travels
// in the ANSI code page unless the connection uses Unicode, so the escaping
// runs over the bytes the server will read.
String MySQLLiteralBody(TZovConnection* Connection, const String& Value) {
  auto* my = Connection ? dynamic_cast<TMySQLConnection*>(Connection->IConnection()) : nullptr;
  AnsiString quoted;
  if (!my) {
    // Not connected yet: the server's default mode escapes with backslashes.
    quoted = AnsiString(2 * Value.size() + 2, '\0');
    quoted.resize(EscapeMySQLString(reinterpret_cast<const Byte*>(Value.data()), Value.size(),
                                    reinterpret_cast<Byte*>(quoted.data()), true, MyMultiByteRule::None));
    return String(quoted.data() + 1, quoted.size() - 2);
  }
  if (my->UseUnicode()) {
    quoted = my->EscapeAndQuoteStr(Value.data(), Integer(Value.size()));
    return String(quoted.data() + 1, quoted.size() - 2);
  }
  quoted = my->EscapeAndQuoteStr(StringToAnsi(Value));
  return AnsiToString(AnsiStringView(quoted.data() + 1, quoted.size() - 2));
}

String LiteralBody(TZovConnection* Connection, const String& Dialect, const String& Value) {
  if (Dialect == "MYSQL") return MySQLLiteralBody(Connection, Value);
  return ReplaceAll(Value, "'", "''");
}

// Strips blanks and control characters at both ends.
String TrimSQL(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && Byte(s[b]) <= ' ') ++b;
  while (e > b && Byte(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

void TDataSetManager::SetValue(const String& Macro, const String& Value) {
  for (auto& [name, value] : FValues)
    if (name == Macro) {
      value = Value;
      return;
    }
  FValues.emplace_back(Macro, Value);
}

String TDataSetManager::FixSQLLang() {
  String T = TrimSQL(FSQL);
  if (T.empty()) {
    auto* query = dynamic_cast<TCustomDADataSet*>(FDataset);
    if (!query) throw EInvalidCast("Invalid class typecast");
    T = query->SQL().Text();
    // The platform's list text ends every line with a break; the lines are
    // joined with breaks between them.
    if (T.size() >= 2 && T.compare(T.size() - 2, 2, "\r\n") == 0) T.resize(T.size() - 2);
    else if (!T.empty() && T.back() == '\n') T.pop_back();
  }
  if (FFilter.empty()) FFilter = "1=1";

  static const TUserEntityParams none;
  const TUserEntityParams& p = FUserEntityParams ? *FUserEntityParams : none;
  TPieces pieces{{TPieceKind::Sql, std::move(T)}};
  for (const auto& [name, value] : FValues) InsertValue(pieces, name, TPieceKind::Literal, value);
  ReplaceInSql(pieces, "*filter*", FFilter);
  InsertValue(pieces, "*currentid*", TPieceKind::Literal, FCurrentId);
  InsertValue(pieces, "*company*", TPieceKind::Literal, p.CompanyId);
  InsertValue(pieces, "*user*", TPieceKind::Literal, p.UserId);
  InsertValue(pieces, "*userid*", TPieceKind::Literal, p.UserId);
  InsertValue(pieces, "*businessunit*", TPieceKind::Literal, p.BusinessUnitId);
  InsertValue(pieces, "*entityid*", TPieceKind::Literal, p.EntityId);
  InsertValue(pieces, "*database*", TPieceKind::Name, p.EntityDB);
  InsertValue(pieces, "*globaldatabase*", TPieceKind::Name, p.GlobalDB);

  const String dialect = DialectOf(FZovConnection);
  const String n = IntToStr(FQueryLimitRows);
  if (dialect == "SQLSERVER") {
    ReplaceInSql(pieces, "*limitmssql*", "TOP " + n);
    ReplaceInSql(pieces, "*limit*", "");
    ReplaceInSql(pieces, "`", "");
  } else if (dialect == "MYSQL") {
    ReplaceInSql(pieces, "*limit*", "LIMIT " + n);
    ReplaceInSql(pieces, "*limitmssql*", "");
    ReplaceInSql(pieces, "[", "`");
    ReplaceInSql(pieces, "]", "`");
    ReplaceInSql(pieces, "*OpenComment*", "/*");
    ReplaceInSql(pieces, "*CloseComment*", "*/");
    ReplaceInSql(pieces, "*OpenBracket*", "[");
    ReplaceInSql(pieces, "*CloseBracket*", "]");
    ReplaceInSql(pieces, "*BackSlash*", "\\\\");
  } else if (dialect == "ORACLE") {
    const bool limited = std::any_of(pieces.begin(), pieces.end(), [](const TPiece& x) {
      return x.Kind == TPieceKind::Sql &&
             (x.Text.find("*limit*") != String::npos || x.Text.find("*limitmssql*") != String::npos);
    });
    if (limited) {
      pieces.insert(pieces.begin(), {TPieceKind::Sql, "SELECT * FROM ("});
      pieces.push_back({TPieceKind::Sql, ") WHERE ROWNUM<=" + n});
    }
    ReplaceInSql(pieces, "*limit*", "");
    ReplaceInSql(pieces, "*limitmssql*", "");
    ReplaceInSql(pieces, "[", "\"");
    ReplaceInSql(pieces, "]", "\"");
  } else if (dialect == "SQLITE") {
    ReplaceInSql(pieces, "*limit*", "LIMIT " + n);
    ReplaceInSql(pieces, "*limitmssql*", "");
    ReplaceInSql(pieces, "[", "\"");
    ReplaceInSql(pieces, "]", "\"");
  }

  ReplaceInSql(pieces, "\r\n", " ");
  ReplaceInSql(pieces, "  ", " ");

  String out;
  if (!FReference.empty()) out = "/*" + FReference + "*/";
  for (const TPiece& x : pieces) {
    switch (x.Kind) {
      case TPieceKind::Sql: out += x.Text; break;
      case TPieceKind::Literal: out += LiteralBody(FZovConnection, dialect, x.Text); break;
      case TPieceKind::Name: out += QuoteName(x.Text, dialect); break;
    }
  }
  return out;
}

String TDataSetManager::SQLPreFix(const String& Value) {
  String s = ReplaceAll(Value, "[", "*OpenBracket*");
  s = ReplaceAll(s, "]", "*CloseBracket*");
  s = ReplaceAll(s, "\\", "*BackSlash*");
  s = ReplaceAll(s, "/*", "*OpenComment*");
  return ReplaceAll(s, "*/", "*CloseComment*");
}

String TDataSetManager::OpenDataset() {
  if (!FDataset) return {};
  const String className = ObjectClassName(*FDataset);
  String T;
  try {
    if (className == "TVirtualTable") {
      if (!FFilter.empty()) {
        FDataset->SetFilterText(FFilter);
        FDataset->SetFilterOptions(TFilterOptions(foCaseInsensitive));
        FDataset->SetFiltered(true);
      } else {
        FDataset->SetFiltered(false);
        FDataset->SetFilterText({});
      }
    } else if (className == "TZovQuery") {
      auto* query = static_cast<TZovQuery*>(FDataset);
      query->SetConnection(FZovConnection);
      // The values are escaped for the session's character set and mode,
      // which the server tells only once connected.
      if (FZovConnection && DialectOf(FZovConnection) == "MYSQL" && !FZovConnection->Connected())
        FZovConnection->Connect();
      T = FixSQLLang();
      // One line, not split at its line breaks: the list would join the
      // lines with CR LF, and a lone CR or LF inside a value's literal (raw
      // under NO_BACKSLASH_ESCAPES) would reach the server changed.
      TStrings& sql = query->SQL();
      if (!T.empty() && sql.Count() == 1 && sql[0] == T) {
        // The same text as at the last open (a reused session module, or
        // the same values again): its parameters and macros stand as parsed,
        // only the query runs again.
        FDataset->Close();
        FDataset->Open();
        return "OK";
      }
      sql.BeginUpdate();
      try {
        sql.Clear();
        if (!T.empty()) sql.Add(T);
      } catch (...) {
        sql.EndUpdate();
        throw;
      }
      sql.EndUpdate();
      if (T.empty()) return "Error:";
    }
    FDataset->Open();
    return "OK";
  } catch (const Exception& E) {
    return "Error:  " + ReplaceAll(FDataset->Name() + " " + E.ClassName() + "," + E.Message() + " SQL:" + T, "\r\n", "");
  }
}

}  // namespace varnoth
