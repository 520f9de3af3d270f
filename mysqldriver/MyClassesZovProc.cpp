// Stored procedures: the routine's parameter list read from the server, the
// CALL or SELECT text with session variables for output values, and those
// values read back from the row the call selects.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "core/MemDataBlob.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyCommandText.h"
#include "mysqldriver/MyParserZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "platform/CodePages.h"
#include "platform/SysUtils.h"

namespace varnoth {

// Splits a routine's CREATE text into its parameter list and its RETURNS type. The RETURNS type is
// the first significant word after the first RETURNS, upper-cased, plus its bracketed arguments.
// For example, "RETURNS decimal(10,2)" gives "DECIMAL(10,2)". Inside the brackets, comments are
// skipped and word tokens are upper-cased. A nested "(" stops the copy and leaves only "(" after
// the type word.
TMyParamBlockResult GetParamBlock(const String& Source) {
  TMyParamBlockResult result;
  const std::vector<TMyToken> tokens = MyTokens(Source);
  size_t returnsAt = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i)
    if (IsWord(Source, tokens[i], "RETURNS")) {
      returnsAt = i;
      break;
    }
  if (returnsAt < tokens.size()) {
    size_t i = NextSignificant(tokens, returnsAt + 1);
    if (i < tokens.size() && IsWordCode(tokens[i].Code)) {
      result.Returns = UpperCase(TokenText(Source, tokens[i]));
      i = NextSignificant(tokens, i + 1);
      if (i < tokens.size() && tokens[i].Code == lxLeftBracket) {
        String inner;
        bool nested = false;
        for (++i; i < tokens.size() && tokens[i].Code != lxRightBracket; ++i) {
          if (tokens[i].Code == lxLeftBracket) {
            nested = true;
            break;
          }
          if (tokens[i].Code == lcComment) continue;
          const String text = TokenText(Source, tokens[i]);
          inner += IsWordCode(tokens[i].Code) ? UpperCase(text) : text;
        }
        result.Returns += nested ? "(" : "(" + inner + ")";
      }
    }
  }
  // Only brackets before RETURNS can open the parameter list. Without RETURNS, the whole text is
  // searched.
  const Integer returnsStart = returnsAt < tokens.size() ? tokens[returnsAt].Start : Integer(Source.size());
  // The first "(" before RETURNS opens the list. Depth counting finds its partner, so type
  // brackets such as "INT(11)" inside the list do not end it.
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].Code != lxLeftBracket) continue;
    if (tokens[i].Start >= returnsStart) break;
    Integer depth = 0;
    // When the bracket is never closed, the list runs to the end of the text.
    Integer end = Integer(Source.size());
    for (size_t j = i; j < tokens.size(); ++j) {
      if (tokens[j].Code == lxLeftBracket) {
        ++depth;
      } else if (tokens[j].Code == lxRightBracket && --depth == 0) {
        end = tokens[j].Start;
        break;
      }
    }
    // The brackets themselves are left out: "CREATE PROCEDURE p(IN a INT) BEGIN END" gives "IN a
    // INT". Without any bracket, Params stays empty.
    result.Params = Source.substr(size_t(tokens[i].End), size_t(end - tokens[i].End));
    break;
  }
  return result;
}

