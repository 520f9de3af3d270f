/*
 * Reads MySQL's text forms of dates, times and column defaults into platform values, and adapts
 * the generic dataset service and updater to MySQL. The service marks auto-increment fields, sets
 * numeric ranges from the column type, and fills field defaults from Columns metadata. It counts
 * records with a COUNT query run through the updater's update query, and it reopens a dataset on
 * its next result set. The updater reads last-insert ids, records the highest TIMESTAMP for quick
 * refresh, compares lock values with sub-second tolerance, and wraps batch flushes in a
 * transaction or a savepoint. SetDataSetUpdater keeps the typed updater pointer that GetRecCount
 * and BreakExec use.
 */
#include "mysql/MyServicesZov.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "components/DBAccessConnection.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessMetaData.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUtils.h"
#include "core/CRXml.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyParserZov.h"
#include "mysqldriver/MyPropsZov.h"
#include "platform/DateTime.h"
#include "platform/Fields.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// MySQL column type codes read here.
constexpr Byte kDecimal = 0, kTiny = 1, kShort = 2, kLong = 3, kFloat = 4, kDouble = 5, kTimestamp = 7,
               kLongLong = 8, kInt24 = 9, kDate = 10, kTime = 11, kDateTime = 12, kYear = 13, kNewDate = 14,
               kNewDecimal = 246;

// A fixed-width number of Width digits at Pos; false past the text or on a non-digit.
bool DigitsAt(const String& S, size_t Pos, size_t Width, Integer& Value) {
  // Returns false without touching Value when the field runs past the end: width 2 at position 8
  // needs at least 10 characters.
  if (Pos + Width > S.size()) return false;
  Value = 0;
  for (size_t i = Pos; i < Pos + Width; ++i) {
    if (S[i] < '0' || S[i] > '9') return false;
    Value = Value * 10 + (S[i] - '0');
  }
  return true;
}

// Two-digit years pivot at 70: 69 gives 2069 and 70 gives 1970.
Integer Year2(Integer YY) { return YY < 70 ? 2000 + YY : 1900 + YY; }

bool EncodeParts(Integer Y, Integer M, Integer D, Integer H, Integer N, Integer S, Integer MS, TDateTime& Value) {
  TDateTime date, time;
  if (!TryEncodeDate(Word(Y), Word(M), Word(D), date)) return false;
  if (!TryEncodeTime(Word(H), Word(N), Word(S), Word(MS), time)) return false;
  // A date before the base day is negative, so the time part is subtracted to move the value
  // further from zero rather than back toward it.
  Value = date < 0 ? date - time : date + time;
  return true;
}

// "YYYY-MM-DD" at 0, then optionally " HH:MM:SS" at 10.
bool ReadDashed(const String& S, bool WithTime, Integer& Y, Integer& M, Integer& D, Integer& H, Integer& N,
                Integer& Sec) {
  // The time parts are zeroed first, so a date-only read leaves them 0; only digit positions are
  // read, and the separators are not looked at.
  H = N = Sec = 0;
  if (!DigitsAt(S, 0, 4, Y) || !DigitsAt(S, 5, 2, M) || !DigitsAt(S, 8, 2, D)) return false;
  if (!WithTime) return true;
  return DigitsAt(S, 11, 2, H) && DigitsAt(S, 14, 2, N) && DigitsAt(S, 17, 2, Sec);
}

// The fraction's first Scale digits as microseconds (missing digits count as 0).
bool MicrosecondsAt(const String& S, size_t Pos, Integer Scale, Integer& Micro) {
  Micro = 0;
  // Scale is clamped to 0..6. Each of the six steps multiplies by 10, so digits past Scale or past
  // the end count as zeros: Scale 3 with fraction 123456 gives 123000, and a lone 5 gives 500000.
  const Integer digits = std::min<Integer>(std::max<Integer>(Scale, 0), 6);
  for (Integer i = 0; i < 6; ++i) {
    Micro *= 10;
    if (i >= digits) continue;
    const size_t at = Pos + size_t(i);
    if (at >= S.size()) continue;
    if (S[at] < '0' || S[at] > '9') return false;
    Micro += S[at] - '0';
  }
  return true;
}

