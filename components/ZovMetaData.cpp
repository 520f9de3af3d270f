/*
 * Pins the transaction that a metadata query starts with, and gives the two class checks that the
 * update object uses. BeginConnection records the transaction in use, and UsedTransaction returns
 * that pin in place of the base choice. EndConnection, CloseCursor and SetTransaction drop the pin
 * once the query is neither prepared nor active.
 */
#include "components/Zov.h"

namespace varnoth {

// ---- TZovMetaData ---------------------------------------------------------------------------------

TZovTransaction* TZovMetaData::GetZovTransaction() const { return static_cast<TZovTransaction*>(FTransaction); }

TDATransaction* TZovMetaData::UsedTransaction() {
  return FFixedUsedTransaction ? FFixedUsedTransaction : TDAMetaData::UsedTransaction();
}

void TZovMetaData::DropFixedTransactionIfIdle() {
  if (!Prepared() && !Active()) FFixedUsedTransaction = nullptr;
}

void TZovMetaData::BeginConnection() {
  TDAMetaData::BeginConnection();
  // This runs after the base call, so UsedTransaction still gives the base choice here. It runs
  // only when nothing is pinned, so a nested begin keeps the first pin.
  if (!FFixedUsedTransaction) FFixedUsedTransaction = UsedTransaction();
}

void TZovMetaData::EndConnection() {
  TDAMetaData::EndConnection();
  DropFixedTransactionIfIdle();
}

void TZovMetaData::CloseCursor() {
  TDAMetaData::CloseCursor();
  // This checks only Prepared, because closing the cursor has just ended the active state.
  if (!Prepared()) FFixedUsedTransaction = nullptr;
}

void TZovMetaData::SetTransaction(TDATransaction* Value) {
  // A different transaction closes the query and frees the pin only when the connection supports
  // multiple transactions. Otherwise the pinned transaction stays in use until the query is idle.
  if (FFixedUsedTransaction && Value != FFixedUsedTransaction && FConnection &&
      FConnection->IsMultipleTransactionsSupported()) {
    Close();
    DropFixedTransactionIfIdle();
  }
  TDAMetaData::SetTransaction(Value);
}

// ---- TZovUpdateSQL ----------------------------------------------------------------------------------

TDAComponentClass TZovUpdateSQL::DataSetClass() const {
  // The record pairs a class name with a test that matches any component that dynamic_casts to
  // that class, so descendants pass too.
  static const TDAComponentClassRec rec{"TCustomZovDataSet", [](const TComponent* Component) {
                                          return dynamic_cast<const TCustomZovDataSet*>(Component) != nullptr;
                                        }};
  return &rec;
}

TDAComponentClass TZovUpdateSQL::SQLClass() const {
  static const TDAComponentClassRec rec{
      "TZovSQL", [](const TComponent* Component) { return dynamic_cast<const TZovSQL*>(Component) != nullptr; }};
  return &rec;
}

}  // namespace varnoth
