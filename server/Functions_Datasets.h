// The session record: what a client session has told the server about its
// user, entity and company; the session module owns one and reads it when it
// expands its SQL. The macro engine that reads it joins this unit later.
#pragma once

#include "platform/datasnap/DSProtocol.h"
#include "platform/Types.h"

namespace varnoth {

class TUserEntityParams {
 public:
  String UserId;
  String UserContactsLegalEntitiesId;
  String UserName;
  String UserEmail;
  String UserAccount;
  String CompanyId;
  String CompanyName;
  String EntityId;
  String EntityDB;
  String GlobalDB;
  String BusinessUnitId;
  String ProjectRateId;

  bool operator==(const TUserEntityParams&) const = default;

  // A returned object travels by its field names (see docs/DATASNAP.md).
  static String DSTypeName() { return "Functions_Datasets.TUserEntityParams"; }
  void DSMarshalFields(TJSONValue& fields) const;
};

}  // namespace varnoth
