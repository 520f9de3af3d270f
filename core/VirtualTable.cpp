// The in-memory table: its store, field descriptors from field definitions,
// opening and closing with or without keeping the rows, definition changes
// that carry the rows over by field name, and copying from other datasets.
#include "core/VirtualTable.h"

#include <cstring>

#include "core/CLRClasses.h"
#include "core/VirtualTableLayout.h"
#include "platform/SysUtils.h"

namespace varnoth {

// Default false. When set, DeleteField saves and reloads the rows itself, DataEvent no longer
// reloads on field-list changes, and CreateFieldDescs stops preferring persistent fields just
// because the definitions were built from them.
bool VTOldBehavior = false;

// The single list of types the table stores. Describe, AddField and Assign all test against it, so
// a type added here also needs a case in Describe.
bool IsVirtualTableFieldType(TFieldType FieldType) {
  switch (FieldType) {
    case ftString: case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat:
    case ftCurrency: case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftBytes:
    case ftVarBytes: case ftAutoInc: case ftBlob: case ftMemo: case ftWideString: case ftLargeint:
    case ftVariant: case ftGuid: case ftTimeStamp: case ftFMTBcd: case ftWideMemo: case ftLongWord:
    case ftShortint: case ftByte: case ftExtended: case ftSingle:
      return true;
    default:
      return false;
  }
}

// The base comparison may return any negative or positive number; this clamps it to -1, 0 or 1
// without folding case.
int TStringListQ::CompareStrings(const String& S1, const String& S2) const {
  const int c = S1.compare(S2);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace vtlayout {

// Turns a field type, size and precision into a record slot: bytes taken (Size), declared length,
// scale, and the store's data type. It returns false for types outside IsVirtualTableFieldType and
// for out-of-range inputs, so Out is only meaningful on true.
bool Describe(TFieldType FieldType, int Size, int Precision, TFieldLayout& Out) {
  if (!IsVirtualTableFieldType(FieldType)) return false;
  // Lengths and scales are 16-bit in a descriptor; larger ones come only
  // from damaged definitions and would overflow the slot arithmetic below.
  if (Size < 0 || Size > 0xFFFF || Precision < 0 || Precision > 0xFFFF) return false;
  // Optional sub-type handed to the type map to pick narrower storage; 0 keeps the type's ordinary
  // mapping.
  Word sub = 0;
  Out.Length = 0;
  Out.Scale = 0;
  switch (FieldType) {
    // One byte per character plus the terminator: a 20-character string takes 21 bytes.
    case ftString:
      Out.Size = Size + 1;
      Out.Length = Size;
      break;
    case ftSmallint:
    case ftShortint:
      // Precision 1 to 4 asks for 8-bit storage; the slot stays 2 bytes. InternalOpen later limits
      // such fields to -128..127.
      if (Precision >= 1 && Precision <= 4) {
        sub = dtInt8;
        Out.Length = Precision;
      }
      Out.Size = 2;
      break;
    case ftInteger:
    case ftAutoInc: Out.Size = 4; break;
    case ftWord:
    case ftBoolean:
    case ftByte: Out.Size = 2; break;
    case ftFloat:
    case ftExtended:
      Out.Size = 8;
      Out.Length = Precision;
      break;
    case ftSingle:
      Out.Size = 4;
      Out.Length = Precision;
      break;
    case ftCurrency: Out.Size = 8; break;
    // For BCD the incoming Size is the scale and Precision the length; the value always fits 8
    // bytes.
    case ftBCD:
      Out.Size = 8;
      Out.Scale = Size;
      Out.Length = Precision;
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
      Out.Size = 8;
      Out.Length = Precision;
      break;
    case ftBytes:
      Out.Size = Size;
      Out.Length = Size;
      break;
    // Two bytes beyond the data itself: Size 10 takes 12 bytes.
    case ftVarBytes:
      Out.Size = Size + 2;
      Out.Length = Size;
      break;
    case ftBlob:
    case ftMemo:
    case ftWideMemo:
    case ftVariant: Out.Size = 8; break;
    // Two bytes per UTF-16 unit including the terminator: Size 10 takes 22 bytes.
    case ftWideString:
      Out.Size = 2 * (Size + 1);
      Out.Length = Size;
      break;
    case ftLargeint:
    case ftLongWord:
      if (Precision >= 1 && Precision <= 10) {
        sub = dtUInt32;
        Out.Length = Precision;
      }
      Out.Size = 8;
      break;
    // DefChanged forces GUID definitions to size 38, so the slot is normally 39 bytes.
    case ftGuid:
      Out.Size = Size + 1;
      Out.Length = Size;
      break;
    case ftTimeStamp:
      Out.Size = 16;
      Out.Length = Precision;
      break;
    case ftFMTBcd:
      // At least 34 bytes: precision 10 gives 34, precision 40 gives 42.
      Out.Size = Precision >= 34 ? Precision + 2 : 34;
      Out.Scale = Size;
      Out.Length = Precision;
      break;
    default: return false;
  }
  Out.DataType = TFieldTypeMap::Instance()->GetDataType(FieldType, sub);
  // A long word is unsigned 32-bit whatever its precision: four bytes hold it.
  if (Out.DataType == dtUInt32) Out.Size = 4;
  return true;
}

}  // namespace vtlayout

// ---- the store ---------------------------------------------------------------------------

void TVirtualTableData::InternalOpen(bool DisableInitFields) {
  // Descriptors are built before the base opens the store, unless the caller has already supplied
  // them.
  if (!DisableInitFields) InitFields();
  TMemData::InternalOpen(DisableInitFields);
}

bool TVirtualTableData::AddFieldDesc(const String& Name, TFieldType FieldType, int Size, int Precision,
                                     bool Required, bool Fixed) {
  vtlayout::TFieldLayout layout;
  // Length and Scale are narrowed to Word below, so anything above 0xFFFF is refused rather than
  // truncated.
  if (!vtlayout::Describe(FieldType, Size, Precision, layout) || layout.Length > 0xFFFF || layout.Scale > 0xFFFF)
    return false;
  // The descriptor is owned here until Fields() takes it, so a throwing setter does not leak it.
  std::unique_ptr<TFieldDesc> fd(CreateFieldDesc());
  fd->SetName(Name);
  fd->SetDataType(layout.DataType);
  fd->SetSize(layout.Size);
  fd->SetLength(Word(layout.Length));
  fd->SetScale(Word(layout.Scale));
  fd->SetRequired(Required);
  fd->SetFixed(Fixed);
  // Numbers are 1-based and follow the order of addition: the third descriptor added gets 3.
  fd->SetFieldNo(Word(Fields().Count() + 1));
  Fields().Add(fd.release());
  return true;
}

// Descriptors come from one of two sources. Persistent data fields are used when there are fewer
// definitions than fields, or when the definitions were derived from the fields (outside old
// behaviour). Otherwise the table's field definitions are used.
void TVirtualTableData::CreateFieldDescs() {
  TVirtualTable* table = FOwner;
  TFieldDefs& defs = table->FieldDefs();
  std::vector<TField*> dataFields;
  for (TField* f : table->Fields())
    if (f->FieldKind() == fkData) dataFields.push_back(f);
  const int n = static_cast<int>(dataFields.size());
  const bool persistent = (table->FieldLifeCycles() & lcPersistent) != 0;

  if (persistent && n > 0 && (defs.Count() < n || (table->FFieldDefsByField && !VTOldBehavior))) {
    for (TField* f : dataFields) {
      // Only floating fields carry a precision on this path; every other type is described with
      // precision 0.
      int precision = 0;
      if (auto* ff = dynamic_cast<TFloatField*>(f);
          ff && (f->DataType() == ftFloat || f->DataType() == ftExtended || f->DataType() == ftSingle))
        precision = ff->Precision();
      // The result is ignored, so a field of an unsupported type simply gets no descriptor. Any
      // definition of that name then gets FieldNo 0 below.
      AddFieldDesc(f->FieldName(), f->DataType(), f->Size(), precision, false, false);
    }
    // Definitions of the same name point at these descriptors.
    for (int i = 0; i < defs.Count(); ++i) {
      TFieldDesc* fd = FindField(defs[i]->Name());
      defs[i]->SetFieldNo(fd ? fd->FieldNo() : 0);
    }
    return;
  }

  // Definitions that Describe refuses get FieldNo 0, so no field binds to them.
  for (int i = 0; i < defs.Count(); ++i) {
    TFieldDef* def = defs[i];
    const bool added = AddFieldDesc(def->Name(), def->DataType(), def->Size(), def->Precision(), def->Required(),
                                    (def->Attributes() & faFixed) != 0);
    // Fields bind to descriptors through the definition's number.
    def->SetFieldNo(added ? Fields().Count() : 0);
  }
}

// ---- the table ---------------------------------------------------------------------------

TVirtualTable::TVirtualTable(TComponent* AOwner) : TMemDataSet(AOwner) {
  // The store must exist before anything reaches Data. The default options keep rows across
  // closing, store them with the form, and let Assign skip unsupported types.
  TVirtualTable::CreateIRecordSet();
  FOptions = TVirtualTableOptions{voPersistentData, voStored, voSkipUnSupportedFieldTypes};
  FRecordDataStream = std::make_unique<TMemoryStream>();
}

// Destroying() comes first, and DataEvent skips reloading while csDestroying is set, so tearing
// down fields cannot trigger a reload.
TVirtualTable::~TVirtualTable() {
  // Close while this class's overrides still exist; the base cannot reach them.
  Destroying();
  try {
    if (Active()) Close();
    if (Data) Data->Close();
  } catch (...) {
    // Nothing may escape a destructor; the store is freed by the base.
  }
}

void TVirtualTable::CreateIRecordSet() {
  // The table's store holds no descriptors for calculated fields.
  FCreateCalcFieldDescs = false;
  SetOwnedIRecordSet(new TVirtualTableData(this));
}

void TVirtualTable::SetOptions(TVirtualTableOptions Value) {
  FOptions = Value;
  // Only this option is mirrored into the store; the others are read where they are used.
  if (Data) Data->SetSetEmptyStrToNull(Value.Contains(voSetEmptyStrToNull));
}

// A read-only table still accepts rows while FFilling is above 0, as when Assign copies rows in.
bool TVirtualTable::GetCanModify() const { return Active() && (!FReadOnly || FFilling > 0); }

void TVirtualTable::DoProgress(int Percent) {
  if (OnProgress) OnProgress(this, Percent);
}

void TVirtualTable::AddField(const String& Name, TFieldType FieldType, int Size, bool Required) {
  // Unknown becomes a 20-character string in DefChanged; anything else the
  // table cannot hold is refused here.
  if (FieldType != ftUnknown && !IsVirtualTableFieldType(FieldType)) DatabaseError(SVTFieldTypeNotSupported, this);
  // Adding a definition reaches DefChanged. An open table with rows then reloads them so they gain
  // the new field.
  FieldDefs().Add(Name, FieldType, Size, Required);  // reaches DefChanged
}

void TVirtualTable::DeleteField(const String& Name) {
  const int index = FieldDefs().IndexOf(Name);
  // Find is called only for its exception on a missing name; an unknown name never reaches Delete
  // with index -1.
  if (index < 0) FieldDefs().Find(Name);  // raises "Field '%s' not found"
  if (VTOldBehavior) {
    TMemoryStream stream;
    const bool wasActive = Active();
    // The rows are saved without the persistent field list (StoreFields false) and with
    // StoreAllData true, then loaded back once the definition is gone.
    SaveToStream(stream, false, true);
    Close();
    Clear();
    // The saved rows are loaded back below; the change must not reload them.
    ++FAvoidReload;
    try {
      FieldDefs().Delete(index);
    } catch (...) {
      --FAvoidReload;
      throw;
    }
    --FAvoidReload;
    LoadFromStream(stream, false);
    // The load may have changed the open state, so it is set back to what it was before.
    if (wasActive != Active()) SetActive(wasActive);
    return;
  }
  FieldDefs().Delete(index);  // reaches DefChanged, which reloads the rows
}

// Ends with no definitions, no fields and no rows. FFieldDefsByField is reset because nothing is
// left that was derived from fields.
void TVirtualTable::DeleteFields() {
  Clear();
  if (Active()) Close();
  // Each removed field announces a field-list change; none of them reloads.
  FAvoidRefreshData = true;
  ++FAvoidReload;
  try {
    FieldDefs().Clear();
    Fields().Clear();
  } catch (...) {
    FAvoidRefreshData = false;
    --FAvoidReload;
    throw;
  }
  FAvoidRefreshData = false;
  --FAvoidReload;
  FFieldDefsByField = false;
}

void TVirtualTable::Clear() {
  // An edit or insert in progress is cancelled before the store drops its rows.
  if (State() == dsEdit || State() == dsInsert) Cancel();
  Data->Close();
  if (Active()) {
    // An open table stays open on a fresh, empty store, and Resync refreshes the record buffers.
    Data->Open();
    Resync(0);
  }
}

// Setting a type or size below reports back to this method, so FAvoidRefreshData stops the
// re-entry. Editing definitions on an open table means they no longer mirror the fields.
void TVirtualTable::DefChanged(TObject* Sender) {
  (void)Sender;
  if (FAvoidRefreshData) return;
  if (Active()) FFieldDefsByField = false;
  FAvoidRefreshData = true;
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    TFieldDef* def = FieldDefs()[i];
    // Example: a definition added as ftUnknown with size 0 ends as ftString of size 20.
    if (def->DataType() == ftUnknown) {
      def->SetDataType(ftString);
      def->SetSize(20);
    } else if (def->DataType() == ftGuid) {
      def->SetSize(38);
    }
  }
  FAvoidRefreshData = false;
  // Callers that raise FAvoidReload (opening, closing, DeleteFields, Assign) handle the rows
  // themselves.
  if (FAvoidReload == 0) Reload();
}

// Carries the rows over a definition change through a binary round trip. They are loaded without
// the field list, so they map onto the current definitions by name. A closed or empty store has
// nothing to carry and is simply reset.
void TVirtualTable::Reload() {
  const bool wasActive = Active();
  if (!Data->Active() || Data->RecordCount() == 0) {
    Close();
    Clear();
    SetActive(wasActive);
    return;
  }
  // Controls stay disabled for the whole round trip and are re-enabled on every exit, including
  // failures.
  DisableControls();
  try {
    TMemoryStream stream;
    FSaveStoreLayout = true;
    try {
      SaveToStream(stream, false, true);
    } catch (...) {
      FSaveStoreLayout = false;
      throw;
    }
    FSaveStoreLayout = false;
    Close();
    Clear();
    LoadFromStream(stream, false);
    if (Active() != wasActive) SetActive(wasActive);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TVirtualTable::DataEvent(TDataEvent Event, NativeInt Info) {
  // Only definitions derived from fields follow the fields. Marking them not updated lets the
  // framework rebuild them, and open rows are reloaded to match.
  if (Event == deFieldListChange && FFieldDefsByField && FAvoidReload == 0 && !VTOldBehavior &&
      !HasState(csDestroying)) {
    FieldDefs().SetUpdated(false);
    if (Data && Data->Active()) Reload();
  }
  TMemDataSet::DataEvent(Event, Info);
}

// Runs only with persistent fields, and rebuilds when fields outnumber definitions or the
// definitions already mirror the fields.
void TVirtualTable::CreateFieldDefs() {
  if (!(FieldLifeCycles() & lcPersistent)) return;
  std::vector<TField*> dataFields;
  for (TField* f : Fields())
    if (f->FieldKind() == fkData) dataFields.push_back(f);
  const int n = static_cast<int>(dataFields.size());
  const int before = FieldDefs().Count();
  const bool byField = FFieldDefsByField;
  if (!(before < n || byField)) return;

  // Stops each Add and the Clear from calling DefChanged's normalisation and reload.
  FAvoidRefreshData = true;
  try {
    FieldDefs().Clear();
    for (TField* f : dataFields) {
      TFieldDef* def = FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), false);
      if (auto* ff = dynamic_cast<TFloatField*>(f)) def->SetPrecision(ff->Precision());
      if (auto* bf = dynamic_cast<TBCDField*>(f)) def->SetPrecision(bf->Precision());
      if (auto* mf = dynamic_cast<TFMTBCDField*>(f)) def->SetPrecision(mf->Precision());
      // The definition points at the store descriptor of the same name, if the store has one.
      if (TFieldDesc* fd = Data ? Data->FindField(f->FieldName()) : nullptr) def->SetFieldNo(fd->FieldNo());
    }
  } catch (...) {
    FAvoidRefreshData = false;
    throw;
  }
  FAvoidRefreshData = false;
  FieldDefs().SetUpdated(true);
  // Example: 3 fields and 0 definitions before gives 3 definitions and the flag true. 3 fields, 2
  // earlier definitions and the flag false rebuilds them to 3 but leaves the flag false.
  FFieldDefsByField = byField ? FieldDefs().Count() == n : before == 0 && FieldDefs().Count() > 0;
}

// ---- opening and closing -------------------------------------------------------------------

void TVirtualTable::SetActive(bool Value) {
  // While the form is read the wish is only recorded; Loaded opens the table once the stored rows
  // are in.
  if (HasState(csReading)) {
    FStreamedActive = Value;
    return;
  }
  TMemDataSet::SetActive(Value);
}

void TVirtualTable::OpenCursor(bool InfoQuery) {
  // Raised during the whole open, so definition changes made by the framework do not reload rows.
  // It also keeps InternalOpen from clearing FFieldDefsByField.
  ++FAvoidReload;
  try {
    TMemDataSet::OpenCursor(InfoQuery);
  } catch (...) {
    --FAvoidReload;
    throw;
  }
  --FAvoidReload;
}

void TVirtualTable::InternalOpen() {
  // Through OpenCursor the counter is at least 1, so the flag is cleared only when InternalOpen
  // runs without any suppression.
  if (FAvoidReload == 0) FFieldDefsByField = false;
  TMemDataSet::InternalOpen();
  FIsCursorOpen = true;
  // A smallint kept in 8 bits and a large integer kept in 32 unsigned bits
  // refuse what their slot cannot hold instead of wrapping it.
  for (TField* f : Fields()) {
    auto* field = dynamic_cast<TIntegerField*>(f);
    if (!field || f->FieldNo() < 1) continue;
    TFieldDesc* fd = GetFieldDesc(f->FieldNo());
    if (!fd) continue;
    Int64 lo = 0, hi = 0;
    if (fd->DataType() == dtInt8) lo = -128, hi = 127;
    else if (fd->DataType() == dtUInt8) lo = 0, hi = 255;
    else if (fd->DataType() == dtUInt32) lo = 0, hi = 4294967295LL;
    else continue;
    // Limits of 0 and 0 mean the field has none of its own; otherwise the two ranges are
    // intersected. Example: a dtInt8 field with -1000..50 ends with -128..50.
    if (field->MinValue() != 0 || field->MaxValue() != 0) {
      lo = std::max(lo, field->MinValue());
      hi = std::min(hi, field->MaxValue());
    }
    field->SetMinValue(lo);
    field->SetMaxValue(hi);
  }
}

// Unbinds the fields and frees fields that are not persistent. It then either rewinds the store,
// keeping its rows under voPersistentData, or closes it and drops them. The counter keeps
// field-list changes from reloading during this.
void TVirtualTable::InternalClose() {
  // Runs on success and on failure: it ends the cursor, undoes the counter, and frees the link
  // buffers that are not native.
  auto done = [this] {
    FIsCursorOpen = false;
    --FAvoidReload;
    for (TLocalMDLink& link : FLocalMDLinks)
      if (!link.NativeBuffer && link.Buffer) Marshal::FreeHGlobal(link.Buffer);
    FLocalMDLinks.clear();
  };
  ++FAvoidReload;
  try {
    BindFields(false);
    if (!(FieldLifeCycles() & lcPersistent)) DestroyFields();
    if (FOptions.Contains(voPersistentData)) Data->SetToBegin();
    else Data->Close();
  } catch (...) {
    done();
    throw;
  }
  done();
}

void TVirtualTable::OpenForLoad() {
  // The framework's open runs the whole sequence (before-open, cursor, browse
  // state, after-open, after-scroll) even while the component is being read.
  TMemDataSet::SetActive(true);
}

// ---- stored form data ----------------------------------------------------------------------

void TVirtualTable::WriteData(TStream& Stream) { SaveToStream(Stream, false, true); }

// The bytes are only copied here and are parsed in Loaded, once fields and definitions have been
// read; an empty remainder copies nothing.
void TVirtualTable::ReadData(TStream& Stream) {
  FRecordDataStream->Clear();
  const Int64 rest = Stream.Size() - Stream.Position();
  if (rest > 0) FRecordDataStream->CopyFrom(Stream, rest);
}

// Stored rows load without a field list. FStreamedActive is cleared on every path, so a failed
// open is not retried.
void TVirtualTable::Loaded() {
  TMemDataSet::Loaded();
  try {
    if (FRecordDataStream->Size() > 0) {
      LoadFromStream(*FRecordDataStream, false, true);
      FRecordDataStream->Clear();
    }
    if (FStreamedActive) SetActive(true);
  } catch (...) {
    FStreamedActive = false;
    // In the designer the error goes to InternalHandleException and the component stays closed
    // instead of failing the whole form load.
    if (HasState(csDesigning)) {
      InternalHandleException();
      return;
    }
    throw;
  }
  FStreamedActive = false;
}

// ---- copying -------------------------------------------------------------------------------

namespace {

// Maps the three Ora types to their generic counterparts so IsVirtualTableFieldType accepts them;
// every other type passes through unchanged.
TFieldType CopyableType(TFieldType Type) {
  switch (Type) {
    case ftOraBlob: return ftBlob;
    case ftOraClob: return ftMemo;
    case ftOraTimeStamp: return ftTimeStamp;
    default: return Type;
  }
}

}  // namespace

void TVirtualTable::Assign(TDataSet* Source) {
  // Another table is copied through the binary format with its fields (StoreFields true,
  // StoreAllData false), so definitions, fields and rows all come across.
  if (auto* table = dynamic_cast<TVirtualTable*>(Source)) {
    TMemoryStream stream;
    table->SaveToStream(stream, true, false);
    LoadFromStream(stream, true);
    FFieldDefsByField = table->FFieldDefsByField;
    return;
  }
  // A null source changes nothing.
  if (!Source) return;

  const bool wasActive = Active();
  Close();
  Clear();
  DeleteFields();

  FAvoidRefreshData = true;
  try {
    for (TField* f : Source->Fields()) {
      const TFieldType type = CopyableType(f->DataType());
      if (!IsVirtualTableFieldType(type)) {
        if (FOptions.Contains(voSkipUnSupportedFieldTypes)) continue;
        DatabaseError(SVTFieldTypeNotSupported, this);
      }
      TFieldDef* def = FieldDefs().Add(f->FieldName(), type, f->Size(), f->Required());
      TFieldAttributes attrs = def->Attributes();
      // A read-only table marks every definition read-only; faFixed is copied from the source's
      // definition of the same name.
      if (FReadOnly) attrs |= faReadonly;
      const int own = Source->FieldDefs().IndexOf(f->FieldName());
      if (own >= 0 && (Source->FieldDefs()[own]->Attributes() & faFixed)) attrs |= faFixed;
      def->SetAttributes(attrs);
      if (auto* b = dynamic_cast<TBCDField*>(f)) def->SetPrecision(b->Precision());
      if (auto* b = dynamic_cast<TFMTBCDField*>(f)) def->SetPrecision(b->Precision());
    }
  } catch (...) {
    FAvoidRefreshData = false;
    throw;
  }
  FAvoidRefreshData = false;
  // Sizes of GUIDs and unknown types; the table is empty, so nothing reloads.
  ++FAvoidReload;
  DefChanged(this);
  --FAvoidReload;

  if (Source->Active()) {
    // FFilling lets Append and Post run on a read-only table. Fields are made writable and
    // optional so each row posts, and restore puts back their flags.
    ++FFilling;
    Source->DisableControls();
    DisableControls();
    // Taken before Source->First, so the source's record position can be restored afterwards.
    const TBookmark position = Source->GetBookmark();
    struct Marks {
      TField* Field;
      bool ReadOnly, Required;
    };
    std::vector<Marks> marks;
    // Shared by both exits: it restores field flags, drops an unfinished insert, rewinds this
    // table and returns the source to its bookmark. It then re-enables both sets of controls in
    // reverse order and ends the filling.
    auto restore = [&] {
      for (const Marks& m : marks) {
        m.Field->SetReadOnly(m.ReadOnly);
        m.Field->SetRequired(m.Required);
      }
      marks.clear();
      if (Active()) {
        if (State() == dsInsert) Cancel();
        First();
      }
      if (!Source->IsEmpty() && !position.Empty()) Source->GotoBookmark(position);
      EnableControls();
      Source->EnableControls();
      --FFilling;
    };
    try {
      Source->First();
      // The base SetActive opens the table even while csReading, when this class's override would
      // only record the wish.
      TMemDataSet::SetActive(true);
      for (TField* f : Fields()) {
        marks.push_back({f, f->ReadOnly(), f->Required()});
        f->SetReadOnly(false);
        f->SetRequired(false);
      }
      while (!Source->Eof()) {
        Append();
        for (TField* from : Source->Fields()) {
          TField* to = FindField(from->FieldName());
          // Fields are matched by name; source fields with no namesake and null values are
          // skipped, so those columns stay null.
          if (!to || from->IsNull()) continue;
          // Large integers are copied as 64-bit values; every other type goes through a variant.
          if (from->DataType() == ftLargeint) to->SetAsLargeInt(from->AsLargeInt());
          else to->SetAsVariant(from->AsVariant());
        }
        Post();
        Source->Next();
      }
    } catch (...) {
      restore();
      throw;
    }
    restore();
  }
  // Restores the original open state. Under voPersistentData a table that was closed keeps the
  // copied rows while closed.
  if (Active() != wasActive) SetActive(wasActive);
}

}  // namespace varnoth
