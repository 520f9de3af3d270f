#include "server/Functions_Datasets.h"

namespace varnoth {

void TUserEntityParams::DSMarshalFields(TJSONValue& fields) const {
  fields["UserId"] = UserId;
  fields["UserContactsLegalEntitiesId"] = UserContactsLegalEntitiesId;
  fields["UserName"] = UserName;
  fields["UserEmail"] = UserEmail;
  fields["UserAccount"] = UserAccount;
  fields["CompanyId"] = CompanyId;
  fields["CompanyName"] = CompanyName;
  fields["EntityId"] = EntityId;
  fields["EntityDB"] = EntityDB;
  fields["GlobalDB"] = GlobalDB;
  fields["BusinessUnitId"] = BusinessUnitId;
  fields["ProjectRateId"] = ProjectRateId;
}

}  // namespace varnoth
