// The component model: named objects that own other components and tell each
// other when one goes away, so that references held between them are cleared
// before they dangle.
//
// Ownership: a component created with an owner is owned by it; the owner
// deletes what it owns when it is destroyed, the last created first. An owned
// component may be deleted earlier by its holder: it then leaves its owner's
// list. References between components that are not owned by the same owner
// are kept safe by FreeNotification: both sides are told (Notification with
// opRemove) when either is destroyed. Components owned by one owner need no
// link: the owner passes every removal on to all it owns.
//
// C++ runs base destructors after the derived parts are gone, so
// Notification(AComponent, opRemove) may name a component that is already
// half destroyed: handlers compare the pointer and clear their reference,
// nothing more. Code that must see csDestroying in its own destructor frees
// the component with FreeAndNil (or calls Destroying first).
#pragma once

#include <vector>

#include "platform/Types.h"

namespace varnoth {

// The root of the classes that are held by base pointer and deleted through it.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // Runs while the object is still whole, just before its destructors.
  virtual void BeforeDestruction() {}
};

// Deletes `object` (announcing it first, as the platform's Free does) and
// clears the pointer; nothing happens for null.
template <class T>
void FreeAndNil(T*& object) {
  T* doomed = object;
  object = nullptr;
  if (doomed) {
    doomed->BeforeDestruction();
    delete doomed;
  }
}

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csWriting = 1u << 2,
  csDestroying = 1u << 3,
  csDesigning = 1u << 4,
  csFreeNotification = 1u << 5,
};
using TComponentState = unsigned;

class TFiler;

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  // Overrides run their destruction steps that must reach other overrides
  // here and call this one; they never let an exception out.
  void BeforeDestruction() override { Destroying(); }

  const String& Name() const { return FName; }
  // Raises EComponentError "A component named %s already exists" when a
  // sibling of the same owner has that name (names compare ASCII
  // case-insensitively); an empty name is always allowed.
  void SetName(const String& value);

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const;
  // Position of this component in its owner's list, -1 without an owner.
  int ComponentIndex() const;

  // Takes `AComponent` into this owner's list (leaving a previous owner) and
  // notifies opInsert; RemoveComponent notifies opRemove and gives it up
  // without deleting it.
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Deletes every owned component, the last created first, each after its
  // BeforeDestruction.
  void DestroyComponents();

  // Links this component and `AComponent` so that each is told when the other
  // is destroyed.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  TComponentState ComponentState() const { return FComponentState; }
  bool HasState(TComponentState flags) const { return (FComponentState & flags) != 0; }

  // Marks this component (and what it owns) as being edited in a designer.
  void SetDesigning(bool value, bool setChildren = true);

  // Loading stands in for reading stored properties: between BeginLoading
  // and EndLoading this component, what it owns and what it comes to own are
  // csLoading and csReading; EndLoading clears csReading and then calls
  // Loaded on each of them (this component first, then the owned ones in
  // creation order). Loaded clears csLoading.
  void BeginLoading();
  void EndLoading();

  // Sets csDestroying here and on everything owned; idempotent.
  void Destroying();

 public:
  // Declares the stored properties beyond the plain ones (see Filer.h).
  virtual void DefineProperties(TFiler* Filer) { (void)Filer; }

 protected:
  virtual void Loaded();
  // Removal of `AComponent`: drops the free-notification link, and passes the
  // news on to every owned component. Overrides clear their references and
  // call the inherited handling.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void Unlink(TComponent* AComponent);
  void MarkLoading();
  void CollectLoading(std::vector<TComponent*>& list);

  String FName;
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  TComponentState FComponentState = 0;
};

}  // namespace varnoth
