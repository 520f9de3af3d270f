/*
 * Keeps binary or text field values as reference-counted data objects whose content is a doubly
 * linked chain of pieces, each a TPieceHeader followed by its bytes; a data object may carry one
 * extra piece inside its own allocation. TBlob fronts one data object and, in cached mode,
 * snapshots it into a rollback object before the first change, so that the snapshot can be shown,
 * committed or restored. TCompressedBlobData keeps its content deflated behind a header and
 * expands it when a partial read or write needs plain bytes. TBlobValue flattens an unshared plain
 * blob into a single allocation and rebuilds it into a blob on first open. The same piece walks
 * also convert line breaks and map positions between 8-bit and UTF-16 text.
 */
#include "core/MemDataBlob.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "core/CLRClasses.h"
#include "platform/CodePages.h"
#include "platform/Persistent.h"

namespace varnoth {

// Capacity given to every new data object for the pieces Write allocates; Pack refuses a blob
// whose data object uses any other piece size.
Integer DefaultPieceSize = 65506;

namespace {

// Owner marks must tell data objects apart; addresses truncated to 32 bits would not.
std::atomic<std::uint32_t> GHashCounter{0};

// Hands out owner marks from a shared counter, skipping 0 when it wraps, because a piece whose
// Blob field is 0 is taken as lying on no chain.
Integer NextHashCode() noexcept {
  for (;;) {
    const std::uint32_t v = ++GHashCounter;
    if (v != 0) return Integer(v);
  }
}

// A deflate stream never expands by more than 1032:1; an announced length beyond
// that (plus slack for tiny streams) cannot be honest, so nothing that large is allocated.
constexpr std::uint64_t MaxInflateRatio = 1032;
// With both limits, a 10-byte compressed body may announce at most 10 * 1032 + 1024 = 11344 bytes
// before UnCompressedSize rejects it.
constexpr std::uint64_t InflateSlack = 1024;

}  // namespace

// ---- TSharedObject -----------------------------------------------------------------------

TSharedObject::~TSharedObject() { FRefCount = 0; }

// The destructor sets the count to 0, so a call through a pointer to a destroyed object fails
// here, as long as the memory still holds that 0.
void TSharedObject::CheckValid() const {
  if (FRefCount == 0) throw Exception("Invalid SharedObject");
}

// Drops one reference; the holder of the last one runs BeforeDestruction while the object is still
// whole and then deletes it, so any reference count at or below 0 fails the assertion first.
void TSharedObject::Free() {
  // The message is built only on failure: Free runs for every value of every row.
  if (FRefCount <= 0) Assert(false, ObjectClassName(*this) + ".Free RefCount = " + std::to_string(FRefCount));
  if (FRefCount == 1) {
    BeforeDestruction();
    delete this;
    return;
  }
  --FRefCount;
}

// Wraps this object's address in a variant of type varSharedObject; FromVariant turns such a
// variant back into the pointer.
Variant TSharedObject::ToVariant() const noexcept {
  return Variant::ByRef(varSharedObject, const_cast<TSharedObject*>(this));
}

// Null and empty variants both give nullptr; a variant of any other type fails the assertion.
TSharedObject* TSharedObject::FromVariant(const Variant& V) {
  if (V.IsNull() || V.IsEmpty()) return nullptr;
  Assert(V.VType() == varSharedObject);
  return static_cast<TSharedObject*>(V.AsPointer());
}

// ---- TCRBlobData: pieces -------------------------------------------------------------------

namespace {

// Small fields fill the 8 bytes the reference count leaves: blob values are
// millions of these objects.
static_assert(sizeof(void*) != 8 || (sizeof(TBlob) == 40 && sizeof(TCRBlobData) == 32), "blob object layout");

// Where a data object's room piece starts: behind the larger of the two
// classes that get one.
constexpr size_t RoomOffset = (std::max(sizeof(TCRBlobData), sizeof(TCompressedBlobData)) + 7) & ~size_t(7);

// An empty piece of Size bytes on no chain.
void InitPiece(TPieceHeader* Piece, Integer Size) noexcept {
  // Blob 0 means the piece is on no chain, which is how Relink and FreePiece decide whether
  // neighbours must be updated.
  Piece->Blob = 0;
  Piece->Size = Size;
  Piece->Used = 0;
  Piece->Prev = nullptr;
  Piece->Next = nullptr;
  Piece->Test = 0;
}

}  // namespace

// The piece size is read from DefaultPieceSize when the object is made, so a later change to that
// global leaves existing objects alone.
TCRBlobData::TCRBlobData() : FPieceSize(DefaultPieceSize), FHashCode(NextHashCode()) {}

// FreeChain skips the room piece, which is freed together with the object itself.
TCRBlobData::~TCRBlobData() { FreeChain(); }

// Places the object and its room piece in one block: the object fills the first RoomOffset bytes
// and the room piece starts at RoomOffset, which the assertion checks the class fits in front of.
void* TCRBlobData::operator new(size_t Size, TPieceRoom Room) {
  Assert(Size <= RoomOffset);
  return ::operator new(RoomOffset + Room.Bytes);
}

// Capacity counts data bytes only; the header is added, so Capacity 100 reserves
// SizeOf_TPieceHeader + 100 bytes behind the object. The room piece is not linked yet: Write takes
// it as the first piece of an empty chain while FRoomFree is set.
TCRBlobData* TCRBlobData::WithRoom(bool Compressed, Integer Capacity) {
  Assert(Capacity > 0);
  const TPieceRoom room{size_t(SizeOf_TPieceHeader) + size_t(Capacity)};
  TCRBlobData* data = Compressed ? new (room) TCompressedBlobData() : new (room) TCRBlobData();
  InitPiece(data->RoomPiece(), Capacity);
  data->FHasRoom = data->FRoomFree = true;
  return data;
}

// Makes a room-carrying object of the same class as Like with its null flag and piece size; any
// other dynamic type gives nullptr, and the caller then keeps its old object.
TCRBlobData* TCRBlobData::WithRoomFor(const TCRBlobData& Like, Integer Capacity) {
  bool compressed;
  if (typeid(Like) == typeid(TCRBlobData))
    compressed = false;
  else if (typeid(Like) == typeid(TCompressedBlobData))
    compressed = true;
  else
    return nullptr;  // a subclass's layout is its own
  TCRBlobData* data = WithRoom(compressed, Capacity);
  data->FIsNull = Like.FIsNull;
  data->FPieceSize = Like.FPieceSize;
  return data;
}

// Address arithmetic only; the result is a piece only for objects made with WithRoom, where
// FHasRoom is set.
TPieceHeader* TCRBlobData::RoomPiece() const noexcept {
  return reinterpret_cast<TPieceHeader*>(reinterpret_cast<Byte*>(const_cast<TCRBlobData*>(this)) + RoomOffset);
}

// Frees every heap piece from the head on and leaves FFirstPiece null.
void TCRBlobData::FreeChain() noexcept {
  while (FFirstPiece) {
    TPieceHeader* next = FFirstPiece->Next;
    if (!IsRoomPiece(FFirstPiece)) Marshal::FreeHGlobal(FFirstPiece);
    FFirstPiece = next;
  }
}

// A piece that moved: its neighbours (or the chain's head) point to it.
void TCRBlobData::Relink(TPieceHeader* Moved) noexcept {
  // A piece on no chain has no neighbours that could still point at its old place.
  if (Moved->Blob == 0) return;
  // With no Prev the piece can only be this object's head, and only if it carries this object's
  // mark.
  if (Moved->Prev)
    Moved->Prev->Next = Moved;
  else if (Moved->Blob == FHashCode)
    FFirstPiece = Moved;
  if (Moved->Next) Moved->Next->Prev = Moved;
}

// Gives the room piece, if it is on the chain, a heap copy of the same Size holding its header and
// used bytes, and points its neighbours at the copy; the room itself stays in the object but is no
// longer linked. There is at most one room piece, so the walk ends at the first.
void TCRBlobData::MoveOutOfRoom() {
  for (TPieceHeader* p = FFirstPiece; p; p = p->Next) {
    if (!IsRoomPiece(p)) continue;
    auto* moved = static_cast<TPieceHeader*>(Marshal::AllocHGlobal(NativeInt(p->Size) + SizeOf_TPieceHeader));
    std::memcpy(moved, p, size_t(SizeOf_TPieceHeader + p->Used));
    Relink(moved);
    return;
  }
}

// The new piece is empty and unlinked; the caller links it with AppendPiece or by hand.
void TCRBlobData::AllocPiece(TPieceHeader*& Piece, Integer Size) {
  Assert(Size > 0);
  Piece = static_cast<TPieceHeader*>(Marshal::AllocHGlobal(NativeInt(Size) + SizeOf_TPieceHeader));
  InitPiece(Piece, Size);
}

// Size 0 frees and unlinks the piece and nulls the caller's pointer. A heap piece is resized in
// place or moved by ReallocHGlobal; a room piece keeps its place when shrinking, and growing
// copies it to the heap: room Size 100 with Used 80 grown to 200 becomes a heap piece of 200
// holding the same 80 bytes. Used is clipped to the new size and the neighbours are relinked to
// wherever the piece ended up.
void TCRBlobData::ReallocPiece(TPieceHeader*& Piece, Integer Size) {
  if (Size == 0) {
    FreePiece(Piece);
    Piece = nullptr;
    return;
  }
  if (Size == Piece->Size) return;
  Assert(Size > 0);
  TPieceHeader* moved;
  if (!IsRoomPiece(Piece)) {
    moved = static_cast<TPieceHeader*>(Marshal::ReallocHGlobal(Piece, NativeInt(Size) + SizeOf_TPieceHeader));
  } else if (Size < Piece->Size) {
    moved = Piece;  // the room stays with the object whatever it holds
  } else {
    moved = static_cast<TPieceHeader*>(Marshal::AllocHGlobal(NativeInt(Size) + SizeOf_TPieceHeader));
    std::memcpy(moved, Piece, size_t(SizeOf_TPieceHeader + Piece->Used));
  }
  moved->Size = Size;
  if (moved->Used > Size) moved->Used = Size;
  Relink(moved);
  Piece = moved;
}

// A null piece is ignored; a piece still on a chain is unlinked first, and room memory is never
// handed to FreeHGlobal.
void TCRBlobData::FreePiece(TPieceHeader* Piece) {
  if (!Piece) return;
  if (Piece->Blob != 0) DeletePiece(Piece);
  if (!IsRoomPiece(Piece)) Marshal::FreeHGlobal(Piece);
}

// Walks from the head to the tail for each call, so loops that add many pieces link them directly
// instead.
void TCRBlobData::AppendPiece(TPieceHeader* Piece) {
  Piece->Blob = FHashCode;
  Piece->Next = nullptr;
  if (!FFirstPiece) {
    Piece->Prev = nullptr;
    FFirstPiece = Piece;
    return;
  }
  TPieceHeader* last = FFirstPiece;
  while (last->Next) last = last->Next;
  last->Next = Piece;
  Piece->Prev = last;
}

// Only pieces marked with this object's code may be removed; clearing the mark and links lets
// FreePiece and Relink see the piece as detached.
void TCRBlobData::DeletePiece(TPieceHeader* Piece) {
  Assert(Piece->Blob == FHashCode);
  if (Piece->Prev)
    Piece->Prev->Next = Piece->Next;
  else
    FFirstPiece = Piece->Next;
  if (Piece->Next) Piece->Next->Prev = Piece->Prev;
  Piece->Blob = 0;
  Piece->Prev = nullptr;
  Piece->Next = nullptr;
}

// Trims capacity to the bytes in use; a piece with Used 0 is freed and the caller's pointer
// becomes null.
void TCRBlobData::CompressPiece(TPieceHeader*& Piece) {
  if (Piece->Used < Piece->Size) ReallocPiece(Piece, Piece->Used);
}

// The next piece is taken before each shrink, since CompressPiece may move or free the current
// one.
void TCRBlobData::Compress() {
  TPieceHeader* piece = FFirstPiece;
  while (piece) {
    TPieceHeader* next = piece->Next;
    CompressPiece(piece);
    piece = next;
  }
}

// ---- TCRBlobData: content -----------------------------------------------------------------

Cardinal TCRBlobData::GetDataSize() const noexcept {
  // Counts the bytes as stored, which for compressed content is the deflated stream plus its
  // header, not the content size.
  Cardinal size = 0;
  for (TPieceHeader* p = FFirstPiece; p; p = p->Next) size += Cardinal(p->Used);
  return size;
}

// Plain content is stored as is, so its size is the stored byte count.
Cardinal TCRBlobData::GetSize() { return GetDataSize(); }

// Shrinking goes through Truncate; growing appends one piece holding the whole difference as
// zeros, so size 10 set to 25 adds a single 15-byte zero piece.
void TCRBlobData::SetSize(Cardinal Value) {
  const Cardinal size = GetSize();
  if (Value < size) {
    Truncate(Value);
  } else if (Value > size) {
    // The difference must fit the Integer that sizes a piece.
    Assert(Value - size <= Cardinal(INT_MAX));
    TPieceHeader* piece;
    AllocPiece(piece, Integer(Value - size));
    std::memset(PieceData(piece), 0, size_t(piece->Size));
    piece->Used = piece->Size;
    AppendPiece(piece);
  }
}

// The null flag stays set until the next Write clears it.
void TCRBlobData::Clear() {
  Truncate(0);
  FIsNull = true;
}

// Size 0 frees every heap piece; any other size only lowers Used. With pieces holding 10, 10 and
// 10 bytes and NewSize 15, they end as 10, 5 and 0.
void TCRBlobData::Truncate(Cardinal NewSize) {
  if (NewSize == 0) {
    FreeChain();
    return;
  }
  // Pieces past the new end keep their memory for later writes.
  Cardinal start = 0;
  for (TPieceHeader* p = FFirstPiece; p; p = p->Next) {
    const Cardinal used = Cardinal(p->Used);
    if (start >= NewSize)
      p->Used = 0;
    else if (start + used > NewSize)
      p->Used = Integer(NewSize - start);
    // Offsets advance by the old Used, so every piece is measured against where it started before
    // the cut.
    start += used;
  }
}

// Count 0 or one past the end means up to the end; a Position at or past the end reads nothing.
// Position 8 with Count 5 over pieces of 10 and 10 copies 2 bytes from offset 8 of the first and 3
// from the start of the second, returning 5.
Cardinal TCRBlobData::Read(Cardinal Position, Cardinal Count, void* Dest) {
  if (!FFirstPiece) return 0;
  const Cardinal size = GetDataSize();
  if (Position >= size) return 0;
  if (Count == 0 || Count > size - Position) Count = size - Position;
  const Cardinal end = Position + Count;
  auto* out = static_cast<Byte*>(Dest);
  Cardinal start = 0;
  for (TPieceHeader* p = FFirstPiece; p && start < end; p = p->Next) {
    const Cardinal used = Cardinal(p->Used);
    const Cardinal from = std::max(Position, start);
    const Cardinal to = std::min(end, start + used);
    if (from < to) std::memcpy(out + (from - Position), PieceData(p) + (from - start), to - from);
    start += used;
  }
  return Count;
}

// A Position past the end is moved to the end, so writes never leave a gap. Existing bytes are
// overwritten in place; new bytes go into the spare room of the last piece and then into new
// pieces, the first of which is the room piece when the chain is empty and the room is unused.
void TCRBlobData::Write(Cardinal Position, Cardinal Count, const void* Source) {
  FIsNull = false;
  Cardinal size = GetDataSize();
  if (Position > size) Position = size;
  const Cardinal end = Position + Count;
  Assert(end >= Position);
  auto* in = static_cast<const Byte*>(Source);
  Cardinal start = 0;
  TPieceHeader* p = FFirstPiece;
  TPieceHeader* last = nullptr;
  while (start < end) {
    if (!p) {
      if (!last && FRoomFree) {
        p = RoomPiece();
        FRoomFree = false;
      } else {
        // New pieces hold min(Count, FPieceSize) bytes, and at least one even if the piece size is
        // 0 or less.
        AllocPiece(p, Integer(std::min<Cardinal>(Count, Cardinal(std::max(FPieceSize, 1)))));
      }
      // Linked here rather than by AppendPiece: no walk from the head per new piece.
      p->Blob = FHashCode;
      p->Prev = last;
      if (last)
        last->Next = p;
      else
        FFirstPiece = p;
    }
    const Cardinal used = Cardinal(p->Used);
    // Only the piece holding the content's end may grow into its spare room:
    // growing an inner one would shift the content behind it.
    const Cardinal room = start + used == size ? Cardinal(p->Size) : used;
    // Skips pieces that end before Position.
    if (start + room > Position) {
      // d is where the write starts inside this piece: 0 for every piece after the first one
      // reached.
      const Cardinal d = Position > start ? Position - start : 0;
      Assert(d <= used);
      // Writing 5 bytes into a fresh piece of Size 8 on empty content: room is 8 because start +
      // used equals size 0, d is 0 and n is 5.
      const Cardinal n = std::min(room - d, end - (start + d));
      if (n > 0) std::memcpy(PieceData(p) + d, in + (start + d - Position), n);
      // Only a write past the piece's old end grows it, and size grows with it so that the next
      // piece is judged against the new end.
      if (d + n > used) {
        size += d + n - used;
        p->Used = Integer(d + n);
      }
    }
    // Uses Used after the copy, so a piece grown by this step counts its new bytes.
    start += Cardinal(p->Used);
    last = p;
    p = p->Next;
  }
}

// Regroups content so that pieces hold at least MinSize bytes each; MinSize 0 or above the content
// size means one piece holding everything. Leading pieces that already qualify are kept, empty
// ones are freed, and work starts at the first short piece. Pieces holding 3, 4 and 5 bytes with
// MinSize 0 become one piece of 12.
void TCRBlobData::Defrag(Cardinal MinSize) {
  if (!FFirstPiece) return;
  Cardinal ahead = GetDataSize();
  if (MinSize == 0 || MinSize > ahead) MinSize = ahead;
  TPieceHeader* p = FFirstPiece;
  while (p) {
    TPieceHeader* next = p->Next;
    if (p->Used == 0) {
      FreePiece(p);
    } else if (Cardinal(p->Used) >= MinSize || Cardinal(p->Used) == ahead) {
      ahead -= Cardinal(p->Used);
    } else {
      break;
    }
    p = next;
  }
  if (!p) return;

  // Fill p up to MinSize from the pieces behind it, then the next pieces in
  // turn; the write position never passes the read position, so the move is
  // done in place.
  TPieceHeader* dst = p;
  // Growing the first short piece may move it; ReallocPiece relinks its neighbours.
  ReallocPiece(dst, Integer(MinSize));
  Integer w = dst->Used;
  TPieceHeader* src = dst->Next;
  Integer r = 0;
  Integer srcEnd = src ? src->Used : 0;
  while (src) {
    if (r >= srcEnd) {
      src = src->Next;
      r = 0;
      srcEnd = src ? src->Used : 0;
      continue;
    }
    // The target is full; the next target is a piece whose bytes have already been read or are
    // being read, and if it is the current source, src must follow it when growing moves it.
    if (w >= dst->Size) {
      dst->Used = w;
      dst = dst->Next;
      if (Cardinal(dst->Size) < MinSize) {
        const bool isSrc = dst == src;
        ReallocPiece(dst, Integer(MinSize));
        if (isSrc) src = dst;
      }
      w = 0;
      continue;
    }
    // Bounded both by the room left in the target and by the bytes left in the source; memmove
    // because target and source may be the same piece.
    const Integer n = std::min(dst->Size - w, srcEnd - r);
    std::memmove(PieceData(dst) + w, PieceData(src) + r, size_t(n));
    w += n;
    r += n;
  }
  // The last target's fill is recorded; every piece behind it has been drained and is freed.
  dst->Used = w;
  while (dst->Next) FreePiece(dst->Next);
}

// Leaves both objects with the same content: Dest takes over this object's existing chain, and
// this object keeps one fresh piece filled through Read with its whole content. Dest's own pieces
// and null flag are replaced.
void TCRBlobData::CopyTo(TCRBlobData* Dest) {
  Dest->Truncate(0);
  Dest->FIsNull = FIsNull;
  const Cardinal size = GetSize();
  if (size == 0) return;
  Assert(size <= Cardinal(INT_MAX));
  TPieceHeader* piece;
  AllocPiece(piece, Integer(size));
  try {
    // The new piece is not on any chain yet, so a failed read must free it here.
    piece->Used = Integer(Read(0, size, PieceData(piece)));
  } catch (...) {
    Marshal::FreeHGlobal(piece);
    throw;
  }
  // The chain changes owner: re-marked so that Dest can delete its pieces,
  // and none of them may lie in this object's allocation.
  MoveOutOfRoom();
  Dest->FreeChain();
  Dest->FFirstPiece = FFirstPiece;
  // Re-marking lets Dest's DeletePiece assertion and Relink's head check accept the pieces.
  for (TPieceHeader* q = FFirstPiece; q; q = q->Next) q->Blob = Dest->FHashCode;
  FFirstPiece = nullptr;
  AppendPiece(piece);
}

// ---- TCRBlobData: line breaks --------------------------------------------------------------

namespace {

// Reads a detached piece chain front to back, freeing each piece once
// passed, except Kept (a piece in its data object's allocation).
class TChainReader {
 public:
  // The constructor already skips empty leading pieces, so AtEnd is true for content with no
  // bytes.
  TChainReader(TPieceHeader* first, const TPieceHeader* kept) : FPiece(first), FKept(kept) { Skip(); }
  // Frees whatever was not read, which happens when a conversion ends by an exception.
  ~TChainReader() {
    while (FPiece) {
      TPieceHeader* next = FPiece->Next;
      Release(FPiece);
      FPiece = next;
    }
  }
  TChainReader(const TChainReader&) = delete;
  TChainReader& operator=(const TChainReader&) = delete;

