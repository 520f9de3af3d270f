/*
 * Implements the library's data source, which notes at construction whether its owner is in design
 * state and copies its link settings into other data sources.
 */
#include "components/DBAccessDataSource.h"

#include "platform/Exceptions.h"
#include "platform/Persistent.h"
#include "platform/SysUtils.h"

namespace varnoth {

TCRDataSource::TCRDataSource(TComponent* Owner)
    : TDataSource(Owner), FDesignCreate(HasState(csDesigning)) {}

void TCRDataSource::Loaded() {
  TDataSource::Loaded();
  // Once loading finishes, the source no longer counts as design-created.
  FDesignCreate = false;
}

void TCRDataSource::AssignTo(TObject* Dest) const {
  if (auto* dest = dynamic_cast<TDataSource*>(Dest)) {
    dest->SetDataSet(DataSet());
    dest->SetAutoEdit(AutoEdit());
    dest->SetEnabled(Enabled());
    return;
  }
  throw EConvertError(Format("Cannot assign a %s to a %s", ObjectClassName(*this),
                             Dest ? ObjectClassName(*Dest) : String("nil")));
}

}  // namespace varnoth
