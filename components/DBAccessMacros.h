// Command macros: text substitutions in the SQL of a command or dataset. A
// reference is the macro character (MacroChar, "&") directly followed by a
// name; scanning the text fills the collection, expanding replaces each
// reference by its macro's value in one pass. References inside string
// literals and comments, and a macro character followed by a blank, are no
// references.
#pragma once

#include <memory>
#include <vector>

#include "components/NotifyingCollection.h"
#include "core/CRParser.h"
#include "platform/DateTime.h"
#include "platform/Types.h"

namespace varnoth {

class TComponent;
class TStream;
class TMacros;

class TMacro : public TCollectionItem {
 public:
  const String& Name() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  const String& Value() const { return FValue; }
  // Setters tell the collection only when the value changes.
  void SetValue(const String& Value);
  bool Active() const { return FActive; }
  void SetActive(bool Value);
  void Clear() { SetValue(String()); }

  // The value as an SQL string literal. Writing quotes the text and doubles
  // its quotes, so that the text cannot end the literal; reading trims the
  // value, drops one quote at each end and undoes the doubling.
  String AsString() const;
  void SetAsString(const String& Value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime Value);
  Extended AsFloat() const;
  void SetAsFloat(Extended Value);
  Integer AsInteger() const;
  void SetAsInteger(Integer Value);

  // The name, or the collection item's default when it has none.
  String DisplayName() const;
  // Name, value (both case-sensitive) and active flag equal.
  bool IsEqual(const TMacro* Other) const;
  void AssignTo(TCollectionItem* Dest) const override;
  // Name, Value and Active, each when it differs from its default.
  void DefineProperties(TFiler* Filer) override;

 private:
  String FName;
  String FValue;
  bool FActive = true;
};

// What a collection's owner (a dataset or a command) does when its macros
// change; the collection decides when to ask.
class TMacrosOwner {
 public:
  virtual ~TMacrosOwner() = default;
  // The component that errors of the collection are raised for.
  virtual TComponent* MacrosComponent() = 0;
  // A dataset owner: changes matter only for the macros its text uses while it is open.
  virtual bool IsDataSetOwner() const = 0;
  virtual bool OwnerActive() const = 0;
  virtual String OwnerSQLText() const = 0;
  // The owner's text is to be processed again (closes an open dataset).
  virtual void ProcessSQLChanged(bool LockMacros, bool SaveParams) = 0;
};

class TMacros : public TNotifyingCollection {
 public:
  // Owner null: script macros and temporary collections.
  explicit TMacros(TMacrosOwner* Owner = nullptr);

  TMacro* Items(Integer Index) const { return static_cast<TMacro*>(GetItem(Index)); }
  TMacro* Add() { return static_cast<TMacro*>(TNotifyingCollection::Add()); }
  TMacrosOwner* GetOwner() const { return FOwner; }
  TSQLParserClass ParserClass() const { return FParserClass; }
  void SetParserClass(TSQLParserClass Value) { FParserClass = Value; }

  // Rebuilds the collection from the references in SQL, in order of first
  // appearance, keeping the value and flag of a macro that stays. Raises no
  // change notification when the result equals what was there.
  void Scan(const String& SQL);
  // Replaces every reference in SQL by its macro's value (nothing for an
  // inactive macro or an unknown name). Values are not expanded again.
  void Expand(String& SQL);
  // Value when active, else empty.
  virtual String GetMacroValue(const TMacro* Macro) const;

  // Names compared in upper case; null when absent.
  TMacro* FindMacro(const String& Name) const;
  // Raises "Macro %s not found" for the owner's component.
  TMacro* MacroByName(const String& Name) const;
  // Each macro of Value sets the same-named macro here, if any.
  void AssignValues(const TMacros* Value);
  bool IsEqual(const TMacros* Value) const;
  void NotifyOwner(TMacro* Macro);

  // The stored "Data" property of older components: per macro already in
  // the collection, name, value and (format "d") the active flag. Lengths
  // are checked against the bytes left; a short stream raises EReadError.
  void ReadBinaryData(TStream& Stream);
  // "Data" is only ever read: commands store their macros as "MacroData".
  void DefineProperties(TFiler* Filer) override;

 protected:
  void Update(TCollectionItem* Item) override;

 private:
  // One reference in a text: [Start, End) covers the macro character and
  // the name; UpperName is the name as FindMacro compares it.
  struct TMacroRef {
    Integer Start, End;
    String Name, UpperName;
  };
  // Lexes SQL with the kept lexer; its references become FRefs.
  void FindReferences(const String& SQL);

  TMacrosOwner* FOwner;
  TSQLParserClass FParserClass;
  // The lexer is kept between texts (it reuses its buffer), and with it the
  // references of the text it read last: a command expands the text it has
  // just scanned, which then needs no second lexer pass.
  std::unique_ptr<TSQLParser> FParser;
  TSQLParserClass FParserMadeBy = nullptr;
  bool FRefsValid = false;
  WideChar FRefsMacroChar = 0;
  std::vector<TMacroRef> FRefs;
  // Where Expand builds its text; swapped with the caller's, so that
  // neither is allocated again for texts of a similar size.
  String FExpandBuffer;
};

}  // namespace varnoth