// Length picks the layout. 2 to 14 are packed digit forms (YY, YYMM, YYMMDD, YYYYMMDD, YYMMDDHHMM,
// YYMMDDHHMMSS, YYYYMMDDHHMMSS), 19 is the dashed form, and 21 to 26 are the dashed form with a
// fraction from position 20. Any other length, such as 3 or 20, throws.
bool TimestampFromStr(const String& S, Integer Length, Integer Scale, TDateTime& Value) {
  Integer y = 0, m = 1, d = 1, h = 0, n = 0, sec = 0, micro = 0;
  bool ok = true;
  switch (Length) {
    case 2: ok = DigitsAt(S, 0, 2, y); y = Year2(y); break;
    case 4: ok = DigitsAt(S, 0, 2, y) && DigitsAt(S, 2, 2, m); y = Year2(y); break;
    case 6: ok = DigitsAt(S, 0, 2, y) && DigitsAt(S, 2, 2, m) && DigitsAt(S, 4, 2, d); y = Year2(y); break;
    case 8: ok = DigitsAt(S, 0, 4, y) && DigitsAt(S, 4, 2, m) && DigitsAt(S, 6, 2, d); break;
    case 10:
    case 12:
      ok = DigitsAt(S, 0, 2, y) && DigitsAt(S, 2, 2, m) && DigitsAt(S, 4, 2, d) && DigitsAt(S, 6, 2, h) &&
           DigitsAt(S, 8, 2, n) && (Length == 10 || DigitsAt(S, 10, 2, sec));
      y = Year2(y);
      break;
    case 14:
      ok = DigitsAt(S, 0, 4, y) && DigitsAt(S, 4, 2, m) && DigitsAt(S, 6, 2, d) && DigitsAt(S, 8, 2, h) &&
           DigitsAt(S, 10, 2, n) && DigitsAt(S, 12, 2, sec);
      break;
    case 19:
      ok = ReadDashed(S, true, y, m, d, h, n, sec);
      break;
    default:
      if (Length < 21 || Length > 26)
        throw Exception("Invalid FIELD_TYPE_TIMESTAMP FieldDesc.Length (" + IntToStr(Length) + ")");
      ok = ReadDashed(S, true, y, m, d, h, n, sec) && MicrosecondsAt(S, 20, Scale, micro);
  }
  // Microseconds are cut to milliseconds here, so 123456 becomes 123.
  return ok && EncodeParts(y, m, d, h, n, sec, micro / 1000, Value);
}

bool TimeFromStr(const String& S, const String& FieldName, TDateTime& Value) {
  size_t pos = 0;
  // A leading minus negates the whole value: -12:30:00 is 45000 seconds, about -0.5208 days.
  const bool negative = !S.empty() && S[0] == '-';
  if (negative) pos = 1;
  Int64 hours = 0;
  const size_t first = pos;
  for (; pos < S.size() && S[pos] >= '0' && S[pos] <= '9'; ++pos) {
    // The check runs before each new digit, so the error comes only when another digit follows a
    // value above 999.
    if (hours > 999) DatabaseError(Format("Wrong time format at field %s", FieldName.c_str()));
    hours = hours * 10 + (S[pos] - '0');
  }
  if (pos == first || pos >= S.size() || S[pos] != ':') return false;
  Integer minutes, seconds;
  // The ':' at pos + 3 is tested only after both digit reads succeed, and those reads prove the
  // text reaches pos + 6.
  if (!DigitsAt(S, pos + 1, 2, minutes) || !DigitsAt(S, pos + 4, 2, seconds) || S[pos + 3] != ':') return false;
  const double days = double(hours * 3600 + minutes * 60 + seconds) / 86400.0;
  Value = negative ? -days : days;
  return true;
}

bool IsDateTimeField(TFieldType Type) {
  return Type == ftDate || Type == ftTime || Type == ftDateTime || Type == ftTimeStamp;
}

// The COUNT query's monitor notices, before and after.
class TRecCountNotice {
 public:
  // The monitor is dropped when the dataset locks debug output, and also when no monitor is
  // attached unless the dataset's Debug is on.
  TRecCountNotice(TCustomDADataSet& DataSet, TCustomDADataSet& Query, const String& SQL)
      : FDataSet(DataSet), FQuery(Query), FSQL(SQL) {
    TCustomDAConnection* connection = DataSet.UsedConnection();
    FMonitor = connection && !DataSet.LockDebug() ? TDBAccessUtils::SQLMonitorClass(connection) : nullptr;
    if (FMonitor && !FMonitor->HasMonitor() && !DataSet.Debug()) FMonitor = nullptr;
    if (FMonitor) FMonitor->SQLExecute(&FDataSet, FSQL, &FQuery.Params(), "Get RecCount", FMessageID, true);
  }
  void Done() {
    if (FMonitor) FMonitor->SQLExecute(&FDataSet, FSQL, &FQuery.Params(), "Get RecCount", FMessageID, false);
  }

 private:
  TCustomDADataSet& FDataSet;
  TCustomDADataSet& FQuery;
  // A reference: the SQL string must outlive the notice, as GetRecCount's local does.
  const String& FSQL;
  TDASQLMonitorClass FMonitor = nullptr;
  Integer FMessageID = 0;
};

}  // namespace

