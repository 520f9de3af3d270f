// Writes the statements that apply a dataset's changes to its updating
// table (INSERT, UPDATE, DELETE), re-read a record (three REFRESH forms),
// and the smart-fetch statements (metadata, key-only, data-by-key). The
// record set supplies fields and options; the service supplies what only the
// dataset knows (record buffers, its SQL texts, its parameters).
#pragma once

#include <vector>

#include "provider/CRAccess.h"

namespace varnoth {

class TCRFieldDesc;
class TSmartFetchInfo;

// The statement generator as the record set sees it.
class TSQLGenerator : public TObject {
 public:
  virtual String GenerateTableSQL(const String& TableName, const String& OrderFields) = 0;
  virtual String GenerateRecCountSQL(bool UseBaseSQL) = 0;
  virtual String GenerateSelectValues(const String& ValuesList) = 0;
  virtual String GenerateEmptyTableSQL(const String& TableName) = 0;
  virtual String GenerateSmartFetchMetaInfoSQL() = 0;
  virtual String GenerateSmartFetchKeyOnlySQL(const std::vector<TCRFieldDesc*>& PrefetchedFields) = 0;
  // Adds one command parameter per non-null key value of RowCount items from
  // FirstItem and their descriptions to ParamsInfo.
  virtual String GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& SmartFetchInfo, TDAParamsInfo& ParamsInfo,
                                                TItemHeader* FirstItem, Integer RowCount) = 0;
  // Splits SQL around the place of the key condition into SmartFetchInfo.
  virtual void PrepareSmartFetchDataByKeySQL(const String& SQL, TSmartFetchInfo& SmartFetchInfo) = 0;
};

}  // namespace varnoth
