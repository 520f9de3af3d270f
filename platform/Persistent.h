// Objects that copy their state into one another through Assign. A class
// that knows how to take a source overrides Assign; one that knows how to
// fill a destination overrides AssignTo; when neither side knows the other,
// the copy fails with EConvertError naming both classes.
#pragma once

#include "platform/Component.h"
#include "platform/Types.h"

namespace varnoth {

// The dynamic type's name without its namespaces ("TBlob"), as error texts show it.
String ClassNameOf(const TObject& Obj);
// The same, under the name the connection family uses.
String ObjectClassName(const TObject& Object);

class TPersistent : public TObject {
 public:
  // Copies Source into this object. The base hands the work to
  // Source->AssignTo(this); a null Source is refused like an unknown class.
  virtual void Assign(const TPersistent* Source);

  // The class's unqualified name, as the assignment error shows it.
  String ClassName() const;

 protected:
  // Copies this object into Dest; the base refuses.
  virtual void AssignTo(TPersistent* Dest) const;
  // Raises EConvertError "Cannot assign a %s to a %s" with Source's class
  // ("nil" for null) and this object's class.
  [[noreturn]] void AssignError(const TPersistent* Source) const;
};

}  // namespace varnoth
