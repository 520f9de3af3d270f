// A client's delta as the resolver sees it: one row per change with its
// update status, the old value of every field and the new value of each
// field the client changed (Unassigned for the others).
#pragma once

#include <vector>

#include "platform/Fields.h"
#include "tests/platform/DataSetFixture.h"

namespace varnoth::testing {

struct TDeltaColumn {
  String Name;
  TFieldType Type;
  int Size = 0;
};

class TDeltaDataSet : public TVectorDataSet {
 public:
  // Defines the columns and opens the delta.
  explicit TDeltaDataSet(const std::vector<TDeltaColumn>& Columns) {
    for (const TDeltaColumn& c : Columns) FieldDefs().Add(c.Name, c.Type, c.Size);
    Open();
  }
  ~TDeltaDataSet() override {
    Destroying();
    if (Active()) Close();
  }

  // New: Unassigned where the client left the field alone.
  void AddRow(TUpdateStatus Status, std::vector<Variant> Old, std::vector<Variant> New) {
    std::vector<Variant> current(New.size());
    for (std::size_t i = 0; i < New.size(); ++i) {
      const Variant& v = New[i].IsEmpty() ? Old[i] : New[i];
      current[i] = v.IsEmpty() ? Null() : v;
    }
    AppendRecord(current);
    FStatus.push_back(Status);
    FOld.push_back(std::move(Old));
    FNew.push_back(std::move(New));
  }

  TUpdateStatus UpdateStatus() override { return Row() < 0 ? usUnmodified : FStatus[static_cast<std::size_t>(Row())]; }
  Variant GetStateFieldValue(TDataSetState State, TField* Field) override {
    const int row = Row();
    if (row < 0 || (State != dsOldValue && State != dsNewValue)) return TVectorDataSet::GetStateFieldValue(State, Field);
    const auto& values = State == dsOldValue ? FOld : FNew;
    const Variant& v = values[static_cast<std::size_t>(row)][static_cast<std::size_t>(Field->FieldNo() - 1)];
    return State == dsOldValue && v.IsEmpty() ? Null() : v;
  }

 private:
  int Row() { return RecNo() - 1; }

  std::vector<TUpdateStatus> FStatus;
  std::vector<std::vector<Variant>> FOld, FNew;
};

}  // namespace varnoth::testing
