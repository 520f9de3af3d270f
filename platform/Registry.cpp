#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// Guards the file name and every read-modify-write of the file, so two
// registry objects of this process never lose each other's changes.
std::mutex RegistryFileLock;
String RegistryFile;  // guarded by RegistryFileLock

// A settings file is a few kilobytes; anything far larger is not ours.
constexpr std::streamoff kMaxFileSize = 4 << 20;

struct TRegValue {
  String Name;
  String Value;
};
struct TRegSection {
  String Path;
  std::vector<TRegValue> Values;
};
using TRegFile = std::vector<TRegSection>;

String TrimBlanks(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool HasLineBreak(const String& s) { return s.find_first_of(String("\r\n\0", 3)) != String::npos; }

// The key path as the file keeps it; nullopt for one the file cannot hold.
std::optional<String> NormalizePath(const String& Key) {
  size_t b = 0, e = Key.size();
  while (b < e && Key[b] == '\\') ++b;
  while (e > b && Key[e - 1] == '\\') --e;
  String path = Key.substr(b, e - b);
  if (path.empty() || HasLineBreak(path) || path != TrimBlanks(path)) return std::nullopt;
  return path;
}

// A name survives a round trip through "name=value" when it has no '=', no
// line break, no outer blanks and does not look like a section or comment.
bool ValidName(const String& Name) {
  return !Name.empty() && Name.find('=') == String::npos && !HasLineBreak(Name) && Name == TrimBlanks(Name) &&
         Name[0] != '[' && Name[0] != ';';
}

String EscapeValue(const String& Value) {
  String out;
  out.reserve(Value.size());
  for (char c : Value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

String UnescapeValue(const String& Text) {
  String out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '\\' || i + 1 == Text.size()) {
      out += Text[i];
      continue;
    }
    switch (Text[i + 1]) {
      case '\\': out += '\\'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '0': out += '\0'; break;
      default: out += '\\'; continue;  // not ours: the backslash stays as it is
    }
    ++i;
  }
  return out;
}

TRegFile ParseFile(const String& Text) {
  TRegFile file;
  // Values after a damaged section line belong to no section we know.
  bool inSection = false;
  size_t pos = 0;
  if (Text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < Text.size()) {
    size_t end = Text.find('\n', pos);
    if (end == String::npos) end = Text.size();
    String line = Text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    String trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed[0] == ';') continue;
    if (trimmed[0] == '[') {
      std::optional<String> path;
      if (trimmed.size() >= 2 && trimmed.back() == ']') path = NormalizePath(trimmed.substr(1, trimmed.size() - 2));
      inSection = path.has_value();
      if (inSection) file.push_back({*path, {}});
      continue;
    }
    size_t eq = line.find('=');
    if (eq == String::npos || !inSection) continue;
    String name = TrimBlanks(line.substr(0, eq));
    if (!ValidName(name)) continue;
    file.back().Values.push_back({name, UnescapeValue(line.substr(eq + 1))});
  }
  return file;
}

String FormatFile(const TRegFile& File) {
  String text;
  for (const TRegSection& section : File) {
    if (!text.empty()) text += '\n';
    text += "[" + section.Path + "]\n";
    for (const TRegValue& value : section.Values) text += value.Name + "=" + EscapeValue(value.Value) + "\n";
  }
  return text;
}

// The file's content; an absent file is empty, an unreadable or oversized one
// nullopt. Called under RegistryFileLock.
std::optional<TRegFile> LoadFile(const String& FileName) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) {
    struct stat st;
    if (::stat(FileName.c_str(), &st) != 0 && errno == ENOENT) return TRegFile{};
    return std::nullopt;
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxFileSize) return std::nullopt;
  in.seekg(0, std::ios::beg);
  String text(size_t(size), '\0');
  if (size > 0 && !in.read(text.data(), size)) return std::nullopt;
  return ParseFile(text);
}