namespace {

struct TTypeRow {
  const char* Name;
  Word DataType;
};
// Maps an upper-cased parameter type word to the internal data type. The match is exact, so a type
// word missing here makes DescribeParamList throw.
constexpr TTypeRow kParamTypes[] = {
    {"BIT", dtBoolean},       {"TINYINT", dtInt8},       {"SMALLINT", dtInt16},     {"MEDIUMINT", dtInt32},
    {"INT", dtInt32},         {"INTEGER", dtInt32},      {"BIGINT", dtInt64},       {"DOUBLE", dtFloat},
    {"FLOAT", dtFloat},       {"DECIMAL", dtFloat},      {"NUMERIC", dtFloat},      {"CHAR", dtString},
    {"NCHAR", dtString},      {"VARCHAR", dtString},     {"NVARCHAR", dtString},    {"DATE", dtDate},
    {"TIME", dtTime},         {"TIMESTAMP", dtDateTime}, {"DATETIME", dtDateTime},  {"YEAR", dtUInt16},
    {"BOOL", dtInt8},         {"BOOLEAN", dtInt8},       {"BINARY", dtBytes},       {"VARBINARY", dtVarBytes},
    {"TINYBLOB", dtBlob},     {"BLOB", dtBlob},          {"MEDIUMBLOB", dtBlob},    {"LONGBLOB", dtBlob},
    {"TINYTEXT", dtMemo},     {"TEXT", dtMemo},          {"MEDIUMTEXT", dtMemo},    {"LONGTEXT", dtMemo},
    {"ENUM", dtString},       {"SET", dtString},         {"GEOMETRY", dtBlob},      {"POINT", dtBlob},
    {"LINESTRING", dtBlob},   {"POLYGON", dtBlob},       {"GEOMETRYCOLLECTION", dtBlob},
    {"MULTIPOINT", dtBlob},   {"MULTILINESTRING", dtBlob}, {"MULTIPOLYGON", dtBlob}};

[[noreturn]] void UnexpectedToken(const String& token, const String& list, const String& name) {
  throw EAssertionFailed(token + " in " + list + ", Name = " + name);
}

}  // namespace

// Walks a comma-separated parameter list. Each parameter appends one TParamInfo to ParamsInfo and,
// when Descs is given, one description made by NewDesc. In result mode the list is a bare return
// type, with no direction or name, and exactly one entry is made.
void DescribeParamList(const String& ParamList, bool IsResult, TParamInfos& ParamsInfo, TParamDescs* Descs,
                       const TSQLInfo& SQLInfo, bool UseUnicode, TParamDescClass NewDesc) {
  std::vector<TMyToken> tokens = MyTokens(ParamList);
  // Blanks and comments are dropped first, so index i steps over meaningful tokens only.
  std::erase_if(tokens, [](const TMyToken& t) { return !IsSignificant(t.Code); });
  size_t i = 0;
  // Reading past the end gives empty text and lcEnd, so a list cut short mid-parameter ends in
  // UnexpectedToken rather than an out-of-range read.
  auto text = [&](size_t k) { return k < tokens.size() ? TokenText(ParamList, tokens[k]) : String(); };
  auto code = [&](size_t k) { return k < tokens.size() ? tokens[k].Code : lcEnd; };

  while (i < tokens.size()) {
    TParamInfo& info = ParamsInfo.emplace_back();
    TParamDesc* desc = nullptr;
    if (Descs) {
      desc = NewDesc();
      Descs->Add(desc);
    }
    String name;
    if (IsResult) {
      info.Direction = pdResult;
      name = "Result";
    } else {
      const String word = UpperCase(text(i));
      // With no IN, OUT or INOUT word, the parameter counts as input.
      info.Direction = pdInput;
      if (IsWordCode(code(i)) && (word == "IN" || word == "OUT" || word == "INOUT")) {
        info.Direction = word == "IN" ? pdInput : word == "OUT" ? pdOutput : pdInputOutput;
        ++i;
      }
      String token = text(i);
      Integer tokenCode = code(i);
      // A "$" is glued to the token after it and taken as one identifier.
      if (token == "$" && i + 1 < tokens.size()) {
        token += text(++i);
        tokenCode = lcIdent;
      }
      // SET and STATUS are keywords, yet they are accepted as parameter names. The name in the
      // error message is still empty at this point.
      if (tokenCode != lcIdent && tokenCode != lxSET && tokenCode != lxSTATUS) UnexpectedToken(token, ParamList, name);
      name = SQLInfo.NormalizeName(token, false, true);
      info.Name = name;
      ++i;
    }
    if (desc) {
      desc->SetName(name);
      desc->SetParamType(info.Direction);
    }

    const String type = text(i);
    // The type must be an identifier or SET; SET is a keyword in the lexer.
    if (code(i) != lcIdent && code(i) != lxSET) UnexpectedToken(type, ParamList, name);
    info.ParamType = UpperCase(type);
    const auto row = std::find_if(std::begin(kParamTypes), std::end(kParamTypes),
                                  [&](const TTypeRow& r) { return info.ParamType == r.Name; });
    if (row == std::end(kParamTypes))
      throw Exception("Unknown column type \"" + info.ParamType + "\" in \"" + ParamList + "\"");
    Word dataType = row->DataType;
    // YEAR is always flagged unsigned, so its output cast becomes CAST(... AS UNSIGNED).
    if (info.ParamType == "YEAR") info.Unsigned = true;
    const bool decimal = info.ParamType == "DECIMAL" || info.ParamType == "NUMERIC";

    // Consumes the rest of the parameter up to its comma. Only bracketed numbers and the word
    // UNSIGNED are acted on.
    for (++i; i < tokens.size() && code(i) != lxComma; ++i) {
      if (code(i) == lxLeftBracket) {
        String inner;
        for (++i; i < tokens.size() && code(i) != lxRightBracket; ++i) {
          Integer size = 0;
          // Only the first number sets Size, and only while Size is still -1. With
          // "DECIMAL(10,2)", Size becomes 10 and the 2 is ignored.
          if (code(i) == lcNumber && info.Size == -1 && TryStrToInt(text(i), size)) {
            info.Size = size;
            // Any sized type that maps to dtInt8 (TINYINT, BOOL, BOOLEAN) becomes boolean, e.g.
            // "TINYINT(1)".
            if (dataType == dtInt8) dataType = dtBoolean;
          }
          inner += text(i);
        }
        // DECIMAL and NUMERIC keep their precision in ParamType, e.g. "DECIMAL(10,2)", because
        // SelectForParam casts to ParamType as written.
        if (decimal) info.ParamType += "(" + inner + ")";
        // An unclosed bracket ends the list here, so the outer loop must not step past the end.
        if (i == tokens.size()) break;
      } else if (SameText(text(i), "UNSIGNED")) {
        info.Unsigned = true;
      }
    }
    if (i < tokens.size()) ++i;  // the ","

    // In Unicode mode, string and memo parameters take their wide forms.
    if (UseUnicode) {
      if (dataType == dtString) dataType = dtWideString;
      if (dataType == dtMemo) dataType = dtWideMemo;
    }
    if (desc) {
      desc->SetDataType(dataType);
      // A size is passed on only for string kinds, and only when brackets gave a positive one.
      if ((dataType == dtString || dataType == dtWideString) && info.Size > 0) desc->SetSize(info.Size);
    }
    // A result list describes a single value; anything after its type is ignored.
    if (IsResult) break;
  }
}

