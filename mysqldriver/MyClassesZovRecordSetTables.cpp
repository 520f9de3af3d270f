// TMySQLRecordSet: the tables a result's fields come from (column origins
// and the FROM list) and the key and data fields of the updating table.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyParserZov.h"

namespace varnoth {
namespace {

// Compares byte by byte, with tolower applied to each byte taken as unsigned char. Strings of
// different sizes are unequal at once. Table names and aliases are matched this way, so case makes
// no difference.
bool SameText(const String& a, const String& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One entry of a FROM list as parsed. Name is the text as written, possibly with a qualifier and
// quotes; Alias stays empty when none was given.
struct TTableRef {
  String Name;
  String Alias;
};

}  // namespace

Integer TMySQLRecordSet::GetSQLObjectIndex(const String& Name, bool& IsAlias) {
  IsAlias = false;
  // Without a command or connection there is no current database to build the key from, so -1
  // comes back and IsAlias stays false.
  TMySQLConnection* c = FCommand ? FCommand->Connection() : nullptr;
  if (!c) return -1;
  auto* info = static_cast<TMySQLInfo*>(FCommand->GetSQLInfo());
  String database, object;
  info->SplitObjectName(Name, database, object);
  database = info->NormalizeName(database, false, true);
  object = info->NormalizeName(object, false, true);
  // The lookup key is built from the normalized parts and the connection's current database, then
  // searched first as a table name and only then as an alias. IsAlias is true only when the alias
  // search hits.
  const String name = GenerateTableName(database, object, c->GetDatabase());
  Integer index = FTablesInfo->IndexByName(name);
  if (index >= 0) return index;
  index = FTablesInfo->IndexByAlias(name);
  IsAlias = index >= 0;
  return index;
}

Integer TMySQLRecordSet::AddSQLObjectIfNeed(const String& Name, bool IsView) {
  Assert(FTablesInfo != nullptr, "The record set has no tables list");
  const String normalized = FCommand->GetSQLInfo()->NormalizeName(Name, false, false);
  // A table that is already listed, as a name or an alias, is not added twice: its existing index
  // comes back.
  const Integer index = GetSQLObjectIndex(normalized);
  if (index >= 0) return index;
  TCRTableInfo* table = FTablesInfo->Add();
  table->SetTableName(normalized);
  table->SetIsView(IsView);
  return table->Index();
}

// Works in two passes. The first reads the command's SQL and collects table references from a
// HANDLER statement, or from each FROM list, JOIN and FROM after UNION. The second maps those
// references onto FTablesInfo entries. SHOW COLUMNS and DESC statements only adjust the "Type"
// field and return.
void TMySQLRecordSet::FillTablesAliases() {
  TSQLInfo* info = FCommand->GetSQLInfo();
  TMyParser parser(FCommand->SQL());
  // Blanks are kept as lexemes because a blank ends a table name. nextNonBlank skips them wherever
  // they carry no meaning.
  parser.OmitBlank = false;
  parser.OmitComment = true;
  std::vector<TTableRef> refs;

  auto nextNonBlank = [&parser](String& lexem) {
    Integer code;
    do code = parser.GetNext(lexem);
    while (code == lcBlank);
    return code;
  };
  const String& text = FCommand->SQL();
  static constexpr std::string_view handler = "HANDLER";
  // A cheap text search comes before parsing and runs only when FUseHandler is set. Each byte of
  // the SQL is uppercased and compared with the uppercase literal, so "handler" matches too.
  const bool hasHandler =
      FUseHandler && std::search(text.begin(), text.end(), handler.begin(), handler.end(), [](char a, char b) {
                       return std::toupper(static_cast<unsigned char>(a)) == b;
                     }) != text.end();
  parser.ToBegin();
  // In a HANDLER statement, the next non-blank lexem after HANDLER is the only table; no alias is
  // read.
  if (hasHandler && parser.ToLexem(lxHANDLER) != lcEnd) {
    TTableRef ref;
    nextNonBlank(ref.Name);
    refs.push_back(ref);
  } else {
    parser.ToBegin();
    // There is no SELECT. For SHOW ... COLUMNS, DESC or DESCRIBE, the "Type" column gets length
    // 256 and becomes a memo unless FLongStrings is set. Tables are never filled on this path.
    if (parser.ToLexem(lxSELECT) == lcEnd) {
      parser.ToBegin();
      Integer code = parser.ToLexem({lxSHOW, lxDESC, lxMyDESC, lxDESCRIBE});
      // SHOW counts only when COLUMNS follows it; if COLUMNS is not found, code is lcEnd and
      // nothing changes.
      if (code == lxSHOW) code = parser.ToLexem(lxCOLUMNS);
      if (code != lcEnd) {
        if (TFieldDesc* type = FindField("Type")) {
          type->SetLength(256);
          if (!FLongStrings) {
            type->SetDataType(dtMemo);
            type->SetSize(GetBufferSize(dtMemo, 256));
          }
        }
      }
      return;
    }
    Integer code = parser.ToLexem(lxFROM, true);
    // Each pass reads one entry of a FROM list. code carries the last lexem read, and lcEnd ends
    // the scan.
    while (code != lcEnd) {
      TTableRef ref;
      String lexem;
      code = nextNonBlank(lexem);
      bool subSelect = false;
      // For a parenthesized source, the scan skips to the matching bracket and tracks depth. Only
      // the first FROM at depth 1 gives the name. For example, "(SELECT a FROM t1 JOIN (SELECT
      // ...) x) s" gives name t1 and alias s.
      if (code == lxLeftBracket) {
        subSelect = true;
        // The first table of a sub-select names the reference.
        Integer depth = 1;
        while (depth > 0 && (code = parser.GetNext(lexem)) != lcEnd) {
          if (code == lxLeftBracket) ++depth;
          else if (code == lxRightBracket) --depth;
          else if (code == lxFROM && depth == 1 && ref.Name.empty()) {
            String name;
            // The lexem after FROM is consumed here, so a bracket in it must adjust depth now; the
            // loop's own bracket check never sees it.
            Integer c = nextNonBlank(name);
            if (c == lxLeftBracket) {
              ++depth;
            } else if (c == lxRightBracket) {
              --depth;
            } else if (c != lcEnd) {
              ref.Name = name;
            }
          }
        }
        // The lexem after the closing bracket may be AS, an alias or a separator, and it is
        // checked below like any table's.
        code = nextNonBlank(lexem);
      } else if (code != lcEnd && code != lxComma && code != lxSemicolon) {
        ref.Name = lexem;
        // Adjacent lexems are joined until a blank, comma, semicolon, left bracket or the end.
        // This keeps a qualified name built from several lexems as one name.
        for (code = parser.GetNext(lexem); code != lcEnd && code != lxComma && code != lxSemicolon && code != lcBlank;
             code = parser.GetNext(lexem))
          if (code != lxLeftBracket) ref.Name += lexem; else break;
        if (code == lcBlank) code = nextNonBlank(lexem);
      }
      (void)subSelect;
      if (code != lcEnd && code != lxComma && code != lxSemicolon) {
        // After AS, any lexem is the alias, and a bare identifier is one as well. Anything else,
        // such as JOIN or WHERE, is pushed back so the stop search below finds it.
        if (code == lxAS) {
          code = nextNonBlank(lexem);
          if (code != lcEnd) ref.Alias = lexem;
        } else if (code == lcIdent) {
          ref.Alias = lexem;
        } else {
          parser.Back();
        }
      }
      // An entry is pushed even with an empty name, as after a stray comma. The second pass skips
      // such entries.
      refs.push_back(ref);
      // A comma already leads to the next entry. Otherwise the scan moves to the next comma or
      // JOIN. At WHERE, HAVING, GROUP or ORDER, no more tables follow in this SELECT, so it jumps
      // to a UNION and then to that part's FROM.
      if (code != lxComma) {
        static constexpr Integer stops[] = {lxComma, lxJOIN, lxWHERE, lxHAVING, lxGROUP, lxORDER, lxUNION};
        code = parser.ToLexem(std::span<const Integer>(stops));
        if (code == lxWHERE || code == lxHAVING || code == lxGROUP || code == lxORDER) code = parser.ToLexem(lxUNION, true);
        if (code == lxUNION) code = parser.ToLexem(lxFROM, true);
      }
    }
  }

  for (const TTableRef& ref : refs) {
    if (ref.Name.empty()) continue;
    const String full = ref.Name;
    // The table's own part: a dot inside its quotes does not cut it.
    TSQLObjectInfo parts;
    info->SplitObjectName(ref.Name, parts);
    const String name = info->NormalizeName(parts.Name, false, true);
    // A reference whose table part normalizes to nothing raises, rather than registering a
    // nameless table.
    if (name.empty()) throw Exception("TableName cannot be empty");
    const String quoted = info->QuoteIfNeed(name);
    Integer index = -1;
    // With an alias, the entry is found or added under the alias, because the columns report the
    // alias. It then gets the real table name, quoted if needed.
    if (!ref.Alias.empty()) {
      index = AddSQLObjectIfNeed(ref.Alias, false);
      TCRTableInfo* t = FTablesInfo->Items(index);
      t->SetTableName(quoted);
      // Unquoted, as the columns report it: lookups by alias compare it as is.
      t->SetTableAlias(info->NormalizeName(ref.Alias, false, true));
    } else {
      // Without an alias, the quoted name is looked up. A match whose alias differs from its name
      // but equals this name marks the entry as a view. Fields pointing at that entry get their
      // ActualName reset to their Name. The alias is then cleared, because the query used none.
      index = GetSQLObjectIndex(quoted);
      if (index >= 0) {
        TCRTableInfo* t = FTablesInfo->Items(index);
        if (!SameText(t->TableName(), t->TableAlias()) && SameText(t->TableAlias(), quoted)) {
          // Columns of a view report the base table: the view's own names stand.
          t->SetIsView(true);
          for (TFieldDesc* f : *FFields)
            if (static_cast<TCRFieldDesc*>(f)->TableInfo() == t) f->SetActualName(f->Name());
        }
        t->SetTableAlias("");
      } else if (GetServerPrimaryVer() > 4) {
        index = AddSQLObjectIfNeed(quoted, true);
      }
    }
    // TableNameFull keeps the name as written, qualifier included, normalized without stripping
    // quotes.
    if (index >= 0) FTablesInfo->Items(index)->SetTableNameFull(info->NormalizeName(full, false, false));
  }
  // Entries no FROM reference matched fall back to their TableName, so every entry has a full
  // name.
  for (Integer i = 0; i < FTablesInfo->Count(); ++i) {
    TCRTableInfo* t = FTablesInfo->Items(i);
    if (t->GetTableNameFull().empty()) t->SetTableNameFull(t->TableName());
  }
}

// Explicit FKeyFields are handled by the base class. Otherwise the key data fields of the updating
// table are taken. Fields with no table info count only while FSetFieldsReadOnly is false, and
// ForceUseAllFields takes keys of any table. If any primary key field is among them, every other
// field is dropped. For example, with id as primary key and email as a unique key, only id
// remains.
void TMySQLRecordSet::FillKeyFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields) {
  if (!FKeyFields.empty()) {
    TCRRecordSet::FillKeyFieldDescs(Fields, ForceUseAllFields);
    return;
  }
  Fields.clear();
  TCRTableInfo* updating = GetUpdatingTableInfo();
  for (TFieldDesc* f : *FFields) {
    auto* d = static_cast<TCRFieldDesc*>(f);
    if (d->FFieldDescKind != fdkData || !d->IsKey()) continue;
    if (d->TableInfo() == updating || (!d->TableInfo() && !FSetFieldsReadOnly) || ForceUseAllFields)
      Fields.push_back(d);
  }
  // A primary key wins over unique keys.
  const bool anyPrimary = std::any_of(Fields.begin(), Fields.end(), [](TCRFieldDesc* f) {
    auto* d = dynamic_cast<TMySQLFieldDesc*>(f);
    return d && d->FIsPrimaryKey;
  });
  if (anyPrimary)
    std::erase_if(Fields, [](TCRFieldDesc* f) {
      auto* d = dynamic_cast<TMySQLFieldDesc*>(f);
      return !d || !d->FIsPrimaryKey;
    });
}

// Takes data fields that are updateable and not read-only, with the same table rule as the key
// fields but without any key condition.
void TMySQLRecordSet::FillDataFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields) {
  Fields.clear();
  TCRTableInfo* updating = GetUpdatingTableInfo();
  for (TFieldDesc* f : *FFields) {
    auto* d = static_cast<TCRFieldDesc*>(f);
    if (d->FFieldDescKind != fdkData || !d->Updateable() || d->ReadOnly()) continue;
    if (ForceUseAllFields || d->TableInfo() == updating || (!d->TableInfo() && !FSetFieldsReadOnly))
      Fields.push_back(d);
  }
}

TCRFieldDesc* TMySQLRecordSet::GetTimestampField() {
  // The result is null when there is no updating table or it is not a TMyTableInfo.
  auto* t = dynamic_cast<TMyTableInfo*>(GetUpdatingTableInfo());
  if (!t) return nullptr;
  return t->TimestampField();
}

}  // namespace varnoth