  bool AtEnd() const noexcept { return FPiece == nullptr; }
  // Must not be called at the end; Skip afterwards keeps FPiece on an unread byte or null, which
  // is what makes AtEnd exact.
  Byte Next() noexcept {
    const Byte b = PieceData(FPiece)[FOffset++];
    Skip();
    return b;
  }
  // The byte `ahead` positions on, without consuming; -1 past the end.
  int Peek(Integer ahead) const noexcept {
    // Walks through following pieces when the peeked byte lies beyond the current one.
    const TPieceHeader* p = FPiece;
    Integer ofs = FOffset + ahead;
    while (p && ofs >= p->Used) {
      ofs -= p->Used;
      p = p->Next;
    }
    return p ? PieceData(p)[ofs] : -1;
  }

 private:
  // Moving past a piece frees it at once, so converted content never needs the whole source and
  // the whole result in memory at the same time.
  void Skip() noexcept {
    while (FPiece && FOffset >= FPiece->Used) {
      TPieceHeader* next = FPiece->Next;
      Release(FPiece);
      FPiece = next;
      FOffset = 0;
    }
  }
  void Release(TPieceHeader* p) const noexcept {
    if (p != FKept) Marshal::FreeHGlobal(p);
  }
  TPieceHeader* FPiece;
  const TPieceHeader* FKept;
  Integer FOffset = 0;
};

}  // namespace

// Rebuilds the content into new pieces while the reader frees the old ones. Units are 1 or 2 bytes
// read little-endian; adding turns a lone LF into CR LF and keeps CR LF pairs, removing turns CR
// LF into LF, and a lone CR is kept either way except at the end of 8-bit content when adding.
template <class Unit>
void TCRBlobData::ConvertLineBreaks(bool AddCR) {
  constexpr Integer W = Integer(sizeof(Unit));
  // Source bytes not yet converted, counted before the step being written.
  Cardinal pending = GetDataSize();
  // The room piece is handed to the reader as kept so it is never passed to FreeHGlobal.
  TChainReader in(FFirstPiece, FHasRoom ? RoomPiece() : nullptr);
  FFirstPiece = nullptr;
  TPieceHeader* out = nullptr;
  // Pieces hold at least two units so that one CR LF pair always fits.
  const Integer pieceSize = std::max(FPieceSize, 2 * W);
  // Adding needs room for a CR LF pair per step, removing for one unit.
  const Integer threshold = AddCR ? 2 * W : W;

  auto emit = [&](const void* bytes, Integer n) {
    // A new piece is started when the current one cannot take a whole pair or this emission. When
    // adding, small remaining input gets twice its size, the worst case of every unit becoming a
    // pair: 100 pending bytes with the default piece size give 200. When removing, output never
    // outgrows input, so the remaining input size is enough.
    if (!out || out->Size - out->Used < std::max(threshold, n)) {
      Integer capacity;
      if (AddCR)
        capacity = pending < Cardinal(pieceSize / 2) ? Integer(2 * pending) : pieceSize;
      else
        capacity = Integer(std::min<Cardinal>(pending, Cardinal(pieceSize)));
      TPieceHeader* piece;
      AllocPiece(piece, std::max(capacity, std::max(threshold, n)));
      piece->Blob = FHashCode;
      piece->Prev = out;
      if (out)
        out->Next = piece;
      else
        FFirstPiece = piece;
      out = piece;
    }
    std::memcpy(PieceData(out) + out->Used, bytes, size_t(n));
    out->Used += n;
  };
  // Returns -1 when fewer than W bytes remain, which only happens for a trailing odd byte of
  // UTF-16 content.
  auto peekUnit = [&]() -> long {
    Unit u = 0;
    for (Integer i = 0; i < W; ++i) {
      const int b = in.Peek(i);
      if (b < 0) return -1;
      u = Unit(u | Unit(b) << (8 * i));
    }
    return long(u);
  };
  auto skipUnit = [&]() {
    for (Integer i = 0; i < W; ++i) in.Next();
  };
  const Unit pair[2] = {Unit(13), Unit(10)};
  const Unit lf = Unit(10);

  while (!in.AtEnd()) {
    const long u = peekUnit();
    if (u < 0) {  // an odd trailing byte of UTF-16 content
      const Byte b = in.Next();
      emit(&b, 1);
      pending -= 1;
      continue;
    }
    skipUnit();
    Cardinal consumed = W;
    // A CR is looked at together with the unit after it, so a CR LF pair is consumed as one step.
    if (u == 13) {
      const long next = peekUnit();
      if (next == 10) {
        skipUnit();
        consumed += W;
        if (AddCR)
          emit(pair, 2 * W);
        else
          emit(&lf, W);
      } else if (AddCR && next < 0 && W == 1) {
        emit(pair, 2 * W);  // a CR ending 8-bit content gains its LF; in UTF-16 it stays alone
      } else {
        const Unit v = Unit(u);
        emit(&v, W);
      }
    } else if (u == 10 && AddCR) {
      emit(pair, 2 * W);
    } else {
      const Unit v = Unit(u);
      emit(&v, W);
    }
    pending -= consumed;
  }
}

// The String variants treat each byte as a character; the Unicode ones work on UTF-16 units.
void TCRBlobData::AddCRString() { ConvertLineBreaks<Byte>(true); }
void TCRBlobData::RemoveCRString() { ConvertLineBreaks<Byte>(false); }
void TCRBlobData::AddCRUnicode() { ConvertLineBreaks<WideChar>(true); }
void TCRBlobData::RemoveCRUnicode() { ConvertLineBreaks<WideChar>(false); }

// ---- TCRBlobData: other text representation --------------------------------------------------

namespace {

// Bytes of the 8-bit character starting at s (at most `avail`).
Integer AnsiCharLength(const Byte* s, Integer avail) {
  // In UTF-8 the length follows the first byte: 0xE3 gives 3, while continuation bytes below 0xC0
  // count as 1. The result never exceeds the bytes left.
  const int acp = GetACP();
  Integer len = 1;
  if (acp == CP_UTF8) {
    const Byte b = s[0];
    len = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  } else if (IsLeadByte(acp, s[0])) {
    len = 2;
  }
  return std::min(len, avail);
}

// Counts a surrogate pair as one character only when a high half is directly followed by a low
// half.
Integer WideCharLength(const WideChar* s, Integer avail) {
  return avail >= 2 && s[0] >= 0xD800 && s[0] < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000 ? 2 : 1;
}

// Asks the converter for the needed byte count without converting; zero units give 0.
Integer AnsiLengthOf(const WideChar* s, Integer units) {
  return units > 0 ? WideCharToMultiByte(CP_ACP, s, units, nullptr, 0) : 0;
}

Integer WideLengthOf(const Byte* s, Integer bytes) {
  return bytes > 0 ? MultiByteToWideChar(CP_ACP, reinterpret_cast<const char*>(s), bytes, nullptr, 0) : 0;
}

[[noreturn]] void InvalidPosition() { throw Exception("Invalid BLOB position"); }

}  // namespace

// Outside far-east locales every UTF-16 unit is taken as one 8-bit byte, so stored bytes are
// halved; otherwise each piece's text is measured by the converter.
Cardinal TCRBlobData::GetSizeAnsi() {
  if (!SysLocaleFarEast()) return GetSize() / 2;
  Cardinal size = 0;
  for (TPieceHeader* p = FFirstPiece; p; p = p->Next)
    size += Cardinal(AnsiLengthOf(reinterpret_cast<const WideChar*>(PieceData(p)), p->Used / 2));
  return size;
}

// Outside far-east locales every byte is taken as one UTF-16 unit of two bytes; otherwise each
// piece is measured by the converter.
Cardinal TCRBlobData::GetSizeUni() {
  if (!SysLocaleFarEast()) return GetSize() * 2;
  Cardinal size = 0;
  for (TPieceHeader* p = FFirstPiece; p; p = p->Next) size += 2 * Cardinal(WideLengthOf(PieceData(p), p->Used));
  return size;
}

// Maps an offset counted in 8-bit characters to the byte offset in the stored UTF-16 content:
// outside far-east locales offset 5 gives byte 10. Otherwise whole pieces are skipped while they
// end before Position, the piece holding it is stepped character by character, and an offset that
// falls inside a character or past the end throws.
Cardinal TCRBlobData::TranslatePositionToAnsi(Cardinal Position) {
  if (!SysLocaleFarEast()) return Position * 2;
  if (Position == 0) return 0;
  Cardinal ansi = 0, uni = 0;
  for (TPieceHeader* p = FFirstPiece; p; p = p->Next) {
    const auto* text = reinterpret_cast<const WideChar*>(PieceData(p));
    const Integer units = p->Used / 2;
    const Cardinal pieceAnsi = Cardinal(AnsiLengthOf(text, units));
    if (ansi + pieceAnsi == Position) return uni + Cardinal(2 * units);
    if (ansi + pieceAnsi > Position) {
      for (Integer i = 0; i < units;) {
        const Integer n = WideCharLength(text + i, units - i);
        ansi += Cardinal(AnsiLengthOf(text + i, n));
        uni += Cardinal(2 * n);
        i += n;
        if (ansi == Position) return uni;
        if (ansi > Position) InvalidPosition();
      }
      InvalidPosition();
    }
    ansi += pieceAnsi;
    uni += Cardinal(2 * units);
  }
  InvalidPosition();
}

// The reverse mapping: a byte offset in UTF-16 text becomes the byte offset in the stored 8-bit
// content, halved outside far-east locales. Offsets inside a multibyte character or past the end
// throw.
Cardinal TCRBlobData::TranslatePositionToUni(Cardinal Position) {
  if (!SysLocaleFarEast()) return Position / 2;
  if (Position == 0) return 0;
  Cardinal ansi = 0, uni = 0;
  for (TPieceHeader* p = FFirstPiece; p; p = p->Next) {
    const Byte* text = PieceData(p);
    const Cardinal pieceUni = 2 * Cardinal(WideLengthOf(text, p->Used));
    if (uni + pieceUni == Position) return ansi + Cardinal(p->Used);
    if (uni + pieceUni > Position) {
      for (Integer i = 0; i < p->Used;) {
        const Integer n = AnsiCharLength(text + i, p->Used - i);
        uni += 2 * Cardinal(WideLengthOf(text + i, n));
        ansi += Cardinal(n);
        i += n;
        if (uni == Position) return ansi;
        if (uni > Position) InvalidPosition();
      }
      InvalidPosition();
    }
    uni += pieceUni;
    ansi += Cardinal(p->Used);
  }
  InvalidPosition();
}

// ---- TBlob ---------------------------------------------------------------------------------

TBlob::TBlob(bool IsUnicode) : FIsUnicode(IsUnicode) { FData = CreateBlobData(); }

// The blob takes over the caller's reference to Data.
TBlob::TBlob(bool IsUnicode, TCRBlobData* Data) : FIsUnicode(IsUnicode), FData(Data) {}

namespace {
// If the blob cannot be made, the data object's only reference is dropped here.
template <class Blob>
Blob* NewWithRoom(bool IsUnicode, bool Compressed, Integer Capacity, Blob* (*make)(bool, TCRBlobData*)) {
  TCRBlobData* data = TCRBlobData::WithRoom(Compressed, Capacity);
  try {
    return make(IsUnicode, data);
  } catch (...) {
    data->Free();
    throw;
  }
}
}  // namespace

// Gives the blob a data object whose first Capacity bytes of content need no separate piece
// allocation.
TBlob* TBlob::WithRoom(bool IsUnicode, Integer Capacity) {
  return NewWithRoom<TBlob>(IsUnicode, false, Capacity, [](bool u, TCRBlobData* d) { return new TBlob(u, d); });
}

// Clearing Test makes CheckValid reject this address afterwards. While the rollback copy is on
// show, FData and FRollback point at the same object, so the parked real data is put back first so
// that each object is released once.
TBlob::~TBlob() {
  Test = 0;
  if (FStoredData) {  // the rollback copy was on show; the real data is parked
    FData = FStoredData;
    FStoredData = nullptr;
  }
  FreeSharedObject(FData);
  FreeSharedObject(FRollback);
}

// Only a constructed, not yet destroyed blob carries btSign.
void TBlob::CheckValid() const {
  if (Test != btSign) throw Exception("Invalid BLOB");
}

// Overridden by TCompressedBlob, so clones and rollback copies keep the blob's class.
TBlob* TBlob::CreateClone() { return new TBlob(FIsUnicode); }

TCRBlobData* TBlob::CreateBlobData() { return new TCRBlobData(); }

// In cached mode the first change snapshots the data; later changes find the snapshot and leave it
// alone.
void TBlob::RollbackIfDue() {
  if (FNeedRollback && !FRollback) SaveToRollback();
}

// CopyTo leaves the current data object with one fresh piece and moves its old chain into the
// copy. The old snapshot is released only once the new one is complete.
void TBlob::SaveToRollback() {
  if (!FNeedRollback) throw Exception("Blob must be in cached mode");
  TCRBlobData* copy = CreateBlobData();
  try {
    FData->CopyTo(copy);
  } catch (...) {
    copy->Free();
    throw;
  }
  FreeSharedObject(FRollback);
  FRollback = copy;
}

Cardinal TBlob::GetSize() { return FData->GetSize(); }

void TBlob::SetSize(Cardinal Value) { FData->SetSize(Value); }

// The encoding may only change while the blob is empty, since stored bytes are never converted.
void TBlob::SetIsUnicode(bool Value) {
  if (Value == FIsUnicode) return;
  if (GetSize() > 0) throw Exception("Cannot change IsUnicode if Size > 0");
  FIsUnicode = Value;
}

// Piece-walking text operations see stored bytes; compressed content is
// expanded first so they never work on the compressed stream.
static TCRBlobData* PlainData(TCRBlobData* data) {
  if (auto* compressed = dynamic_cast<TCompressedBlobData*>(data)) compressed->SetCompressed(false);
  return data;
}

Cardinal TBlob::GetSizeAnsi() {
  Assert(FIsUnicode);
  return PlainData(FData)->GetSizeAnsi();
}

Cardinal TBlob::GetSizeUni() {
  Assert(!FIsUnicode);
  return PlainData(FData)->GetSizeUni();
}

Cardinal TBlob::TranslatePositionToAnsi(Cardinal Position) {
  Assert(FIsUnicode);
  return PlainData(FData)->TranslatePositionToAnsi(Position);
}

Cardinal TBlob::TranslatePositionToUni(Cardinal Position) {
  Assert(!FIsUnicode);
  return PlainData(FData)->TranslatePositionToUni(Position);
}

// Reads the data object on show, which is the rollback copy while SetUseRollback(true) is in
// effect.
Cardinal TBlob::Read(Cardinal Position, Cardinal Count, void* Dest) {
  CheckValid();
  CheckValue();
  return FData->Read(Position, Count, Dest);
}

// The snapshot is taken before any byte changes.
void TBlob::Write(Cardinal Position, Cardinal Count, const void* Source) {
  CheckValid();
  RollbackIfDue();
  // A value written at once into an empty blob of its own (as a fetch
  // writes it) takes a data object with its first piece in one allocation.
  if (Count > 0 && !FData->FFirstPiece && !FData->FRoomFree && !FStoredData && FData->RefCount() == 1) {
    // Count 300 with the default piece size gives a data object whose room holds all 300 bytes;
    // the old object is released, being held by this blob alone.
    const Cardinal first = std::min<Cardinal>(Count, Cardinal(std::max(FData->FPieceSize, 1)));
    if (TCRBlobData* data = TCRBlobData::WithRoomFor(*FData, Integer(first))) {
      FData->Free();
      FData = data;
    }
  }
  FData->Write(Position, Count, Source);
}

void TBlob::Clear() {
  // A null blob has nothing to keep, so no snapshot is made.
  if (IsNull()) {
    FData->Clear();
    return;
  }
  RollbackIfDue();
  FData->Clear();
}

// The snapshot is taken before the cut.
void TBlob::Truncate(Cardinal NewSize) {
  RollbackIfDue();
  FData->Truncate(NewSize);
}

bool TBlob::IsEmpty() {
  CheckValue();
  return FData->IsEmpty();
}

bool TBlob::IsNull() {
  CheckValue();
  return FData->IsNull();
}

// Changes only how content is laid out in pieces, so no snapshot is taken.
void TBlob::Compress() { FData->Compress(); }

void TBlob::Defrag(Cardinal MinPieceSize) { FData->Defrag(MinPieceSize); }

// The piece size lives in the data object, so every blob sharing that object sees the same value.
Integer TBlob::GetPieceSize() const { return FData->FPieceSize; }

void TBlob::SetPieceSize(Integer Value) { FData->FPieceSize = Value; }

TPieceHeader* TBlob::FirstPiece() const { return FData->FFirstPiece; }

// Compressed content is expanded first because the conversion walks stored bytes.
void TBlob::AddCR() {
  CheckValid();
  CheckValue();
  RollbackIfDue();
  PlainData(FData);
  if (FIsUnicode)
    FData->AddCRUnicode();
  else
    FData->AddCRString();
}

void TBlob::RemoveCR() {
  CheckValid();
  CheckValue();
  RollbackIfDue();
  PlainData(FData);
  if (FIsUnicode)
    FData->RemoveCRUnicode();
  else
    FData->RemoveCRString();
}

// Drops the snapshot, so the next change in cached mode takes a new one.
void TBlob::Commit() {
  SetUseRollback(false);
  FreeSharedObject(FRollback);
  FRollback = nullptr;
}

// Restores the snapshot as the current data and releases the changed data; without a snapshot
// nothing happens.
void TBlob::Cancel() {
  if (!FRollback) return;
  SetUseRollback(false);
  FData->Free();
  FData = FRollback;
  FRollback = nullptr;
}

// Showing swaps the snapshot in and parks the real data in FStoredData; hiding puts it back.
// Repeating either call changes nothing, and showing without a snapshot does nothing.
void TBlob::SetUseRollback(bool Value) {
  if (Value) {
    if (FRollback && !FStoredData) {
      FStoredData = FData;
      FData = FRollback;
    }
  } else if (FStoredData) {
    FData = FStoredData;
    FStoredData = nullptr;
  }
}

// The data object is shared, not copied: the new one gains a reference before the old one loses
// this blob's.
void TBlob::SetData(TCRBlobData* Value) {
  if (Value == FData) return;
  Assert(FStoredData == nullptr);
  Assert(Value != nullptr);
  Value->AddRef();
  FData->Free();
  FData = Value;
}

// Makes an empty blob of the same class. FromRollback shares the snapshot, or the current data
// when there is none; CloneData shares the current data; otherwise the clone stays empty.
TBlob* TBlob::Clone(bool FromRollback, bool CloneData) {
  TBlob* result = CreateClone();
  try {
    if (FromRollback) {
      const bool wasShown = GetUseRollback();
      SetUseRollback(true);
      // SetData refuses while a copy is on show in the target only, not here.
      result->SetData(FData);
      if (!wasShown) SetUseRollback(false);
    } else if (CloneData) {
      result->SetData(FData);
    }
  } catch (...) {
    result->Free();
    throw;
  }
  return result;
}

// Copies through Read and Write in chunks of at most 64 KiB, so a 100000-byte source goes over in
// 65536 and 34464 bytes; Write takes this blob's snapshot as usual.
void TBlob::Assign(TBlob* Source) {
  if (Source == this) return;
  Clear();
  FIsUnicode = Source->FIsUnicode;
  const Cardinal size = Source->GetSize();
  if (size == 0) return;
  // A chunk covering a whole small source reads a compressed one without expanding it in place.
  std::vector<Byte> chunk(std::min<Cardinal>(size, 65536));
  for (Cardinal pos = 0; pos < size;) {
    const Cardinal n = Source->Read(pos, std::min<Cardinal>(Cardinal(chunk.size()), size - pos), chunk.data());
    if (n == 0) break;
    Write(pos, n, chunk.data());
    pos += n;
  }
}

// Reads from the stream's start in chunks of the piece size until Read returns nothing; an empty
// stream leaves the blob cleared.
void TBlob::LoadFromStream(TStream* Stream) {
  Clear();
  const Int64 total = Stream->Size();
  if (total <= 0) return;
  Stream->SetPosition(0);
  const Integer pieceSize = std::max(GetPieceSize(), 1);
  std::vector<Byte> chunk(size_t(std::min<Int64>(total, pieceSize)));
  Cardinal pos = 0;
  for (;;) {
    const Integer n = Stream->Read(chunk.data(), Integer(chunk.size()));
    if (n <= 0) break;
    Write(pos, Cardinal(n), chunk.data());
    pos += Cardinal(n);
  }
}

// Replaces the stream's whole content with this blob's, in chunks of the piece size.
void TBlob::SaveToStream(TStream* Stream) {
  Stream->SetSize(0);
  Stream->SetPosition(0);
  const Cardinal size = GetSize();
  if (size == 0) return;
  const Cardinal pieceSize = Cardinal(std::max(GetPieceSize(), 1));
  std::vector<Byte> chunk(std::min(size, pieceSize));
  for (Cardinal pos = 0; pos < size;) {
    const Cardinal n = Read(pos, std::min<Cardinal>(Cardinal(chunk.size()), size - pos), chunk.data());
    if (n == 0) break;
    Stream->Write(chunk.data(), Integer(n));
    pos += n;
  }
}

void TBlob::LoadFromFile(const String& FileName) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&stream);
}

