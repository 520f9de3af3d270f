// The universal layer's connection macros: named values with an optional
// condition. The connection reduces them to the list of active names and
// values that its SQL formatter expands (DetectActiveMacros).
#pragma once

#include <functional>
#include <vector>

#include "components/NotifyingCollection.h"
#include "platform/Types.h"

namespace varnoth {

class TZovMacro : public TCollectionItem {
 public:
  const String& Name() const { return FName; }
  const String& Value() const { return FValue; }
  const String& Condition() const { return FCondition; }
  // Each tells the collection only on a change.
  void SetName(const String& Value);
  void SetValue(const String& Value);
  void SetCondition(const String& Value);
  void AssignTo(TCollectionItem* Dest) const override;

 private:
  String FName;
  String FValue;
  String FCondition;
};

// The holder of a macro collection (the universal connection): told of
// every change outside an update bracket, so that it recomputes its active
// macros and moves its macro version on.
class TZovMacrosOwner {
 public:
  virtual ~TZovMacrosOwner() = default;
  virtual void ZovMacrosChanged() = 0;
};

class TZovMacros : public TNotifyingCollection {
 public:
  explicit TZovMacros(TZovMacrosOwner* Owner = nullptr);

  TZovMacro* Items(Integer Index) const { return static_cast<TZovMacro*>(GetItem(Index)); }
  TZovMacrosOwner* GetOwner() const { return FOwner; }
  TZovMacro* Add(const String& Name, const String& Value, const String& Condition);
  // Compared ignoring case; null when absent.
  TZovMacro* FindMacro(const String& Name) const;
  // FindMacro, or a new macro of that name appended.
  TZovMacro* MacroByName(const String& Name);
  void NotifyOwner();

 protected:
  void Update(TCollectionItem* Item) override;

 private:
  TZovMacrosOwner* FOwner;
};

// The SQL formatter's acceptance of a condition (upper-cased, trimmed): one
// of its predefined macros, or a name already in the active list.
using TIfConditionCheck = std::function<bool(const String& Condition)>;

// Rebuilds the active macros (upper-cased names, values; index-aligned) from
// Macros. A macro takes part when its condition is empty or holds: the
// formatter accepts it, or a macro of that name has a condition that holds.
// An unconditional macro gives a default that the first conditional
// definition that holds overrides; otherwise the first definition wins.
// Conditions that name each other raise "Cyclic macros conditions".
// CheckIfCondition may look at Names while they are filled.
void DetectActiveMacros(const TZovMacros& Macros, const TIfConditionCheck& CheckIfCondition,
                        std::vector<String>& Names, std::vector<String>& Values);

}  // namespace varnoth
