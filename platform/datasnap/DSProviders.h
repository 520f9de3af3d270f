// The dataset providers of a session module on the wire: the packet a fetch
// answers, the delta a client sends back, the parameters, and the AS_*
// methods every module answers for the TDataSetProviders it owns directly
// (docs/DATASNAP.md describes the forms).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/DataSetProvider.h"
#include "platform/datasnap/DSProtocol.h"

namespace varnoth {

class TDSServerModule;

// What went wrong with one row of a delta.
enum TDSRowErrorCode : int {
  // The row is not in the database as the client last saw it.
  dsRowNotFound = 1,
  // The row itself is malformed: unknown kind or field, a value of the wrong
  // type, too long, or not representable in the field's code page; a
  // missing original value.
  dsRowInvalid = 2,
  // The database or the dataset refused the change.
  dsRowRefused = 3,
};

struct TDSRowError {
  int Row;  // 1-based position in the client's delta
  String Kind;  // "modify", "insert", "delete", or the client's text
  int Code;
  String Message;  // as a person reads it: no component names, no state marker
  String SqlState;  // the database's five-character SQL state; empty when none came
};

// The field descriptions of an open dataset's packet, appended as a JSON
// array; raises EDatabaseError for a field whose type a packet cannot carry.
void DSAppendPacketFields(String& Out, TDataSet& DataSet);
// The current row of DataSet as a packet row, appended as a JSON array (one
// value per field).
void DSAppendPacketRow(String& Out, TDataSet& DataSet);

// A client's delta checked against the fields of Source (open): the rows
// that can be applied, in order, as a dataset the resolver walks; Rows[i] is
// the client's 1-based row number of the delta's i-th row. Rows that cannot
// be applied are left out and reported in Errors. Raises EDSInvocationError
// when Delta is not an array.
struct TDSDelta {
  std::unique_ptr<TDataSet> DataSet;
  std::vector<int> Rows;
  std::vector<TDSRowError> Errors;
};
TDSDelta DSBuildDelta(TDataSet& Source, const TJSONValue& Delta);

// Applies a client's delta through Provider (its dataset opened first):
// rejected rows count as errors before anything runs; with MaxErrors >= 0 and
// more rejected rows than that nothing is applied. Answers [errors, count].
TJSONValue DSApplyDelta(TDataSetProvider& Provider, int MaxErrors, const TJSONValue& Delta);

// The parameters of a dataset as {"<name>": <value>, ...}.
TJSONValue DSParamsToJson(const TParams* Params);
// A copy of Current with the values of the JSON object Values; raises
// EDSInvocationError for an unknown name or a value of the wrong kind.
std::unique_ptr<TParams> DSParamsFromJson(const TParams* Current, const TJSONValue& Values);

// AS_GetProviderNames, AS_GetRecords, AS_GetParams, AS_ApplyUpdates and
// updateAS_ApplyUpdates (REST's POST name); names ignore ASCII case.
bool DSIsProviderMethod(std::string_view Name);
TDSResult DSInvokeProviderMethod(TDSServerModule& Module, std::string_view Name, const TJSONValue& Params);

}  // namespace varnoth
