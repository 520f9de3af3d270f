// Out-of-record values of the record engine: the reference-counted
// TSharedObject base, variant holders, and blobs (a chain of pieces with a
// rollback copy), including blobs stored in the compressed-blob format.
#pragma once

#include <cstddef>
#include <typeinfo>

#include "core/MemUtils.h"
#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/Types.h"
#include "platform/Variant.h"

namespace varnoth {

// A record slot's by-reference variant carrying a shared object.
constexpr TVarType varSharedObject = 0x4000;
static_assert(varSharedObject == varByRef);

// ---- shared objects ----------------------------------------------------------------

// Reference counted, created with one reference; the last Free destroys it.
// Always allocate with new.
class TSharedObject : public TObject {
 public:
  TSharedObject() = default;
  ~TSharedObject() override;

  virtual void Disconnect() {}

  // Raises "Invalid SharedObject" for a destroyed object.
  void CheckValid() const;
  void AddRef() noexcept { ++FRefCount; }
  // Drops one reference; the last one destroys the object.
  void Free();
  void Release() { Free(); }

  Integer RefCount() const noexcept { return FRefCount; }
  // The handle stored in record slots: the object's own address.
  void* GetGCHandle() noexcept { return AllocGCHandle(this); }
  void* GCHandle() noexcept { return GetGCHandle(); }

  // By-reference variant; adds no reference.
  Variant ToVariant() const noexcept;
  // nullptr for Null or Empty; any other type than varSharedObject fails an assertion.
  static TSharedObject* FromVariant(const Variant& V);

 protected:
  static void SetRefCount(TSharedObject& Obj, Integer Count) noexcept { Obj.FRefCount = Count; }

  // The only field: a subclass's small fields fill the rest of its 8 bytes.
  Integer FRefCount = 1;
};

// nullptr-tolerant Free.
inline void FreeSharedObject(TSharedObject* Obj) {
  if (Obj) Obj->Free();
}

// The object a dtVariant slot refers to.
class TVariantObject : public TSharedObject {
 public:
  TVariantObject() = default;
  explicit TVariantObject(Variant value) : FValue(std::move(value)) {}

  const Variant& GetValue() const noexcept { return FValue; }
  void SetValue(const Variant& value) { FValue = value; }
  Variant& Value() noexcept { return FValue; }

 private:
  Variant FValue;
};

// ---- pieces ------------------------------------------------------------------------

// Packed 30-byte header (8-byte pointers) followed by the piece's bytes.
// Fields are unaligned; copy them by value, never take their address.
#pragma pack(push, 1)
struct TPieceHeader {
  Integer Blob;  // owner's hash code while on a chain, 0 otherwise
  Integer Size;  // capacity
  Integer Used;  // bytes in use from the start
  TPieceHeader* Prev;
  TPieceHeader* Next;
  Word Test;
};
#pragma pack(pop)

constexpr Integer SizeOf_TPieceHeader = Integer(sizeof(TPieceHeader));
static_assert(sizeof(void*) != 8 || SizeOf_TPieceHeader == 30, "piece header layout");

inline Byte* PieceData(TPieceHeader* Piece) noexcept {
  return Piece ? reinterpret_cast<Byte*>(Piece) + SizeOf_TPieceHeader : nullptr;
}
inline const Byte* PieceData(const TPieceHeader* Piece) noexcept {
  return Piece ? reinterpret_cast<const Byte*>(Piece) + SizeOf_TPieceHeader : nullptr;
}

// Capacity of new pieces of new blob data objects.
extern Integer DefaultPieceSize;  // 65506

constexpr char CRLF[2] = {'\r', '\n'};
constexpr Byte LF = 10;
constexpr WideChar CRLF_UTF16[2] = {u'\r', u'\n'};
constexpr WideChar LF_UTF16 = 10;

// ---- blob data -----------------------------------------------------------------------

// The content of one or more blobs: a chain of pieces. A value written at
// once into an empty blob (as a fetch does) has its first piece inside the
// data object's own allocation; such a piece is never freed on its own, so
// pieces leave a chain only through FreePiece, ReallocPiece or DeletePiece.
class TCRBlobData : public TSharedObject {
 public:
  TCRBlobData();
  ~TCRBlobData() override;