// ---- dates and defaults ---------------------------------------------------------------

bool DateTimeFromStr(const String& Text, Byte MySQLType, Integer Length, Integer Scale, const String& FieldName,
                     TDateTime& Value) {
  // Only DATE, NEWDATE, DATETIME, TIME and TIMESTAMP texts are parsed; any other type code returns
  // false.
  Integer y, m, d, h, n, s;
  switch (MySQLType) {
    case kDate:
    case kNewDate:
      return ReadDashed(Text, false, y, m, d, h, n, s) && EncodeParts(y, m, d, 0, 0, 0, 0, Value);
    case kDateTime:
      return ReadDashed(Text, true, y, m, d, h, n, s) && EncodeParts(y, m, d, h, n, s, 0, Value);
    case kTime: return TimeFromStr(Text, FieldName, Value);
    case kTimestamp: return TimestampFromStr(Text, Length, Scale, Value);
    default: return false;
  }
}

bool DateTimeFromStr(const String& Text, TMySQLFieldDesc* FieldDesc, TDateTime& Value) {
  return DateTimeFromStr(Text, FieldDesc->FMySQLType, FieldDesc->Length(), FieldDesc->Scale(), FieldDesc->Name(),
                         Value);
}

// True only for a server string containing MariaDB at 10.2.7 or later: 5.5.5-10.2.7-MariaDB skips
// the prefix and reads 10, 2, 7. Fewer than two numbers read gives false; with exactly two,
// release stays 0.
bool ColumnDefaultIsSQL(const String& ServerVersionFull) {
  if (ServerVersionFull.find("MariaDB") == String::npos) return false;
  Integer major = 0, minor = 0, release = 0;
  // MariaDB 10 and later greet with "5.5.5-" before their own version.
  const char* version = ServerVersionFull.c_str();
  if (ServerVersionFull.rfind("5.5.5-", 0) == 0) version += 6;
  if (std::sscanf(version, "%d.%d.%d", &major, &minor, &release) < 2) return false;
  return major > 10 || (major == 10 && (minor > 2 || (minor == 2 && release >= 7)));
}

// When defaults are not SQL text the string is used as it is; otherwise an empty default or NULL
// means no default, and false is returned.
bool ColumnDefaultValue(const String& ColumnDefault, bool DefaultIsSQL, String& Value) {
  if (!DefaultIsSQL) {
    Value = ColumnDefault;
    return true;
  }
  if (ColumnDefault.empty() || SameText(ColumnDefault, "NULL")) return false;
  if (ColumnDefault.size() >= 2 && ColumnDefault.front() == '\'' && ColumnDefault.back() == '\'') {
    // An SQL literal: doubled quotes and backslash escapes as the server writes them.
    Value.clear();
    // Walks the characters between the outer quotes: a doubled quote yields one quote, and a
    // backslash with n, r, t or 0 yields that control character. A quote or backslash that is the
    // last inner character is kept as written.
    for (size_t i = 1; i + 1 < ColumnDefault.size(); ++i) {
      char c = ColumnDefault[i];
      if (c == '\'' && i + 2 < ColumnDefault.size() && ColumnDefault[i + 1] == '\'') {
        ++i;
      } else if (c == '\\' && i + 2 < ColumnDefault.size()) {
        c = ColumnDefault[++i];
        if (c == 'n') c = '\n';
        else if (c == 'r') c = '\r';
        else if (c == 't') c = '\t';
        else if (c == '0') c = '\0';
      }
      Value += c;
    }
    return true;
  }
  // A current_timestamp( of any precision, in any case, becomes the bare CURRENT_TIMESTAMP that
  // DefaultExpressionOf passes through; any other unquoted expression is kept as it is.
  if (SameText(ColumnDefault.substr(0, 18), "current_timestamp(")) {
    Value = "CURRENT_TIMESTAMP";
    return true;
  }
  Value = ColumnDefault;
  return true;
}

