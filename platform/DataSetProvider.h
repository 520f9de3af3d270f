// The resolver half of the dataset provider: it applies a client's delta (one
// row per change, old and new values per field) to the provider's dataset,
// first offering each row to the dataset's PSUpdateRecord, else building the
// INSERT, UPDATE or DELETE itself with "?" markers and handing it to
// PSExecuteStatement. Packets and fetching belong to the server.
#pragma once

#include <vector>

#include "platform/DB.h"

namespace varnoth {

class TParams;

// A client's command text replaces the dataset's only with this option.
enum TProviderOption : Byte { poAllowCommandText = 1 };
using TProviderOptions = Byte;

inline constexpr const char* SRecordChangedOrNotFound = "Record not found or changed by another user";
inline constexpr const char* SCommandTextNotAllowed = "CommandText changes are not allowed";
inline constexpr const char* SNoDataSetProvided = "Missing data provider or data packet";
inline constexpr const char* SNoRowCondition = "No fields to find the record by";

// One row that could not be applied (the client's reconcile error).
struct TResolveError {
  int RecNo;  // 1-based position of the row in the delta
  TUpdateKind UpdateKind;
  String Message;
};

// A generated statement: its text and the values of its markers, in order.
struct TResolveStatement {
  String SQL;
  std::vector<std::pair<TField*, Variant>> Values;  // delta field and the value it gives
};

class TDataSetProvider : public TComponent {
 public:
  explicit TDataSetProvider(TComponent* AOwner);
  ~TDataSetProvider() override;

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  TUpdateMode UpdateMode() const { return FUpdateMode; }
  void SetUpdateMode(TUpdateMode Value) { FUpdateMode = Value; }
  TProviderOptions Options() const { return FOptions; }
  void SetOptions(TProviderOptions Value) { FOptions = Value; }

  // Applies every changed row of Delta (usModified, usInserted, usDeleted;
  // other rows are passed over). A row's failure is counted in ErrorCount and
  // kept in Errors(); past MaxErrors (when not negative) the walk stops. A
  // transaction started here ends with a commit when MaxErrors < 0 or
  // ErrorCount <= MaxErrors, else with a rollback.
  void ApplyUpdates(TDataSet* Delta, int MaxErrors, int& ErrorCount);
  const std::vector<TResolveError>& Errors() const { return FErrors; }

  // A client's command text: passed on to the dataset only when
  // poAllowCommandText is set; empty text is never a change.
  void SetCommandText(const String& CommandText);

  // The statement for one delta row (exposed for tests and benchmarks); an
  // update that changes nothing answers empty SQL.
  TResolveStatement GenerateStatement(TUpdateKind UpdateKind, TDataSet* Delta);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  String QuoteName(const String& Name) const;
  TProviderFlags FlagsOf(TField* DeltaField) const;
  bool IsKeyField(TField* DeltaField, const std::vector<String>& KeyNames) const;
  void ApplyRow(TUpdateKind UpdateKind, TDataSet* Delta);

  TDataSet* FDataSet = nullptr;
  TUpdateMode FUpdateMode = upWhereAll;
  TProviderOptions FOptions = 0;
  String FQuote;
  std::vector<TResolveError> FErrors;
};

}  // namespace varnoth