  // The room behind the object for a first piece (header and bytes).
  struct TPieceRoom {
    size_t Bytes;
  };
  static void* operator new(size_t Size) { return ::operator new(Size); }
  static void* operator new(size_t Size, TPieceRoom Room);
  static void operator delete(void* P) noexcept { ::operator delete(P); }
  static void operator delete(void* P, TPieceRoom) noexcept { ::operator delete(P); }
  // A new empty data object of Like's class (one of the engine's own two),
  // with Like's piece size and room in its allocation for a first piece of
  // Capacity bytes; nullptr for any other class.
  static TCRBlobData* WithRoomFor(const TCRBlobData& Like, Integer Capacity);
  // A new empty data object, TCompressedBlobData when Compressed, with room
  // in its allocation for a first piece of Capacity bytes.
  static TCRBlobData* WithRoom(bool Compressed, Integer Capacity);

  // slot 1..6 (Disconnect is slot 0)
  virtual Cardinal GetSize();
  virtual void SetSize(Cardinal Value);
  virtual void Clear();
  virtual void Truncate(Cardinal NewSize);
  virtual Cardinal Read(Cardinal Position, Cardinal Count, void* Dest);
  virtual void Write(Cardinal Position, Cardinal Count, const void* Source);

  // Bytes actually held (the stored form for compressed content).
  Cardinal GetDataSize() const noexcept;
  bool IsEmpty() const noexcept { return !FFirstPiece || FFirstPiece->Used == 0; }
  bool IsNull() const noexcept { return FIsNull && IsEmpty(); }

  void Compress();
  // Joins pieces holding less than MinSize bytes; 0 leaves one piece.
  void Defrag(Cardinal MinSize = 0);
  // Dest gets this object's piece chain; this object keeps a single piece with the content.
  void CopyTo(TCRBlobData* Dest);

  static void AllocPiece(TPieceHeader*& Piece, Integer Size);
  void ReallocPiece(TPieceHeader*& Piece, Integer Size);
  void FreePiece(TPieceHeader* Piece);
  void AppendPiece(TPieceHeader* Piece);
  void DeletePiece(TPieceHeader* Piece);
  void CompressPiece(TPieceHeader*& Piece);

  void AddCRString();
  void RemoveCRString();
  void AddCRUnicode();
  void RemoveCRUnicode();

  Cardinal GetSizeAnsi();
  Cardinal GetSizeUni();
  Cardinal TranslatePositionToAnsi(Cardinal Position);
  Cardinal TranslatePositionToUni(Cardinal Position);

  // The owner mark of this object's pieces (unique per object, never 0).
  Integer GetHashCode() const noexcept { return FHashCode; }

  TPieceHeader* FirstPiece() const noexcept { return FFirstPiece; }
  Integer PieceSize() const noexcept { return FPieceSize; }
  void SetPieceSize(Integer Value) noexcept { FPieceSize = Value; }

  bool FIsNull = true;

 protected:
  void FreeChain() noexcept;
  template <class Unit>
  void ConvertLineBreaks(bool AddCR);
  // The piece in this object's allocation, if it has room for one.
  TPieceHeader* RoomPiece() const noexcept;
  bool IsRoomPiece(const TPieceHeader* Piece) const noexcept { return FHasRoom && Piece == RoomPiece(); }
  // Puts a separate copy of the room piece in its place in the chain.
  void MoveOutOfRoom();
  void Relink(TPieceHeader* Moved) noexcept;

  // Next to FIsNull, in the end of the base's 8 bytes.
  bool FHasRoom = false;   // the allocation holds a piece behind the object
  bool FRoomFree = false;  // that piece has not been taken yet
  TPieceHeader* FFirstPiece = nullptr;
  Integer FPieceSize;

 private:
  friend class TBlob;
  Integer FHashCode;
};

// ---- blobs ---------------------------------------------------------------------------

constexpr Byte btSign = 0xDD;

class TBlob : public TSharedObject {
 public:
  explicit TBlob(bool IsUnicode = false);
  ~TBlob() override;
  // A new blob (one reference) whose data object holds a first piece of
  // Capacity bytes in its own allocation: a value of known length, written
  // at once, then costs two allocations.
  static TBlob* WithRoom(bool IsUnicode, Integer Capacity);

