// A per-user settings store in place of the system registry: a key path is a
// section of one INI-format file, a value is a name=value line in it. The
// application (or a test) places the file with SetRegistryFileName; until it
// does, no key opens, so callers skip what they would keep there.
//
// Key paths and value names compare case-insensitively. Every change rewrites
// the whole file through a temporary file and a rename (mode 0600), so a
// reader never sees half a file. Lines that are neither "[section]" nor
// "name=value" are skipped on reading and dropped by the next write.
#pragma once

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace varnoth {

VARNOTH_EXCEPTION(ERegistryException, Exception);

// Read and write access to a key and its values.
constexpr Cardinal KEY_ALL_ACCESS = 0xF003F;

// The file the store lives in; "" (the start) leaves the store closed.
void SetRegistryFileName(const String& FileName);
String RegistryFileName();

class TRegistry : public TObject {
 public:
  explicit TRegistry(Cardinal Access = KEY_ALL_ACCESS) : FAccess(Access) {}

  Cardinal Access() const { return FAccess; }
  // Key paths are absolute; leading and trailing backslashes do not count.
  // False when no file is placed, the file cannot be read, the key is missing
  // and CanCreate is off, or creating it fails.
  bool OpenKey(const String& Key, bool CanCreate);
  void CloseKey() { FCurrentPath.clear(); }
  // The open key's path, "" when none is open.
  const String& CurrentPath() const { return FCurrentPath; }

  // Without an open key a value never exists and cannot be written.
  bool ValueExists(const String& Name) const;
  // "" when the value is missing.
  String ReadString(const String& Name) const;
  // Raises ERegistryException "Failed to set data for '%s'" when the value
  // cannot be kept (no open key, a name the file cannot hold, a failed write).
  void WriteString(const String& Name, const String& Value);
  // False when there was no such value or the file could not be rewritten.
  bool DeleteValue(const String& Name);

 private:
  Cardinal FAccess;
  String FCurrentPath;
};

}  // namespace varnoth
