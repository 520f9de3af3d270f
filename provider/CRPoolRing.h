// The bookkeeping every pool of reusable items shares (the pool list of a
// manager and the count of threads inside a pool are at the end): a ring of idle items in
// return order (the oldest return is taken first), reservations counted with a
// busy event, return versions, the invalidate and clear versions, and the
// periodic trim of idle items. A pool subclass says what an item is through
// four hooks; the database connection pool and the HTTP keep-alive pool both
// build on it.
//
// Lock order inside: FLockPooled before FLockTaken. The taken count changes
// under FLockPooled, so a get reserves its place and takes the oldest idle
// item in one step; FLockTaken guards the busy event. The hooks are called
// with neither held, so a pool may send monitor messages or talk to a server there.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/Threads.h"
#include "platform/Types.h"

namespace varnoth {

template <class TItem>
class TPoolRing {
 public:
  static constexpr Integer StatisticsCount = 8;

  // A negative MaxPoolSize acts as 0 (every request fails). The ring grows on
  // demand up to MaxPoolSize, so a huge limit costs nothing up front.
  explicit TPoolRing(Integer MaxPoolSize) : FMaxPoolSize(std::max<Integer>(MaxPoolSize, 0)) {}
  virtual ~TPoolRing() = default;
  TPoolRing(const TPoolRing&) = delete;
  TPoolRing& operator=(const TPoolRing&) = delete;

  Integer MaxPoolSize() const { return FMaxPoolSize; }
  // Readable without a lock; exact while no thread takes or returns.
  Integer PooledCount() const { return FPooledConnectionsCount.load(); }
  Integer TakenCount() const { return FTakenConnectionsCount.load(); }
  // Taken plus idle, read as one consistent pair.
  Integer TotalCount() const {
    std::lock_guard pooled(FLockPooled);
    return FTakenConnectionsCount.load() + FPooledConnectionsCount.load();
  }

  Int64 InvalidateVersion() const { return FInvalidateVersion.load(); }
  Int64 ClearVersion() const { return FClearVersion.load(); }
  void InvalidateAll() { FInvalidateVersion.fetch_add(1); }
  // Every item, idle or taken, is destroyed the next time it is taken,
  // returned or validated.
  void ClearAll() {
    FInvalidateVersion.fetch_add(1);
    FClearVersion.fetch_add(1);
  }
  // The version stamped on an item going back into the ring.
  Int64 NextVersion() { return FVersion.fetch_add(1) + 1; }

 protected:
  // Not older than the pool's lifetime limit.
  virtual bool ItemAlive(TItem* Item) = 0;
  // The invalidate version the item was last handed out or checked at.
  virtual Int64 ItemPoolVersion(TItem* Item) = 0;
  // Checks the item with its server and stamps it with the invalidate version.
  virtual bool ItemCheck(TItem* Item) = 0;
  // Frees the item; unless KeepReservation, releases its reservation.
  virtual void InternalFreeConnection(TItem* Item, bool KeepReservation) = 0;

  // Waits up to TimeoutMs for a free place and reserves it, taking the oldest
  // idle item in the same step (Item nil when the ring is empty). A place
  // freed and taken again by someone else (the validator's brief
  // reservations among them) sends the caller back to waiting for the rest
  // of the time.
  bool Reserve(Cardinal TimeoutMs, TItem*& Item, Int64& Version) {
    Item = nullptr;
    if (FMaxPoolSize == 0) return false;
    if (TryReserveAndTake(Item, Version)) return true;
    const UInt64 start = GetTickCount64();
    for (;;) {
      const UInt64 spent = GetTickCount64() - start;
      if (spent > TimeoutMs) return false;
      if (hBusy.WaitFor(Cardinal(TimeoutMs - spent)) != wrSignaled) return false;
      if (TryReserveAndTake(Item, Version)) return true;
    }
  }

  void ReleaseReservation() {
    std::lock_guard pooled(FLockPooled);
    ReleaseLocked();
  }

  // Takes the oldest idle item; with Reserve, only when a place is free.
  bool InternalGetConnection(TItem*& Item, Int64& Version, bool Reserve) {
    std::lock_guard pooled(FLockPooled);
    if (FPooledConnectionsCount.load() == 0) return false;
    if (Reserve && !ReserveLocked()) return false;
    TakeLocked(Item, Version);
    return true;
  }

