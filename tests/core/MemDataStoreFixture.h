// An in-memory store over a list of field specs for the store, sort and
// cached-update tests, with helpers that append, edit and read rows the way
// the dataset does (edit buffers hold their own references).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "core/MemData.h"
#include "tests/core/MemDataTestStore.h"

namespace varnoth::test {

class MemStore : public TMemData {
 public:
  explicit MemStore(std::vector<FieldSpec> specs) : Specs(std::move(specs)) {}

  void CreateFieldDescs() override { AddFieldDescs(*this, Specs); }
  // Comparison is the engine's, so sorts take the key-byte path.
  bool ComparesValuesPlainly() const override { return typeid(*this) == typeid(MemStore); }
  // A plain store builds its fields at open, as a fetching one would.
  void InternalOpen(bool DisableInitFields) override {
    if (!DisableInitFields) InitFields();
  }

  TFieldDesc* F(Integer i) { return Fields().Items(i); }

  // Appends (or inserts at the current row) one row; nullptr values are nulls.
  void Add(const std::vector<Variant>& values, bool insert = false) {
    void* buf = nullptr;
    AllocRecBuf(buf);
    InitRecord(buf);
    CreateComplexFields(buf, true);
    for (size_t i = 0; i < values.size(); ++i)
      if (!values[i].IsNull()) PutFieldAsVariant(F(Integer(i)), buf, values[i]);
    if (insert)
      InsertRecord(buf);
    else
      AppendRecord(buf);
    FreeRecBuf(buf);  // the row took over the buffer's values
  }

  // Edits the current row: field i := value (Null allowed), then posts.
  void Edit(Integer i, const Variant& value) { Edit({{i, value}}); }
  void Edit(const std::vector<std::pair<Integer, Variant>>& changes) {
    void* buf = nullptr;
    AllocRecBuf(buf);
    GetRecord(buf);
    AddRefComplexFields(buf, false);
    for (const auto& [i, v] : changes) {
      if (v.IsNull())
        SetNull(F(i), buf, true);
      else
        PutFieldAsVariant(F(i), buf, v);
    }
    PostRecord(buf);
    // The row keeps the buffer's string references; the buffer's blob
    // references are its own.
    for (TFieldDesc* f : Fields())
      if (f->IsBlob())
        if (TSharedObject* o = InternalGetObject(FieldPtr(buf, f))) o->Release();
    FreeRecBuf(buf);
  }

  Variant Get(Integer i) {
    void* buf = nullptr;
    AllocRecBuf(buf);
    GetRecord(buf);
    Variant v;
    GetFieldAsVariant(F(i), buf, v);
    FreeRecBuf(buf);
    return v;
  }

  Variant OldValue(Integer i) {
    void* buf = nullptr;
    AllocRecBuf(buf);
    GetOldRecord(buf);
    Variant v;
    GetFieldAsVariant(F(i), buf, v);
    FreeRecBuf(buf);
    return v;
  }

  // Field i of every visible row in order, as text ("null" for nulls).
  std::vector<std::string> Column(Integer i) {
    std::vector<std::string> out;
    void* buf = nullptr;
    AllocRecBuf(buf);
    SetToBegin();
    for (;;) {
      GetNextRecord(buf);
      if (Eof()) break;
      Variant v;
      GetFieldAsVariant(F(i), buf, v);
      out.push_back(v.IsNull() ? "null" : v.AsString());
    }
    FreeRecBuf(buf);
    return out;
  }

  // Moves to the visible row whose field 0 equals id; false when none.
  bool Seek(Integer id) {
    void* buf = nullptr;
    AllocRecBuf(buf);
    SetToBegin();
    bool found = false;
    for (;;) {
      GetNextRecord(buf);
      if (Eof()) break;
      Variant v;
      GetFieldAsVariant(F(0), buf, v);
      if (!v.IsNull() && v.AsInteger() == id) {
        found = true;
        break;
      }
    }
    FreeRecBuf(buf);
    return found;
  }

  // Every item's record number matches its place among the visible rows.
  void ExpectNumbering() {
    Integer n = 0;
    for (TItemHeader* i = FirstItem; i; i = i->Next) {
      if (OmitRecord(i)) continue;
      ++n;
      EXPECT_EQ(i->Order + FRecordNoOffset, n);
    }
    EXPECT_EQ(RecordCount(), n);
  }

  std::vector<FieldSpec> Specs;
};

inline Variant Null() { return Variant::FromNull(); }

// Item headers are packed: their fields are compared by value, never bound
// to a reference (gtest's macros would bind one).
template <class T>
T V(T v) {
  return v;
}

}  // namespace varnoth::test
