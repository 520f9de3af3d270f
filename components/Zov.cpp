/*
 * Keeps a list of named macros, each with a value and an optional condition, and works out which
 * of them are active. Each setter stores only a changed value and reports the item to the
 * notifying collection. The collection's Update hook passes that on to the owner unless an update
 * bracket is open. DetectActiveMacros walks the macros in list order and keeps those whose
 * condition is empty or holds. It produces upper-cased names aligned with their values, and
 * ConditionHolds follows a condition through macros of the same name.
 */
#include "components/Zov.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

// ---- TZovMacro -------------------------------------------------------------------

void TZovMacro::SetName(const String& Value) {
  // An equal value returns early, so assigning an unchanged value sends no change notification.
  if (Value == FName) return;
  FName = Value;
  TNotifyingCollection::ItemChanged(this);
}

void TZovMacro::SetValue(const String& Value) {
  if (Value == FValue) return;
  FValue = Value;
  TNotifyingCollection::ItemChanged(this);
}

void TZovMacro::SetCondition(const String& Value) {
  if (Value == FCondition) return;
  FCondition = Value;
  TNotifyingCollection::ItemChanged(this);
}

void TZovMacro::AssignTo(TCollectionItem* Dest) const {
  auto* dest = dynamic_cast<TZovMacro*>(Dest);
  // A destination that is not a macro is left to the base class to accept or refuse.
  if (!dest) return TCollectionItem::AssignTo(Dest);
  // Copying goes through the setters, so the destination reports each field that actually differs.
  dest->SetName(FName);
  dest->SetValue(FValue);
  dest->SetCondition(FCondition);
}

// ---- TZovMacros ------------------------------------------------------------------

TZovMacros::TZovMacros(TZovMacrosOwner* Owner) : TNotifyingCollection([] { return new TZovMacro; }), FOwner(Owner) {}

TZovMacro* TZovMacros::Add(const String& Name, const String& Value, const String& Condition) {
  // The cast holds because the collection's factory makes only TZovMacro items. Each of the three
  // setters below may notify separately unless the caller opens an update bracket.
  auto* macro = static_cast<TZovMacro*>(TNotifyingCollection::Add());
  macro->SetName(Name);
  macro->SetValue(Value);
  macro->SetCondition(Condition);
  return macro;
}

TZovMacro* TZovMacros::FindMacro(const String& Name) const {
  // Linear scan in list order: of "Db" and "DB", a search for "db" returns whichever comes first.
  for (Integer i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), Name)) return Items(i);
  return nullptr;
}

TZovMacro* TZovMacros::MacroByName(const String& Name) {
  if (TZovMacro* macro = FindMacro(Name)) return macro;
  // A macro made here has an empty value and condition, so it counts as unconditional.
  auto* macro = static_cast<TZovMacro*>(TNotifyingCollection::Add());
  macro->SetName(Name);
  return macro;
}

void TZovMacros::NotifyOwner() {
  if (UpdateCount() == 0 && FOwner) FOwner->ZovMacrosChanged();
}

void TZovMacros::Update(TCollectionItem*) { NotifyOwner(); }

// ---- active macros -----------------------------------------------------------------

namespace {

// For example, a condition of " debug " is compared as "DEBUG".
String ConditionOf(const TZovMacro* macro) { return AnsiUpperCase(Trim(macro->Condition())); }

bool ConditionHolds(const TZovMacros& macros, const TIfConditionCheck& check, Integer level,
                    const String& condition) {
  // Each level follows one more macro; deeper than there are macros is a cycle.
  if (level > macros.Count()) throw Exception("Cyclic macros conditions");
  // The formatter is asked first; macros named like the condition are searched only when it
  // refuses.
  if (check(condition)) return true;
  for (Integer i = 0; i < macros.Count(); ++i) {
    const TZovMacro* macro = macros.Items(i);
    if (AnsiUpperCase(macro->Name()) != condition) continue;
    const String inner = ConditionOf(macro);
    // Example of a cycle with two macros, A (condition "B") and B (condition "A"): "B" leads at
    // level 2 to "A", and at level 3 back to "B", which exceeds Count and raises.
    if (inner.empty() || ConditionHolds(macros, check, level + 1, inner)) return true;
  }
  return false;
}

}  // namespace

void DetectActiveMacros(const TZovMacros& Macros, const TIfConditionCheck& CheckIfCondition,
                        std::vector<String>& Names, std::vector<String>& Values) {
  // The outputs are cleared first because the check may read Names while they are being rebuilt.
  Names.clear();
  Values.clear();
  // Names whose listed value came from a macro without condition and was not overridden yet.
  std::vector<String> defaults;
  for (Integer i = 0; i < Macros.Count(); ++i) {
    const TZovMacro* macro = Macros.Items(i);
    const String condition = ConditionOf(macro);
    if (!condition.empty() && !ConditionHolds(Macros, CheckIfCondition, 1, condition)) continue;
    const String name = AnsiUpperCase(macro->Name());
    const auto listed = std::find(Names.begin(), Names.end(), name);
    if (listed == Names.end()) {
      Names.push_back(name);
      Values.push_back(macro->Value());
    } else if (!condition.empty()) {
      const auto mark = std::find(defaults.begin(), defaults.end(), name);
      if (mark != defaults.end()) {
        Values[size_t(listed - Names.begin())] = macro->Value();
        defaults.erase(mark);
      }
    }
    // Each unconditional macro marks its name, whether or not its own value is the one listed.
    if (condition.empty()) defaults.push_back(name);
  }
}

}  // namespace varnoth