  // Stores a taken item at the tail and releases its reservation.
  void InternalReturnConnection(TItem* Item, Int64 Version) {
    std::lock_guard pooled(FLockPooled);
    if (FPooledConnectionsCount.load() == Integer(FPooledConnections.size())) Grow();
    FPooledConnections[size_t(FTail)] = TSlot{Item, Version};
    FTail = Next(FTail);
    FPooledConnectionsCount.store(FPooledConnectionsCount.load() + 1);
    ReleaseLocked();
  }

  // Destroys every idle item.
  void ClearIdle() {
    TItem* item;
    Int64 version;
    while (InternalGetConnection(item, version, false)) InternalFreeConnection(item, true);
  }

  // One validation: keeps items returned during the last StatisticsCount
  // periods that are alive and current (checking with the server those that
  // were invalidated or not returned since the previous period), and trims
  // about an eighth of the previous surplus over MinPoolSize.
  void ValidateIdle(Integer MinPoolSize) {
    std::lock_guard validating(FLockValidate);
    const Int64 old = FStatistics[StatisticsCount - 1];
    const Int64 last = FStatistics[0];
    for (Integer i = StatisticsCount - 1; i > 0; --i) FStatistics[i] = FStatistics[i - 1];
    FStatistics[0] = FVersion.load();

    // Truncates toward zero: a surplus of 1 gives no quota.
    const Integer quota = (FDoomedConnectionsCount + 6) / 8;
    // A full ring has head = tail: scan the number of items seen now instead.
    const Integer seen = FPooledConnectionsCount.load();
    FDoomedConnectionsCount = seen - MinPoolSize - quota;

    Integer destroyed = 0;
    for (Integer i = 0; i < seen; ++i) {
      TItem* item;
      Int64 version;
      if (!InternalGetConnection(item, version, true)) break;
      const Int64 poolVersion = ItemPoolVersion(item);
      const bool keep = version > old && ItemAlive(item) && poolVersion >= FClearVersion.load() &&
                        ((version > last && poolVersion >= FInvalidateVersion.load()) || ItemCheck(item));
      if (keep) {
        InternalReturnConnection(item, version);
      } else {
        InternalFreeConnection(item, false);
        ++destroyed;
      }
    }
    while (destroyed < quota) {
      TItem* item;
      Int64 version;
      if (!InternalGetConnection(item, version, true)) break;
      InternalFreeConnection(item, false);
      ++destroyed;
    }
  }

 private:
  struct TSlot {
    TItem* Item = nullptr;
    Int64 Version = 0;
  };

  Integer Next(Integer Index) const { return Index + 1 == Integer(FPooledConnections.size()) ? 0 : Index + 1; }

  // Under FLockPooled with the ring full: doubles it (up to MaxPoolSize),
  // laying the items out from index 0 in their order.
  void Grow() {
    const size_t size = FPooledConnections.size();
    const size_t grown = std::min<size_t>(size_t(FMaxPoolSize), std::max<size_t>(8, size * 2));
    std::vector<TSlot> slots(grown);
    for (size_t i = 0; i < size; ++i) slots[i] = FPooledConnections[(size_t(FHead) + i) % size];
    FPooledConnections.swap(slots);
    FHead = 0;
    FTail = Integer(size) % Integer(grown);
  }

  bool TryReserveAndTake(TItem*& Item, Int64& Version) {
    std::lock_guard pooled(FLockPooled);
    if (!ReserveLocked()) return false;
    if (FPooledConnectionsCount.load() > 0) TakeLocked(Item, Version);
    return true;
  }

  // Under FLockPooled with an idle item.
  void TakeLocked(TItem*& Item, Int64& Version) {
    TSlot& slot = FPooledConnections[size_t(FHead)];
    Item = slot.Item;
    Version = slot.Version;
    slot = TSlot{};
    FHead = Next(FHead);
    FPooledConnectionsCount.store(FPooledConnectionsCount.load() - 1);
  }

  // Under FLockPooled. The busy event is set exactly while a place is free;
  // only the steps to and from full change that.
  bool ReserveLocked() {
    const Integer taken = FTakenConnectionsCount.load();
    if (taken >= FMaxPoolSize) return false;
    FTakenConnectionsCount.store(taken + 1);
    if (taken + 1 == FMaxPoolSize) {
      std::lock_guard lock(FLockTaken);
      hBusy.ResetEvent();
    }
    return true;
  }
  void ReleaseLocked() {
    const Integer taken = FTakenConnectionsCount.load();
    FTakenConnectionsCount.store(taken - 1);
    if (taken == FMaxPoolSize) {
      std::lock_guard lock(FLockTaken);
      hBusy.SetEvent();
    }
  }

