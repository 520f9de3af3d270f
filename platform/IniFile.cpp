/*
 * Holds an INI file's sections and keys in memory and answers lookups by section and key name,
 * matched case-insensitively through SameText. The content is parsed once, from the file or from
 * text passed to SetText, which rebuilds the section list from scratch. Sections and keys keep
 * their file order, and when names repeat the first match wins. Lines without '=' are kept, but
 * lookups never find them.
 */
#include "platform/IniFile.h"

#include <algorithm>

#include "platform/Streams.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"
#include "platform/System.h"

namespace varnoth {

TMemIniFile::TMemIniFile(const String& fileName) : FFileName(fileName) {
  // A missing file leaves the object empty rather than raising an error.
  if (!FileExists(fileName)) return;
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  String text;
  Int64 size = file.Size();
  // The size is the file's own, not a number read from its content.
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    // Shrunk to the bytes actually read.
    text.resize(static_cast<size_t>(file.Read(text.data(), static_cast<Integer>(size))));
  }
  SetText(text);
}

void TMemIniFile::SetText(const String& text) {
  FSections.clear();
  std::string_view rest(text);
  // A UTF-8 byte order mark at the start is dropped.
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  Section* current = nullptr;
  while (!rest.empty()) {
    size_t end = rest.find_first_of("\r\n");
    std::string_view raw = rest.substr(0, end);
    if (end == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(end);
      // CRLF, LF and a lone CR each end a line, so "a\r\nb" yields "a" and "b" with no empty line
      // between them.
      if (rest.starts_with("\r\n"))
        rest.remove_prefix(2);
      else
        rest.remove_prefix(1);
    }
    String line = Trim(String(raw));
    // Blank lines and lines starting with ';' are skipped.
    if (line.empty() || line[0] == ';') continue;
    // For example, "[ Main ]" becomes section "Main"; key lines before the first section are
    // dropped, since current is still null.
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      FSections.push_back(Section{Trim(line.substr(1, line.size() - 2)), {}});
      current = &FSections.back();
    } else if (current) {
      // The split is at the first '=', so "a=b=c" gives key "a" the value "b=c".
      auto eq = line.find('=');
      if (eq == String::npos)
        current->keys.push_back(Key{line, {}, false});
      else
        current->keys.push_back(Key{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), true});
    }
  }
}

const TMemIniFile::Section* TMemIniFile::FindSection(const String& name) const {
  for (const Section& s : FSections)
    if (SameText(s.name, name)) return &s;
  return nullptr;
}

const TMemIniFile::Key* TMemIniFile::FindKey(const String& section, const String& ident) const {
  const Section* s = FindSection(section);
  if (!s) return nullptr;
  // A line without '=' is no name=value pair: it holds no key.
  for (const Key& k : s->keys)
    if (k.hasValue && SameText(k.name, ident)) return &k;
  return nullptr;
}

String TMemIniFile::ReadString(const String& section, const String& ident, const String& defaultValue) const {
  const Key* k = FindKey(section, ident);
  return k ? k->value : defaultValue;
}

Integer TMemIniFile::ReadInteger(const String& section, const String& ident, Integer defaultValue) const {
  String s = ReadString(section, ident, {});
  // For example, "0x1F" becomes "$1F" before it reaches StrToIntDef.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = "$" + s.substr(2);
  return StrToIntDef(s, defaultValue);
}

bool TMemIniFile::ReadBool(const String& section, const String& ident, bool defaultValue) const {
  // A boolean is read as an integer: 0 is false and any other number is true.
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

bool TMemIniFile::SectionExists(const String& section) const { return FindSection(section) != nullptr; }

bool TMemIniFile::ValueExists(const String& section, const String& ident) const {
  return FindKey(section, ident) != nullptr;
}

void TMemIniFile::ReadSections(TStrings& strings) const {
  // The list is cleared first, and the whole refill runs inside one update bracket.
  strings.BeginUpdate();
  strings.Clear();
  for (const Section& s : FSections) strings.Add(s.name);
  strings.EndUpdate();
}

void TMemIniFile::ReadSection(const String& section, TStrings& strings) const {
  strings.BeginUpdate();
  strings.Clear();
  if (const Section* s = FindSection(section))
    for (const Key& k : s->keys)
      if (k.hasValue) strings.Add(k.name);
  strings.EndUpdate();
}

}  // namespace varnoth