void TBlob::SaveToFile(const String& FileName) {
  TFileStream stream(FileName, fmCreate);
  SaveToStream(&stream);
}

// An odd byte count rounds up: 5 bytes give 3 units, the last one's high byte left 0. 8-bit
// content is converted through the ANSI code page.
WideString TBlob::GetAsWideString() {
  if (!FIsUnicode) return AnsiToWide(GetAsAnsiString());
  const Cardinal size = GetSize();
  WideString result((size + 1) / 2, u'\0');
  if (size > 0) Read(0, size, result.data());
  return result;
}

// UTF-16 content is converted to the ANSI code page; otherwise the bytes are returned as stored.
AnsiString TBlob::GetAsAnsiString() {
  if (FIsUnicode) return WideToAnsi(GetAsWideString());
  const Cardinal size = GetSize();
  AnsiString result(size, '\0');
  if (size > 0) Read(0, size, result.data());
  return result;
}

// Goes through the UTF-16 form, so 8-bit content is first read as ANSI.
String TBlob::GetAsString() { return WideToUTF8(GetAsWideString()); }

// Stores the value in the blob's own form, converting to ANSI for 8-bit blobs.
void TBlob::SetAsWideString(const WideString& Value) {
  if (!FIsUnicode) {
    SetAsAnsiString(WideToAnsi(Value));
    return;
  }
  Clear();
  Write(0, Cardinal(Value.size() * 2), Value.data());
}

