/*
 * Each log line is built outside any lock, then written to one process-wide descriptor under its
 * mutex. SetLogFile swaps that descriptor under the same mutex, so a Send never writes to a
 * descriptor that was closed underneath it.
 */
#include "platform/CodeSiteLogging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace varnoth {

namespace {

// The destination outlives every logger; a plain descriptor and O_APPEND let
// several processes share one file without tearing lines either.
struct TLogDestination {
  std::mutex Lock;
  int Fd = STDERR_FILENO;
  String FileName;
};

TLogDestination& Destination() {
  static TLogDestination* d = new TLogDestination();  // never destroyed: loggers may log during exit
  return *d;
}

void AppendEscaped(String& line, const String& text) {
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    // Bytes below 0x20 and DEL are escaped, so a newline becomes "\x0A". Bytes from 0x80 up pass
    // unchanged, which leaves UTF-8 text intact.
    if (c < 0x20 || c == 0x7F) {
      line += "\\x";
      line += hex[c >> 4];
      line += hex[c & 15];
    } else {
      line += char(c);
    }
  }
}

}  // namespace

void TCodeSiteLogger::Send(const String& text) {
  String line;
  try {
    line.reserve(text.size() + 32);
    line = FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz ", Now());
    AppendEscaped(line, text);
    line += '\n';
  } catch (...) {
    return;
  }
  auto& d = Destination();
  std::lock_guard lock(d.Lock);
  const char* p = line.data();
  std::size_t left = line.size();
  // Partial writes and EINTR are retried; any other error, or a zero-byte write, drops the rest of
  // the line.
  while (left > 0) {
    ssize_t n = ::write(d.Fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= std::size_t(n);
  }
}

void TCodeSiteLogger::SetLogFile(const String& fileName) {
  int fd = STDERR_FILENO;
  if (!fileName.empty()) {
    // The file is opened before the lock is taken, so a slow open does not hold up senders, and a
    // failed open leaves the current destination in place.
    fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw EFCreateError("Cannot open log file " + fileName + ": " + std::strerror(errno));
  }
  auto& d = Destination();
  std::lock_guard lock(d.Lock);
  // Standard error is never closed, only replaced.
  if (d.Fd != STDERR_FILENO) ::close(d.Fd);
  d.Fd = fd;
  d.FileName = fileName;
}

String TCodeSiteLogger::LogFile() {
  auto& d = Destination();
  std::lock_guard lock(d.Lock);
  return d.FileName;
}

}  // namespace varnoth
