// The dump service: writes tables, or the result of one query, as SQL text
// that recreates the rows, to the component's SQL lines, a stream or a file,
// and plays such a text back through the script service. A provider derives
// its processor from TDADumpProcessor for its settings, object definitions
// and table list; a concrete component answers the processor class, the
// table-name list, the header text and the restore script.
#pragma once

#include <functional>

#include "components/DAScript.h"
#include "platform/Component.h"
#include "platform/Persistent.h"
#include "platform/StringList.h"
#include "platform/Types.h"

namespace varnoth {

class TCustomDAConnection;
class TCustomDADataSet;
class TDADump;
class TField;
class TSQLInfo;
class TStream;
class Variant;

using TDABackupProgressEvent = std::function<void(TObject* Sender, const String& ObjectName, Integer ObjectNum,
                                                  Integer ObjectCount, Integer Percent)>;
using TDARestoreProgressEvent = std::function<void(TObject* Sender, Integer Percent)>;

class TDADumpOptions : public TPersistent {
 public:
  explicit TDADumpOptions(TDADump* Owner) : FOwner(Owner) {}

  bool GenerateHeader() const { return FGenerateHeader; }
  void SetGenerateHeader(bool Value) { FGenerateHeader = Value; }
  bool AddDrop() const { return FAddDrop; }
  void SetAddDrop(bool Value) { FAddDrop = Value; }
  bool QuoteNames() const { return FQuoteNames; }
  void SetQuoteNames(bool Value) { FQuoteNames = Value; }
  bool CompleteInsert() const { return FCompleteInsert; }
  void SetCompleteInsert(bool Value) { FCompleteInsert = Value; }

 protected:
  void AssignTo(TPersistent* Dest) const override;

  TDADump* FOwner;
  bool FGenerateHeader = true;
  bool FAddDrop = true;
  bool FQuoteNames = false;
  bool FCompleteInsert = false;
};

class TDADumpProcessor : public TObject {
 public:
  explicit TDADumpProcessor(TDADump* Owner);
  ~TDADumpProcessor() override;

  // ---- virtual operations, in slot order
  virtual void Add(const String& Line);
  virtual void Backup(const String& Query);
  virtual void CheckTables(const String& Query);
  virtual TCustomDADataSet* CreateQuery();
  virtual TCustomDADataSet* CreateDataQuery();
  virtual void AddSettings() {}
  virtual void RestoreSettings() {}
  virtual void BackupObjects(const String& Query);
  virtual void BackupData(const String& TableName, const String& Query, Integer ObjectNum, Integer ObjectCount);
  virtual String GetFieldValueForDump(TField* Field);
  virtual TSQLInfo* SQLInfo();
  virtual String QuoteName(const String& Name);
  // The base knows no codes: both fail an assertion naming the code.
  virtual bool SetProp(Integer Prop, const Variant& Value);
  virtual bool GetProp(Integer Prop, Variant& Value);

  void Add(const TStrings& List);
  // Text split into lines, each through Add.
  void AddLineToSQL(const String& Text);
  void AddHeader();
  void CheckQuery();
  void DoBackupProgress(const String& ObjectName, Integer ObjectNum, Integer ObjectCount, Integer Percent);

  TDADump* Owner() const { return FOwner; }
  TCustomDAConnection* GetConnection() const;
  TStrings& GetSQL() const;
  TStrings& GetTables() const;
  TStream* GetStream() const;
  // The names to dump, quoted: the component's tables, else the database's
  // (with its views when OnlyTables is false).
  void TableNamesToDump(TStringList& Names, bool OnlyTables);

 protected:
  TDADump* FOwner;
  TCustomDADataSet* FQuery = nullptr;  // owned
};

// A processor class: makes a processor for the dump (the same alias as the
// provider registry's). Classes compare by this pointer.
using TDADumpProcessorClass = TDADumpProcessor* (*)(TDADump* Owner);

template <class T>
TDADumpProcessor* DumpProcessorClassOf(TDADump* Owner) {
  return new T(Owner);
}

class TDADump : public TComponent {
 public:
  explicit TDADump(TComponent* Owner);
  ~TDADump() override;
  // The steps that call overrides (the options).
  virtual void AfterConstruction();

  TCustomDAConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomDAConnection* Value);
  TDADumpOptions& Options() const { return *FOptions; }
  void SetOptions(const TDADumpOptions& Value) { FOptions->Assign(&Value); }
  String TableNames() { return GetTableNames(); }
  void SetTableNamesText(const String& Value) { SetTableNames(Value); }
  TStringList& SQL() const { return *FSQL; }
  void SetSQL(const TStrings& Value);
  bool Debug() const { return FDebug; }
  void SetDebug(bool Value) { FDebug = Value; }
  TDADumpProcessor* Processor() const { return FProcessor; }
  TStringList& Tables() const { return *FTables; }
  TStream* Stream() const { return FStream; }
  bool DesignCreate() const { return FDesignCreate; }

  void SetOnBackupProgress(TDABackupProgressEvent Value) { FOnBackupProgress = std::move(Value); }
  const TDABackupProgressEvent& OnBackupProgress() const { return FOnBackupProgress; }
  void SetOnRestoreProgress(TDARestoreProgressEvent Value) { FOnRestoreProgress = std::move(Value); }
  const TDARestoreProgressEvent& OnRestoreProgress() const { return FOnRestoreProgress; }
  void SetOnError(TOnErrorEvent Value) { FOnError = std::move(Value); }
  const TOnErrorEvent& OnError() const { return FOnError; }

  void Backup();
  void BackupToStream(TStream* Stream, const String& Query = {});
  void BackupToFile(const String& FileName, const String& Query = {});
  void BackupQuery(const String& Query);
  // Runs the SQL lines, a stream or a file as a script. Progress is the
  // script's position (UTF-8 bytes of the text) against the total, never
  // above 100, and 100 once the script reached the end.
  void Restore();
  void RestoreFromStream(TStream* Stream);
  void RestoreFromFile(const String& FileName);

  virtual void AssignTo(TDADump* Dest);
  void CheckProcessor();

  // ---- own virtual operations, in slot order
  virtual TDADumpProcessorClass GetProcessorClass();
  virtual void SetProcessor(TDADumpProcessor* Value);
  virtual String GetTableNames();
  virtual void SetTableNames(const String& Value);
  virtual TDADumpOptions* CreateOptions();
  virtual TDAScript* CreateScript();
  virtual void BeginConnection();
  virtual String HeaderText() = 0;

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  void CreateProcessor();
  void FreeProcessor();
  void EndConnection();
  void InternalBackup(const String& Query);
  // Runs Script to its end, reporting progress against Total.
  void RunRestore(TDAScript& Script, Int64 Total);

  TDADumpProcessor* FProcessor = nullptr;  // owned
  TDADumpProcessorClass FProcessorClass = nullptr;  // the class FProcessor was made of
  TCustomDAConnection* FConnection = nullptr;
  TStringList* FSQL = nullptr;
  TStream* FStream = nullptr;  // not owned; set during a stream or file backup
  TDADumpOptions* FOptions = nullptr;
  bool FDebug = false;
  bool FDesignCreate = false;
  TStringList* FTables = nullptr;
  TDABackupProgressEvent FOnBackupProgress;
  TDARestoreProgressEvent FOnRestoreProgress;
  TOnErrorEvent FOnError;
  bool FConnected = false;  // BeginConnection took an implicit connection
};

}  // namespace varnoth
