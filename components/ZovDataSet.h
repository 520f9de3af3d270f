// The universal command, datasets and parameters: components that know no
// database and reach one through the provider of their TZovConnection. The
// provider supplies the field type map, the lexer, the parameter-name rule,
// the dataset service and the value objects; the connection's SQL formatter
// rewrites every text before the provider sees it, and a change of the
// connection's macros re-sends text and values before the next run.
//
// Included at the end of components/Zov.h, so the connection, transaction,
// provider and option classes are complete here.
#pragma once

#include <vector>

#include "components/DBAccessConditions.h"
#include "components/DBAccessDataSet.h"
#include "components/DBAccessDataSetOptions.h"
#include "components/DBAccessParams.h"
#include "components/DBAccessSQL.h"
#include "components/ZovProvider.h"
#include "core/MemDataBlob.h"
#include "provider/CRAccess.h"

namespace varnoth {

class TZovConnection;
class TZovTransaction;
class TZovProvider;
class TZovEncryptor;
class TZovUpdateSQL;
class TZovSQL;
class TZovParams;

// The local parameter scan of universal SQL: each ":name" (also ":@name"
// and a colon before a quoted name) outside literals and comments becomes
// "?"; a name used again is the same parameter. Params (may be null: then
// nothing is replaced) is cleared and filled in order of first use. The
// quotes are those the dialect's formatter writes around identifiers.
String ParseZovSQL(const String& SQL, TDAParams* Params, TSQLParserClass ParserClass, char LeftQuote,
                   char RightQuote);

// ---- parameters ---------------------------------------------------------------------------

// A blob value that does not know its provider: the provider's own blob is
// made when a statement runs and shares this blob's data.
class TZovBlob : public TCompressedBlob {
 public:
  explicit TZovBlob(bool IsUnicode = false) : TCompressedBlob(IsUnicode) {}
  ~TZovBlob() override;

  TBlob* GetNativeBlob() const { return FNativeBlob; }
  // Takes over the creator's reference of Value and shares this blob's data with it.
  void SetNativeBlob(TBlob* Value);
  void Disconnect() override;

 protected:
  friend class TZovParam;
  TBlob* FNativeBlob = nullptr;
  // The provider factory FNativeBlob came from: another provider's kind is made anew.
  TParamObjectClass FNativeClass = nullptr;
};

class TZovCursor : public TCRCursor {
 public:
  ~TZovCursor() override;

  TCRCursor* GetNativeCursor() const { return FNativeCursor; }
  // Takes over the creator's reference of Value.
  void SetNativeCursor(TCRCursor* Value);
  void Disconnect() override;
  bool CanFetch() override;

 protected:
  friend class TZovParam;
  TCRCursor* FNativeCursor = nullptr;
  TParamObjectClass FNativeClass = nullptr;
};

class TZovParam : public TDAParam {
 public:
  explicit TZovParam(TParams* Collection = nullptr, TParamType ParamType = ptUnknown)
      : TDAParam(Collection, ParamType) {}

  // The used connection of the owning command, or null.
  TZovConnection* GetConnection() const;

  TSharedObject* GetNativeParamObject(TSharedObject* Obj) override;
  bool IsSharedObjectDataType(TFieldType DataType) const override;
  bool IsBlobDataType(TFieldType DataType) const override;
  bool GetIsNull() const override;
  TSharedObject* CreateObject() override;

  // Object and array types count only when the connection's provider maps them.
  bool IsObjectDataType(TFieldType DataType) const;
  bool IsObject() const { return IsObjectDataType(GetDataType()); }
  bool IsArrayDataType(TFieldType DataType) const;
  bool IsArray() const { return IsArrayDataType(GetDataType()); }

  TCRCursor* AsCursor() { return GetAsCursor(); }
  void SetAsCursorValue(TCRCursor* Value) { SetAsCursor(Value); }
  TDBObject* GetAsObject();
  void SetAsObject(TDBObject* Value);
  TDBObject* GetAsArray();
  void SetAsArray(TDBObject* Value);

  const Variant& NativeDataPtr() const { return FNativeDataPtr; }

 protected:
  friend class TZovSQL;
  // The provider objects of an object-typed array last handed to the provider.
  Variant FNativeDataPtr;
};

class TZovParams : public TDAParams {
 public:
  explicit TZovParams(TZovSQL* Owner = nullptr) : TDAParams(nullptr), FZovOwner(Owner) { SetNeedsUpdateItem(true); }

  TZovSQL* GetZovOwner() const { return FZovOwner; }
  // The command sets itself right after making the collection.
  void SetOwner(TZovSQL* Value) { FZovOwner = Value; }