void TBlob::SetAsAnsiString(const AnsiString& Value) {
  if (FIsUnicode) {
    SetAsWideString(AnsiToWide(Value));
    return;
  }
  Clear();
  Write(0, Cardinal(Value.size()), Value.data());
}

void TBlob::SetAsString(const String& Value) { SetAsWideString(UTF8ToWide(Value)); }

// The bytes as Read returns them, so compressed content comes back expanded.
TBytes TBlob::GetAsBytes() {
  const Cardinal size = GetSize();
  TBytes result(size);
  if (size > 0) Read(0, size, result.data());
  return result;
}

void TBlob::SetAsBytes(const TBytes& Value) {
  Clear();
  Write(0, Cardinal(Value.size()), Value.data());
}

// ---- TCompressedBlobData -------------------------------------------------------------------

bool TCompressedBlobData::IsCompressed() const noexcept {
  // Compressed content starts in the first piece with the header GUID, followed by the
  // uncompressed length, and must hold more than the header.
  return FFirstPiece && FFirstPiece->Used > CCompressBlobHeaderSize &&
         std::memcmp(PieceData(FFirstPiece), CCompressBlobHeaderGuid, CCompressBlobHeaderGuidSize) == 0;
}

// The length is read in native byte order from behind the GUID and must fit in INT_MAX and in the
// deflate ratio bound, or the content is rejected as invalid.
Cardinal TCompressedBlobData::UnCompressedSize() const {
  Assert(IsCompressed());
  std::uint32_t len;
  std::memcpy(&len, PieceData(FFirstPiece) + CCompressBlobHeaderGuidSize, 4);
  const std::uint64_t body = GetDataSize() - Cardinal(CCompressBlobHeaderSize);
  if (len > Cardinal(INT_MAX) || len > body * MaxInflateRatio + InflateSlack)
    throw Exception("Invalid compressed blob data");
  return len;
}

