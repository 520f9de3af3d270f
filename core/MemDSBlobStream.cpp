// TBlobStream: reads and writes one blob field of a dataset's current record
// buffer through the store's blob access.
#include <algorithm>
#include <limits>

#include "core/MemDS.h"
#include "platform/SysUtils.h"

namespace varnoth {

TBlobStream::TBlobStream(TField* Field, TBlobStreamMode Mode)
    : FField(dynamic_cast<TBlobField*>(Field)),
      FDataSet(Field ? dynamic_cast<TMemDataSet*>(Field->DataSet()) : nullptr),
      FMode(Mode) {
  Assert(FDataSet != nullptr);
  FFieldDesc = FDataSet->GetFieldDesc(Field->FieldNo());
  if (!FField || !FFieldDesc || !FFieldDesc->IsBlob()) DatabaseError(SFieldNotBlob, FDataSet);
  if (!FDataSet->GetActiveRecBuf(FBuffer)) return;
  if (Mode != bmRead) {
    if (!FField->Modified() && FField->ReadOnly())
      DatabaseError(Format(SFieldReadOnly, FField->DisplayName()), FDataSet);
    // Checked even for a field already modified: in browse state the buffer
    // shares the stored blob, which must not change outside an edit.
    const TDataSetState state = FDataSet->State();
    if (state != dsEdit && state != dsInsert && state != dsNewValue) DatabaseError(SDataSetNotEditing, FDataSet);
  }
  FOpened = true;
  if (Mode == bmWrite) Truncate();
}

TBlobStream::~TBlobStream() {
  try {
    if (FOpened && FModified) FField->SetModified(true);
    if (FModified) FDataSet->DataEvent(deFieldChange, reinterpret_cast<NativeInt>(FField));
  } catch (...) {
    // A destructor reports nothing; the value is already in the blob.
  }
}

bool TBlobStream::TrueUnicode() const { return FField->DataType() == ftWideMemo; }

Integer TBlobStream::Read(void* Buffer, Integer Count) {
  // The store reads everything for a count of 0; nothing is asked here.
  if (!FOpened || Count <= 0) return 0;
  const bool fromRollback = FDataSet->State() == dsOldValue;
  if (FPosition >= GetBlobSize()) return 0;
  const Cardinal n = FDataSet->Data->ReadBlob(FFieldDesc, FBuffer, static_cast<Cardinal>(FPosition),
                                              static_cast<Cardinal>(Count), Buffer, fromRollback, TrueUnicode());
  FPosition += static_cast<Integer>(n);
  return static_cast<Integer>(n);
}

Integer TBlobStream::Write(const void* Buffer, Integer Count) {
  // The store measures a text up to its NUL for a count of 0; nothing is written here.
  if (!FOpened || Count <= 0) return 0;
  if (Count > std::numeric_limits<Integer>::max() - FPosition) Count = std::numeric_limits<Integer>::max() - FPosition;
  FDataSet->Data->WriteBlob(FFieldDesc, FBuffer, static_cast<Cardinal>(FPosition), Count, Buffer, TrueUnicode());
  FPosition += Count;
  FModified = true;
  return Count;
}

Int64 TBlobStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  Int64 base = 0;
  switch (Origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = FPosition; break;
    case soEnd: base = GetBlobSize(); break;
  }
  const Int64 target = std::clamp<Int64>(base + Offset, 0, std::numeric_limits<Integer>::max());
  FPosition = static_cast<Integer>(target);
  return FPosition;
}

void TBlobStream::Truncate() {
  if (!FOpened) return;
  FDataSet->Data->TruncateBlob(FFieldDesc, FBuffer, static_cast<Cardinal>(FPosition), TrueUnicode());
  FModified = true;
}

void TBlobStream::SetSize(Int64 NewSize) {
  if (!FOpened) return;
  const Int64 size = std::clamp<Int64>(NewSize, 0, std::numeric_limits<Integer>::max());
  FDataSet->Data->SetBlobSize(FFieldDesc, FBuffer, static_cast<Cardinal>(size), false, TrueUnicode());
  FModified = true;
}

Int64 TBlobStream::GetBlobSize() {
  if (!FOpened) return 0;
  return FDataSet->Data->GetBlobSize(FFieldDesc, FBuffer, FDataSet->State() == dsOldValue, TrueUnicode());
}

}  // namespace varnoth
