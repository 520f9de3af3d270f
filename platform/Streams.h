// Byte streams: the abstract TStream with the platform's Read/Write/Seek
// contract, and the memory, file and string streams built on it.
//
// Read and Write move up to `count` bytes and answer how many moved (a short
// read means the end); ReadBuffer and WriteBuffer demand the full count.
// A memory stream may be positioned past its end: reads there answer 0 and a
// write fills the gap with zero bytes.
#pragma once

#include <vector>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace varnoth {

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
 public:
  virtual Integer Read(void* buffer, Integer count) = 0;
  virtual Integer Write(const void* buffer, Integer count) = 0;
  virtual Int64 Seek(Int64 offset, TSeekOrigin origin) = 0;

  // Raise EReadError "Stream read error" / EWriteError "Stream write error"
  // unless exactly `count` bytes move.
  void ReadBuffer(void* buffer, Integer count);
  void WriteBuffer(const void* buffer, Integer count);

  Int64 Position() { return Seek(0, soCurrent); }
  void SetPosition(Int64 value) { Seek(value, soBeginning); }
  virtual Int64 Size();
  virtual void SetSize(Int64 newSize);

  // Copies `count` bytes from the current position of `source`; a count of 0
  // copies the whole of `source` from its start. Answers the bytes copied.
  Int64 CopyFrom(TStream& source, Int64 count);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  Integer Read(void* buffer, Integer count) override;
  Integer Write(const void* buffer, Integer count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 Size() override { return static_cast<Int64>(FData.size()); }
  // Keeps the bytes that fit; new bytes are zero. A position beyond the new
  // size moves to the end.
  void SetSize(Int64 newSize) override;

  Byte* Memory() { return FData.data(); }
  const Byte* Memory() const { return FData.data(); }
  // Frees the memory; size and position become 0.
  void Clear();

  // Replaces the content with the whole of `stream` (read from its start);
  // this stream's position is kept where it fits.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const String& fileName);
  void SaveToStream(TStream& stream);
  void SaveToFile(const String& fileName);

 protected:
  const std::vector<Byte>& Data() const { return FData; }

 private:
  // The vector grows geometrically, so a run of small writes stays linear.
  std::vector<Byte> FData;
  Int64 FPosition = 0;
};

// Text in a memory stream. String is UTF-8, so the bytes are the text.
class TStringStream : public TMemoryStream {
 public:
  explicit TStringStream(const String& text = {});
  String DataString() const;
};

enum : Word {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

// A file opened for the life of the object. fmCreate creates or truncates the
// file for reading and writing; the share flags are accepted and ignored
// (POSIX has no share modes). Failures raise EFCreateError "Cannot create
// file \"%s\". %s" or EFOpenError "Cannot open file \"%s\". %s" with the
// system's reason.
class TFileStream : public TStream {
 public:
  TFileStream(const String& fileName, Word mode);
  ~TFileStream() override;

  Integer Read(void* buffer, Integer count) override;
  Integer Write(const void* buffer, Integer count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 Size() override;
  void SetSize(Int64 newSize) override;

  const String& FileName() const { return FFileName; }

 private:
  String FFileName;
  int FHandle = -1;
};

}  // namespace varnoth
