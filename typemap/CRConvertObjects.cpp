// The converters' only contact with the record engine's objects: string-heap
// buffers for the Ext kinds, blobs for the large-object kinds and the holder
// of a dtVariant value. A slot holds the object's handle.
#include "core/MemDataBlob.h"
#include "core/MemDataBlocks.h"
#include "typemap/CRConvertInternal.h"

namespace varnoth::typemap {

void* HeapNewBuf(TStringHeap* heap, Integer size) {
  if (heap == nullptr) throw EAssertionFailed("Assertion failure");
  return heap->NewBuf(size);
}

void HeapDisposeBuf(TStringHeap* heap, void* buf) {
  if (heap == nullptr) throw EAssertionFailed("Assertion failure");
  heap->DisposeBuf(buf);
}

static TBlob* AsBlob(void* blob) { return static_cast<TBlob*>(static_cast<TSharedObject*>(blob)); }

Int64 BlobSize(void* blob) { return AsBlob(blob)->GetSize(); }
bool BlobIsUnicode(void* blob) { return AsBlob(blob)->IsUnicode(); }
void BlobRead(void* blob, Int64 position, Int64 count, void* dest) {
  AsBlob(blob)->Read(Cardinal(position), Cardinal(count), dest);
}
void BlobWrite(void* blob, Int64 position, Int64 count, const void* source) {
  AsBlob(blob)->Write(Cardinal(position), Cardinal(count), source);
}
void BlobClear(void* blob) { AsBlob(blob)->Clear(); }
void BlobEnableRollback(void* blob) { AsBlob(blob)->EnableRollback(); }

static TVariantObject* AsVariantObject(void* obj) {
  if (obj == nullptr) throw EAssertionFailed("Assertion failure");
  return static_cast<TVariantObject*>(static_cast<TSharedObject*>(obj));
}

const Variant& VariantObjectValue(void* obj) { return AsVariantObject(obj)->GetValue(); }
void SetVariantObjectValue(void* obj, Variant value) { AsVariantObject(obj)->Value() = std::move(value); }

}  // namespace varnoth::typemap