// Callers see the uncompressed size, not the stored one.
Cardinal TCompressedBlobData::GetSize() {
  if (!IsCompressed()) return GetDataSize();
  const Cardinal size = UnCompressedSize();
  Assert(size != 0);
  return size;
}

// The stored byte count, header included.
Cardinal TCompressedBlobData::GetCompressedSize() const {
  if (!IsCompressed()) throw Exception("Blob is not compressed");
  return GetDataSize();
}

// Compressed content may only be cleared or kept at its size.
void TCompressedBlobData::SetSize(Cardinal Value) {
  if (IsCompressed()) Assert(Value == 0 || Value == GetSize());
  TCRBlobData::SetSize(Value);
}

// A partial cut needs plain bytes, so the content is expanded first; a cut to 0 just frees it.
void TCompressedBlobData::Truncate(Cardinal NewSize) {
  if (NewSize != 0 && IsCompressed()) SetCompressed(false);
  TCRBlobData::Truncate(NewSize);
}

// Compresses into one piece of Len + Len/5 + 32 bytes, 1232 for 1000. The result replaces the
// chain only when header plus stream come out smaller than Len; otherwise the piece is freed, the
// content stays as it was and the result is false.
bool TCompressedBlobData::CompressFrom(const void* Source, Cardinal Len) {
  CheckZLib();
  const std::uint64_t capacity = std::uint64_t(Len) + Len / 5 + 32;
  if (capacity > std::uint64_t(INT_MAX)) return false;
  TPieceHeader* piece;
  AllocPiece(piece, Integer(capacity));
  const Cardinal room = Cardinal(capacity) - Cardinal(CCompressBlobHeaderSize);
  Cardinal destLen = room;
  bool stored = false;
  try {
    DoCompress(PieceData(piece) + CCompressBlobHeaderSize, destLen, Source, Len);
    stored = destLen <= room && destLen + Cardinal(CCompressBlobHeaderSize) < Len;
  } catch (const std::exception&) {
    // A compressor failure only means the content stays plain.
  }
  if (!stored) {
    Marshal::FreeHGlobal(piece);
    return false;
  }
  piece->Used = Integer(destLen) + CCompressBlobHeaderSize;
  std::memcpy(PieceData(piece), CCompressBlobHeaderGuid, CCompressBlobHeaderGuidSize);
  const std::uint32_t len = Len;
  std::memcpy(PieceData(piece) + CCompressBlobHeaderGuidSize, &len, 4);
  CompressPiece(piece);
  FreeChain();
  AppendPiece(piece);
  return true;
}

