// Arbitrary bytes as the stored value of a compressed blob, as they arrive
// from a database column: recognised as compressed or read back as plain
// data, and a bad stream always ends in an exception, never a crash or an
// allocation of a length the bytes merely announce.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/MemDataBlob.h"

using namespace varnoth;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

TBytes Stored(TBlob* blob) {
  TBytes out;
  for (TPieceHeader* p = blob->FirstPiece(); p; p = p->Next) {
    const Byte* d = PieceData(p);
    out.insert(out.end(), d, d + p->Used);
  }
  return out;
}

// A blob holding `bytes` as its stored form; plain writes never compress.
TCompressedBlob* Plant(const uint8_t* data, size_t size, Integer pieceSize) {
  auto* blob = new TCompressedBlob();
  blob->SetPieceSize(pieceSize);
  blob->Write(0, Cardinal(size), data);
  return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TBytes input(data, data + size);
  // Odd piece sizes too: a stored form may arrive in several pieces.
  const Integer pieceSize = size > 0 && (data[size - 1] & 1) ? 7 : 65506;

  TCompressedBlob* blob = Plant(data, size, pieceSize);
  const bool compressed = blob->Compressed();
  if (!compressed) {
    Check(blob->GetAsBytes() == input);
    blob->Free();
    return 0;
  }
  Check(size > Cardinal(CCompressBlobHeaderSize) && std::memcmp(data, CCompressBlobHeaderGuid, 16) == 0);

  // Whole read: the content, or one of the blob errors.
  TBytes content;
  bool readable = false;
  try {
    const Cardinal announced = blob->GetSize();
    Check(uint64_t(announced) <= uint64_t(size) * 1032 + 1024);
    content = blob->GetAsBytes();
    Check(content.size() == announced);
    readable = true;
  } catch (const Exception&) {
  }
  blob->Free();

  // Expanding in place: on failure the stored form is left untouched.
  blob = Plant(data, size, pieceSize);
  try {
    blob->SetCompressed(false);
    // Expanded content may itself begin with the mark and then reads as compressed again.
    if (readable && !blob->Compressed()) Check(Stored(blob) == content);
  } catch (const Exception&) {
    Check(Stored(blob) == input);
  }
  blob->Free();

  // What was readable compresses and reads back exactly.
  const bool marked = content.size() > 20 && std::memcmp(content.data(), CCompressBlobHeaderGuid, 16) == 0;
  if (readable && !content.empty() && !marked) {
    auto* again = new TCompressedBlob();
    again->SetAsBytes(content);
    again->SetCompressed(true);
    Check(again->GetAsBytes() == content);
    again->Free();
  }
  return 0;
}
