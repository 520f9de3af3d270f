/*
 * Implements the component model: each component owns a list of children, links to components
 * under other owners through two-way free-notification lists, and carries state flags. A component
 * created with an owner joins it through InsertComponent, which checks that the name is unique and
 * passes on the designing and reading state. Destruction marks the whole subtree csDestroying,
 * tells each linked component, deletes the owned children last first, and then leaves its owner.
 * Notification carries all insert and remove news: it drops the link and passes the news down to
 * every child.
 */
#include "platform/Component.h"

#include <algorithm>

#include "platform/Exceptions.h"

namespace varnoth {

namespace {

// Folds only A to Z, so non-ASCII bytes must match exactly; "Table1" and "TABLE1" count as the
// same name.
bool SameAsciiText(const String& a, const String& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
           return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
         });
}

}  // namespace

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Runs first so that linked handlers and every owned child already see csDestroying while the
  // links and children are torn down.
  Destroying();
  // Each side of a link is told once; unlinking first keeps a handler that
  // calls back into this component from finding the link again.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    Unlink(other);
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  // The owner is left last, so the owner's Notification chain sees a component whose derived parts
  // are already gone.
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::SetName(const String& value) {
  if (value == FName) return;
  // Without an owner any name is accepted, and several siblings may share the empty name.
  if (FOwner && !value.empty()) {
    for (TComponent* sibling : FOwner->FComponents)
      if (sibling != this && SameAsciiText(sibling->FName, value))
        throw EComponentError("A component named " + value + " already exists");
  }
  FName = value;
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FComponents[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  auto it = std::find(FOwner->FComponents.begin(), FOwner->FComponents.end(), this);
  return it == FOwner->FComponents.end() ? -1 : static_cast<int>(it - FOwner->FComponents.begin());
}

void TComponent::InsertComponent(TComponent* AComponent) {
  // Inserting into the current owner does nothing and sends no notification. The name check runs
  // before the component leaves its old owner, so a clash leaves it where it was.
  if (!AComponent || AComponent->FOwner == this) return;
  if (!AComponent->FName.empty()) {
    for (TComponent* child : FComponents)
      if (SameAsciiText(child->FName, AComponent->FName))
        throw EComponentError("A component named " + AComponent->FName + " already exists");
  }
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  if (FComponentState & csDesigning) AComponent->SetDesigning(true);
  // Sets csLoading and csReading on the newcomer and all it owns, so the owner's EndLoading will
  // collect and load them.
  if (FComponentState & csReading) AComponent->MarkLoading();
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  // Notifies while the child is still listed, so the child hears of its own removal along with its
  // siblings.
  Notification(AComponent, opRemove);
  Remove(AComponent);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* instance = FComponents.back();
    // Only a component someone asked to hear about needs the announcement;
    // the others just leave the list.
    if (instance->FComponentState & csFreeNotification)
      RemoveComponent(instance);
    else
      Remove(instance);
    // BeforeDestruction reaches the overrides while the component is whole
    // (a connection disconnects there); it must not stop the others' release.
    try {
      instance->BeforeDestruction();
    } catch (...) {
      // If BeforeDestruction throws, Destroying still marks the subtree, and the delete and the
      // loop carry on.
      instance->Destroying();
    }
    delete instance;
  }
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  // Siblings need no link because their owner relays removals, and a component never links to
  // itself. Tracing A->FreeNotification(B): A adds B and calls B->FreeNotification(A); B adds A
  // and calls back; A finds B already listed and stops.
  if (AComponent != this && (!FOwner || AComponent->FOwner != FOwner)) {
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
      FFreeNotifies.push_back(AComponent);
      AComponent->FreeNotification(this);
    }
  }
  // Set even when no link is made; DestroyComponents then announces this child through
  // RemoveComponent instead of dropping it silently.
  FComponentState |= csFreeNotification;
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent) Unlink(AComponent);
}

void TComponent::SetDesigning(bool value, bool setChildren) {
  if (value)
    FComponentState |= csDesigning;
  else
    FComponentState &= ~TComponentState(csDesigning);
  if (setChildren)
    for (TComponent* child : FComponents) child->SetDesigning(value, true);
}

void TComponent::BeginLoading() { MarkLoading(); }

void TComponent::EndLoading() {
  std::vector<TComponent*> loading;
  // Gathers this component first, then its children depth-first in creation order. csReading is
  // cleared on all of them before any Loaded runs, so components created inside Loaded are not
  // marked loading.
  CollectLoading(loading);
  for (TComponent* c : loading) c->FComponentState &= ~TComponentState(csReading);
  for (TComponent* c : loading) c->Loaded();
}

void TComponent::Destroying() {
  if (FComponentState & csDestroying) return;
  FComponentState |= csDestroying;
  for (TComponent* child : FComponents) child->Destroying();
}

void TComponent::Loaded() { FComponentState &= ~TComponentState(csLoading); }

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // Drops the link in both directions before relaying, so this removal is never announced twice
  // through the link.
  if (Operation == opRemove && AComponent) Unlink(AComponent);
  // A handler may remove components from this list; walk it from the end and
  // re-clamp the index after every call.
  int i = ComponentCount() - 1;
  while (i >= 0) {
    FComponents[static_cast<size_t>(i)]->Notification(AComponent, Operation);
    --i;
    // With three children and i at 2, a handler that removes two of them leaves a count of 1; i
    // drops to 1 and is then clamped to 0.
    if (i >= ComponentCount()) i = ComponentCount() - 1;
  }
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (it != FComponents.end()) FComponents.erase(it);
  // The owner pointer is cleared even when the component was not in the list.
  AComponent->FOwner = nullptr;
}

void TComponent::Unlink(TComponent* AComponent) {
  std::erase(FFreeNotifies, AComponent);
  std::erase(AComponent->FFreeNotifies, this);
}

void TComponent::MarkLoading() {
  FComponentState |= csLoading | csReading;
  for (TComponent* child : FComponents) child->MarkLoading();
}

void TComponent::CollectLoading(std::vector<TComponent*>& list) {
  if (FComponentState & csLoading) list.push_back(this);
  for (TComponent* child : FComponents) child->CollectLoading(list);
}

}  // namespace varnoth
