// The library's data source: a platform data source that remembers whether
// it was made while its owner was being designed.
#pragma once

#include "platform/DB.h"

namespace varnoth {

class TCRDataSource : public TDataSource {
 public:
  explicit TCRDataSource(TComponent* Owner);
  void Loaded() override;
  // Copies DataSet, AutoEdit and Enabled into another data source; any other
  // destination is refused with the persistent base's "Cannot assign" error.
  virtual void AssignTo(TObject* Dest) const;
  bool DesignCreate() const { return FDesignCreate; }

 protected:
  bool FDesignCreate = false;
};

}  // namespace varnoth
