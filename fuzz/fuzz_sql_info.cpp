// Feeds arbitrary text to the dialect's name rules and to the readers of a
// SELECT's tables and columns, under the mixed-case and the upper-case rules.
// They must neither crash, hang nor recurse without bound (dot runs, nested
// brackets); the readers stop at the end of any text.
#include <cstddef>
#include <cstdint>

#include "platform/StringList.h"
#include "provider/CRAccessSQLInfo.h"

using namespace varnoth;

namespace {

class UpperInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;
  TIdentCase IdentCase() const override { return icUpper; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const String text(reinterpret_cast<const char*>(data + 1), size - 1);
  TSQLInfo mixed(&TSQLParser::Create);
  UpperInfo upper(&TSQLParser::Create);
  TSQLInfo& info = (data[0] & 1) ? static_cast<TSQLInfo&>(upper) : mixed;
  try {
    info.NormalizeName(text, (data[0] & 2) != 0, (data[0] & 4) != 0);
    TSQLObjectInfo object;
    info.SplitObjectName(text, object);
    info.QuoteIfNeed(text);
    info.UnQuote(text);
    TStringList list;
    info.NamesToList(text, list);
    TCRTablesInfo tables(nullptr);
    info.ParseTablesInfo(text, &tables);
    for (Integer i = 0; i < tables.Count(); ++i)
      if (tables.IndexByName(tables.Items(i)->TableName()) < 0) __builtin_trap();
    TCRColumnsInfo columns;
    info.ParseColumnsInfo(text, &columns);
  } catch (const Exception&) {
    // The lexer's own errors are answers, not faults.
  }
  return 0;
}
