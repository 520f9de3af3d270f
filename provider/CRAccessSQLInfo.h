// The SQL dialect rules of a provider (quoting, name forms, the parse of
// table and column lists) and the table and column descriptions that parse
// fills in.
#pragma once

#include <vector>

#include "core/CRParser.h"
#include "core/CRTypes.h"
#include "platform/Component.h"
#include "platform/StringList.h"
#include "platform/Types.h"
#include "provider/CRAccessBase.h"

namespace varnoth {

using TSQLInfoClass = TSQLInfo* (*)(TSQLParserClass ParserClass);

struct TSQLObjectInfo {
  String Name;
  String Schema;
  String Catalog;
  String DBLink;
  String Synonym;
  Byte Flag = 0;
};
using TSQLObjectsInfo = std::vector<TSQLObjectInfo>;

class TCRColumnInfo : public TObject {
 public:
  String Name;
  String Table;
  Integer TableIndex = -1;
  String Expr;
  String Alias;
  bool Used = false;
  bool Described = false;
  bool Required = false;
};

class TCRColumnsInfo : public TCRObjectList<TCRColumnInfo> {};

class TSQLInfo : public TObject {
 public:
  explicit TSQLInfo(TSQLParserClass ParserClass);

  virtual void ParseExtColumnName(TSQLParser* Parser, Integer& Code, String& St);
  virtual bool FirstCharQuotesNeed(char Ch, TIdentCase IdentCase) const;
  virtual bool NextCharQuotesNeed(char Ch, TIdentCase IdentCase) const;
  virtual bool HasAsLexem() const { return true; }
  virtual bool HasOnlyLexem() const { return false; }
  virtual void ParseExtTableInfo(TSQLParser* Parser, Integer& Code, String& St, String& Name);
  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }
  virtual TIdentCase IdentCase() const { return icMixed; }
  virtual bool ParamQuoteAllowed() const { return true; }
  virtual char ProcedureOverloadSeparator() const { return ':'; }
  virtual bool IsCursorSQLType(Integer Code) const;
  virtual bool DetectReturningSQLType() const { return false; }
  virtual String Quote(const String& Value, char LeftQ, char RightQ) const;
  virtual String UnQuote(const String& Value) const;
  virtual bool IsQuoted(const String& Value) const;
  virtual bool QuotesNeeded(const String& Value) const;
  virtual String NormalizeName(const String& Value, bool QuoteNames, bool UnQuoteNames) const;
  virtual String NormalizeName(const String& Value, char LeftQ, char RightQ, bool QuoteNames,
                               bool UnQuoteNames) const;
  virtual void SplitObjectName(const String& Name, TSQLObjectInfo& Info) const;
  virtual void ParseTablesInfo(const String& SQL, TCRTablesInfo* TablesInfo);
  virtual void ParseColumnsInfo(const String& SQL, TCRColumnsInfo* ColumnsInfo);
  virtual String NamesFromList(const TStrings& List) const;
  virtual void NamesToList(const String& Value, TStrings& List) const;

  String Quote(const String& Value) const { return Quote(Value, LeftQuote(), RightQuote()); }
  String QuoteIfNeed(const String& Value) const { return QuotesNeeded(Value) ? Quote(Value) : Value; }
  static String ToStringConst(const String& Value);
  TSQLParserClass ParserClass() const { return FParserClass; }

 protected:
  TSQLParserClass FParserClass;

 private:
  void ParseTableName(TSQLParser& Parser, Integer& Code, String& St, TCRTablesInfo* TablesInfo,
                      bool InBrackets, Integer Depth);
};

// The dialect used where neither a connection nor a command supplies one (no lexer).
TSQLInfo* DefaultSQLInfo();
// The character that marks macros in SQL text.
extern WideChar MacroChar;
// Text from Pos (1-based) to the next ';' or the end, trimmed; Pos moves past the ';'.
// The dataset framework's function (platform/DataSet.cpp defines it), declared here
// because that header cannot be included beside this one.
String ExtractFieldName(const String& Fields, Integer& Pos);

class TCRTableInfo : public TObject {
 public:
  explicit TCRTableInfo(TCRTablesInfo* Owner);

  virtual String GetTableNameFull() const { return FTableName; }
  virtual void SetTableNameFull(const String& Value) { (void)Value; }

  const String& TableName() const { return FTableName; }
  void SetTableName(const String& Value);
  const String& TableAlias() const { return FTableAlias; }
  void SetTableAlias(const String& Value);
  bool IsView() const { return FIsView; }
  void SetIsView(bool Value) { FIsView = Value; }
  Integer Index() const { return FIndex; }

  TCRTablesInfo* FOwner;
  Integer FIndex = -1;
  String FTableName;
  String FTableAlias;
  bool FIsView = false;
};

class TCRTablesInfo : public TObject {
 public:
  explicit TCRTablesInfo(TCRTableInfoClass TableInfoClass);
  ~TCRTablesInfo() override;

  virtual void BeginUpdate();
  virtual void EndUpdate();

  TCRTableInfo* Add();
  void Clear();
  Integer Count() const { return Integer(FList.size()); }
  Integer IndexOf(const TCRTableInfo* Item) const;
  TCRTableInfo* FindByName(const String& Name) const;
  Integer IndexByName(const String& Name) const;
  Integer IndexByAlias(const String& Alias) const;
  // The same name with an equal alias, or with an empty alias on either side.
  TCRTableInfo* FindByNameAndAlias(const String& Name, const String& Alias) const;
  // Raises "List index out of bounds (%d)".
  TCRTableInfo* GetItem(Integer Index) const;
  TCRTableInfo* Items(Integer Index) const { return GetItem(Index); }
  // Puts Item at Index and hands the replaced item back to the caller (nil
  // when Item is already there). Item must not be nil nor held elsewhere in
  // the list, which owns and frees its items once.
  TCRTableInfo* SetItem(Integer Index, TCRTableInfo* Item);
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  TCRTableInfoClass TableInfoClass() const { return FTableInfoClass; }

 private:
  friend class TCRTableInfo;
  void ReindexNames();
  void ReindexAliases();
  Integer FindIn(const TStringList& Index, const String& Key, bool ByAlias) const;

  bool FCaseSensitive = false;
  std::vector<TCRTableInfo*> FList;
  Integer FUpdateCount = 0;
  TCRTableInfoClass FTableInfoClass;
  TStringList FTableNameList;
  TStringList FTableAliasList;
};

}  // namespace varnoth
