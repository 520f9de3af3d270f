/*
 * Supplies process facts, file-name splitting and GUIDs through Linux calls. The thread id and the
 * executable path come from the kernel and are cached, per thread and per process. File names are
 * split by searching for their last '/' or '.'. GUIDs are filled from getrandom and are written or
 * parsed in the fixed 38-character braced form.
 */
#include "platform/System.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Exceptions.h"

namespace varnoth {

TThreadID GetCurrentThreadId() {
  // Cached per thread, so gettid runs only on each thread's first call.
  thread_local const TThreadID id = static_cast<TThreadID>(::gettid());
  return id;
}

namespace {

String ReadExecutableFileName() {
  char buffer[4096];
  // readlink writes no terminator, so the returned length n bounds the string.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n < 0) throw EOSError(String("Cannot find the executable: ") + std::strerror(errno));
  return String(buffer, static_cast<size_t>(n));
}

}  // namespace

// Read once: every login asks (for the database settings beside the
// program), and the link costs a system call and a path walk each time.
// A failed read raises and is tried again at the next call.
String ExecutableFileName() {
  static const String name = ReadExecutableFileName();
  return name;
}

String ExecutableDirectory() { return ExtractFilePath(ExecutableFileName()); }

Cardinal GetFileVersion() {
#ifdef VARNOTH_VERSION_MAJOR
  return (Cardinal(VARNOTH_VERSION_MAJOR) << 16) | (Cardinal(VARNOTH_VERSION_MINOR) & 0xFFFF);
#else
  return 0xFFFFFFFF;
#endif
}

String ExtractFilePath(const String& fileName) {
  auto p = fileName.rfind('/');
  // Keeps the '/': "/opt/app/run" gives "/opt/app/".
  return p == String::npos ? String{} : fileName.substr(0, p + 1);
}

String ExtractFileName(const String& fileName) {
  auto p = fileName.rfind('/');
  return p == String::npos ? fileName : fileName.substr(p + 1);
}

String ExtractFileExt(const String& fileName) {
  auto dot = fileName.rfind('.');
  auto slash = fileName.rfind('/');
  // A dot before the last '/' belongs to a directory: "/a.b/c" has its dot at 2 and its slash at
  // 4, so it answers "".
  if (dot == String::npos || (slash != String::npos && dot < slash)) return {};
  return fileName.substr(dot);
}

String IncludeTrailingPathDelimiter(const String& path) {
  return (!path.empty() && path.back() == '/') ? path : path + '/';
}

bool FileExists(const String& fileName) {
  struct stat st;
  return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

TGUID CreateGUID() {
  Byte raw[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked, and EINTR means nothing was read, so the loop
  // retries until all 16 bytes are filled.
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EOSError(String("Cannot create a GUID: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  TGUID g;
  g.D1 = Cardinal(raw[0]) << 24 | Cardinal(raw[1]) << 16 | Cardinal(raw[2]) << 8 | raw[3];
  g.D2 = Word(raw[4] << 8 | raw[5]);
  // Keeps the low 12 bits and sets the version nibble: raw bytes 0xAB 0xCD give 0x4BCD.
  g.D3 = Word((raw[6] << 8 | raw[7]) & 0x0FFF) | 0x4000;  // version 4
  for (int i = 0; i < 8; ++i) g.D4[static_cast<size_t>(i)] = raw[8 + i];
  // Forces the top two bits to 10: 0xFF becomes 0xBF.
  g.D4[0] = Byte((g.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

String GUIDToString(const TGUID& g) {
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.D1),
                unsigned(g.D2), unsigned(g.D3), g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6],
                g.D4[7]);
  return String(text, 38);
}

TGUID StringToGUID(const String& s) {
  auto invalid = [&]() -> EConvertError { return EConvertError("'" + s + "' is not a valid GUID value"); };
  // Fixes the layout: braces at 0 and 37, dashes at 9, 14, 19 and 24; the hex lambda then rejects
  // any other character that is not a hex digit.
  if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' ||
      s[24] != '-')
    throw invalid();
  auto hex = [&](size_t from, size_t digits) -> UInt64 {
    UInt64 v = 0;
    for (size_t i = from; i < from + digits; ++i) {
      char c = s[i];
      int d = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                       : -1;
      if (d < 0) throw invalid();
      v = v << 4 | UInt64(d);
    }
    return v;
  };
  TGUID g;
  g.D1 = Cardinal(hex(1, 8));
  g.D2 = Word(hex(10, 4));
  g.D3 = Word(hex(15, 4));
  g.D4[0] = Byte(hex(20, 2));
  g.D4[1] = Byte(hex(22, 2));
  for (size_t i = 0; i < 6; ++i) g.D4[2 + i] = Byte(hex(25 + 2 * i, 2));
  return g;
}

}  // namespace varnoth
