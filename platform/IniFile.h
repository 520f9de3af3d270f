// Settings files of sections and name=value lines, read whole into memory
// when the object is made (the program reads "db.ini" beside it).
//
// Section and key names match ASCII case-insensitively; the first of
// repeated sections or keys wins. Lines are trimmed, ';' starts a comment
// line, a line before any section is ignored; a UTF-8 BOM is skipped.
#pragma once

#include <vector>

#include "platform/Types.h"

namespace varnoth {

class TStrings;

class TMemIniFile {
 public:
  // A missing file reads as empty; one that exists but cannot be read raises
  // EFOpenError.
  explicit TMemIniFile(const String& fileName);

  const String& FileName() const { return FFileName; }

  String ReadString(const String& section, const String& ident, const String& defaultValue) const;
  // Decimal, "$" or "0x" hexadecimal; anything else answers the default.
  Integer ReadInteger(const String& section, const String& ident, Integer defaultValue) const;
  // An integer value, non-zero meaning true; text that is no integer answers
  // the default.
  bool ReadBool(const String& section, const String& ident, bool defaultValue) const;
  bool SectionExists(const String& section) const;
  bool ValueExists(const String& section, const String& ident) const;
  // Section names, in file order.
  void ReadSections(TStrings& strings) const;
  // Key names of one section, in file order.
  void ReadSection(const String& section, TStrings& strings) const;

  // Replaces the content by the lines of `text`, parsed as a file's.
  void SetText(const String& text);

 private:
  struct Key {
    String name;
    String value;
    bool hasValue;
  };
  struct Section {
    String name;
    std::vector<Key> keys;
  };
  const Section* FindSection(const String& name) const;
  const Key* FindKey(const String& section, const String& ident) const;

  String FFileName;
  std::vector<Section> FSections;
};

}  // namespace varnoth