// Writes a temporary file beside the target and renames it over the target.
// Called under RegistryFileLock.
bool SaveFile(const String& FileName, const TRegFile& File) {
  static std::atomic<unsigned> counter{0};
  const String tmp = FileName + "." + IntToStr(::getpid()) + "." + IntToStr(counter++) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const String text = FormatFile(File);
  bool ok = ::fchmod(fd, 0600) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), FileName.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

TRegSection* FindSection(TRegFile& File, const String& Path) {
  for (TRegSection& section : File)
    if (AnsiSameText(section.Path, Path)) return &section;
  return nullptr;
}

TRegValue* FindValue(TRegSection& Section, const String& Name) {
  for (TRegValue& value : Section.Values)
    if (AnsiSameText(value.Name, Name)) return &value;
  return nullptr;
}

// The open key's value Name as the file holds it now; nullopt when missing.
std::optional<String> LookUp(const String& Path, const String& Name) {
  if (Path.empty() || !ValidName(Name)) return std::nullopt;
  std::lock_guard<std::mutex> lock(RegistryFileLock);
  if (RegistryFile.empty()) return std::nullopt;
  std::optional<TRegFile> file = LoadFile(RegistryFile);
  if (!file) return std::nullopt;
  TRegSection* section = FindSection(*file, Path);
  TRegValue* value = section ? FindValue(*section, Name) : nullptr;
  if (!value) return std::nullopt;
  return value->Value;
}

}  // namespace

void SetRegistryFileName(const String& FileName) {
  std::lock_guard<std::mutex> lock(RegistryFileLock);
  RegistryFile = FileName;
}

String RegistryFileName() {
  std::lock_guard<std::mutex> lock(RegistryFileLock);
  return RegistryFile;
}

bool TRegistry::OpenKey(const String& Key, bool CanCreate) {
  CloseKey();
  std::optional<String> path = NormalizePath(Key);
  if (!path) return false;
  std::lock_guard<std::mutex> lock(RegistryFileLock);
  if (RegistryFile.empty()) return false;
  std::optional<TRegFile> file = LoadFile(RegistryFile);
  if (!file) return false;
  if (!FindSection(*file, *path)) {
    if (!CanCreate) return false;
    file->push_back({*path, {}});
    if (!SaveFile(RegistryFile, *file)) return false;
  }
  FCurrentPath = *path;
  return true;
}

bool TRegistry::ValueExists(const String& Name) const { return LookUp(FCurrentPath, Name).has_value(); }

String TRegistry::ReadString(const String& Name) const { return LookUp(FCurrentPath, Name).value_or(String()); }

void TRegistry::WriteString(const String& Name, const String& Value) {
  auto fail = [&] { throw ERegistryException(Format("Failed to set data for '%s'", Name)); };
  if (FCurrentPath.empty() || !ValidName(Name)) fail();
  std::lock_guard<std::mutex> lock(RegistryFileLock);
  if (RegistryFile.empty()) fail();
  std::optional<TRegFile> file = LoadFile(RegistryFile);
  if (!file) fail();
  TRegSection* section = FindSection(*file, FCurrentPath);
  if (!section) {
    // Deleted by someone else since it was opened: the key comes back.
    file->push_back({FCurrentPath, {}});
    section = &file->back();
  }
  if (TRegValue* value = FindValue(*section, Name))
    value->Value = Value;
  else
    section->Values.push_back({Name, Value});
  if (!SaveFile(RegistryFile, *file)) fail();
}

bool TRegistry::DeleteValue(const String& Name) {
  if (FCurrentPath.empty() || !ValidName(Name)) return false;
  std::lock_guard<std::mutex> lock(RegistryFileLock);
  if (RegistryFile.empty()) return false;
  std::optional<TRegFile> file = LoadFile(RegistryFile);
  if (!file) return false;
  TRegSection* section = FindSection(*file, FCurrentPath);
  if (!section) return false;
  bool found = false;
  // Every line of that name goes: a duplicate would otherwise resurface.
  std::erase_if(section->Values, [&](const TRegValue& v) { return AnsiSameText(v.Name, Name) && (found = true); });
  return found && SaveFile(RegistryFile, *file);
}

}  // namespace varnoth
