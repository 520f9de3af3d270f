// Applies fuzz input as a client's delta, or as fetch parameters, through a
// provider over an in-memory table with the activities layout, then fetches
// every row as a packet, checked to be the text the value serialiser writes.
// Input: one mode byte (bit 0: parameters instead of a delta; bits 1-2:
// MaxErrors -1, 0, 1 or 3), then the JSON text.
// Row errors and call errors are the expected outcomes; a crash is not.
#include <cstddef>
#include <cstdint>

#include "core/VirtualTable.h"
#include "platform/DateTime.h"
#include "platform/Params.h"
#include "platform/datasnap/DSProviders.h"
#include "platform/datasnap/DSServerModule.h"

using namespace varnoth;

namespace {

void DefineActivities(TVirtualTable& vt) {
  vt.AddField("Subject", ftString, 160);
  vt.AddField("Start", ftDateTime);
  vt.AddField("End", ftDateTime);
  vt.AddField("Project_Task_Id", ftString, 10);
  vt.AddField("User_Id", ftString, 10);
  vt.AddField("Hours", ftFloat);
  vt.AddField("Hours_Invoice", ftFloat);
  vt.AddField("Rate_Id", ftString, 10);
  vt.AddField("Notes", ftMemo);
  vt.AddField("Company", ftString, 10);
  vt.AddField("Id", ftString, 10, true);
  vt.AddField("ProjectId", ftString, 10);
  vt.AddField("ProjectDesc", ftString, 80);
  vt.AddField("TaskDesc", ftString, 200);
  vt.AddField("Status", ftInteger);
  vt.Open();
  for (int i = 1; i <= 3; ++i) {
    const TDateTime start = EncodeDate(2026, 3, Word(i)) + EncodeTime(9, 0, 0, 0);
    vt.AppendRecord({Variant("task " + std::to_string(i)), Variant::FromDate(start), Variant::FromDate(start + 0.125),
                     Variant("t1"), Variant("u1"), Variant(3.0), Variant(2.5), Variant("r1"), Variant("notes"),
                     Variant("c1"), Variant("a" + std::to_string(i)), Variant("p1"), Variant("project"),
                     Variant("task"), Variant(i)});
  }
  // Read-only once the rows are in: the joined columns are the query's, not the client's.
  vt.FieldByName("Id")->SetProviderFlags(pfInUpdate | pfInWhere | pfInKey);
  for (const char* name : {"ProjectId", "ProjectDesc", "TaskDesc"}) {
    vt.FieldByName(name)->SetReadOnly(true);
    vt.FieldByName(name)->SetProviderFlags(pfInWhere);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const bool asParams = (data[0] & 1) != 0;
  static constexpr int MaxErrors[] = {-1, 0, 1, 3};
  const int maxErrors = MaxErrors[(data[0] >> 1) & 3];
  const TJSONValue input = DSParseJson(data + 1, size - 1);
  if (input.is_discarded()) return 0;

  TVirtualTable vt(nullptr);
  DefineActivities(vt);
  TDataSetProvider provider(nullptr);
  provider.SetDataSet(&vt);
  provider.SetUpdateMode(upWhereKeyOnly);
  try {
    if (asParams) {
      TParams current;
      current.CreateParam(ftString, "PProjectId", ptInput)->SetAsString("59l9jmde1r");
      auto params = DSParamsFromJson(&current, input);
      (void)DSParamsToJson(params.get());
    } else {
      (void)DSApplyDelta(provider, maxErrors, input);
    }
  } catch (const EAssertionFailed&) {
    __builtin_trap();
  } catch (const Exception&) {
    // A call error: the delta or the parameters as a whole are refused.
  }
  // Whatever was applied reads back as a packet, written as the value
  // serialiser would write it (what it reads back it writes the same).
  auto check = [](const String& text) {
    const TJSONValue value = DSParseJson(reinterpret_cast<const Byte*>(text.data()), text.size());
    if (value.is_discarded() || DSDumpJson(value) != text) __builtin_trap();
  };
  try {
    String fields;
    DSAppendPacketFields(fields, vt);
    check(fields);
    provider.GetRecords(-1, grReset, [&check](TDataSet& ds) {
      String row;
      DSAppendPacketRow(row, ds);
      check(row);
    });
  } catch (const EAssertionFailed&) {
    __builtin_trap();
  } catch (const Exception&) {
    // Dates a client may write (years 1 to 9999) always read back; nothing
    // else is expected to fail here.
  }
  provider.SetDataSet(nullptr);
  return 0;
}
