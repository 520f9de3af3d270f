/*
 * Tests component ownership and lifetime. An owner frees what it owns, last created first. Free
 * notifications clear references to a component that is going away, and names must be unique among
 * siblings regardless of case. Loading and designing states spread to owned components. TProbe
 * writes its destructor, insert and remove notices and Loaded calls into a shared Log, which the
 * tests compare with the expected order. TUnlinker and TStep check unlinking from inside a removal
 * notice and an exception raised from BeforeDestruction.
 */
#include "platform/Component.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

namespace varnoth {
namespace {

using Log = std::vector<String>;

// A component that records what happens to it and keeps one reference to
// another component, cleared when that one goes away.
class TProbe : public TComponent {
 public:
  // The log is held by reference, so it must outlive every probe that writes to it.
  TProbe(TComponent* owner, const String& name, Log& log) : TComponent(owner), FLog(log) { SetName(name); }
  ~TProbe() override {
    // The destructor adds " (not destroying)" when csDestroying is unset, as the tests expect for
    // a plain delete of a top owner, and names any reference still held.
    FLog.push_back("~" + Name() + (HasState(csDestroying) ? "" : " (not destroying)") +
                   (FRef ? " ref=" + FRef->Name() : ""));
  }

  // Unregisters from the old target before registering with the new one, so the old target's later
  // destruction sends this probe no notice.
  void SetRef(TComponent* value) {
    if (FRef) FRef->RemoveFreeNotification(this);
    FRef = value;
    if (FRef) FRef->FreeNotification(this);
  }
  TComponent* Ref() const { return FRef; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opInsert) FLog.push_back(Name() + "+" + AComponent->Name());
    // Clearing FRef here is what keeps the destructor from reading the name of a freed component.
    if (Operation == opRemove && AComponent == FRef) {
      FLog.push_back(Name() + " lost ref");
      FRef = nullptr;
    }
  }
  void Loaded() override {
    // Records which loading flags are still set while Loaded runs; the expected log shows
    // csLoading still on and csReading already off.
    FLog.push_back("loaded " + Name() + (HasState(csReading) ? " reading" : "") +
                   (HasState(csLoading) ? " loading" : ""));
    TComponent::Loaded();
  }