  TZovParam* Items(int Index) const { return static_cast<TZovParam*>(TDAParams::Items(Index)); }
  TZovParam* operator[](int Index) const { return Items(Index); }
  // The name is normalised by the owner's provider first.
  TZovParam* ParamByName(const String& Name) const;
  TZovParam* FindParam(const String& Name) const;

 protected:
  TParam* CreateItem() override { return new TZovParam(this); }
  void Update(TParam* Item) override;

 private:
  String CheckName(const String& Name) const;
  TZovSQL* FZovOwner;  // not owned
};

// ---- the command --------------------------------------------------------------------------

class TZovSQL : public TCustomDASQL {
 public:
  explicit TZovSQL(TComponent* Owner);
  ~TZovSQL() override;
  void AfterConstruction() override;

  // ---- provider
  bool CanGetProvider();
  // "Connection is not defined" without a used connection.
  TZovProvider* GetProvider();

  // ---- typed properties
  TZovConnection* Connection() const;
  TZovTransaction* Transaction();
  void SetTransaction(TZovTransaction* Value);
  TZovParams& Params() const { return static_cast<TZovParams&>(TCustomDASQL::Params()); }
  TSpecificOptionsList& SpecificOptions() const;
  void SetSpecificOptions(const TStrings& Value);

  TZovParam* FindParam(const String& Name) const;
  TZovParam* ParamByName(const String& Name) const;
  void CreateProcCall(const String& Name) { InternalCreateProcCall(Name, true, false); }
  void AssignTo(TObject* Dest) const override;

  // Drops the position list; every change of the parameter collection calls it.
  void ResetParamRefs();
  // Re-sends the final text and the parameter values when the connection's
  // macros changed since the text was built.
  void CheckZovMacros();

  Integer MacrosVersion() const { return FMacrosVersion; }
  bool EnableZovSQL() const { return FEnableZovSQL; }
  // The parameter filling each position of the provider command.
  const std::vector<TZovParam*>& ParamRefs() const { return FParamRefs; }

  // ---- overrides, in slot order
  void SetICommand(TCRCommand* Value) override;
  TDAParams* CreateParamsObject() override;
  TFieldTypeMapClass GetFieldTypeMapClass() override;
  void BeginConnection(bool NoConnectCheck = true) override;
  void EndConnection() override;
  TDATransaction* GetTransaction() override;
  TDATransaction* UsedTransaction() override;
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalExecute(Integer Iters, Integer Offset) override;
  void InternalCreateProcCall(const String& Name, bool NeedDescribe, bool IsQuery = false) override;
  String ParseSQL(const String& SQL, TDAParams* Params) override;
  String GetFinalSQL() override;
  void AssembleSQL() override;
  bool NeedRecreateProcCall() override;
  bool IsInOutParamSupported() override;
  void AssignParamValue(TParamDesc* Desc, TDAParam* Param) override;
  void AssignParamDesc(TDAParam* Param, TParamDesc* Desc) override;
  using TCustomDASQL::CreateParams;
  void CreateParams() override;
  void WriteParams(bool WriteValue = true) override;
  void ReadParams() override;
  TDAParam* FindResultParam() override;

 protected:
  TSpecificOptionsHolder* FSpecificOptions = nullptr;  // owned
  TDATransaction* FFixedUsedTransaction = nullptr;     // not owned
  bool FWriteAllParams = false;
  std::vector<TZovParam*> FParamRefs;  // not owned: items of the collection
  bool FLockParamRefsReset = false;
  Integer FMacrosVersion = 0;
  bool FEnableZovSQL = true;

 private:
  friend class TZovConnection;  // gives the internal command its formatting back after a call
  bool FDestroying = false;
};

// ---- dataset companions -------------------------------------------------------------------

class TCustomZovDataSet;

class TZovDataSetOptions : public TDADataSetOptions {
 public:
  explicit TZovDataSetOptions(TCustomDADataSet* Owner);
};

// Provider-specific options of a dataset: changed only while it is closed.
class TZovDataSetSpecificOptions : public TSpecificOptionsHolder {
 public:
  TZovDataSetSpecificOptions(TCustomZovDataSet* Owner, TGetProviderFunc GetProviderFunc);

 protected:
  void ValuesChanging(TObject* Sender) override;