  // Virtual operations in slot order (Disconnect is slot 0).
  virtual TBlob* CreateClone();
  virtual TCRBlobData* CreateBlobData();
  virtual void CheckValue() {}
  virtual void SaveToRollback();
  virtual Cardinal GetSize();
  virtual void SetSize(Cardinal Value);
  virtual void SetIsUnicode(bool Value);
  virtual Cardinal GetSizeAnsi();
  virtual Cardinal GetSizeUni();
  virtual void FreeBlob() {}
  virtual Cardinal Read(Cardinal Position, Cardinal Count, void* Dest);
  virtual void Write(Cardinal Position, Cardinal Count, const void* Source);
  virtual void Clear();
  virtual void Truncate(Cardinal NewSize);
  virtual void Defrag(Cardinal MinPieceSize = 0);
  virtual void LoadFromStream(TStream* Stream);
  virtual void SaveToStream(TStream* Stream);
  virtual void Commit();
  virtual void Cancel();

  // Raises "Invalid BLOB" for a destroyed or foreign blob.
  void CheckValid() const;

  bool IsEmpty();
  bool IsNull();
  void Compress();
  Integer GetPieceSize() const;
  void SetPieceSize(Integer Value);
  TPieceHeader* FirstPiece() const;

  static void AllocPiece(TPieceHeader*& Piece, Integer Size) { TCRBlobData::AllocPiece(Piece, Size); }
  void ReallocPiece(TPieceHeader*& Piece, Integer Size) { FData->ReallocPiece(Piece, Size); }
  void FreePiece(TPieceHeader* Piece) { FData->FreePiece(Piece); }
  void AppendPiece(TPieceHeader* Piece) { FData->AppendPiece(Piece); }
  void DeletePiece(TPieceHeader* Piece) { FData->DeletePiece(Piece); }
  void CompressPiece(TPieceHeader*& Piece) { FData->CompressPiece(Piece); }

  // LF -> CR LF and back, as UTF-16 or 8-bit text by IsUnicode.
  void AddCR();
  void RemoveCR();

  void EnableRollback() noexcept { FNeedRollback = true; }
  bool CanRollback() const noexcept { return FRollback != nullptr; }
  bool GetUseRollback() const noexcept { return FStoredData != nullptr; }
  void SetUseRollback(bool Value);

  TCRBlobData* GetData() const noexcept { return FData; }
  // Shares Value (one reference taken), releasing the current data.
  void SetData(TCRBlobData* Value);

  // A new blob of this class (one reference); shares the rollback copy with
  // FromRollback, else the data with CloneData, else empty.
  TBlob* Clone(bool FromRollback = false, bool CloneData = true);
  void Assign(TBlob* Source);

  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName);

  bool IsUnicode() const noexcept { return FIsUnicode; }
  Integer PieceSize() const { return GetPieceSize(); }
  Cardinal Size() { return GetSize(); }

  // String is UTF-8, WideString UTF-16, AnsiString the system ANSI code page.
  String GetAsString();
  void SetAsString(const String& Value);
  AnsiString GetAsAnsiString();
  void SetAsAnsiString(const AnsiString& Value);
  WideString GetAsWideString();
  void SetAsWideString(const WideString& Value);
  TBytes GetAsBytes();
  void SetAsBytes(const TBytes& Value);

  // Meaningful only for UTF-16 blobs (asserted).
  Cardinal TranslatePositionToAnsi(Cardinal Position);
  // Meaningful only for 8-bit blobs (asserted).
  Cardinal TranslatePositionToUni(Cardinal Position);

  bool FIsUnicode;
  bool FNeedRollback = false;
  Byte Test = btSign;

 protected:
  // For subclasses whose data objects are of another class (a virtual call
  // from the constructor would not reach their CreateBlobData).
  TBlob(bool IsUnicode, TCRBlobData* Data);
  void RollbackIfDue();

  TCRBlobData* FData = nullptr;
  TCRBlobData* FRollback = nullptr;
  TCRBlobData* FStoredData = nullptr;
};

// ---- packed blob values --------------------------------------------------------------

// A blob value as a stored row keeps it: the content in the object's own
// allocation, under half of a blob object with its data and piece. The blob
// object is made when the value is first opened; it then carries the value's
// references (slots keep pointing at the value and count on the blob) and
// frees the value with itself.
class TBlobValue final : public TSharedObject {
 public:
  static void* operator new(size_t Size, Cardinal Bytes) { return ::operator new(Size + Bytes); }
  static void operator delete(void* P) noexcept { ::operator delete(P); }
  static void operator delete(void* P, Cardinal) noexcept { ::operator delete(P); }