 private:
  Log& FLog;
  TComponent* FRef = nullptr;
};

TEST(Component, OwnerDestroysOwnedInReverseCreationOrder) {
  Log log;
  auto* owner = new TProbe(nullptr, "owner", log);
  new TProbe(owner, "a", log);
  new TProbe(owner, "b", log);
  new TProbe(owner, "c", log);
  ASSERT_EQ(3, owner->ComponentCount());
  EXPECT_EQ("b", owner->Components(1)->Name());
  EXPECT_EQ(1, owner->Components(1)->ComponentIndex());
  log.clear();
  delete owner;
  // The owner's own entry comes first, then the owned ones from last created to first.
  EXPECT_EQ((Log{"~owner (not destroying)", "~c", "~b", "~a"}), log);
}

TEST(Component, FreeAndNilMarksDestroyingFirst) {
  Log log;
  auto* owner = new TProbe(nullptr, "owner", log);
  new TProbe(owner, "a", log);
  log.clear();
  // FreeAndNil sets csDestroying before the destructor runs, so the owner's entry has no " (not
  // destroying)"; it also nulls the pointer.
  FreeAndNil(owner);
  EXPECT_EQ(nullptr, owner);
  EXPECT_EQ((Log{"~owner", "~a"}), log);
}

TEST(Component, OwnedComponentDeletedFirstLeavesItsOwner) {
  Log log;
  TProbe owner(nullptr, "owner", log);
  auto* a = new TProbe(&owner, "a", log);
  auto* b = new TProbe(&owner, "b", log);
  auto* c = new TProbe(&owner, "c", log);
  a->SetRef(c);
  // Deleting an owned component takes it out of its owner's list and closes the gap, so a and c
  // end up at indexes 0 and 1.
  delete b;
  ASSERT_EQ(2, owner.ComponentCount());
  EXPECT_EQ(a, owner.Components(0));
  EXPECT_EQ(c, owner.Components(1));
  delete c;  // same owner: the owner passes the removal on to a
  EXPECT_EQ(nullptr, a->Ref());
  EXPECT_EQ(1, owner.ComponentCount());
}

TEST(Component, NotificationClearsReferencesAcrossOwners) {
  Log log;
  auto* left = new TProbe(nullptr, "left", log);
  auto* right = new TProbe(nullptr, "right", log);
  auto* user = new TProbe(left, "user", log);
  auto* target = new TProbe(right, "target", log);
  user->SetRef(target);
  // target belongs to right, not to user's owner, so user learns of its removal only through the
  // free notification set up in SetRef.
  delete right;  // takes target with it
  EXPECT_EQ(nullptr, user->Ref());
  delete left;
  EXPECT_NE(std::find(log.begin(), log.end(), "user lost ref"), log.end());
}

TEST(Component, SiblingDestroyedFirstByTheOwnerIsAnnounced) {
  Log log;
  auto* owner = new TProbe(nullptr, "owner", log);
  auto* user = new TProbe(owner, "user", log);
  auto* target = new TProbe(owner, "target", log);  // created last, destroyed first
  user->SetRef(target);
  log.clear();
  delete owner;
  // target, created last, is freed first: user drops its reference before target's destructor
  // entry appears.
  EXPECT_EQ((Log{"~owner (not destroying)", "user lost ref", "~target", "~user"}), log);
}

TEST(Component, MutualReferencesSurviveEitherDestructionOrder) {
  // Both orders run; whichever goes first must clear the survivor's reference, or the survivor's
  // destructor would read a freed name.
  for (bool firstA : {true, false}) {
    Log log;
    auto* a = new TProbe(nullptr, "a", log);
    auto* b = new TProbe(nullptr, "b", log);
    a->SetRef(b);
    b->SetRef(a);
    TProbe* first = firstA ? a : b;
    TProbe* second = firstA ? b : a;
    const String secondName = second->Name();
    delete first;
    EXPECT_EQ(nullptr, second->Ref());
    delete second;
    EXPECT_NE(std::find(log.begin(), log.end(), secondName + " lost ref"), log.end());
  }
}

// A component that drops its own reference while being told about a removal:
// the handler re-enters the removed component's link list mid-destruction.
class TUnlinker : public TComponent {
 public:
  using TComponent::TComponent;
  TComponent* Ref = nullptr;
  int Removals = 0;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == Ref) {
      ++Removals;
      // Unlinks itself from the component being destroyed while that component is still walking
      // its notification list.
      Ref->RemoveFreeNotification(this);
      Ref = nullptr;
    }
  }
};

TEST(Component, HandlersMayUnlinkDuringDestruction) {
  auto* a = new TUnlinker(nullptr);
  auto* b = new TUnlinker(nullptr);
  auto* c = new TUnlinker(nullptr);
  b->Ref = a;
  a->FreeNotification(b);
  c->Ref = a;
  a->FreeNotification(c);
  delete a;
  // Each linked component hears of the removal exactly once, even though both handlers change the
  // list during the walk.
  EXPECT_EQ(1, b->Removals);
  EXPECT_EQ(1, c->Removals);
  EXPECT_EQ(nullptr, b->Ref);
  delete b;
  delete c;
}

