// Feeds arbitrary SQL text to the command's parameter scanner and statement
// classifier. The first byte picks the mode (scan into new parameters, bind
// by index, rename). Markers must come back as ascending positions of '?' in
// the output, text without ':' unchanged; anything else is a fault.
#include <cstddef>
#include <cstdint>

#include "provider/CRAccess.h"
#include "tests/support/TextOnlyProvider.h"

using namespace varnoth;

namespace {

using FuzzCommand = test::TTextOnlyCommand;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  const String sql(reinterpret_cast<const char*>(data + 1), size - 1);
  FuzzCommand cmd;
  try {
    String out;
    if (mode == 0) {
      cmd.SetSQL(sql);
      out = cmd.SQL();
      Check(cmd.Params().Count() == cmd.ParamsInfo().Count());
    } else if (mode == 1) {
      cmd.SetProp(prScanParams, false);
      TParamDescs params;
      params.Add(new TParamDesc());
      out = cmd.ParseSQL(sql, &params, "");
      Check(params.Count() == 1);
    } else {
      out = cmd.ParseSQL(sql, nullptr, ":P_1_");
      Check(cmd.ParamsInfo().Count() == 0);
    }
    if (sql.find(':') == String::npos) Check(out == sql);
    Integer last = 0;
    for (Integer i = 0; i < cmd.ParamsInfo().Count(); ++i) {
      const TDAParamInfo* info = cmd.ParamsInfo().Items(i);
      Check(info->StartPosition > last && info->EndPosition == info->StartPosition + 1);
      Check(size_t(info->StartPosition) <= out.size() && out[size_t(info->StartPosition - 1)] == '?');
      last = info->StartPosition;
    }
    cmd.ParseSQLType();
    cmd.IsValidBatchSQL();
  } catch (const Exception&) {
    // The lexer's own errors are answers, not faults.
  }
  return 0;
}