// Regroups the content into one piece so that the stream is contiguous, checks the header and
// inflates into Dest, passing DestLen by reference to DoUncompress.
void TCompressedBlobData::UncompressTo(void* Dest, Cardinal& DestLen) {
  Assert(FFirstPiece != nullptr);
  Defrag(0);
  Assert(FFirstPiece != nullptr && FFirstPiece->Next == nullptr);
  if (FFirstPiece->Used <= CCompressBlobHeaderSize) throw Exception("Invalid compressed blob size");
  if (std::memcmp(PieceData(FFirstPiece), CCompressBlobHeaderGuid, CCompressBlobHeaderGuidSize) != 0)
    throw Exception("Invalid compressed blob header");
  CheckZLib();
  // A stream that ends early leaves the rest of the room as it was; zeros, not stale memory.
  if (DestLen > 0) std::memset(Dest, 0, DestLen);
  try {
    DoUncompress(Dest, DestLen, PieceData(FFirstPiece) + CCompressBlobHeaderSize,
                 Cardinal(FFirstPiece->Used - CCompressBlobHeaderSize));
  } catch (const std::exception&) {
    throw Exception("Invalid compressed blob data");
  }
}

// Returns false for empty content or when already in the asked state. Compressing is attempted
// only above MIN_COMPRESS_LENGTH and reports true even when CompressFrom keeps the content plain;
// expanding replaces the chain with one plain piece of exactly the announced size.
bool TCompressedBlobData::SetCompressed(bool Value) {
  if (GetDataSize() == 0 || Value == IsCompressed()) return false;
  if (Value) {
    if (GetDataSize() > Cardinal(MIN_COMPRESS_LENGTH)) {
      Defrag(0);
      CompressFrom(PieceData(FFirstPiece), Cardinal(FFirstPiece->Used));
    }
    return true;
  }
  Assert(FFirstPiece != nullptr, "FFirstPiece = nil");
  const Cardinal size = UnCompressedSize();
  TPieceHeader* piece;
  AllocPiece(piece, Integer(size));
  try {
    Cardinal produced = size;
    UncompressTo(PieceData(piece), produced);
    if (produced != size) throw Exception("Invalid uncompressed blob size");
    piece->Used = Integer(produced);
  } catch (...) {
    Marshal::FreeHGlobal(piece);
    throw;
  }
  FreeChain();
  AppendPiece(piece);
  return true;
}