namespace {

// Makes one select-list item that reads the session variable back. The cast depends on the
// declared type, and the item is aliased to a string constant of "@" plus the parameter's name.
// ReadParams finds the column by that "@name". An INT UNSIGNED parameter x reads "CAST(@x AS
// UNSIGNED)". Types not listed here are selected uncast.
String SelectForParam(const TParamInfo& p, const String& variable, bool FractionalSeconds) {
  const String& t = p.ParamType;
  String cast;
  if (t == "TINYINT" || t == "SMALLINT" || t == "MEDIUMINT" || t == "INT" || t == "INTEGER" || t == "BIGINT")
    cast = "CAST(" + variable + " AS" + (p.Unsigned ? " UNSIGNED)" : " SIGNED)");
  else if (t == "YEAR")
    cast = "CAST(" + variable + " AS UNSIGNED)";
  else if (t == "DATE")
    cast = "CAST(" + variable + " AS DATE)";
  else if (t == "TIME" || t == "DATETIME")
    // A plain cast would cut the value to whole seconds.
    cast = "CAST(" + variable + " AS " + t + (FractionalSeconds ? "(6))" : ")");
  else if (t == "TINYBLOB" || t == "BLOB" || t == "MEDIUMBLOB" || t == "LONGBLOB")
    cast = "CAST(" + variable + " AS BINARY)";
  else if (t.compare(0, 7, "DECIMAL") == 0 || t.compare(0, 7, "NUMERIC") == 0)
    cast = "CAST(" + variable + " AS " + t + ")";
  else
    cast = variable;
  return cast + " AS " + TSQLInfo::ToStringConst("@" + p.Name);
}

}  // namespace

