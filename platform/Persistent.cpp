#include "platform/Persistent.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "platform/Exceptions.h"

namespace varnoth {

void TPersistent::Assign(const TPersistent* Source) {
  if (Source)
    Source->AssignTo(this);
  else
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) const { Dest->AssignError(this); }

String TPersistent::ClassName() const { return ObjectClassName(*this); }

namespace {

String DemangledClassName(const std::type_info& Type) {
  const char* mangled = Type.name();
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

}  // namespace

String ObjectClassName(const TObject& Object) {
  // The dynamic type's name without its namespaces, so subclasses need no
  // override that could be forgotten. Demangling allocates and is slow, and
  // traces ask for names all the time: each thread keeps what it worked out.
  thread_local std::unordered_map<std::type_index, String> names;
  const std::type_index type(typeid(Object));
  auto it = names.find(type);
  if (it == names.end()) it = names.emplace(type, DemangledClassName(typeid(Object))).first;
  return it->second;
}

void TPersistent::AssignError(const TPersistent* Source) const {
  String sourceName = Source ? Source->ClassName() : String("nil");
  throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}

}  // namespace varnoth
