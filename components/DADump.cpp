/*
 * Writes tables, or the rows of one query, as SQL text and plays such text back through a script.
 * A backup runs TDADump's entry points into InternalBackup, which takes an implicit connection,
 * makes or reuses the processor and calls its Backup. Backup writes the header, the settings, one
 * block per object and the restored settings. Each line goes through Add: to the stream while
 * BackupToStream has set one, else to the component's SQL lines. A restore hands the connection,
 * debug flag and error callback to a fresh script and runs it statement by statement, reporting
 * progress.
 */
#include "components/DADump.h"

#include <algorithm>

#include "components/DBAccessDataSet.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessUtils.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Fields.h"
#include "platform/FormatSettings.h"
#include "platform/NumberFormat.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "provider/CRAccess.h"
#include "provider/CRProps.h"

namespace varnoth {

// ---- options -----------------------------------------------------------------------------

void TDADumpOptions::AssignTo(TPersistent* Dest) const {
  // Only the four option flags are copied, and only to another TDADumpOptions; any other
  // destination goes to the base class's handling.
  auto* d = dynamic_cast<TDADumpOptions*>(Dest);
  if (!d) {
    TPersistent::AssignTo(Dest);
    return;
  }
  d->FGenerateHeader = FGenerateHeader;
  d->FAddDrop = FAddDrop;
  d->FQuoteNames = FQuoteNames;
  d->FCompleteInsert = FCompleteInsert;
}

// ---- processor ---------------------------------------------------------------------------

TDADumpProcessor::TDADumpProcessor(TDADump* Owner) : FOwner(Owner) {}

// FQuery is owned here: CheckQuery makes it once and later backups reuse it.
TDADumpProcessor::~TDADumpProcessor() { FreeAndNil(FQuery); }

TCustomDAConnection* TDADumpProcessor::GetConnection() const { return FOwner->Connection(); }
TStrings& TDADumpProcessor::GetSQL() const { return FOwner->SQL(); }
TStrings& TDADumpProcessor::GetTables() const { return FOwner->Tables(); }
TStream* TDADumpProcessor::GetStream() const { return FOwner->Stream(); }

void TDADumpProcessor::Add(const String& Line) {
  // Each line becomes ANSI text ending in CR LF, so the stream holds the lines of a script file.
  if (TStream* stream = GetStream()) {
    const AnsiString bytes = StringToAnsi(Line + "\r\n");
    stream->WriteBuffer(bytes.data(), Integer(bytes.size()));
  } else {
    GetSQL().Add(Line);
  }
}

void TDADumpProcessor::Add(const TStrings& List) {
  for (int i = 0; i < List.Count(); ++i) Add(List.Strings(i));
}

void TDADumpProcessor::AddLineToSQL(const String& Text) {
  TStringList lines;
  // SetText splits at line breaks, so a header of several lines reaches Add one line at a time.
  lines.SetText(Text);
  Add(lines);
}

void TDADumpProcessor::AddHeader() {
  if (FOwner->Options().GenerateHeader()) AddLineToSQL(FOwner->HeaderText());
}

void TDADumpProcessor::CheckTables(const String& Query) {
  // A query dumps exactly one table: with a query, Tables holding "A" and "B" raises; without a
  // query any count passes.
  if (!Query.empty() && GetTables().Count() > 1)
    throw Exception("To execute BackupQuery TableNames must have not more than one table");
}

TCustomDADataSet* TDADumpProcessor::CreateQuery() {
  // TObjectPtr frees the dataset if either check throws; release hands ownership to the caller.
  TObjectPtr<TCustomDADataSet> query(GetConnection()->CreateDataSet());
  TDBAccessUtils::CheckConnection(query->Command());
  TDBAccessUtils::CheckIRecordSet(query.get());
  if (TCRRecordSet* rs = TDBAccessUtils::GetIRecordSet(query.get())) rs->SetProp(prExtendedFieldsInfo, false);
  return query.release();
}

// Each BackupData call takes a fresh dataset from here, so a descendant can make it differently
// from FQuery.
TCustomDADataSet* TDADumpProcessor::CreateDataQuery() { return CreateQuery(); }

void TDADumpProcessor::CheckQuery() {
  if (!FQuery)
    FQuery = CreateQuery();
  else
    FQuery->SetConnection(GetConnection());
}

TSQLInfo* TDADumpProcessor::SQLInfo() {
  // FQuery exists only after CheckQuery, so this holds once BackupObjects has started; QuoteName
  // and TableNamesToDump depend on it.
  Assert(FQuery != nullptr, "The dump's query is not created");
  TDBAccessUtils::CheckIRecordSet(FQuery);
  TCRCommand* command = FQuery->ICommand();
  Assert(command != nullptr, "The dump's query has no provider command");
  return command->GetSQLInfo();
}

String TDADumpProcessor::QuoteName(const String& Name) {
  // An empty name comes back as is, without needing the query.
  if (Name.empty()) return Name;
  TSQLInfo* info = SQLInfo();
  if (FOwner->Options().QuoteNames() || info->QuotesNeeded(Name)) return info->Quote(Name);
  return Name;
}

bool TDADumpProcessor::SetProp(Integer Prop, const Variant& Value) {
  (void)Value;
  Assert(false, IntToStr(Prop));
  return false;
}

bool TDADumpProcessor::GetProp(Integer Prop, Variant& Value) {
  (void)Value;
  Assert(false, IntToStr(Prop));
  return false;
}

void TDADumpProcessor::DoBackupProgress(const String& ObjectName, Integer ObjectNum, Integer ObjectCount,
                                        Integer Percent) {
  if (const auto& event = FOwner->OnBackupProgress()) event(FOwner, ObjectName, ObjectNum, ObjectCount, Percent);
}

void TDADumpProcessor::Backup(const String& Query) {
  // Trimming makes a query of blanks count as no query, which dumps tables instead.
  const String query = Trim(Query);
  CheckTables(query);
  TStrings& sql = GetSQL();
  // The update bracket is closed on both paths, so a failure never leaves the SQL lines locked in
  // an update.
  sql.BeginUpdate();
  try {
    sql.Clear();
    AddHeader();
    AddSettings();
    BackupObjects(query);
    RestoreSettings();
  } catch (...) {
    sql.EndUpdate();
    throw;
  }
  sql.EndUpdate();
}

void TDADumpProcessor::BackupObjects(const String& Query) {
  CheckQuery();
  if (!Query.empty()) {
    // A query dump is one object, numbered 1 of 1; BackupData takes its name from the query's
    // result.
    BackupData("", Query, 1, 1);
    return;
  }
  TStringList names;
  // True asks the connection for tables only, without views.
  TableNamesToDump(names, true);
  for (int i = 0; i < names.Count(); ++i) BackupData(names.Strings(i), "", i + 1, names.Count());
}

void TDADumpProcessor::TableNamesToDump(TStringList& Names, bool OnlyTables) {
  if (GetTables().Count() > 0) {
    // Listed names are normalized with the QuoteNames option; names from the connection go through
    // QuoteName, which also quotes where SQLInfo says it is needed.
    TSQLInfo* info = SQLInfo();
    const bool quote = FOwner->Options().QuoteNames();
    for (int i = 0; i < GetTables().Count(); ++i) Names.Add(info->NormalizeName(GetTables().Strings(i), quote, false));
  } else {
    TStringList list;
    GetConnection()->GetTableNames(list, false, OnlyTables);
    for (int i = 0; i < list.Count(); ++i) Names.Add(QuoteName(list.Strings(i)));
  }
}

void TDADumpProcessor::BackupData(const String& TableName, const String& Query, Integer ObjectNum,
                                  Integer ObjectCount) {
  // The data dataset is freed on every exit, including a failing Open.
  TObjectPtr<TCustomDADataSet> data(CreateDataQuery());
  data->SetSQLText(Query.empty() ? "SELECT * FROM " + TableName : Query);
  data->Open();
  String name = TableName;
  if (!Query.empty()) {
    TCRRecordSet* rs = TDBAccessUtils::GetIRecordSet(data.get());
    TCRTablesInfo* tables = rs ? rs->TablesInfo() : nullptr;
    // The table name comes from the result's table info, which must hold exactly one table.
    if (!tables || tables->Count() != 1) throw Exception("Query must contain one table");
    name = SQLInfo()->NormalizeName(tables->Items(0)->TableName(), FOwner->Options().QuoteNames(), false);
  }
  // A blank line comes before each object's block.
  Add(String{});
  if (FOwner->Options().AddDrop()) Add("DELETE FROM " + name + ";");
  // An empty result writes only the blank line and the DELETE line and reports no progress.
  if (data->Eof()) {
    data->Close();
    return;
  }
  String head = "INSERT INTO " + name;
  // A query's column order may differ from the table's, so its INSERTs always name their columns.
  if (FOwner->Options().CompleteInsert() || !Query.empty()) {
    head += "(";
    for (int i = 0; i < data->FieldCount(); ++i) {
      if (i > 0) head += ", ";
      head += QuoteName(data->Fields()[i]->FieldName());
    }
    head += ")";
  }
  head += " VALUES (";
  // RecordCount is read once. With 3 rows, the rows report 33, 66 and 100; a count of 0 reports
  // 100 for each row.
  const int count = data->RecordCount();
  int row = 0;
  while (!data->Eof()) {
    String line = head;
    for (int i = 0; i < data->FieldCount(); ++i) {
      if (i > 0) line += ", ";
      line += GetFieldValueForDump(data->Fields()[i]);
    }
    line += ");";
    Add(line);
    ++row;
    Integer percent = count > 0 ? Integer(Int64(row) * 100 / count) : 100;
    data->Next();
    // The last row always reports 100, and a count smaller than the rows read never reports over
    // 100.
    if (data->Eof() || percent > 100) percent = 100;
    DoBackupProgress(name, ObjectNum, ObjectCount, percent);
  }
  data->Close();
}

namespace {

// Each single quote is doubled inside the quotes: O'Brien becomes 'O''Brien'.
String Quoted(const String& Text) {
  String out = "'";
  for (char c : Text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The process's decimal separator, replaced by "." in formatted BCD text.
String WithDot(String Text) {
  // With a comma separator, "1,5" becomes "1.5"; every occurrence of the separator is replaced.
  const char sep = FormatSettings.DecimalSeparator;
  for (char& c : Text)
    if (c == sep) c = '.';
  return Text;
}

}  // namespace

String TDADumpProcessor::GetFieldValueForDump(TField* Field) {
  if (Field->IsNull()) return "NULL";
  // Numbers, dates and times use invariant settings, so the text does not change with the
  // process's locale.
  const TFormatSettings invariant = TFormatSettings::Invariant();
  switch (Field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftByte:
    case ftShortint:
    case ftAutoInc: return IntToStr(Field->AsInteger());
    case ftLargeint: return IntToStr(Field->AsLargeInt());
    case ftLongWord: return UIntToStr(Field->AsLongWord());
    // Booleans are written as -1 and 0.
    case ftBoolean: return Field->AsBoolean() ? "-1" : "0";
    case ftFloat:
    case ftSingle:
    case ftExtended: return FloatToStr(Field->AsFloat(), invariant);
    case ftCurrency:
    case ftBCD: return CurrToStr(Field->AsCurrency(), invariant);
    case ftDate: return "'" + FormatDateTime("yyyy-mm-dd", Field->AsDateTime(), invariant) + "'";
    case ftTime: return "'" + FormatDateTime("hh:nn:ss", Field->AsDateTime(), invariant) + "'";
    case ftDateTime: return "'" + FormatDateTime("yyyy-mm-dd hh:nn:ss", Field->AsDateTime(), invariant) + "'";
    case ftTimeStamp: {
      const TSQLTimeStamp ts = Field->AsSQLTimeStamp();
      // A timestamp with fractions gets the ".z" part; one without ends at the seconds.
      return "'" +
             SQLTimeStampToStr(ts.Fractions == 0 ? "yyyy-mm-dd hh:nn:ss" : "yyyy-mm-dd hh:nn:ss.z", ts, invariant) +
             "'";
    }
    case ftFMTBcd: return WithDot(Field->AsString());
    default: return Quoted(Field->AsString());
  }
}

// ---- component ---------------------------------------------------------------------------

TDADump::TDADump(TComponent* Owner) : TComponent(Owner) {
  // FDesignCreate is true only while the owner is being designed; Loaded clears it.
  FDesignCreate = Owner && Owner->HasState(csDesigning);
  FSQL = new TStringList;
  FTables = new TStringList;
}

// In C++ a virtual call made from the base constructor reaches only the base version, so the
// options are made here, where a descendant's CreateOptions answers.
void TDADump::AfterConstruction() { FOptions = CreateOptions(); }

TDADump::~TDADump() {
  // FreeProcessor also clears the processor pointer and its class before the lists and options are
  // deleted.
  FreeProcessor();
  delete FTables;
  delete FSQL;
  delete FOptions;
}

void TDADump::Loaded() {
  TComponent::Loaded();
  FDesignCreate = false;
}

void TDADump::Notification(TComponent* AComponent, TOperation Operation) {
  // Only the connection is watched; its destruction clears the pointer.
  if (Operation == opRemove && AComponent == FConnection) FConnection = nullptr;
  TComponent::Notification(AComponent, Operation);
}

void TDADump::SetConnection(TCustomDAConnection* Value) {
  if (Value == FConnection) return;
  // The free notification moves from the old connection to the new one, so Notification can clear
  // FConnection.
  if (FConnection) RemoveFreeNotification(FConnection);
  FConnection = Value;
  if (FConnection) FreeNotification(FConnection);
}

void TDADump::SetSQL(const TStrings& Value) {
  // Equal text leaves the lines and their update handlers untouched.
  if (FSQL->Text() == Value.Text()) return;
  FSQL->BeginUpdate();
  try {
    FSQL->Assign(Value);
  } catch (...) {
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

void TDADump::AssignTo(TDADump* Dest) {
  // Tables go through the virtual get and set, and options through Assign; the stream, processor
  // and callbacks are not copied.
  if (!Dest) throw EConvertError("Cannot assign a " + ObjectClassName(*this) + " to a nil");
  Dest->SetTableNames(GetTableNames());
  Dest->SetConnection(FConnection);
  Dest->FSQL->SetText(FSQL->Text());
  Dest->FDebug = FDebug;
  Dest->FOptions->Assign(FOptions);
}

TDADumpProcessorClass TDADump::GetProcessorClass() {
  // The base dump names no processor class: a concrete component overrides this.
  Assert(false, "TDADump.GetProcessorClass");
  return &DumpProcessorClassOf<TDADumpProcessor>;
}

void TDADump::SetProcessor(TDADumpProcessor* Value) {
  // Setting a new processor frees the old one; the same pointer does nothing.
  if (Value == FProcessor) return;
  FreeProcessor();
  FProcessor = Value;
}

String TDADump::GetTableNames() {
  Assert(false, "TDADump.GetTableNames");
  return {};
}

void TDADump::SetTableNames(const String& Value) {
  (void)Value;
  Assert(false, "TDADump.SetTableNames");
}

TDADumpOptions* TDADump::CreateOptions() { return new TDADumpOptions(this); }

void TDADump::CheckProcessor() {
  const TDADumpProcessorClass cls = GetProcessorClass();
  // Classes compare by factory pointer, so the processor is rebuilt only when the class answered
  // has changed.
  if (FProcessor && FProcessorClass == cls) return;
  FreeProcessor();
  CreateProcessor();
}

void TDADump::CreateProcessor() {
  const TDADumpProcessorClass cls = GetProcessorClass();
  TDADumpProcessor* processor = cls(this);
  // SetProcessor's FreeProcessor clears FProcessorClass, so the class is recorded after it.
  SetProcessor(processor);
  FProcessorClass = cls;
}

void TDADump::FreeProcessor() {
  TDADumpProcessor* old = FProcessor;
  // The pointers are cleared before delete, so the component never points at a processor being
  // destroyed.
  FProcessor = nullptr;
  FProcessorClass = nullptr;
  delete old;
}

void TDADump::BeginConnection() {
  if (!FConnection) throw Exception("Connection is not defined");
  // The connection is used implicitly; EndConnection gives that use back.
  TDBAccessUtils::InternalConnect(FConnection);
}

void TDADump::EndConnection() { TDBAccessUtils::InternalDisconnect(FConnection); }

void TDADump::InternalBackup(const String& Query) {
  // EndConnection runs on both paths, balancing BeginConnection on success and on failure.
  BeginConnection();
  try {
    CheckProcessor();
    FProcessor->Backup(Query);
  } catch (...) {
    EndConnection();
    throw;
  }
  EndConnection();
}

void TDADump::Backup() { InternalBackup({}); }

void TDADump::BackupToStream(TStream* Stream, const String& Query) {
  FStream = Stream;
  // FStream is set only for this backup; the second action clears it, so later backups write to
  // the SQL lines again.
  WithCleanup([&] { InternalBackup(Query); }, [&] { FStream = nullptr; });
}

void TDADump::BackupToFile(const String& FileName, const String& Query) {
  // fmCreate creates or empties the file; it is closed when the stream leaves scope.
  TFileStream file(FileName, fmCreate);
  BackupToStream(&file, Query);
}

void TDADump::BackupQuery(const String& Query) {
  // A query of blanks would dump every table, so it is refused here.
  if (Trim(Query).empty()) throw EDatabaseError("No SQL statement provided");
  TStringList saved;
  saved.Assign(*FTables);
  // Emptying Tables lets CheckTables pass whatever the list held; the saved list is restored on
  // both paths.
  FTables->Clear();
  try {
    InternalBackup(Query);
  } catch (...) {
    FTables->Assign(saved);
    throw;
  }
  FTables->Assign(saved);
}

TDAScript* TDADump::CreateScript() { return NewObject<TDAScript>(nullptr); }

void TDADump::RunRestore(TDAScript& Script, Int64 Total) {
  Script.SetConnection(FConnection);
  Script.SetDebug(FDebug);
  Script.SetOnError(FOnError);
  // last holds the percent most recently reported. Progress is reported only when a callback is
  // set and Total is positive. With Total 200 and a statement starting at 50, the report is 25.
  Integer last = -1;
  auto report = [&](Integer Percent) {
    if (!FOnRestoreProgress || Total <= 0) return;
    FOnRestoreProgress(this, Percent);
    last = Percent;
  };
  while (Script.ExecuteNext()) report(Integer(std::min<Int64>(100, Script.StartPos() * 100 / std::max<Int64>(Total, 1))));
  // The positions count decoded text and the total may count file bytes:
  // the end of the script is what says 100.
  if (last != 100) report(100);
}

void TDADump::Restore() {
  TObjectPtr<TDAScript> script(CreateScript());
  script->SetSQL(*FSQL);
  // The total is the size of the SQL lines' text.
  RunRestore(*script, Int64(FSQL->Text().size()));
}

void TDADump::RestoreFromStream(TStream* Stream) {
  TObjectPtr<TDAScript> script(CreateScript());
  // Close runs on both paths, balancing Open; the total is the stream's size.
  TDAScriptUtils::Open(script.get(), Stream);
  try {
    RunRestore(*script, Stream->Size());
  } catch (...) {
    TDAScriptUtils::Close(script.get());
    throw;
  }
  TDAScriptUtils::Close(script.get());
}

void TDADump::RestoreFromFile(const String& FileName) {
  // Other processes may read the file but not write it during the restore.
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  RestoreFromStream(&file);
}

}  // namespace varnoth
