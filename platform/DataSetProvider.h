// The dataset provider. Its fetch half hands a client the dataset's rows in
// slices, keeping the position between calls; its resolver half applies a
// client's delta (one row per change, old and new values per field) to the
// provider's dataset, first offering each row to the dataset's
// PSUpdateRecord, else building the INSERT, UPDATE or DELETE itself with "?"
// markers and handing it to PSExecuteStatement. A dataset that is neither
// SQL-based nor names a table (an in-memory table) takes the changes itself:
// the row is found by the same fields a WHERE would use, then edited,
// appended or deleted. The packet forms belong to the server.
#pragma once

#include <functional>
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
// A field that finds the row came without the value the client fetched.
inline constexpr const char* SNoOriginalValue = "Field '%s' has no original value";
inline constexpr const char* SInvalidRecordCount = "Invalid record count %d: -1 (all), 0 (none) or more";
inline constexpr const char* SInvalidFetchOptions = "Invalid fetch options %d";

// Options of a fetch: the field descriptions with the rows; the dataset runs
// again (PSReset) and the rows start over from the first.
enum TGetRecordOption : Byte { grMetaData = 1, grReset = 2 };
using TGetRecordOptions = Byte;
inline constexpr TGetRecordOptions grAllOptions = grMetaData | grReset;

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

  // Fetches rows, opening the dataset when it is closed: Count -1 every row
  // from the first, 0 none, n the next n after those fetched before (the
  // dataset's position is kept between calls). Row sees the dataset on each
  // row to send; answers the number of rows sent. Raises EDatabaseError for a
  // bad count or options.
  int GetRecords(int Count, TGetRecordOptions Options, const std::function<void(TDataSet&)>& Row);
  // The dataset's parameters (PSGetParams); null when it has none.
  TParams* GetParams();
  // Hands Params to the dataset (PSSetParams); an open dataset runs again
  // with them and the next fetch starts at its first row.
  void SetParams(TParams* Params);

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
  // The fields that find a modified or deleted row, per UpdateMode.
  std::vector<TField*> WhereFields(TDataSet* Delta);
  bool ResolvesToDataSet();
  void ApplyToDataSet(TUpdateKind UpdateKind, TDataSet* Delta);

  TDataSet* FDataSet = nullptr;
  TUpdateMode FUpdateMode = upWhereAll;
  TProviderOptions FOptions = 0;
  String FQuote;
  std::vector<TResolveError> FErrors;
  bool FFetching = false;  // a fetch ran: the position is the client's
};

}  // namespace varnoth
