// A minimal concrete record store for the record-engine tests: descriptors
// from a list, one stored row for the editing paths, and record buffers that
// free their out-of-record values when they go.
#pragma once

#include <cstring>
#include <vector>

#include "core/MemData.h"
#include "tests/support/FieldSpecs.h"

namespace varnoth::test {

class TestStore : public TData {
 public:
  explicit TestStore(std::vector<FieldSpec> specs = {}) : Specs(std::move(specs)) {}
  ~TestStore() override {
    if (Stored) {
      FreeComplexFields(Stored, true);
      FreeRecBuf(Stored);
    }
  }

  void CreateFieldDescs() override { AddFieldDescs(*this, Specs); }

  // The one stored row: GetRecord / PutRecord copy it, UpdateRecord
  // replaces it (its out-of-record values move with it).
  void* Stored = nullptr;
  void GetRecord(void* RecBuf) override { std::memcpy(RecBuf, Stored, size_t(RecordSize())); }
  void PutRecord(void* RecBuf) override { std::memcpy(Stored, RecBuf, size_t(RecordSize())); }
  void UpdateRecord(void* RecBuf) override {
    // The stored row takes its own references; the old ones are released
    // by PostRecord through the scratch copy.
    std::memcpy(Stored, RecBuf, size_t(RecordSize()));
    for (TFieldDesc* f : Fields()) {
      if (!f->IsComplex() || f->IsBlob()) continue;
      void* p;
      std::memcpy(&p, static_cast<Byte*>(Stored) + f->Offset(), sizeof p);
      if (f->DataType() == dtVariant)
        static_cast<TSharedObject*>(p)->AddRef();
      else
        StringHeap()->AddRef(p);
    }
  }
  void AppendRecord(void* RecBuf) override {
    Appended.assign(static_cast<Byte*>(RecBuf), static_cast<Byte*>(RecBuf) + RecordSize());
  }

  void MakeStored() {
    AllocRecBuf(Stored);
    InitRecord(Stored);
    CreateComplexFields(Stored, true);
  }

  TFieldDesc* F(const char* name) { return FieldByName(name); }

  std::vector<FieldSpec> Specs;
  std::vector<Byte> Appended;
};

// A record buffer with its complex values, released at scope end.
class Rec {
 public:
  explicit Rec(TData& data, bool withComplex = true, Integer extra = 0) : FData(data) {
    FBuf.assign(size_t(data.RecordSize() + data.CalcRecordSize() + extra), 0);
    data.InitRecord(FBuf.data());
    if (withComplex) {
      data.CreateComplexFields(FBuf.data(), true);
      FOwns = true;
    }
  }
  ~Rec() {
    if (FOwns) FData.FreeComplexFields(FBuf.data(), true);
  }
  Rec(const Rec&) = delete;
  Rec& operator=(const Rec&) = delete;
  void* p() { return FBuf.data(); }
  // The buffer now holds references of its own (after EditRecord).
  void Own() { FOwns = true; }
  Byte* bytes() { return FBuf.data(); }

 private:
  TData& FData;
  std::vector<Byte> FBuf;
  bool FOwns = false;
};

}  // namespace varnoth::test