String DefaultExpressionOf(const String& Default, TMySQLFieldDesc* FieldDesc, TFieldType FieldType) {
  // CURRENT_TIMESTAMP stays an unquoted expression. Every other default becomes a quoted literal
  // with its quotes doubled, so it's becomes 'it''s'.
  if (Default == "CURRENT_TIMESTAMP") return Default;
  if (IsDateTimeField(FieldType)) {
    TDateTime value;
    // A date-time default that is empty, has no field description, or fails DateTimeFromStr gives
    // an empty expression.
    if (Default.empty() || !FieldDesc || !DateTimeFromStr(Default, FieldDesc, value)) return {};
  }
  String quoted = "'";
  for (char c : Default) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

// ---- service -------------------------------------------------------------------------------

TCustomMyDataSetService::TCustomMyDataSetService(TMemDataSet* DataSet) : TDADataSetService(DataSet) {}

// FUpdater is only cleared here, never deleted.
TCustomMyDataSetService::~TCustomMyDataSetService() { FUpdater = nullptr; }

void TCustomMyDataSetService::CreateDataSetUpdater() { SetDataSetUpdater(new TCustomMyDataSetUpdater(this)); }

void TCustomMyDataSetService::SetDataSetUpdater(TDataSetUpdater* Value) {
  TDADataSetService::SetDataSetUpdater(Value);
  // Null when the updater is not a TCustomMyDataSetUpdater.
  FUpdater = dynamic_cast<TCustomMyDataSetUpdater*>(Value);
}

void TCustomMyDataSetService::CreateSQLGenerator() {
  SetSQLGenerator(new TCustomMySQLGenerator(&TDASQLGeneratorService::Create));
}

TMySQLConnection* TCustomMyDataSetService::GetIConnection() const {
  TCustomDAConnection* connection = UsedConnection();
  auto* result = connection ? dynamic_cast<TMySQLConnection*>(TDBAccessUtils::GetIConnection(connection)) : nullptr;
  Assert(result != nullptr, "MyServices: the dataset has no MySQL connection");
  return result;
}

bool TCustomMyDataSetService::SetProp(int Prop, const Variant& Value) {
  switch (Prop) {
    case prCheckRowVersion: Generator()->SetCheckRowVersion(VarToBool(Value)); return true;
    // The value 1 gives the enum's value 1; any other integer gives 0.
    case prLockRecordType: Generator()->SetLockRecordType(TLockRecordTypeI(VarToInteger(Value) == 1)); return true;
    case prAutoIncrementReadOnly: FAutoIncrementReadOnly = VarToBool(Value); return true;
    case prSaveBlobsAsHex: FSaveBlobsAsHex = VarToBool(Value); return true;
    default: return TDADataSetService::SetProp(Prop, Value);
  }
}

void TCustomMyDataSetService::InitCursor() {
  TDADataSetService::InitCursor();
  TCustomDADataSet& ds = *FDADataSet;
  // Auto-increment fields are always marked arAutoInc, and made read-only only when both the
  // dataset option and AutoIncrementReadOnly are set.
  const bool readOnly = ds.Options().SetFieldsReadOnly() && FAutoIncrementReadOnly;
  for (int i = 0; i < ds.Fields().Count(); ++i) {
    TField* field = ds.Fields().Fields(i);
    if (field->FieldKind() != fkData) continue;
    TFieldDesc* desc = ds.GetFieldDesc(field);
    if (!desc || !desc->IsAutoIncrement()) continue;
    field->SetAutoGenerateValue(arAutoInc);
    if (readOnly) field->SetReadOnly(true);
  }
}

void TCustomMyDataSetService::SetFieldOrigin(TField* Field, TCRFieldDesc* FieldDesc) {
  TCRTableInfo* table = FieldDesc->TableInfo();
  if (!table) {
    Field->SetOrigin(FieldDesc->ActualName());
    return;
  }
  // The alias wins over the table name; the origin is the normalized name, a dot, then the
  // column's actual name.
  const String& name = table->TableAlias().empty() ? table->TableName() : table->TableAlias();
  Field->SetOrigin(MySQLInfo()->NormalizeName(name, false, true) + "." + FieldDesc->ActualName());
}

void TCustomMyDataSetService::FillFieldsDefaultValues() {
  TCustomDADataSet& ds = *FDADataSet;
  TCRRecordSet* recordSet = GetIRecordSet();
  if (!ds.Options().DefaultValues() || ds.Fields().Count() == 0 || !recordSet) return;
  TCRTableInfo* table = recordSet->GetUpdatingTableInfo();
  if (!table) return;
  const String full = table->GetTableNameFull();
  String schema, name = full;
  // A qualified name splits at its first dot; an unqualified one takes the connection's current
  // database as its schema.
  if (const size_t dot = full.find('.'); dot != String::npos) {
    schema = full.substr(0, dot);
    name = full.substr(dot + 1);
  } else {
    Variant database;
    GetIConnection()->GetProp(prDatabase, database);
    schema = VarToStr(database);
  }
  std::unique_ptr<TDAMetaData> meta(UsedConnection()->CreateMetaData());
  meta->SetMetaDataKind("Columns");
  // Restrictions take one name=value pair per line, separated by CR LF.
  meta->Restrictions().SetText("table_schema=" + schema + "\r\ntable_name=" + name);
  meta->Open();
  const bool sqlDefaults = ColumnDefaultIsSQL(GetIConnection()->GetServerVersionFull());
  for (; !meta->Eof(); meta->Next()) {
    TField* defaultField = meta->FieldByName("DEFAULT_VALUE");
    // Columns with a null DEFAULT_VALUE, with no matching field, or whose default
    // ColumnDefaultValue rejects are skipped.
    if (defaultField->IsNull()) continue;
    auto* desc = dynamic_cast<TMySQLFieldDesc*>(recordSet->FindField(meta->FieldByName("COLUMN_NAME")->AsString()));
    TField* field = desc ? ds.GetField(desc) : nullptr;
    if (!field) continue;
    String text;
    if (!ColumnDefaultValue(defaultField->AsString(), sqlDefaults, text)) continue;
    // The current path hands the server text to DefaultExpressionOf; the old path below writes
    // values in platform format.
    if (!DefaultExpressionOldBehavior) {
      field->SetDefaultExpression(DefaultExpressionOf(text, desc, field->DataType()));
      continue;
    }
    switch (field->DataType()) {
      // Old path: 0 becomes False and any other text True; for numbers each decimal point becomes
      // the locale's separator, so 1.5 gives 1,5 where the separator is a comma.
      case ftBoolean: field->SetDefaultExpression(text == "0" ? "False" : "True"); break;
      case ftFloat:
      case ftBCD:
      case ftFMTBcd:
        for (char& c : text)
          if (c == '.') c = FormatSettings.DecimalSeparator;
        field->SetDefaultExpression(text);
        break;
      case ftDate:
      case ftTime:
      case ftDateTime: {
        TDateTime value;
        // An empty or unparseable date-time default sets no expression.
        if (text.empty() || !DateTimeFromStr(text, desc, value)) break;
        field->SetDefaultExpression(field->DataType() == ftDate   ? DateToStr(value)
                                    : field->DataType() == ftTime ? TimeToStr(value)
                                                                  : DateTimeToStr(value));
        break;
      }
      default: field->SetDefaultExpression(text);
    }
  }
}

void TCustomMyDataSetService::SetNumberRange(TFieldDef* FieldDef) {
  TCustomDADataSet& ds = *FDADataSet;
  TField* field = ds.FindField(FieldDef->Name());
  if (!field || !dynamic_cast<TNumericField*>(field)) return;
  auto* desc = dynamic_cast<TMySQLFieldDesc*>(ds.GetFieldDesc(field));
  if (!desc) return;
  auto* intField = dynamic_cast<TIntegerField*>(field);
  auto* floatField = dynamic_cast<TFloatField*>(field);
  const bool unsignedType = desc->FIsUnsigned;
  // Unsigned columns get 0 to UnsignedMax and signed ones SignedMin to SignedMax; fields that are
  // not integer fields are left alone.
  auto setInt = [&](Int64 UnsignedMax, Int64 SignedMin, Int64 SignedMax) {
    if (!intField) return;
    intField->SetMinValue(unsignedType ? 0 : SignedMin);
    intField->SetMaxValue(unsignedType ? UnsignedMax : SignedMax);
  };
  auto setFloat = [&](double Limit, bool Precision) {
    if (!floatField) return;
    if (Precision) floatField->SetPrecision(desc->Length());
    floatField->SetMinValue(-Limit);
    floatField->SetMaxValue(Limit);
  };
  switch (desc->FMySQLType) {
    case kDecimal:
    case kNewDecimal: {
      // Length digits with Scale of them after the point: Length 5 and Scale 2 give 10^3 - 10^-2 =
      // 999.99.
      const double limit = std::pow(10.0, desc->Length() - desc->Scale()) - std::pow(10.0, -desc->Scale());
      // BCD fields of this platform keep no range: only float fields take it.
      Assert(floatField || dynamic_cast<TBCDField*>(field) || dynamic_cast<TFMTBCDField*>(field),
             "MyServices: a DECIMAL column in an unexpected field class");
      setFloat(limit, false);
      break;
    }
    case kTiny: setInt(255, -128, 127); break;
    case kShort: setInt(65535, -32768, 32767); break;
    case kLong:
    case kLongLong:
      if (intField && field->DataType() == ftInteger) {
        // Unsigned: no check (0..0); signed: -2147483648 is refused.
        intField->SetMinValue(unsignedType ? 0 : -2147483647);
        intField->SetMaxValue(unsignedType ? 0 : 2147483647);
      }
      break;
    case kInt24: setInt(16777215, -8388608, 8388607); break;
    case kFloat: setFloat(3.402823466e38, true); break;
    case kDouble: setFloat(1.7976931348623157e308, true); break;
    case kYear:
      if (!intField) break;
      Assert(desc->Length() == 2 || desc->Length() == 4, "MyServices: a YEAR column of an unexpected length");
      intField->SetMinValue(0);
      // YEAR(4) holds 1901..2155 (and 0).
      intField->SetMaxValue(desc->Length() == 2 ? 99 : 2155);
      break;
    default: break;
  }
}

bool TCustomMyDataSetService::DetectCanModify() {
  TCustomDADataSet& ds = *FDADataSet;
  // No record set means no modification. Otherwise the base answer comes first, then read-only or
  // unidirectional, then any modifiable field or any user insert, update or delete SQL.
  if (!GetIRecordSet()) return false;
  if (TDADataSetService::DetectCanModify()) return true;
  if (ds.ReadOnly() || ds.UniDirectional()) return false;
  if (FIsAnyFieldCanBeModified) return true;
  return ds.SQLInsert().Count() > 0 || ds.SQLUpdate().Count() > 0 || ds.SQLDelete().Count() > 0;
}

Integer TCustomMyDataSetService::GetRecCount() {
  TCustomDADataSet& ds = *FDADataSet;
  // The generic count is used when all records are fetched, when QueryRecCount is off, or when the
  // first parameter is a result parameter.
  if (ds.FetchAll() || !ds.Options().QueryRecCount() ||
      (ds.Params().Count() > 0 && ds.Params()[0]->ParamType() == ptResult))
    return TDADataSetService::GetRecCount();
  FUpdater->CheckUpdateQuery(stCustom);
  auto* query = static_cast<TCustomDADataSet*>(FUpdater->UpdateQuery());
  String sql = Trim(ds.SQLRecCount().Text());
  // An empty SQLRecCount falls back to the generator; if that is empty too, 0 is returned and no
  // query runs.
  if (sql.empty()) sql = Generator()->GenerateRecCountSQL(false);
  if (sql.empty()) return 0;
  query->SQL().SetText(sql);
  query->Macros().Assign(&ds.Macros());
  // Parameters are copied by position, up to the shorter of the two lists.
  for (int i = 0; i < ds.Params().Count() && i < query->Params().Count(); ++i)
    query->Params()[i]->Assign(ds.Params()[i]);
  TRecCountNotice notice(ds, *query, sql);
  // TRunning clears FInGetRecCount on every exit, including a throwing Execute, so BreakExec
  // reaches the update query only while the count runs.
  struct TRunning {
    bool& Flag;
    ~TRunning() { Flag = false; }
  } running{FInGetRecCount};
  FInGetRecCount = true;
  query->Execute();
  // The count is the first column of the result; a result with no fields gives 0.
  const Integer count = query->Fields().Count() > 0 ? query->Fields().Fields(0)->AsInteger() : 0;
  query->Close();
  // Reached only when Execute and Close return normally.
  notice.Done();
  return count;
}

void TCustomMyDataSetService::BreakExec() {
  if (!FInGetRecCount || !FUpdater) return;
  if (auto* query = dynamic_cast<TCustomDADataSet*>(FUpdater->UpdateQuery())) query->BreakExec();
}

bool TCustomMyDataSetService::OpenNext() {
  TCustomDADataSet& ds = *FDADataSet;
  // An inactive dataset is just opened on its first result set.
  if (!ds.Active()) {
    ds.Open();
    return true;
  }
  BeginConnection();
  struct TEnd {
    TCustomMyDataSetService* Self;
    ~TEnd() { Self->EndConnection(); }
  } end{this};
  if (ds.Prepared()) DatabaseError("Cannot OpenNext if statement is Prepared", &ds);
  if (ds.FetchAll()) DatabaseError("OpenNext is not compatible with FetchAll = True", &ds);
  ds.Close();
  ds.UnPrepare();
  TCRRecordSet* recordSet = GetIRecordSet();
  Variant canOpen;
  recordSet->GetProp(prIsCanOpenNext, canOpen);
  // With no further result set this returns false and leaves the dataset closed.
  if (!VarToBool(canOpen)) return false;
  // prOpenNext is set only around the Open below; TReset clears it on any exit, and TEnd ends the
  // connection begun above.
  recordSet->SetProp(prOpenNext, true);
  struct TReset {
    TCRRecordSet* RecordSet;
    ~TReset() { RecordSet->SetProp(prOpenNext, false); }
  } reset{recordSet};
  ds.FieldDefs().SetUpdated(false);
  ds.Open();
  return true;
}

void TCustomMyDataSetService::WriteFieldXMLDataType(TField* Field, TFieldDesc* FieldDesc, const String& Alias,
                                                    XmlTextWriter& Writer) {
  TDADataSetService::WriteFieldXMLDataType(Field, FieldDesc, Alias, Writer);
}

void TCustomMyDataSetService::WriteFieldXMLAttributeType(TField* Field, TFieldDesc* FieldDesc, const String& Alias,
                                                         XmlTextWriter& Writer) {
  TDADataSetService::WriteFieldXMLAttributeType(Field, FieldDesc, Alias, Writer);
  auto* desc = dynamic_cast<TMySQLFieldDesc*>(FieldDesc);
  if (!desc) return;
  // Auto-increment columns are written as not nullable when the field is optional or read-only;
  // TIMESTAMP columns are flagged as row versions.
  if (desc->IsAutoIncrement() && (!Field->Required() || Field->ReadOnly()))
    Writer.WriteAttributeString("rs:maybenull", "false");
  if (desc->FMySQLType == kTimestamp) Writer.WriteAttributeString("rs:rowver", "true");
}

void TCustomMyDataSetService::GetFieldXMLValue(TField* Field, TFieldDesc* FieldDesc, String& Value) {
  // Blob text is written as the raw string unless SaveBlobsAsHex is set; every other field uses
  // the base format.
  if (FieldDesc && FieldDesc->DataType() == dtBlob && !FSaveBlobsAsHex) {
    Value = Field->AsString();
    return;
  }
  TDADataSetService::GetFieldXMLValue(Field, FieldDesc, Value);
}

// ---- updater -------------------------------------------------------------------------------

TCustomMyDataSetUpdater::TCustomMyDataSetUpdater(TDADataSetService* Service)
    : TDADataSetUpdater(Service), FMyDataSetService(static_cast<TCustomMyDataSetService*>(Service)) {}

TCRRecordSet* TCustomMyDataSetUpdater::UpdateQueryRecordSet() const {
  auto* ds = dynamic_cast<TCustomDADataSet*>(FUpdateQuery);
  return ds ? ds->IRecordSet() : nullptr;
}

bool TCustomMyDataSetUpdater::GetIdentityFieldValue(Variant& Value) {
  BeginConnection();
  struct TEnd {
    TCustomMyDataSetUpdater* Self;
    ~TEnd() { Self->EndConnection(); }
  } end{this};
  Variant id;
  FMyDataSetService->GetIConnection()->GetProp(prLastInsertId, id);
  // A null, empty or zero last-insert id returns false and leaves Value unchanged.
  const Int64 value = VarIsNull(id) || VarIsEmpty(id) ? 0 : VarToInt64(id);
  if (value == 0) return false;
  Value = value;
  return true;
}

void TCustomMyDataSetUpdater::CheckUpdateQuery(TStatementType StatementType) {
  TDADataSetUpdater::CheckUpdateQuery(StatementType);
  // Every update query is switched to fetch all rows.
  if (auto* ds = dynamic_cast<TCustomDADataSet*>(FUpdateQuery)) ds->SetFetchAll(true);
}

void TCustomMyDataSetUpdater::SetUpdateQueryOptions(TStatementType StatementType) {
  (void)StatementType;
  TCRRecordSet* source = GetIRecordSet();
  TCRRecordSet* target = UpdateQueryRecordSet();
  if (!source || !target) return;
  Variant value;
  // Only the boolean mapping is copied, and only when the source record set reports it.
  if (source->GetProp(prEnableBoolean, value)) target->SetProp(prEnableBoolean, value);
}

void TCustomMyDataSetUpdater::CheckUpdateSQL(const String& SQL, TStatementTypes StatementTypes, bool UseGenerator) {
  TDADataSetUpdater::CheckUpdateSQL(SQL, StatementTypes, UseGenerator);
  // Positions are rebuilt only for generated SQL with parameters, outside batch updates, where
  // generator parameters apply; refreshes under FullRefresh or on a read-only dataset are left as
  // they are.
  if (!FGenerated || FParamsInfo->Count() == 0 || BatchUpdate() || !UseSQLGeneratorParams(StatementTypes)) return;
  if (StatementTypes.Contains(stRefresh) &&
      (FDataSet->Options().FullRefresh() || FDataSet->ReadOnly()))
    return;
  TCRCommand* command = nullptr;
  if (auto* ds = dynamic_cast<TCustomDADataSet*>(FUpdateQuery)) command = ds->ICommand();
  else if (auto* sql = dynamic_cast<TCustomDASQL*>(FUpdateQuery)) command = sql->ICommand();
  if (!command) return;
  // The generator counted each marker inside its builder; the command
  // places values by their position in the whole statement.
  TDASQLGenerator* generator = FDataSetService->SQLGenerator();
  TDAParamsInfo& places = command->ParamsInfo();
  places.Clear();
  for (Integer i = 0; i < FParamsInfo->Count(); ++i) {
    TDAParamInfo* info = FParamsInfo->Items(i);
    // Entries whose SB is null keep their positions; the rest shift by GetParamOffset, so 10..12
    // with offset 40 becomes 50..52.
    const Integer offset = info->SB ? generator->GetParamOffset(info) : 0;
    TDAParamInfo* place = places.AddInfo();
    info->AssignTo(place);
    place->StartPosition += offset;
    place->EndPosition += offset;
    place->SB = nullptr;
  }
}

bool TCustomMyDataSetUpdater::IsRefreshQuickField(TFieldDesc* FieldDesc) {
  auto* desc = dynamic_cast<TMySQLFieldDesc*>(FieldDesc);
  return desc && desc->FMySQLType == kTimestamp;
}

void TCustomMyDataSetUpdater::SaveMaxRefreshQuickValue(TFieldDesc* FieldDesc, const Variant& Value) {
  // A null or empty value counts as 0; only the table info's own timestamp field is updated, and
  // only upward.
  const double stamp = VarIsNull(Value) || VarIsEmpty(Value) ? 0 : double(VarToDateTime(Value));
  TCRRecordSet* recordSet = GetIRecordSet();
  if (!recordSet) return;
  auto* own = dynamic_cast<TMySQLFieldDesc*>(recordSet->FindField(FieldDesc->Name()));
  auto* table = own ? dynamic_cast<TMyTableInfo*>(own->TableInfo()) : nullptr;
  if (table && table->TimestampField() == own && stamp > table->MaxTimestamp()) table->SetMaxTimestamp(stamp);
}

bool TCustomMyDataSetUpdater::LockCompare(const Variant& Value1, const Variant& Value2) {
  if (TDADataSetUpdater::LockCompare(Value1, Value2)) return true;
  if (!VarIsType(Value1, varDate) || !VarIsType(Value2, varDate)) return false;
  // The server may keep fewer fraction digits than the record: the same
  // minute and less than a second apart is the same value.
  Word y1, m1, d1, h1, n1, s1, ms1, y2, m2, d2, h2, n2, s2, ms2;
  DecodeDateTime(VarToDateTime(Value1), y1, m1, d1, h1, n1, s1, ms1);
  DecodeDateTime(VarToDateTime(Value2), y2, m2, d2, h2, n2, s2, ms2);
  if (y1 != y2 || m1 != m2 || d1 != d2 || h1 != h2 || n1 != n2) return false;
  // 12:00:05.400 and 12:00:04.900 differ by 500 ms and match; two times on either side of a minute
  // boundary never match.
  return std::abs((s1 * 1000 + ms1) - (s2 * 1000 + ms2)) < 1000;
}

void TCustomMyDataSetUpdater::FlushBatch() {
  // With no batch statements the base flush runs with no transaction handling.
  if (BatchStatements() == 0) {
    TDADataSetUpdater::FlushBatch();
    return;
  }
  TDATransaction* transaction = UsedUpdateTransaction();
  Assert(transaction != nullptr, "The dataset has no update transaction");
  // A transaction started here is committed or rolled back here; inside an active transaction the
  // MYBATCH savepoint limits the rollback to this batch.
  const bool started = !transaction->Active();
  const String savepoint = "MYBATCH";
  if (started)
    transaction->StartTransaction();
  else
    transaction->DoSavepoint(savepoint);
  try {
    TDADataSetUpdater::FlushBatch();
  } catch (...) {
    try {
      if (started && transaction->Active())
        transaction->Rollback();
      else if (!started)
        transaction->DoRollbackToSavepoint(savepoint);
    } catch (...) {
      // The batch's own error is the one to report.
    }
    throw;
  }
  // The statement's auto-commit may have ended the transaction already.
  if (started && transaction->Active()) transaction->Commit();
}

// ---- field type map ------------------------------------------------------------------------

Word TCustomMyFieldTypeMap::GetDataType(TFieldType FieldType, Word SubDataType) const {
  const Word result = TDAFieldTypeMap::GetDataType(FieldType, SubDataType);
  // A TIME sub type keeps dtTime where the base map gives dtDateTime; every other result passes
  // through unchanged.
  return result == dtDateTime && SubDataType == dtTime ? Word(dtTime) : result;
}

const TCustomMyFieldTypeMap* TCustomMyFieldTypeMap::Instance() {
  // Built once on the first call, as a function-local static, and shared by every caller.
  static const TCustomMyFieldTypeMap map;
  return &map;
}

}  // namespace varnoth
