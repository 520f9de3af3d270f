// Small fixtures of the parameter tests: blobs and cursors that count their
// destructions (a leak or a second free shows in the count), and a
// parameter's stored form.
#pragma once

#include <gtest/gtest.h>

#include "components/DBAccessParams.h"
#include "core/MemDataBlob.h"
#include "platform/Filer.h"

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

// A parameter's stored form in the platform filer's property bag.
struct TStoredForm {
  TPropertyBag Bag;

  void Write(TDAParam& Param) {
    Bag.Clear();
    TWriter writer(Bag);
    Param.DefineProperties(&writer);
  }
  void Read(TDAParam& Param) const {
    TReader reader(Bag);
    Param.DefineProperties(&reader);
  }
};

}  // namespace varnoth::test
