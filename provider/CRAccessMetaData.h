// The provider's metadata: the kinds of object a server describes (tables,
// columns, procedures, indexes, constraints...), each answered as a table of
// records, and the record cursor that fills those tables.
#pragma once

#include <initializer_list>
#include <vector>

#include "core/MemData.h"
#include "platform/Component.h"
#include "platform/StringList.h"
#include "platform/Types.h"
#include "platform/Variant.h"
#include "provider/CRAccessBase.h"

namespace varnoth {

// A cursor of one record buffer over a record store.
class TDataHelper : public TObject {
 public:
  // The store is not owned; TCRMetaData deletes its stores after the helpers.
  explicit TDataHelper(TData* Data) : FData(Data) {}
  // Frees the record buffer through the store, so the store must outlive the helper.
  ~TDataHelper() override { FreeBuffer(); }

  void AllocBuffer();
  void FreeBuffer();
  void InitRecord();
  void AppendRecord();
  // Reads the next record into the buffer and returns false at the end.
  bool NextRecord();
  // Index counts fields from 1.
  Variant GetFieldValue(Integer Index);
  // Counts fields from 1, like GetFieldValue.
  void SetFieldValue(Integer Index, const Variant& Value);
  // Null until AllocBuffer is called.
  void* RecBuf() const { return FRecBuf; }

  TData* FData;
  void* FRecBuf = nullptr;
};

// Answers metadata requests. GetMetaData normalises the kind and InternalGetMetaData dispatches it
// to a Get* method, which builds and returns FMemData. Subclasses supply CreateRecordSet and the
// abstract Get* methods. AfterConstruction must run before any request.
class TCRMetaData : public TObject {
 public:
  // All pointers stay null until AfterConstruction runs.
  TCRMetaData() = default;
  ~TCRMetaData() override;
  // Creates the result table, the record set (an override) and the helpers.
  virtual void AfterConstruction();

  // Called once by AfterConstruction; the destructor frees what it returns.
  virtual TCRRecordSet* CreateRecordSet() = 0;                                        // 0
  // Override to add kinds; kinds the base does not match throw.
  virtual TData* InternalGetMetaData(const String& Kind, TStrings& Restrictions);      // 1
  virtual void CreateMetaDataKindsFields();                                            // 2
  virtual void InternalGetMetaDataKindsList(TStringList& List);                        // 3
  virtual TData* GetMetaDataKinds();                                                   // 4
  virtual void CreateRestrictionsFields();                                             // 5
  virtual void InternalGetRestrictionsList(TStringList& List, const String& Kind);     // 6
  virtual TData* GetRestrictions(TStrings& Restrictions);                              // 7
  virtual void CreateTablesFields();                                                   // 8
  virtual TData* GetTables(TStrings& Restrictions) = 0;                                // 9
  virtual void CreateColumnsFields();                                                  // 10
  virtual TData* GetColumns(TStrings& Restrictions) = 0;                               // 11
  virtual void CreateProceduresFields();                                               // 12
  virtual TData* GetProcedures(TStrings& Restrictions) = 0;                            // 13
  virtual void CreateProcedureParametersFields();                                      // 14
  virtual TData* GetProcedureParameters(TStrings& Restrictions) = 0;                   // 15
  virtual void CreateIndexesFields();                                                  // 16
  virtual TData* GetIndexes(TStrings& Restrictions) = 0;                               // 17
  virtual void CreateIndexColumnsFields();                                             // 18
  virtual TData* GetIndexColumns(TStrings& Restrictions) = 0;                          // 19
  virtual void CreateConstraintsFields();                                              // 20
  virtual TData* GetConstraints(TStrings& Restrictions) = 0;                           // 21
  virtual void CreateConstraintColumnsFields();                                        // 22
  // The base versions of this method and of the Get* methods below throw "Unsupported metadata
  // kind".
  virtual TData* GetConstraintColumns(TStrings& Restrictions);                         // 23
  virtual TData* GetDatabases(TStrings& Restrictions);                                 // 24
  virtual void CreateDatabasesFields();                                                // 25
  virtual TData* GetDataTypes(TStrings& Restrictions);                                 // 26
  virtual TData* GetUsers(TStrings& Restrictions);                                     // 27
  virtual TData* GetRoles(TStrings& Restrictions);                                     // 28
  virtual TData* GetUDTs(TStrings& Restrictions);                                      // 29
  virtual TData* GetPackages(TStrings& Restrictions);                                  // 30
  // Points the record set at the given connection and transaction, then dispatches the trimmed,
  // lower-cased kind.
  virtual TData* GetMetaData(TCRConnection* Connection, TCRTransaction* Transaction, const String& Kind,
                             TStrings& Restrictions);                                  // 32

  // Clears the caller's list before filling it.
  void GetMetaDataKindsList(TStrings& List);
  void GetRestrictionsList(TStrings& List, const String& Kind);

  TMemData* MemData() const { return FMemData; }
  TCRRecordSet* RecordSet() const { return FRecordSet; }

  // The one result table. Each request clears and refills it, so an earlier result is gone once
  // another request is made.
  TMemData* FMemData = nullptr;
  TDataHelper* FMemDataHelper = nullptr;
  // Created by CreateRecordSet and freed in the destructor.
  TCRRecordSet* FRecordSet = nullptr;
  TDataHelper* FRecordSetHelper = nullptr;
  // The comparison AddWhere places between a name and its value.
  String FOperator = "=";

 protected:
  // Field numbers count from 1; the arrays must have equal lengths.
  void CopyRecord(const std::vector<Integer>& SourceIndices, const std::vector<Integer>& DestIndices);
  // Splits a comma-separated list of types into sorted, upper-cased items.
  static void ParseTypes(const String& ObjectTypes, TStringList& TypesList);
  // Appends one condition to WhereClause, with AND when it already holds text.
  void AddWhere(String& WhereClause, const String& Name, const String& Value, bool AddEmpty);
  // A length of -1 leaves the field length unset.
  void AddField(const String& Name, Word DataType, Integer Length = -1);
  // Clears the result table's fields, adds these and initialises them.
  struct TFieldSpec {
    const char* Name;
    Word DataType;
    // -1 for types whose length is left unset.
    Integer Length;
  };
  void CreateFields(std::initializer_list<TFieldSpec> Fields);
};

}  // namespace varnoth