  TCustomZovDataSet* FDataSet;  // not owned: the owner
};

class TZovEncryption : public TDAEncryption {
 public:
  explicit TZovEncryption(TCustomDADataSet* Owner) : TDAEncryption(Owner) {}
  TZovEncryptor* Encryptor() const;
  void SetEncryptor(TZovEncryptor* Value);
};

// ---- the datasets -------------------------------------------------------------------------

class TCustomZovDataSet : public TCustomDADataSet {
 public:
  explicit TCustomZovDataSet(TComponent* Owner);
  ~TCustomZovDataSet() override;
  void AfterConstruction() override;

  // ---- provider
  bool CanGetProvider();
  // "Connection is not defined" without a used connection.
  TZovProvider* GetProvider();

  // ---- typed properties
  TZovConnection* Connection() const;
  void SetConnection(TZovConnection* Value);
  TZovTransaction* Transaction();
  void SetZovTransaction(TZovTransaction* Value);
  TZovTransaction* UpdateTransaction() const;
  TZovParams& Params() const { return static_cast<TZovParams&>(TCustomDADataSet::Params()); }
  TZovDataSetOptions& Options() const { return static_cast<TZovDataSetOptions&>(TCustomDADataSet::Options()); }
  TZovEncryption& Encryption() const { return static_cast<TZovEncryption&>(TCustomDADataSet::Encryption()); }
  TZovSQL* ZovCommand() const { return static_cast<TZovSQL*>(FCommand); }
  TSpecificOptionsList& SpecificOptions() const;
  void SetSpecificOptions(const TStrings& Value);
  TZovUpdateSQL* UpdateObject() const;
  bool LockFetchAll() const { return FLockFetchAll; }
  void SetLockFetchAll(bool Value);
  TCRCursor* Cursor() { return GetCRCursor(); }
  void SetCursor(TCRCursor* Value) { SetCRCursor(Value); }

  TZovParam* FindParam(const String& Name) const;
  TZovParam* ParamByName(const String& Name) const;
  void CreateProcCall(const String& Name) { InternalCreateProcCall(Name, true, false); }
  // The next result set of the statement.
  bool OpenNext() { return DoOpenNext(); }
  void RefreshQuick(bool CheckDeleted) { InternalRefreshQuick(CheckDeleted); }
  // Null without a current record; "Field type should be Object" / "... Array".
  TDBObject* GetObject(const String& FieldName);
  TDBObject* GetArray(const String& FieldName);

  // The transaction that the platform's dataset providers run in.
  TDATransaction* GetPSTransaction();

  // ---- overrides, in slot order
  void AssignTo(TObject* Dest) override;
  bool PSInTransaction() override;
  void PSStartTransaction() override;
  TDataSetServiceClass GetDataSetServiceClass() override;
  void SetDataSetService(TDataSetService* Value) override;
  TFieldTypeMapClass GetFieldTypeMapClass() override;
  void SetIRecordSet(TData* Value) override;
  void Prepare() override;
  void UnPrepare() override;
  void CreateCommand() override;
  TDADataSetOptions* CreateOptions() override;
  TDAEncryption* CreateEncryption() override;
  void BeginConnection(bool NoConnectCheck = true) override;
  void EndConnection() override;
  TDATransaction* GetTransaction() override;
  void SetTransaction(TDATransaction* Value) override;
  TDATransaction* UsedTransaction() override;
  TCRCursor* GetCRCursor() override;
  void SetCRCursor(TCRCursor* Value) override;
  void InternalExecute(Integer Iters, Integer Offset) override;
  bool GetFetchAll() override;
  void SetFetchAll(bool Value) override;
  bool GetNonBlocking() override;
  void QuickOpen(TQuickOpenInfo& Info, bool Refresh = false) override;
  void Restore(const TQuickOpenInfo& Info, bool RestoreActive = true) override;
  TSQLParserClass GetParserClass() override;
  // A cursor column gets the cursor field class.
  TFieldClass GetFieldClass(TFieldType FieldType, Word DataType) override;
  String SQLAddWhere(const String& SQLText, const String& Condition) override;
  String SQLSetOrderBy(const String& SQLText, const String& Fields) override;
  bool NeedComplexUpdateFieldDefList() override;

 protected:
  friend class TZovDataSetSpecificOptions;
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  // Pushes the specific options into the provider object.
  void ApplySpecificOptions(TObject* Obj);

  TSpecificOptionsHolder* FSpecificOptions = nullptr;  // owned
  TDATransaction* FFixedUsedTransaction = nullptr;     // not owned
  TCRCursor* FCursor = nullptr;                        // one reference held
  bool FLockFetchAll = false;
};

// The published form: a universal query.
class TZovQuery : public TCustomZovDataSet {
 public:
  using TCustomZovDataSet::TCustomZovDataSet;
};

}  // namespace varnoth