// A whole-content read (Position 0 with Count 0 or the full size) inflates straight into Dest and
// leaves the storage compressed; any other read expands the content for good.
Cardinal TCompressedBlobData::Read(Cardinal Position, Cardinal Count, void* Dest) {
  if (!IsCompressed()) return TCRBlobData::Read(Position, Count, Dest);
  const Cardinal size = GetSize();
  if (Position != 0 || (Count != 0 && Count != size)) {
    SetCompressed(false);
    return TCRBlobData::Read(Position, Count, Dest);
  }
  Cardinal produced = size;
  UncompressTo(Dest, produced);
  Assert(produced == size);
  return size;
}

// Overwriting the whole compressed content stores the new bytes compressed when that pays off; any
// other write expands the content first.
void TCompressedBlobData::Write(Cardinal Position, Cardinal Count, const void* Source) {
  if (!IsCompressed()) {
    TCRBlobData::Write(Position, Count, Source);
    return;
  }
  if (Position == 0 && Count == GetSize()) {
    Clear();
    if (Count > Cardinal(MIN_COMPRESS_LENGTH) && CompressFrom(Source, Count)) {
      // Clear set the null flag and CompressFrom does not reset it.
      FIsNull = false;
      return;
    }
    TCRBlobData::Write(0, Count, Source);
    return;
  }
  SetCompressed(false);
  TCRBlobData::Write(Position, Count, Source);
}

