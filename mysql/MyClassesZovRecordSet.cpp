// TMySQLRecordSet: construction, options and the cached connection values.
#include "mysql/MyClassesZov.h"

namespace varnoth {

// Field descriptors for this data class are created as TMySQLFieldDesc.
TFieldDescClass TMySQLRecordSetDataClass::GetFieldDescType() const { return &NewFieldDesc<TMySQLFieldDesc>; }

TRecordSetClass TMySQLRecordSetDataClass::Instance() {
  // One function-local static is built on the first call (thread-safe initialization in C++11),
  // and its address is returned every time.
  static const TMySQLRecordSetDataClass instance;
  return &instance;
}

// The default is to fetch 25 rows per block.
TMySQLRecordSet::TMySQLRecordSet() { FFetchRows = 25; }
TMySQLRecordSet::~TMySQLRecordSet() = default;

void TMySQLRecordSet::InternalPrepare() { AbstractError(); }
void TMySQLRecordSet::InternalUnPrepare() { TCRRecordSet::InternalUnPrepare(); }
void TMySQLRecordSet::InternalOpen(bool DisableInitFields) { TCRRecordSet::InternalOpen(DisableInitFields); }
void TMySQLRecordSet::InternalClose() { TCRRecordSet::InternalClose(); }
void TMySQLRecordSet::CreateFieldDescs() { AbstractError(); }
void TMySQLRecordSet::Reopen() { TCRRecordSet::Reopen(); }
void TMySQLRecordSet::ExplicitInitFields() { TCRRecordSet::ExplicitInitFields(); }
void TMySQLRecordSet::SetToEnd() { TCRRecordSet::SetToEnd(); }

void TMySQLRecordSet::CreateCommand() {
  auto* command = NewObject<TMySQLCommand>();
  // The record set's own command asks for a result set. SetCommand then stores it both in the base
  // and as the typed FCommand.
  command->FRequestResultset = true;
  SetCommand(command);
}
void TMySQLRecordSet::SetCommand(TCRCommand* Value) {
  TCRRecordSet::SetCommand(Value);
  // Value must be a TMySQLCommand or null, because the Check forms and the cached getters use this
  // typed pointer.
  FCommand = static_cast<TMySQLCommand*>(Value);
}
// Every key field may be used when no updating table is chosen (index below zero) or when a full
// refresh is on.
bool TMySQLRecordSet::CanUseAllKeyFields() { return FUpdatingTableInfoIdx < 0 || FFullRefresh; }
// Identity columns count as data fields.
bool TMySQLRecordSet::IdentityFieldIsData() { return true; }
void TMySQLRecordSet::FillKeyFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields) {
  TCRRecordSet::FillKeyFieldDescs(Fields, ForceUseAllFields);
}
void TMySQLRecordSet::FillDataFieldDescs(TFieldDescArray& Fields, bool ForceUseAllFields) {
  TCRRecordSet::FillDataFieldDescs(Fields, ForceUseAllFields);
}
// No fetch buffer is allocated here, and ProcessFetchedBlock leaves blocks as they are.
void TMySQLRecordSet::AllocFetchBuffer() {}
void TMySQLRecordSet::FetchBlock(TBlockHeader*, bool, Integer&) { AbstractError(); }
void TMySQLRecordSet::ProcessFetchedBlock(TBlockHeader*, bool) {}
void TMySQLRecordSet::Disconnect() { TCRRecordSet::Disconnect(); }
void TMySQLRecordSet::ExecCommand(Integer Iters, Integer Offset) { TCRRecordSet::ExecCommand(Iters, Offset); }
void TMySQLRecordSet::BreakFetch() { TCRRecordSet::BreakFetch(); }
bool TMySQLRecordSet::CanDisconnect() { return TCRRecordSet::CanDisconnect(); }
bool TMySQLRecordSet::RowsReturn() { return TCRRecordSet::RowsReturn(); }
bool TMySQLRecordSet::SetProp(Integer Prop, const Variant& Value) { return TCRRecordSet::SetProp(Prop, Value); }
bool TMySQLRecordSet::GetProp(Integer Prop, Variant& Value) { return TCRRecordSet::GetProp(Prop, Value); }
TOnDemandConverter* TMySQLRecordSet::GetMapOnDemandConverter(const String& FieldName, Word DataType, Word DBType,
                                                             Integer DBLength, Integer DBScale, TCRMapRule*& MapRule) {
  return TCRRecordSet::GetMapOnDemandConverter(FieldName, DataType, DBType, DBLength, DBScale, MapRule);
}

