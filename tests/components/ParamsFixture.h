// Small fixtures of the parameter tests: blobs and cursors that count their
// destructions (a leak or a second free shows in the count), and a filer
// that keeps a parameter's stored form in memory.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "components/DBAccessParams.h"
#include "core/MemDataBlob.h"

namespace varnoth::test {

struct TDestroyCounts {
  int Destroyed = 0;
  int Disconnected = 0;
};

class TCountedBlob : public TBlob {
 public:
  explicit TCountedBlob(TDestroyCounts& Counts, bool IsUnicode = false) : TBlob(IsUnicode), FCounts(Counts) {}
  ~TCountedBlob() override { ++FCounts.Destroyed; }
  void Disconnect() override { ++FCounts.Disconnected; }

 private:
  TDestroyCounts& FCounts;
};

class TCountedCursor : public TCRCursor {
 public:
  explicit TCountedCursor(TDestroyCounts& Counts) : FCounts(Counts) {}
  ~TCountedCursor() override { ++FCounts.Destroyed; }
  bool CanFetch() override { return false; }

 private:
  TDestroyCounts& FCounts;
};

// A parameter whose new objects count their destructions.
class TCountingParam : public TDAParam {
 public:
  TCountingParam(TParams* Collection, TDestroyCounts& Counts) : TDAParam(Collection), FCounts(Counts) {}
  TSharedObject* CreateObject() override {
    if (!IsSharedObjectDataType(GetDataType())) return nullptr;
    return new TCountedBlob(FCounts, GetDataType() == ftWideMemo);
  }

 private:
  TDestroyCounts& FCounts;
};

// The stored form as an ordered list of (name, value); reading replays it.
class TMemoryFiler : public TParamFiler {
 public:
  struct TItem {
    String Name;
    Variant Value;
  };

  void DefineProperty(const String& Name, const std::function<void(const Variant&)>& ReadData,
                      const std::function<Variant()>& WriteData, bool HasData) override {
    if (FReading) {
      for (const TItem& item : Items)
        if (item.Name == Name) ReadData(item.Value);
    } else if (HasData) {
      Items.push_back({Name, WriteData()});
    }
  }

  void Write(TDAParam& Param) {
    FReading = false;
    Items.clear();
    Param.DefineProperties(*this);
  }
  void Read(TDAParam& Param) {
    FReading = true;
    Param.DefineProperties(*this);
  }
  const Variant* Find(const String& Name) const {
    for (const TItem& item : Items)
      if (item.Name == Name) return &item.Value;
    return nullptr;
  }

  std::vector<TItem> Items;

 private:
  bool FReading = false;
};

}  // namespace varnoth::test