// ---- TCompressedBlob -------------------------------------------------------------------------

TCompressedBlob::TCompressedBlob(bool IsUnicode) : TBlob(IsUnicode, new TCompressedBlobData()) {}

// The compressed counterpart of TBlob::WithRoom.
TCompressedBlob* TCompressedBlob::WithRoom(bool IsUnicode, Integer Capacity) {
  return NewWithRoom<TCompressedBlob>(IsUnicode, true, Capacity,
                                      [](bool u, TCRBlobData* d) { return new TCompressedBlob(u, d); });
}

TBlob* TCompressedBlob::CreateClone() { return new TCompressedBlob(FIsUnicode); }

TCRBlobData* TCompressedBlob::CreateBlobData() { return new TCompressedBlobData(); }

// False also when the data object is of the plain class, as after SetData with plain data.
bool TCompressedBlob::GetCompressed() const {
  auto* data = dynamic_cast<TCompressedBlobData*>(FData);
  return data && data->IsCompressed();
}

// Changes the representation of the data object on show, shared with any other holder of it.
bool TCompressedBlob::SetCompressed(bool Value) {
  CheckValid();
  CheckValue();
  auto* data = dynamic_cast<TCompressedBlobData*>(FData);
  return data ? data->SetCompressed(Value) : false;
}

Cardinal TCompressedBlob::GetCompressedSize() const {
  auto* data = dynamic_cast<TCompressedBlobData*>(FData);
  if (!data) throw Exception("Blob is not compressed");
  return data->GetCompressedSize();
}

// ---- packed blob values ----------------------------------------------------------------

namespace {
// An opened value's blob: the value lives as long as the blob does.
template <class Base>
class TOpenedBlob final : public Base {
 public:
  // Owns the packed value it was opened from, so the value's memory is released together with the
  // blob.
  TOpenedBlob(bool IsUnicode, TCRBlobData* Data, TBlobValue* Value) : Base(IsUnicode, Data), FValue(Value) {}
  ~TOpenedBlob() override { delete FValue; }

 private:
  TBlobValue* FValue;
};
}  // namespace

// Flattens a blob into one allocation holding its content bytes behind a header of flags and size.
// Only plain TBlob or TCompressedBlob with matching data class, without snapshot or shown copy,
// unshared, at the default piece size, not holding a compressed stream and under kMaxSize qualify;
// anything else gives nullptr.
TBlobValue* TBlobValue::Pack(TBlob* Blob) {
  static_assert(sizeof(void*) != 8 || sizeof(TBlobValue) == 16, "packed value header");
  const TCRBlobData* data = Blob->GetData();
  bool compressed;
  if (typeid(*Blob) == typeid(TBlob) && typeid(*data) == typeid(TCRBlobData))
    compressed = false;
  else if (typeid(*Blob) == typeid(TCompressedBlob) && typeid(*data) == typeid(TCompressedBlobData))
    compressed = true;
  else
    return nullptr;
  if (Blob->CanRollback() || Blob->GetUseRollback() || data->RefCount() != 1 ||
      data->PieceSize() != DefaultPieceSize)
    return nullptr;
  if (compressed && static_cast<const TCompressedBlobData*>(data)->IsCompressed()) return nullptr;
  const Cardinal size = data->GetDataSize();
  if (size >= kMaxSize) return nullptr;
  Cardinal bits = size;
  if (Blob->IsUnicode()) bits |= vfUnicode;
  if (compressed) bits |= vfCompressedClass;
  if (Blob->FNeedRollback) bits |= vfNeedRollback;
  if (data->FIsNull) bits |= vfNull;
  // Room for the opened blob's address, whatever the content's size.
  auto* value = new (std::max<Cardinal>(size, sizeof(TBlob*))) TBlobValue(bits);
  Byte* out = value->Bytes();
  for (const TPieceHeader* p = data->FirstPiece(); p; p = p->Next) {
    const Integer used = p->Used;
    std::memcpy(out, PieceData(p), size_t(used));
    out += used;
  }
  return value;
}

// After opening, the content bytes hold the blob's address, copied out with memcpy.
TBlob* TBlobValue::Opened() const noexcept {
  if (!(FBits & vfOpened)) return nullptr;
  TBlob* blob;
  std::memcpy(&blob, Bytes(), sizeof blob);
  return blob;
}

// Builds a data object whose room holds the content, wraps it in a blob that owns this value and
// stores the blob's address over the content; later calls return the same blob.
TBlob* TBlobValue::Open() {
  if (FBits & vfOpened) return Opened();
  const bool unicode = FBits & vfUnicode;
  const bool compressed = FBits & vfCompressedClass;
  const Cardinal size = ContentSize();
  TCRBlobData* data;
  if (size == 0)
    data = compressed ? new TCompressedBlobData() : new TCRBlobData();
  else
    data = TCRBlobData::WithRoom(compressed, Integer(size));
  TBlob* blob;
  try {
    if (size != 0) data->Write(0, size, Bytes());
    blob = compressed ? static_cast<TBlob*>(new TOpenedBlob<TCompressedBlob>(unicode, data, this))
                      : new TOpenedBlob<TBlob>(unicode, data, this);
  } catch (...) {
    data->Free();
    throw;
  }
  // Set only after Write, which clears the null flag.
  data->FIsNull = FBits & vfNull;
  blob->FNeedRollback = FBits & vfNeedRollback;
  // The holders of the value now count on the blob.
  SetRefCount(*blob, FRefCount);
  std::memcpy(Bytes(), &blob, sizeof blob);
  FBits |= vfOpened;
  return blob;
}

// Once opened, the blob's current size counts, since writes go there.
Cardinal TBlobValue::Size() {
  TBlob* opened = Opened();
  return opened ? opened->GetSize() : ContentSize();
}

// A slot holds a GC handle; an opened packed value answers with its blob, an unopened one with the
// value itself.
TSharedObject* SlotTarget(const void* Slot) noexcept {
  void* handle;
  std::memcpy(&handle, Slot, sizeof handle);
  auto* obj = static_cast<TSharedObject*>(GetGCHandleTarget(handle));
  if (TBlobValue::Is(obj))
    if (TBlob* opened = static_cast<TBlobValue*>(obj)->Opened()) return opened;
  return obj;
}

// Opens a packed value on demand so the caller always gets a blob.
TBlob* SlotBlob(const void* Slot) {
  void* handle;
  std::memcpy(&handle, Slot, sizeof handle);
  auto* obj = static_cast<TSharedObject*>(GetGCHandleTarget(handle));
  return TBlobValue::Is(obj) ? static_cast<TBlobValue*>(obj)->Open() : static_cast<TBlob*>(obj);
}

// Opened wrappers count as their base class, so plain and compressed blobs match by kind alone;
// any other subclass matches only its exact type.
bool SameBlobClass(const TBlob& A, const TBlob& B) noexcept {
  const auto kind = [](const TBlob& b) { return dynamic_cast<const TCompressedBlob*>(&b) ? 1 : 0; };
  const auto plain = [](const TBlob& b) {
    const std::type_info& t = typeid(b);
    return t == typeid(TBlob) || t == typeid(TCompressedBlob) || t == typeid(TOpenedBlob<TBlob>) ||
           t == typeid(TOpenedBlob<TCompressedBlob>);
  };
  if (plain(A) && plain(B)) return kind(A) == kind(B);
  return typeid(A) == typeid(B);
}

}  // namespace varnoth