void TMySQLRecordSet::Check(void* Status) {
  // Each Check form needs a command that has a connection, and passes failures on with the
  // command's component, just as the command's own Check does.
  Assert(FCommand && FCommand->Connection());
  FCommand->Connection()->Check(Status, FCommand->Component());
}
void TMySQLRecordSet::Check(Integer Status) {
  Assert(FCommand && FCommand->Connection());
  FCommand->Connection()->Check(Status, FCommand->Component());
}
void TMySQLRecordSet::Check() {
  Assert(FCommand && FCommand->Connection());
  FCommand->Connection()->Check(FCommand->Component());
}

void TMySQLRecordSet::InternalCreateFieldDescs() { AbstractError(); }
void TMySQLRecordSet::DescribeFieldDesc(const TMYSQL_FIELD&, TMySQLFieldDesc*) { AbstractError(); }
Integer TMySQLRecordSet::GetFieldLengthInChars(const TMYSQL_FIELD&) { AbstractError(); }
void TMySQLRecordSet::ConvertMYSQL_FIELDToInternalFormat(TFetchConverter*, const TMYSQL_FIELD&, Integer, Word&, Word&,
                                                         bool&) {
  AbstractError();
}
void TMySQLRecordSet::FreeResult(bool, bool) { AbstractError(); }
void TMySQLRecordSet::DrainResults() { AbstractError(); }
void TMySQLRecordSet::GetDataFromRow(void*, Integer, MYSQL_ROW) { AbstractError(); }
void TMySQLRecordSet::ReadParams() { AbstractError(); }
TBlob* TMySQLRecordSet::CreateBlob(TFieldDesc*) { AbstractError(); }
void TMySQLRecordSet::SetCompressed(Integer, TBlob*) { AbstractError(); }
void TMySQLRecordSet::ReadFieldValue(TFieldDesc*, void*, Integer, MYSQL_ROW) { AbstractError(); }
Integer TMySQLRecordSet::AddSQLObjectIfNeed(const String&, bool) { AbstractError(); }
Integer TMySQLRecordSet::GetSQLObjectIndex(const String&, bool&) { AbstractError(); }
Integer TMySQLRecordSet::GetSQLObjectIndex(const String& Name) {
  // The one-argument lookup calls the two-argument form and throws away its alias flag.
  bool isAlias = false;
  return GetSQLObjectIndex(Name, isAlias);
}
void TMySQLRecordSet::FillTablesAliases() { AbstractError(); }
TCRFieldDesc* TMySQLRecordSet::GetTimestampField() { AbstractError(); }

bool TMySQLRecordSet::GetIsClient41() {
  // When a command with a connection is reachable, the field is refreshed from it. Otherwise the
  // last value read is returned, or the field's initial value if none was ever read. The getters
  // below follow the same rule.
  if (FCommand && FCommand->Connection()) FIsClient41 = FCommand->Connection()->GetIsClient41();
  return FIsClient41;
}
bool TMySQLRecordSet::GetUseUnicode() {
  // Reading through the connection keeps this in step with any UseUnicode change made after the
  // record set was created.
  if (FCommand && FCommand->Connection()) FUseUnicode = FCommand->Connection()->UseUnicode();
  return FUseUnicode;
}
bool TMySQLRecordSet::GetOptimizedBigInt() {
  if (FCommand && FCommand->Connection()) FOptimizedBigInt = FCommand->Connection()->OptimizedBigInt();
  return FOptimizedBigInt;
}
bool TMySQLRecordSet::GetNullForZeroVantorDate() {
  // The cached flag lets field handling still be answered after the command has lost its
  // connection.
  if (FCommand && FCommand->Connection()) FNullForZeroVantorDate = FCommand->Connection()->NullForZeroVantorDate();
  return FNullForZeroVantorDate;
}
Integer TMySQLRecordSet::GetServerPrimaryVer() {
  // The primary and minor versions are cached separately, so a record set without a connection
  // keeps the pair it read last.
  if (FCommand && FCommand->Connection()) FServerPrimaryVer = FCommand->Connection()->ServerPrimaryVer();
  return FServerPrimaryVer;
}
Integer TMySQLRecordSet::GetServerMinorVer() {
  if (FCommand && FCommand->Connection()) FServerMinorVer = FCommand->Connection()->ServerMinorVer();
  return FServerMinorVer;
}

}  // namespace varnoth
