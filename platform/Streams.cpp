/*
 * Implements the byte streams over memory, a POSIX file descriptor and a string. TStream's
 * ReadBuffer, WriteBuffer, Size and CopyFrom are built only on the virtual Read, Write and Seek,
 * so a derived stream supplies those three and may override Size and SetSize. TMemoryStream keeps
 * its bytes in a vector with a separate position that may lie past the end; TStringStream fills
 * that vector from a string when constructed. TFileStream holds one descriptor from constructor to
 * destructor, and TMemoryStream's LoadFromFile and SaveToFile go through it.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/Exceptions.h"

namespace varnoth {

// ---- TStream ------------------------------------------------------------------

void TStream::ReadBuffer(void* buffer, Integer count) {
  // A zero count succeeds without calling Read; a negative count also raises, since the memory and
  // file streams answer 0 to it.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, Integer count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

Int64 TStream::Size() {
  // Three seeks leave the position where it was; the memory and file streams override this with a
  // direct answer.
  Int64 pos = Seek(0, soCurrent);
  Int64 size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(Int64) {
  // Streams that cannot change size ignore the request, as the platform's do.
}

Int64 TStream::CopyFrom(TStream& source, Int64 count) {
  // Only a count of exactly 0 rewinds the source; a negative count skips the loop and answers 0.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // Each 64 KiB chunk must move whole or ReadBuffer/WriteBuffer raise, leaving the chunks already
  // copied in this stream.
  Byte chunk[64 * 1024];
  Int64 copied = 0;
  while (copied < count) {
    Integer n = static_cast<Integer>(std::min<Int64>(count - copied, sizeof chunk));
    source.ReadBuffer(chunk, n);
    WriteBuffer(chunk, n);
    copied += n;
  }
  return copied;
}

// ---- TMemoryStream ------------------------------------------------------------

namespace {

void Resize(std::vector<Byte>& data, Int64 size) {
  try {
    // Both std::length_error and std::bad_alloc become EStreamError; new bytes are
    // value-initialized to zero, which is how a gap left by seeking past the end becomes zeros.
    data.resize(static_cast<size_t>(size));
  } catch (const std::exception&) {
    throw EStreamError("Out of memory while expanding memory stream");
  }
}

}  // namespace

Integer TMemoryStream::Read(void* buffer, Integer count) {
  Int64 size = Size();
  // A position before the start or at or past the end answers 0 bytes rather than raising.
  if (count <= 0 || FPosition < 0 || FPosition >= size) return 0;
  Integer n = static_cast<Integer>(std::min<Int64>(count, size - FPosition));
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

Integer TMemoryStream::Write(const void* buffer, Integer count) {
  if (count <= 0 || FPosition < 0) return 0;
  Int64 end;
  // A position near INT64_MAX, as a saturated Seek can leave, would wrap when the count is added,
  // so that case raises like a failed allocation.
  if (__builtin_add_overflow(FPosition, Int64(count), &end))
    throw EStreamError("Out of memory while expanding memory stream");
  // Writing 2 bytes at position 10 of a 4-byte stream grows it to 12, with bytes 4 to 9 zero.
  if (end > Size()) Resize(FData, end);
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

Int64 TMemoryStream::Seek(Int64 offset, TSeekOrigin origin) {
  Int64 base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
  // An absurd offset saturates instead of overflowing.
  if (__builtin_add_overflow(base, offset, &FPosition))
    FPosition = offset < 0 ? INT64_MIN : INT64_MAX;
  return FPosition;
}

void TMemoryStream::SetSize(Int64 newSize) {
  // A negative size is clamped to 0, emptying the stream.
  if (newSize < 0) newSize = 0;
  Resize(FData, newSize);
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  // Swapping with an empty vector releases the capacity, which clear() would keep.
  std::vector<Byte>().swap(FData);
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  Int64 count = stream.Size();
  // Sizing once up front lets the loop read straight into the vector with no reallocation.
  SetSize(count);
  // Read in slices so that a count above Integer's range still loads.
  Int64 done = 0;
  while (done < count) {
    // Slices of 1 GiB stay within Integer, which ReadBuffer and WriteBuffer take.
    Integer n = static_cast<Integer>(std::min<Int64>(count - done, 1 << 30));
    stream.ReadBuffer(FData.data() + done, n);
    done += n;
  }
}

void TMemoryStream::LoadFromFile(const String& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& stream) {
  Int64 done = 0, count = Size();
  while (done < count) {
    Integer n = static_cast<Integer>(std::min<Int64>(count - done, 1 << 30));
    stream.WriteBuffer(FData.data() + done, n);
    done += n;
  }
}

void TMemoryStream::SaveToFile(const String& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---- TStringStream ------------------------------------------------------------

TStringStream::TStringStream(const String& text) {
  WriteBuffer(text.data(), static_cast<Integer>(text.size()));
  // Rewound so the first read starts at the first byte of the text.
  SetPosition(0);
}

String TStringStream::DataString() const {
  return String(Data().begin(), Data().end());
}

// ---- TFileStream --------------------------------------------------------------

TFileStream::TFileStream(const String& fileName, Word mode) : FFileName(fileName) {
  // fmCreate fills bits 0xFF00 and the share flags sit in 0x00F0, so fmCreate | fmShareExclusive
  // (0xFF10) still takes this path; 0644 is filtered by the process umask.
  if ((mode & fmCreate) == fmCreate) {
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FHandle < 0)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    return;
  }
  int flags = O_CLOEXEC;
  // The low two bits choose access; the unused value 3 falls back to read-only.
  switch (mode & 3) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  FHandle = ::open(fileName.c_str(), flags);
  if (FHandle >= 0) {
    // A directory opens for reading on POSIX but is no file to stream.
    struct stat st;
    if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(FHandle);
      FHandle = -1;
      // Set so the message below gives the directory as the reason.
      errno = EISDIR;
    }
  }
  if (FHandle < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

Integer TFileStream::Read(void* buffer, Integer count) {
  if (count <= 0) return 0;
  auto* p = static_cast<char*>(buffer);
  Integer done = 0;
  while (done < count) {
    // Retries when a signal interrupts, keeps going after a partial read, and stops at end of file
    // or on another error, answering the bytes moved so far.
    ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<Integer>(n);
  }
  return done;
}

Integer TFileStream::Write(const void* buffer, Integer count) {
  if (count <= 0) return 0;
  auto* p = static_cast<const char*>(buffer);
  Integer done = 0;
  while (done < count) {
    // Same loop as Read: a write that takes nothing or fails ends it, and the caller sees the
    // short count.
    ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<Integer>(n);
  }
  return done;
}

Int64 TFileStream::Seek(Int64 offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  // Seek failure gives -1, as Size's fstat failure does below.
  return result < 0 ? -1 : static_cast<Int64>(result);
}

Int64 TFileStream::Size() {
  struct stat st;
  if (::fstat(FHandle, &st) != 0) return -1;
  return static_cast<Int64>(st.st_size);
}

void TFileStream::SetSize(Int64 newSize) {
  Int64 pos = Position();
  // ftruncate does not move the file offset and growing pads with zero bytes; an offset left
  // beyond a smaller size is moved to the new end.
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
    throw EStreamError(String("Stream write error: ") + std::strerror(errno));
  if (pos > newSize) Seek(0, soEnd);
}

}  // namespace varnoth