// Decides from the server's full version text whether TIME and DATETIME casts may carry the "(6)"
// fraction. Fewer than two readable numbers give false.
bool CastsFractionalSeconds(const String& ServerVersionFull) {
  // MariaDB 10 and later greet with "5.5.5-" before their own version.
  const char* version = ServerVersionFull.c_str();
  // "5.5.5-10.3.2-..." is read from "10.3.2".
  if (ServerVersionFull.rfind("5.5.5-", 0) == 0) version += 6;
  int major = 0, minor = 0, release = 0;
  if (std::sscanf(version, "%d.%d.%d", &major, &minor, &release) < 2) return false;
  const bool mariaDB = ServerVersionFull.find("MariaDB") != String::npos;
  // Any major version above 5 is true, and any below is false. Only major 5 compares minor and
  // release: "5.6.4" gives true and "5.6.3" gives false.
  if (major != 5) return major > 5;
  // MySQL has the precision from 5.6.4, MariaDB from 5.3.
  return mariaDB ? minor >= 3 : minor > 6 || (minor == 6 && release >= 4);
}

// Builds two call texts. SQL uses "?" for input places; UserSQL uses ":name". OUT and INOUT
// arguments go through session variables. INOUT values are set before the call, and all output
// values are selected after it. For p(IN a, INOUT b, OUT c), the SQL is "SET @b = ?; CALL p(?, @b,
// @c); SELECT ...". The "?" for b therefore comes before the one for a.
void BuildProcCall(const String& Name, bool IsFunc, const TParamInfos& ParamsInfo, const TSQLInfo& SQLInfo,
                   bool QuoteNames, String& SQL, String& UserSQL, bool FractionalSeconds) {
  const String name = SQLInfo.NormalizeName(Name, QuoteNames, false);
  SQL = UserSQL = (IsFunc ? "SELECT " : "CALL ") + name + "(";
  String setSQL, setUser, selects;
  // For a function, entry 0 is the return value, which CreateProcCall describes first. It is not
  // an argument, so the loop starts at 1.
  for (size_t i = IsFunc ? 1 : 0; i < ParamsInfo.size(); ++i) {
    const TParamInfo& p = ParamsInfo[i];
    // Separators go before every argument but the first one actually written.
    if (i > (IsFunc ? 1u : 0u)) {
      SQL += ", ";
      UserSQL += ", ";
    }
    switch (p.Direction) {
      case pdUnknown:
      case pdInput:
        SQL += "?";
        UserSQL += ":" + p.Name;
        break;
      case pdOutput:
      case pdInputOutput: {
        // The variable is named with the same normalizing and quoting as the routine. The select
        // alias is built from the raw p.Name instead.
        const String variable = "@" + SQLInfo.NormalizeName(p.Name, QuoteNames, false);
        SQL += variable;
        UserSQL += variable;
        if (p.Direction == pdInputOutput) {
          if (!setSQL.empty()) {
            setSQL += ", ";
            setUser += ", ";
          }
          setSQL += variable + " = ?";
          setUser += variable + " = :" + p.Name;
        }
        if (!selects.empty()) selects += ", ";
        selects += SelectForParam(p, variable, FractionalSeconds);
        break;
      }
      case pdResult: break;
    }
  }
  SQL += ")";
  UserSQL += ")";
  // Only INOUT parameters need a SET before the call.
  if (!setSQL.empty()) {
    SQL = "SET " + setSQL + "; " + SQL;
    UserSQL = "SET " + setUser + "; " + UserSQL;
  }
  // The trailing SELECT exists only when some OUT or INOUT parameter needs reading back.
  if (!selects.empty()) {
    SQL += "; SELECT " + selects;
    UserSQL += "; SELECT " + selects;
  }
}