  const Integer FMaxPoolSize;
  std::vector<TSlot> FPooledConnections;  // guarded by FLockPooled
  Integer FHead = 0;          // guarded by FLockPooled
  Integer FTail = 0;          // guarded by FLockPooled
  std::atomic<Integer> FPooledConnectionsCount{0};  // written under FLockPooled
  std::atomic<Integer> FTakenConnectionsCount{0};  // written under FLockPooled
  std::atomic<Int64> FVersion{0};
  std::atomic<Int64> FInvalidateVersion{0};
  std::atomic<Int64> FClearVersion{0};
  Int64 FStatistics[StatisticsCount] = {};  // guarded by FLockValidate
  Integer FDoomedConnectionsCount = 0;      // guarded by FLockValidate
  TEvent hBusy{true, true};
  mutable std::mutex FLockPooled;
  std::mutex FLockTaken;  // guards the busy event's changes
  std::mutex FLockValidate;
};

// The threads inside a pool that its manager may let go of. A returning
// thread counts itself in until it is done with the pool; a pool taken off
// its manager (detached) is freed by whoever leaves it last with nothing of
// it out. A thread can only come in while holding one of the pool's items,
// so none follows that last one.
class TPoolUse {
 public:
  void Enter() { FState.fetch_add(1); }
  // True for the last thread out of a detached pool.
  bool Leave() { return FState.fetch_sub(1) == (kDetached | 1); }
  // Marks the pool detached; true when no thread is inside.
  bool Detach() { return (FState.fetch_or(kDetached) & ~kDetached) == 0; }

 private:
  static constexpr Cardinal kDetached = 0x80000000u;
  std::atomic<Cardinal> FState{0};
};

// A manager's pools. Getters find and add pools under FLockGet alone, which
// they hold through a pool's wait of up to its time-out; the validator and
// the clears walk a copy under FLockList, so they never wait for a getter.
// Pools leave the list only under FLockList too. FLockPools is innermost and
// held only to copy or change the list. TPool has Validate and
// TotalConnectionsCount.
template <class TPool>
class TPoolList {
 protected:
  // Under FLockGet.
  void AddPool(TPool* Pool) {
    std::lock_guard entries(FLockPools);
    FPools.push_back(Pool);
  }

  // Takes every pool off the list.
  std::vector<TPool*> TakePools() {
    std::vector<TPool*> pools;
    TCriticalSectionLock list(FLockList);
    TCriticalSectionLock get(FLockGet);
    std::lock_guard entries(FLockPools);
    pools.swap(FPools);
    return pools;
  }

  // Copies FPools into FWalk; FLockList held.
  void SnapshotPools() {
    std::lock_guard entries(FLockPools);
    FWalk.assign(FPools.begin(), FPools.end());
  }

  // One validation pass over the pools, last to first, until Stop answers
  // true; an empty pool is taken off the list and handed to Drop.
  template <class TStop, class TDrop>
  void ValidateEach(TStop Stop, TDrop Drop) {
    TCriticalSectionLock list(FLockList);
    SnapshotPools();
    for (size_t i = FWalk.size(); i-- > 0;) {
      if (Stop()) break;
      TPool* pool = FWalk[i];
      pool->Validate();
      // A getter may hold the get lock for its whole wait, and the item it
      // waits for may be held by a thread queued on the list lock: waiting
      // here would stall all three. An empty pool skipped now goes at a
      // later pass.
      if (!FLockGet.TryEnter()) continue;
      if (pool->TotalConnectionsCount() == 0) {
        {
          std::lock_guard entries(FLockPools);
          std::erase(FPools, pool);
        }
        Drop(pool);
      }
      FLockGet.Leave();
    }
    FWalk.clear();
  }

  // Changed under FLockGet and FLockPools (so getters read it under FLockGet
  // alone); pools leave it only under FLockList too.
  std::vector<TPool*> FPools;
  std::vector<TPool*> FWalk;  // guarded by FLockList
  std::mutex FLockPools;
  TCriticalSection FLockGet;
  TCriticalSection FLockList;
};

}  // namespace varnoth
