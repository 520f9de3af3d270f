// Parameter conversion and the method table of a session module.
#include "platform/datasnap/DSServerModule.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "platform/SysUtils.h"
#include "platform/datasnap/DSProviders.h"

namespace varnoth {

// A JSON string gives its text and null gives an empty string. Any other value (number, boolean,
// array, object) gives its JSON text from DSDumpJson, so this conversion never raises.
template <>
String DSParamFromJson<String>(const TJSONValue& value) {
  if (value.is_string()) return value.get<String>();
  if (value.is_null()) return {};
  return DSDumpJson(value);
}

template <>
bool DSParamFromJson<bool>(const TJSONValue& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Text is accepted only as "true" or "false", in any ASCII case. "1", "yes" or an empty string
  // raise EConvertError quoting the text.
  if (value.is_string()) {
    const auto& s = value.get_ref<const String&>();
    if (SameText(s, "true")) return true;
    if (SameText(s, "false")) return false;
    throw EConvertError("'" + s + "' is not a valid boolean value");
  }
  throw EConvertError("'" + DSDumpJson(value) + "' is not a valid boolean value");
}

template <>
Int64 DSParamFromJson<Int64>(const TJSONValue& value) {
  // Signed integers pass straight through. An unsigned one is taken only up to the Int64 maximum,
  // so 9223372036854775808 falls through to the final throw.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<Int64>();
  if (value.is_number_unsigned()) {
    auto u = value.get<UInt64>();
    if (u <= UInt64(std::numeric_limits<Int64>::max())) return Int64(u);
  } else if (value.is_string()) {
    const auto& s = value.get_ref<const String&>();
    Int64 v = 0;
    // The whole string must be consumed. "12abc" stops early, " 12" and "+5" are not parsed by
    // from_chars, and a value beyond Int64 gives result_out_of_range; each of these raises.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return v;
    throw EConvertError("'" + s + "' is not a valid integer value");
  }
  throw EConvertError("'" + DSDumpJson(value) + "' is not a valid integer value");
}

template <>
double DSParamFromJson<double>(const TJSONValue& value) {
  // Any JSON number converts, integers included.
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const auto& s = value.get_ref<const String&>();
    // strtod would skip leading blanks itself, so a leading space or tab is refused here. The text
    // must be read to its end with errno still 0, so "1.5x" and an overflowing "1e999" both raise.
    if (!s.empty() && s.front() != ' ' && s.front() != '\t') {
      char* end = nullptr;
      errno = 0;
      double v = std::strtod(s.c_str(), &end);
      if (end == s.c_str() + s.size() && errno == 0) return v;
    }
    throw EConvertError("'" + s + "' is not a valid floating point value");
  }
  throw EConvertError("'" + DSDumpJson(value) + "' is not a valid floating point value");
}

template <>
TJSONValue DSParamFromJson<TJSONValue>(const TJSONValue& value) {
  return value;
}

// Each typed invoker calls this before converting any argument. For example, expecting 2 and
// getting [1] raises "The method takes 2 parameter(s), 1 given".
void TDSServerModule::CheckParamCount(const TJSONValue& params, std::size_t expected) {
  if (!params.is_array()) throw EDSInvocationError("The parameters are not an array");
  if (params.size() != expected)
    throw EDSInvocationError("The method takes " + std::to_string(expected) + " parameter(s), " +
                             std::to_string(params.size()) + " given");
}

// A name that matches under SameText replaces the earlier invoker in its slot. Registering
// "GetData" and then "getdata" leaves one entry, listed under the first spelling.
void TDSServerModule::RegisterMethod(String name, TDSMethodInvoker invoker) {
  for (auto& [n, f] : FMethods)
    if (SameText(n, name)) {
      f = std::move(invoker);
      return;
    }
  FMethods.emplace_back(std::move(name), std::move(invoker));
}

// Linear scan in registration order. The pointer points into FMethods, so a later RegisterMethod
// that appends may invalidate it.
const TDSServerModule::TDSMethodInvoker* TDSServerModule::Find(std::string_view name) const {
  for (const auto& [n, f] : FMethods)
    if (SameText(n, name)) return &f;
  return nullptr;
}

bool TDSServerModule::HasMethod(std::string_view name) const {
  return Find(name) != nullptr || DSIsProviderMethod(name);
}

TDSResult TDSServerModule::Invoke(std::string_view name, const TJSONValue& params) {
  const TDSMethodInvoker* f = Find(name);
  // Registered names take precedence: a provider method is reached only when no registered method
  // matches.
  if (!f && DSIsProviderMethod(name)) return DSInvokeProviderMethod(*this, name, params);
  if (!f) throw EDSInvocationError("Method " + String(name) + " not found");
  return (*f)(params);
}

// Lists only registered methods, in registration order; the provider methods that HasMethod also
// answers are not included.
std::vector<String> TDSServerModule::MethodNames() const {
  std::vector<String> names;
  for (const auto& m : FMethods) names.push_back(m.first);
  return names;
}

}  // namespace varnoth
