// Process and file-name services: where the executable lives, its version,
// file names, GUIDs and the calling thread's id.
//
// Paths use '/' only; a trailing delimiter marks a directory.
#pragma once

#include <array>

#include "platform/Types.h"

namespace varnoth {

using TThreadID = Cardinal;

// The calling thread's kernel id (the main thread's equals the process id).
TThreadID GetCurrentThreadId();

// Whether the system runs inside a dynamically loaded library; it never does
// here, but the parts that would wait for their threads there ask.
inline constexpr bool IsLibrary = false;

// The running executable's full name, from /proc/self/exe when first asked.
String ExecutableFileName();
// Its directory, with a trailing '/'.
String ExecutableDirectory();

// The program's version as major << 16 | minor (2017.1 -> 0x07E10001).
Cardinal GetFileVersion();

// Everything up to and including the last '/', "" without one.
String ExtractFilePath(const String& fileName);
// What follows the last '/'.
String ExtractFileName(const String& fileName);
// The extension with its dot, from the last '.' of the name part; "" if none.
String ExtractFileExt(const String& fileName);
String IncludeTrailingPathDelimiter(const String& path);
// True for an existing file (symbolic links followed), false for a directory.
bool FileExists(const String& fileName);

struct TGUID {
  Cardinal D1 = 0;
  Word D2 = 0;
  Word D3 = 0;
  std::array<Byte, 8> D4{};

  bool operator==(const TGUID&) const = default;
};

// A random (version 4) GUID from the kernel's random source; raises EOSError
// when it cannot be had.
TGUID CreateGUID();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
String GUIDToString(const TGUID& guid);
// The reverse of GUIDToString (either case of hex digits); raises
// EConvertError "'%s' is not a valid GUID value".
TGUID StringToGUID(const String& s);

}  // namespace varnoth