namespace {

// Statement bytes for the session: UTF-8 in UTF-8 mode, else the ANSI code page.
AnsiString SessionBytes(TMySQLConnection* connection, const String& text) {
  // In UTF-8 mode the string's bytes are sent as they are. Otherwise they are converted to the
  // ANSI code page.
  return connection->UseUnicode() ? AnsiString(text.data(), text.size()) : StringToAnsi(text);
}

// A name as an escaped string literal in the session's bytes.
AnsiString NameLiteral(TMySQLConnection* connection, const String& name) {
  // Names are embedded as escaped literals, so the routine and database names cannot end the
  // string early.
  return connection->EscapeAndQuoteStr(SessionBytes(connection, name));
}

// The values of the first row of a one-statement query (nullopt for NULL); false without a row.
bool FirstRow(TMySQLConnection* connection, TObject* component, const AnsiString& sql,
              std::vector<std::optional<String>>& values) {
  // Runs one statement and reads its result row by row, keeping only the first row. Every failure
  // is passed to connection->Check along with the component.
  values.clear();
  TMySQLAPI* api = connection->MySQLAPI();
  MYSQL h = connection->MySQL();
  connection->Check(
      connection->Checked([&] { return api->mysql_real_query(h, sql.data(), Cardinal(sql.size())); }, component),
      component);
  MYSQL_RES res = connection->Checked([&] { return api->mysql_use_result(h); }, component);
  connection->Check(component);
  // A statement that produces no result set yields false with values left empty.
  if (!res) return false;
  bool found = false;
  try {
    // A NULL column becomes nullopt, so it stays distinct from an empty string.
    if (MYSQL_ROW row = connection->Checked([&] { return api->mysql_fetch_row(res); }, component)) {
      found = true;
      const Cardinal n = api->mysql_num_fields(res);
      for (Cardinal i = 0; i < n; ++i) {
        if (api->_mysql_fetch_value_is_null(row, i)) {
          values.emplace_back(std::nullopt);
          continue;
        }
        const AnsiString bytes = api->_mysql_fetch_value_str(row, i);
        values.emplace_back(connection->UseUnicode() ? String(bytes.data(), bytes.size()) : AnsiToString(bytes));
      }
    }
    // Errors from the fetch itself are reported here, after the row has been read.
    connection->Check(component);
  } catch (...) {
    api->mysql_free_result(res);
    throw;
  }
  api->mysql_free_result(res);
  return found;
}

// An index past the row, or a NULL value, reads as an empty string.
String ValueOrEmpty(const std::vector<std::optional<String>>& values, size_t i) {
  return i < values.size() && values[i] ? *values[i] : String();
}

}  // namespace

// Learns whether Name is a function, along with its parameter list and its return type text. All
// three outputs are cleared first, so each early return leaves them empty. A routine the server
// does not report therefore yields an empty list.
void TMySQLCommand::GetSPParams(const String& Name, bool& IsFunc, String& ParamList, String& ReturnParam) {
  IsFunc = false;
  ParamList.clear();
  ReturnParam.clear();
  Assert(FConnection != nullptr, "MyClassesZov: command without connection");
  TMySQLConnection* connection = FConnection;
  const TMySQLInfo info(TMyParser::Create);
  String database, routine;
  info.SplitObjectName(Name, database, routine);
  routine = info.NormalizeName(routine, false, true);
  // A name without a database part is looked up in the connection's current database.
  database = database.empty() ? connection->GetDatabase() : info.NormalizeName(database, false, true);
  const AnsiString routineLit = NameLiteral(connection, routine);
  const AnsiString databaseLit = NameLiteral(connection, database);
  // The lower-cased database name is the fallback when the exact match finds nothing.
  const AnsiString lowerLit = NameLiteral(connection, AnsiLowerCase(database));
  auto text = [&](const char* s) { return SessionBytes(connection, s); };

  Variant embedded;
  connection->GetProp(prEmbedded, embedded);
  const Integer major = connection->ServerPrimaryVer();
  // Servers 5.0.0 to 5.0.3, and the embedded server, read routines from mysql.proc, which holds
  // the parameter list and return type directly. All others go through INFORMATION_SCHEMA and SHOW
  // CREATE.
  const bool oldProcTable = (major == 5 && connection->ServerMinorVer() == 0 && connection->ServerReleaseVer() <= 3) ||
                            VarToBool(embedded);
  std::vector<std::optional<String>> row;
  String source;
  if (oldProcTable) {
    // Below major version 5 nothing is read, and the outputs stay empty.
    if (major < 5) return;
    const AnsiString head = text("SELECT type, returns, param_list FROM mysql.proc WHERE (name = ") + routineLit;
    // Tries the exact database name first, then a case-insensitive match on it.
    if (!FirstRow(connection, FComponent, head + text(") AND (db = ") + databaseLit + text(")"), row) &&
        !FirstRow(connection, FComponent, head + text(") AND (LOWER(db) = ") + lowerLit + text(")"), row))
      return;
    IsFunc = UpperCase(ValueOrEmpty(row, 0)) == "FUNCTION";
    ReturnParam = ValueOrEmpty(row, 1);
    ParamList = ValueOrEmpty(row, 2);
    return;
  }
  // INFORMATION_SCHEMA supplies only the routine type here. The parameter text comes from the
  // CREATE statement.
  const AnsiString head =
      text("SELECT ROUTINE_TYPE FROM INFORMATION_SCHEMA.ROUTINES WHERE (ROUTINE_NAME = ") + routineLit;
  if (!FirstRow(connection, FComponent, head + text(") AND (ROUTINE_SCHEMA = ") + databaseLit + text(")"), row) &&
      !FirstRow(connection, FComponent, head + text(") AND (LOWER(ROUTINE_SCHEMA) = ") + lowerLit + text(")"), row))
    return;
  IsFunc = UpperCase(ValueOrEmpty(row, 0)) == "FUNCTION";
  // Both names back-quoted: neither can leave its place in the statement.
  const String show = String(IsFunc ? "SHOW CREATE FUNCTION " : "SHOW CREATE PROCEDURE ") + info.Quote(database) +
                      "." + info.Quote(routine);
  // The third column of SHOW CREATE holds the CREATE text. When no row comes back, source stays
  // empty and both outputs end up empty.
  if (FirstRow(connection, FComponent, SessionBytes(connection, show), row)) source = ValueOrEmpty(row, 2);
  const TMyParamBlockResult block = GetParamBlock(source);
  ParamList = block.Params;
  ReturnParam = block.Returns;
}

