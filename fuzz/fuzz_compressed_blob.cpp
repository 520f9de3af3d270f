// Arbitrary bytes as the stored value of a compressed blob, as they arrive
// from a database column: recognised as compressed or read back as plain
// data, and a bad stream always ends in an exception, never a crash or an
// allocation of a length the bytes merely announce.
//
// The mutator mostly mutates the content of a compressed form: it inflates
// it, mutates, deflates again and writes the mark with the length, now and
// then announcing a little more or less than the stream holds; so the code
// behind the mark and the stream's check sees streams that inflate.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/MemDataBlob.h"
#include "fuzz/StructuredMutation.h"

using namespace varnoth;

namespace {

// The content of a compressed form, when its stream inflates; else false.
bool Inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& content) {
  if (size <= size_t(CCompressBlobHeaderSize) || std::memcmp(data, CCompressBlobHeaderGuid, 16) != 0) return false;
  uint32_t announced;
  std::memcpy(&announced, data + 16, 4);
  uLongf produced = std::min<uint32_t>(announced, 1 << 20);
  content.resize(produced);
  const int rc =
      uncompress(content.data(), &produced, data + CCompressBlobHeaderSize, size - CCompressBlobHeaderSize);
  if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
  content.resize(produced);
  return true;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  fuzz::TFuzzRandom rnd(seed);
  std::vector<uint8_t> content;
  // Now and then the bytes as they are, so that bad marks and streams stay explored.
  if (rnd.OneIn(4)) return LLVMFuzzerMutate(data, size, maxSize);
  if (!Inflate(data, size, content)) {
    if (!rnd.OneIn(2)) return LLVMFuzzerMutate(data, size, maxSize);
    content.assign(data, data + size);  // plain bytes made a compressed form
  }
  fuzz::MutateBytes(content, 256);
  uLongf packed = compressBound(content.size());
  std::vector<uint8_t> out(CCompressBlobHeaderSize + packed);
  if (compress2(out.data() + CCompressBlobHeaderSize, &packed, content.data(), content.size(),
                int(rnd.Below(10))) != Z_OK)
    return LLVMFuzzerMutate(data, size, maxSize);
  out.resize(CCompressBlobHeaderSize + packed);
  uint32_t announced = uint32_t(content.size());
  if (rnd.OneIn(8)) announced += uint32_t(rnd.Below(3)) - 1;
  std::memcpy(out.data(), CCompressBlobHeaderGuid, 16);
  std::memcpy(out.data() + 16, &announced, 4);
  // The last byte picks the chunk size; keep the input's choice.
  if (size > 0 && rnd.OneIn(2)) out.push_back(data[size - 1]);
  if (fuzz::Emit(out, data, maxSize, size)) return size;
  return LLVMFuzzerMutate(data, size, maxSize);
}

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
  // Odd chunk sizes too: a stored form may arrive in several chunks.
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