TEST(Component, NamesAreUniqueAmongSiblings) {
  Log log;
  TProbe owner(nullptr, "owner", log);
  auto* a = new TProbe(&owner, "Conn", log);
  auto* b = new TProbe(&owner, "", log);
  try {
    // Names are compared without regard to case, so "CONN" clashes with "Conn".
    b->SetName("CONN");
    ADD_FAILURE();
  } catch (const EComponentError& e) {
    EXPECT_EQ("A component named CONN already exists", e.Message());
  }
  // Renaming to a case variant of its own name is not a clash.
  a->SetName("conn");  // renaming itself is fine
  EXPECT_EQ("conn", a->Name());
  TProbe other(nullptr, "Conn", log);  // no owner: no clash
  // The same clash check runs when a component is inserted into an owner.
  EXPECT_THROW(owner.InsertComponent(&other), EComponentError);
}

TEST(Component, InsertAndRemoveMoveOwnership) {
  Log log;
  TProbe first(nullptr, "first", log);
  TProbe second(nullptr, "second", log);
  auto* child = new TProbe(&first, "child", log);
  // The child leaves its old owner, and the new owner gets opInsert, which is logged as
  // "second+child".
  second.InsertComponent(child);
  EXPECT_EQ(&second, child->Owner());
  EXPECT_EQ(0, first.ComponentCount());
  EXPECT_NE(std::find(log.begin(), log.end(), "second+child"), log.end());
  second.RemoveComponent(child);
  EXPECT_EQ(nullptr, child->Owner());
  // After RemoveComponent nothing owns the child, so the test has to free it.
  delete child;
}

TEST(Component, LoadingCallsLoadedAfterStoredProperties) {
  Log log;
  TProbe module(nullptr, "module", log);
  module.BeginLoading();
  // A component created while its owner is loading starts with csLoading and csReading set.
  auto* query = new TProbe(&module, "query", log);
  EXPECT_TRUE(query->HasState(csLoading));
  EXPECT_TRUE(query->HasState(csReading));
  log.clear();
  module.EndLoading();
  // EndLoading calls Loaded on the owner first, then on each owned component.
  EXPECT_EQ((Log{"loaded module loading", "loaded query loading"}), log);
  EXPECT_FALSE(module.HasState(csLoading | csReading));
  EXPECT_FALSE(query->HasState(csLoading | csReading));
  // Components created after loading ends start without the loading flags.
  auto* later = new TProbe(&module, "later", log);
  EXPECT_FALSE(later->HasState(csLoading));
}

TEST(Component, DesigningReachesOwnedComponents) {
  Log log;
  TProbe form(nullptr, "form", log);
  auto* before = new TProbe(&form, "before", log);
  // Designing reaches the owned components that already exist and also those created later.
  form.SetDesigning(true);
  auto* after = new TProbe(&form, "after", log);
  EXPECT_TRUE(before->HasState(csDesigning));
  EXPECT_TRUE(after->HasState(csDesigning));
  form.SetDesigning(false);
  EXPECT_FALSE(after->HasState(csDesigning));
}

// An owner frees what it owns through BeforeDestruction, so an owned
// component's override still runs while it is whole; one that raises there
// does not stop the others from being freed.
TEST(Component, OwnerRunsBeforeDestructionOfWhatItOwns) {
  struct TStep : TComponent {
    TStep(TComponent* owner, Log& log, bool raise) : TComponent(owner), FLog(log), FRaise(raise) {}
    void BeforeDestruction() override {
      FLog.push_back(String("before ") + (FRaise ? "raising" : "plain"));
      TComponent::BeforeDestruction();
      // Throws only after the base BeforeDestruction has run.
      if (FRaise) throw Exception("refused");
    }
    ~TStep() override { FLog.push_back(String("freed") + (HasState(csDestroying) ? "" : " (not destroying)")); }
    Log& FLog;
    bool FRaise;
  };
  Log log;
  auto* owner = new TComponent(nullptr);
  new TStep(owner, log, false);
  new TStep(owner, log, true);
  delete owner;
  // The steps are freed newest first, so the raising step comes first; its exception neither stops
  // its own freeing nor the plain step's turn.
  EXPECT_EQ(log, (Log{"before raising", "freed", "before plain", "freed"}));
}

}  // namespace
}  // namespace varnoth