// Describes the list through DescribeParamList with this command's SQL info and Unicode setting.
// It then points only the descriptions added by this call at this command. Earlier entries are
// left as they were.
void TMySQLCommand::DescribeParams(const String& ParamList, bool IsResult, TParamInfos& ParamsInfo,
                                   TParamDescs* ParamDescs) {
  const Integer before = ParamDescs ? ParamDescs->Count() : 0;
  DescribeParamList(ParamList, IsResult, ParamsInfo, ParamDescs, *GetSQLInfo(), FConnection && FConnection->UseUnicode(),
                    GetParamDescClass());
  if (ParamDescs)
    for (Integer i = before; i < ParamDescs->Count(); ++i) ParamDescs->Items(i)->SetCommand(this);
}

// The "(6)" form of time casts is used without a connection, or when the server gave no version
// text.
void TMySQLCommand::CreateProcCallByParams(const String& Name, bool IsFunc, const TParamInfos& ParamsInfo,
                                           String& ASQL, String& AUserSQL) {
  // Without a greeting to go by, the form every current server takes.
  const bool fractions = !FConnection || FConnection->GetServerVersionFull().empty() ||
                         CastsFractionalSeconds(FConnection->GetServerVersionFull());
  BuildProcCall(Name, IsFunc, ParamsInfo, *GetSQLInfo(), FQuoteNames, ASQL, AUserSQL, fractions);
}

// Replaces the command's SQL with a call of routine Name. The server is asked about the routine
// when NeedDescribe is set, or when parameters already exist, since their directions shape the
// call.
void TMySQLCommand::CreateProcCall(const String& Name, bool NeedDescribe, bool IsQuery) {
  (void)IsQuery;
  bool isFunc = false;
  String paramList, returnParam;
  const bool describe = NeedDescribe || FParams->Count() > 0;
  if (describe) GetSPParams(Name, isFunc, paramList, returnParam);
  // The old parameters are cleared only after GetSPParams has run.
  if (NeedDescribe) FParams->Clear();
  TParamInfos infos;
  if (describe) {
    // With parameters supplied by the user, only the infos are built and FParams is left
    // untouched.
    TParamDescs* descs = NeedDescribe ? FParams : nullptr;
    // The return value is described first, so it becomes infos[0], which BuildProcCall skips.
    if (isFunc) DescribeParams(returnParam, true, infos, descs);
    DescribeParams(paramList, false, infos, descs);
    // A routine the server does not know is called without arguments.
    if (!paramList.empty() || !returnParam.empty())
      Assert(Integer(infos.size()) >= FParams->Count(), "MyClassesZov: the routine has fewer parameters");
  }
  String sql, userSQL;
  CreateProcCallByParams(Name, isFunc, infos, sql, userSQL);
  // The places are found again by cutting at "?" (INOUT values first, then IN).
  FParamsInfo->Clear();
  FCachedSQL->Clear();
  FParsedSQLType = qtUnparsed;
  FSQL = sql;
  FUserSQL = userSQL;
}

