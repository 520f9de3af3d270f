// A dataset over an in-memory store with a few fields of common types, for
// the dataset tests. The fixture owns both; the dataset borrows the store
// (attached with SetIRecordSet), so the dataset goes first.
//
//   no  name    type                  stored as
//   1   ID      dtInt32               int32
//   2   NAME    dtString, length 20   8-bit text
//   3   WNAME   dtWideString, len 10  UTF-16 text
//   4   AMOUNT  dtFloat               double
//   5   PRICE   dtBCD, 18.4           Currency (int64 x 10,000)
//   6   NOTE    dtMemo                blob
//
// Rows added with AddRow before Open are visible to the dataset: opening an
// active store keeps its rows. Closing the dataset closes the store, which
// then starts empty. Pass other FieldSpecs for other columns (the specs'
// Scale is honoured).
#pragma once

#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "core/MemDS.h"
#include "tests/core/MemDataStoreFixture.h"

namespace varnoth::test {

// "ClassName: message" of what f raises, or "<no error>".
inline String MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return String(e.ClassName()) + ": " + e.Message();
  }
  return "<no error>";
}

// TMemDataSet with its protected slots callable from tests.
class TestMemDataSet : public TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;
  using TMemDataSet::ActiveBuffer;
  using TMemDataSet::CalcBuffer;
  using TMemDataSet::FBookmarkOfs;
  using TMemDataSet::FCacheCalcFields;
  using TMemDataSet::FCreateCalcFieldDescs;
  using TMemDataSet::FFilterBuffer;
  using TMemDataSet::FOldRecBuf;
  using TMemDataSet::FRangeCurrentBuffer;
  using TMemDataSet::FInSettingDefaultExpressionValues;
  using TMemDataSet::FRecBufSize;
  using TMemDataSet::FRecInfoOfs;
  using TMemDataSet::GetRecordSize;
  using TMemDataSet::InternalGetBlob;
  using TMemDataSet::RecInfo;
  using TMemDataSet::SetOwnedIRecordSet;
  using TMemDataSet::SetTempState;
  using TMemDataSet::RestoreState;
  // Values are read as TMemDataSet reads them, so texts take the planned path too.
  bool ReadsFieldDataPlainly() const override { return typeid(*this) == typeid(TestMemDataSet); }
};

// MemStore whose field access the dataset may read directly.
class MemDSStore : public MemStore {
 public:
  using MemStore::MemStore;
  // Field access is the engine's, so datasets read plain values directly.
  bool ReadsFieldsPlainly() const override { return typeid(*this) == typeid(MemDSStore); }
  bool ComparesValuesPlainly() const override { return typeid(*this) == typeid(MemDSStore); }
};

inline std::vector<FieldSpec> CommonFieldSpecs() {
  return {
      {"ID", dtInt32},
      {"NAME", dtString, 20},
      {"WNAME", dtWideString, 10},
      {"AMOUNT", dtFloat},
      {"PRICE", dtBCD, 18, fdkData, false, 4},
      {"NOTE", dtMemo},
  };
}

struct MemDSFixture {
  explicit MemDSFixture(std::vector<FieldSpec> specs = CommonFieldSpecs())
      : Store(std::make_unique<MemDSStore>(std::move(specs))), DS(std::make_unique<TestMemDataSet>(nullptr)) {
    DS->SetIRecordSet(Store.get());
  }
  ~MemDSFixture() { DS.reset(); }

  // Opens the store (once) and appends one row; Null values stay null.
  void AddRow(const std::vector<Variant>& values) {
    Store->Open();
    Store->Add(values);
  }

  std::unique_ptr<MemDSStore> Store;
  std::unique_ptr<TestMemDataSet> DS;
};

}  // namespace varnoth::test