  // A new value (one reference) with Blob's content and settings; nullptr
  // when Blob holds more than a value can carry (a rollback copy, data shared
  // with another blob, compressed content, a piece size of its own, a class
  // other than TBlob and TCompressedBlob, kMaxSize bytes or more).
  static TBlobValue* Pack(TBlob* Blob);
  static bool Is(const TSharedObject* Obj) noexcept { return Obj && typeid(*Obj) == typeid(TBlobValue); }

  // The blob holding the content, made at the first call.
  TBlob* Open();
  TBlob* Opened() const noexcept;
  // The content's size, without making the blob.
  Cardinal Size();

  static constexpr Cardinal kMaxSize = 1u << 27;

 private:
  // Above the size's bits.
  enum : Cardinal {
    vfUnicode = 1u << 27,
    vfCompressedClass = 1u << 28,
    vfNeedRollback = 1u << 29,
    vfNull = 1u << 30,
    vfOpened = 1u << 31
  };
  explicit TBlobValue(Cardinal Bits) : FBits(Bits) {}
  Byte* Bytes() noexcept { return reinterpret_cast<Byte*>(this + 1); }
  const Byte* Bytes() const noexcept { return reinterpret_cast<const Byte*>(this + 1); }
  Cardinal ContentSize() const noexcept { return FBits & (kMaxSize - 1); }

  // In the base's spare bytes: the value's header is the base's 16 bytes.
  // Once opened, the blob's address takes the place of the content.
  Cardinal FBits;
};

// The object a record slot refers to as its references count: the blob of
// an opened value; a value not opened yet stays as it is.
TSharedObject* SlotTarget(const void* Slot) noexcept;
// The blob of a blob slot (nullptr for none); a packed value is opened.
TBlob* SlotBlob(const void* Slot);
// Classes compared as TBlob and TCompressedBlob, an opened value's blob
// counting as the class it was packed from.
bool SameBlobClass(const TBlob& A, const TBlob& B) noexcept;

// ---- compressed blobs ----------------------------------------------------------------

enum TCompressBlobMode { cbNone = 0, cbClient = 1, cbServer = 2, cbClientServer = 3 };

// {F19D8C39-5558-3849-A652-87CEE0C6DA7E} in its binary layout.
constexpr Byte CCompressBlobHeaderGuid[16] = {0x39, 0x8C, 0x9D, 0xF1, 0x58, 0x55, 0x49, 0x38,
                                              0xA6, 0x52, 0x87, 0xCE, 0xE0, 0xC6, 0xDA, 0x7E};
constexpr Integer CCompressBlobHeaderGuidSize = 16;
// Mark plus the UInt32 uncompressed length; the zlib stream follows.
constexpr Integer CCompressBlobHeaderSize = 20;

// Holds either plain bytes or one piece in the compressed-blob format and
// decompresses transparently when the content is read in part or changed.
class TCompressedBlobData : public TCRBlobData {
 public:
  Cardinal GetSize() override;
  void SetSize(Cardinal Value) override;
  void Truncate(Cardinal NewSize) override;
  Cardinal Read(Cardinal Position, Cardinal Count, void* Dest) override;
  void Write(Cardinal Position, Cardinal Count, const void* Source) override;

  bool IsCompressed() const noexcept;
  // The announced length; raises "Invalid compressed blob data" when the
  // stored stream could never expand to it.
  Cardinal UnCompressedSize() const;
  Cardinal GetCompressedSize() const;
  bool CompressFrom(const void* Source, Cardinal Len);
  void UncompressTo(void* Dest, Cardinal& DestLen);
  bool SetCompressed(bool Value);
};

class TCompressedBlob : public TBlob {
 public:
  explicit TCompressedBlob(bool IsUnicode = false);
  // As TBlob::WithRoom.
  static TCompressedBlob* WithRoom(bool IsUnicode, Integer Capacity);

  TBlob* CreateClone() override;
  TCRBlobData* CreateBlobData() override;

 protected:
  TCompressedBlob(bool IsUnicode, TCRBlobData* Data) : TBlob(IsUnicode, Data) {}

 public:
  // False also while sharing the data object of a plain blob.
  bool GetCompressed() const;
  // True when a change was requested.
  bool SetCompressed(bool Value);
  Cardinal GetCompressedSize() const;
  bool Compressed() const { return GetCompressed(); }
  Cardinal CompressedSize() const { return GetCompressedSize(); }
};

}  // namespace varnoth