// ---- output parameters ---------------------------------------------------------------

namespace {

// A large parameter's blob object, when the parameter holds one.
TBlob* ParamBlob(TParamDesc* Param) {
  // Only a value held by reference can carry a blob object. Any other value gives nullptr.
  const Variant& value = Param->GetValue();
  if ((value.VType() & varByRef) == 0) return nullptr;
  return dynamic_cast<TBlob*>(Param->GetObject());
}

// A blob, memo or wide memo parameter takes a long value: into its own blob
// object when it has one (the record's blob goes away with the record), else
// as a plain value.
void ReadLargeParam(TMySQLRecordSet& RecordSet, TParamDesc* Param, TFieldDesc* Field, void* Rec) {
  // Copies a long field value into the parameter. When the parameter has its own blob object, the
  // value goes there; otherwise it is set as a plain value. Other field types throw.
  TBlob* target = ParamBlob(Param);
  const bool isNull = RecordSet.GetNull(Field, Rec);
  switch (Field->FDataType) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes: {
      Variant value;
      RecordSet.GetFieldAsVariant(Field, Rec, value);
      if (!target) {
        Param->SetValue(value);
        return;
      }
      // For a blob target, a NULL clears the blob, bytes stay bytes, and text goes in wide form
      // when the field or the target is Unicode.
      if (isNull)
        target->Clear();
      else if (Field->FDataType == dtExtVarBytes)
        target->SetAsBytes(value.Bytes());
      else if (Field->FDataType == dtExtWideString || target->IsUnicode())
        target->SetAsWideString(value.AsWideString());
      else
        target->SetAsAnsiString(value.AsAnsiString());
      Param->SetNull(isNull);
      return;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      // A blob field may hold no object, which is read as NULL.
      auto* source = dynamic_cast<TBlob*>(RecordSet.GetObject(Field, Rec));
      if (!target) {
        if (isNull || !source) {
          Param->SetNull(true);
        } else if (Field->FDataType == dtBlob) {
          Param->SetValue(Variant(source->GetAsBytes()));
        } else {
          Param->SetValue(Variant(source->GetAsString()));
        }
        return;
      }
      if (isNull || !source)
        target->Clear();
      else if (source->IsUnicode() == target->IsUnicode())
        target->Assign(source);
      else if (target->IsUnicode())
        target->SetAsWideString(source->GetAsWideString());
      else
        target->SetAsAnsiString(source->GetAsAnsiString());
      // An empty source blob counts as NULL as well.
      Param->SetNull(isNull || !source || source->IsNull());
      return;
    }
    default: throw Exception("Data type is not supported");
  }
}

}  // namespace

// Fills OUT, INOUT and result parameters from the first fetched record. A result takes the first
// field. Each other parameter takes the field named "@" plus its name, which is the alias
// SelectForParam gives.
void TMySQLRecordSet::ReadParams() {
  TParamDescs* params = &FCommand->Params();
  // Without a fetched record, no parameter changes and the read flags stay as they were.
  if (!FirstItem) return;
  void* rec = TBlockManager::GetRecordPtr(FirstItem);
  for (Integer i = 0; i < params->Count(); ++i) {
    TParamDesc* p = params->Items(i);
    const TParamDirection dir = p->GetParamType();
    if (dir != pdOutput && dir != pdInputOutput && dir != pdResult) continue;
    TFieldDesc* field = dir == pdResult ? (FFields->Count() > 0 ? (*FFields)[0] : nullptr)
                                        : FindField("@" + p->GetName());
    // A parameter without a matching column is skipped.
    if (!field) continue;
    if (IsLargeDataTypeUsed(p)) {
      ReadLargeParam(*this, p, field, rec);
      continue;
    }
    Variant value;
    GetFieldAsVariant(field, rec, value);
    p->SetValue(value);
  }
  // The flags and the FReadParams callback come after every parameter has been filled.
  FCommand->FCanReadParams = true;
  FCommand->FIsSelectParams = true;
  if (FCommand->FReadParams) FCommand->FReadParams();
}

}  // namespace varnoth
