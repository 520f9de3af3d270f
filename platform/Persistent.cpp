#include "platform/Persistent.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/Exceptions.h"

namespace varnoth {

void TPersistent::Assign(const TPersistent* Source) {
  if (Source)
    Source->AssignTo(this);
  else
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) const { Dest->AssignError(this); }

String ObjectClassName(const TObject& Object) { return ClassNameOf(Object); }

String ClassNameOf(const TObject& Obj) {
  // The dynamic type's name without its namespaces, so subclasses need no
  // override that could be forgotten.
  const char* mangled = typeid(Obj).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    std::free);
  String name = status == 0 && demangled ? String(demangled.get()) : String(mangled);
  // Keep the last component of a qualified name, ignoring template arguments.
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') start = i + 2;
  }
  return name.substr(start);
}

String TPersistent::ClassName() const { return ClassNameOf(*this); }

void TPersistent::AssignError(const TPersistent* Source) const {
  String sourceName = Source ? Source->ClassName() : String("nil");
  throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}

}  // namespace varnoth
