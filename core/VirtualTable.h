// The in-memory table: a dataset with no database behind it. Its field
// definitions are set in code, its rows live only in its record store, and it
// saves itself to and loads itself from a binary table file or reads the
// rowset XML that every dataset writes.
//
// VirtualTable.cpp holds the class, its store and copying from other datasets;
// VirtualTableFiles.cpp the binary format, format detection and XML loading.
#pragma once

#include <memory>
#include <typeinfo>
#include <vector>

#include "core/MemDS.h"
#include "platform/StringList.h"

namespace varnoth {

class TVirtualTable;
class XmlTextReader;
namespace vtfile {
class Sink;
class Source;
}

enum TVirtualTableOption : Byte {
  voPersistentData = 0,             // rows survive closing the table
  voStored = 1,                     // rows are stored with the form ("Data")
  voSetEmptyStrToNull = 2,          // the store turns empty strings into NULL
  voSkipUnSupportedFieldTypes = 3,  // Assign skips fields of unsupported types
};
using TVirtualTableOptions = TEnumSet<TVirtualTableOption>;

// File formats LoadFromStream recognises.
enum TVirtualTableFileFormat : Byte { ffVTD = 0, ffXML = 1 };

using TVirtualTableProgressEvent = std::function<void(TObject* Sender, int Percent)>;

// Older handling of DeleteField and of field-list changes (false).
extern bool VTOldBehavior;

inline constexpr const char* SVTFieldTypeNotSupported =
    "Field type is not supported by TVirtualTable. \rValid types is String, WideString, Smallint, Integer, "
    "Word, Boolean, Largeint, Float, ftSingle, ftExtended, Currency, Date, Time, DateTime, SQLTimeStamp, Blob, "
    "Memo, Guid, Bcd, FmtBcd, Bytes, VarBytes, Variant";
inline constexpr const char* SInvalidXMLDocument = "Invalid XML document";
inline constexpr const char* SVariantSubtypeNotSupported = "Variant subtype is not supported: %d";

// True for the field types a table can hold.
bool IsVirtualTableFieldType(TFieldType FieldType);

// A string list that compares ordinally and case-sensitively (-1, 0, 1).
class TStringListQ : public TStringList {
 protected:
  int CompareStrings(const String& S1, const String& S2) const override;
};

// The table's store: descriptors come from the table's field definitions (or
// its persistent fields) instead of from a database.
class TVirtualTableData : public TMemData {
 public:
  explicit TVirtualTableData(TVirtualTable* Owner) : FOwner(Owner) {}

  void InternalOpen(bool DisableInitFields = false) override;
  void CreateFieldDescs() override;
  void Reopen() override {}  // the rows are the only copy: never reload them
  bool ReadsFieldsPlainly() const override { return typeid(*this) == typeid(TVirtualTableData); }
  bool ComparesValuesPlainly() const override { return typeid(*this) == typeid(TVirtualTableData); }

  TVirtualTable* Owner() const { return FOwner; }

 private:
  // Adds one descriptor; false when the field type has no place in a table.
  bool AddFieldDesc(const String& Name, TFieldType FieldType, int Size, int Precision, bool Required, bool Fixed);

  TVirtualTable* FOwner;
};

class TVirtualTable : public TMemDataSet {
 public:
  explicit TVirtualTable(TComponent* AOwner);
  ~TVirtualTable() override;

  // Definitions and rows
  void AddField(const String& Name, TFieldType FieldType, int Size = 0, bool Required = false);
  void DeleteField(const String& Name);
  void DeleteFields();
  void Clear();
  // Copies another table (definitions, fields, rows) or any other dataset.
  void Assign(TDataSet* Source);

  // Files (VirtualTableFiles.cpp)
  void LoadFromStream(TStream& Stream, bool LoadFields = true, bool DecodeHTMLEntities = true);
  void LoadFromFile(const String& FileName, bool LoadFields = true, bool DecodeHTMLEntities = true);
  void SaveToStream(TStream& Stream, bool StoreFields = true, bool StoreAllData = false);
  void SaveToFile(const String& FileName, bool StoreFields = true, bool StoreAllData = false);

  // The field definitions changed (the definitions report every addition,
  // removal and edit): a GUID gets size 38, an unknown type becomes a
  // 20-character string, and the rows follow their fields by name.
  void DefChanged(TObject* Sender) override;

  // The stored "Data" property: written only with voStored; reading keeps
  // the bytes until Loaded.
  bool StoresData() const { return FOptions.Contains(voStored); }
  void WriteData(TStream& Stream);
  void ReadData(TStream& Stream);

  TVirtualTableOptions Options() const { return FOptions; }
  void SetOptions(TVirtualTableOptions Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool FieldDefsByField() const { return FFieldDefsByField; }
  TVirtualTableProgressEvent OnProgress;

  void SetActive(bool Value) override;
  bool CanModify() const override { return GetCanModify(); }
  bool IsSequenced() override { return true; }
  void DataEvent(TDataEvent Event, NativeInt Info) override;
  void CreateIRecordSet() override;
  void CreateFieldDefs() override;

 protected:
  friend class TVirtualTableData;

  void Loaded() override;
  bool GetCanModify() const;
  void OpenCursor(bool InfoQuery) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FIsCursorOpen; }
  bool ReadsFieldDataPlainly() const override { return typeid(*this) == typeid(TVirtualTable); }

  // Rewrites the rows through the binary format after a definition change.
  void Reload();
  void DoProgress(int Percent);
  // Opens the table even while the component is being read (when this
  // class's SetActive only records the wish).
  void OpenForLoad();

  // Loading and saving (VirtualTableFiles.cpp)
  void ReadFieldDefsVTD(vtfile::Source& In, Word Version, TFieldDefs& Defs, bool LoadFields);
  void ReadFieldDefsXML(XmlTextReader& Reader, TFieldDefs& Defs, TStringList& NameMap);
  void ProcessXMLData(XmlTextReader& Reader, const TStringList& NameMap);
  void SetXMLValueToField(TField* Field, const String& Value);
  void LoadRowsVTD(vtfile::Source& In, Word Version, TFieldDefs& Defs, Integer RecordCount);
  // The binary file's parts after the version: definitions (their names
  // returned), the persistent field list, then the count and the rows.
  std::vector<String> WriteFieldDefsVTD(vtfile::Sink& Out);
  void WriteFieldListVTD(vtfile::Sink& Out, bool StoreFields);
  void WriteRowsVTD(vtfile::Sink& Out, TStream& Stream, const std::vector<String>& Names, bool NeedField);

  TVirtualTableOptions FOptions;
  bool FStreamedActive = false;
  bool FAvoidRefreshData = false;
  int FAvoidReload = 0;
  std::unique_ptr<TMemoryStream> FRecordDataStream;
  bool FIsCursorOpen = false;
  bool FReadOnly = false;
  bool FFieldDefsByField = false;
  // Above 0 while the table fills itself (loading, copying): ReadOnly is
  // about what users may change, not about the table's own rows.
  int FFilling = 0;
  // Set while rows are saved to be reloaded: a definition whose type changed
  // is written as its rows are still stored, so loading converts them.
  bool FSaveStoreLayout = false;
};

// Binary unless the stream starts (after an optional UTF-8 byte-order mark)
// with "<xml" or "<?xml" in any letter case. Reads from position 0.
TVirtualTableFileFormat DetectFileFormat(TStream& Stream);

// The data type a rowset XML column declares (first match); the database
// error "Data type is not supported" for any other combination.
Word FieldTypeFromXML(const String& Type, const String& DbType, bool Long);

}  // namespace varnoth
