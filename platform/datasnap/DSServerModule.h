// The base of a session module: the framework creates one per client session
// and calls its published methods by name. A method is registered with a typed
// invoker that converts the JSON parameters to the method's argument types and
// marshals the return value.
//
// A module is a component without an owner: it owns the components a derived
// constructor creates (between BeginLoading and EndLoading), and publishes
// every TDataSetProvider it owns directly under the provider's Name().
#pragma once

#include <concepts>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Component.h"
#include "platform/datasnap/DSProtocol.h"

namespace varnoth {

// A call that cannot be made: unknown class or method, wrong parameter count,
// refused authorization, an ended session.
VARNOTH_EXCEPTION(EDSInvocationError, Exception);

// An object a method may return (as std::unique_ptr<T>): marshalled as
// {"type": T::DSTypeName(), "id": 1, "fields": {<name>: <value>, ...}} and
// freed by the framework right after, so a method hands out a copy, never an
// object its module keeps.
template <class T>
concept DSMarshallable = requires(const T& object, TJSONValue& fields) {
  { T::DSTypeName() } -> std::convertible_to<String>;
  object.DSMarshalFields(fields);
};

// One parameter from its JSON form. REST path parameters arrive as strings,
// so numbers and booleans are also read from their text. Raises EConvertError.
template <class T>
T DSParamFromJson(const TJSONValue& value);

template <>
String DSParamFromJson<String>(const TJSONValue& value);
template <>
bool DSParamFromJson<bool>(const TJSONValue& value);
template <>
Int64 DSParamFromJson<Int64>(const TJSONValue& value);
template <>
double DSParamFromJson<double>(const TJSONValue& value);
template <>
TJSONValue DSParamFromJson<TJSONValue>(const TJSONValue& value);
template <>
inline Integer DSParamFromJson<Integer>(const TJSONValue& value) {
  Int64 v = DSParamFromJson<Int64>(value);
  if (v < std::numeric_limits<Integer>::min() || v > std::numeric_limits<Integer>::max())
    throw EConvertError("Value out of range for a 32-bit integer");
  return Integer(v);
}

// A return value in its JSON form. TDateTime is a double, so methods that
// return one register with RegisterDateTimeMethod to get the text form.
template <class T>
TJSONValue DSResultToJson(T&& value) {
  using V = std::decay_t<T>;
  if constexpr (std::is_same_v<V, TJSONValue> || std::is_same_v<V, String> || std::is_same_v<V, bool> ||
                std::is_arithmetic_v<V>) {
    return TJSONValue(std::forward<T>(value));
  } else if constexpr (std::is_same_v<V, const char*>) {
    return TJSONValue(String(value));
  } else {
    static_assert(DSMarshallable<typename V::element_type>,
                  "a returned object is a std::unique_ptr to a type with DSTypeName and DSMarshalFields");
    std::unique_ptr<typename V::element_type> owned(std::move(value));
    if (!owned) return TJSONValue(nullptr);
    TJSONValue fields = TJSONValue::object();
    owned->DSMarshalFields(fields);
    return TJSONValue{{"type", String(V::element_type::DSTypeName())}, {"id", 1}, {"fields", std::move(fields)}};
  }
}

class TDataSetProvider;

class TDSServerModule : public TComponent {
 public:
  // Takes the call's parameter array, returns the result array
  // ([<return value>, <out parameters>...]).
  using TDSMethodInvoker = std::function<TJSONValue(const TJSONValue& params)>;
  using TNotifyEvent = std::function<void(TDSServerModule* Sender)>;

  TDSServerModule() : TComponent(nullptr) {}
  ~TDSServerModule() override = default;

  // The module's creation handler: run by the framework once the module is
  // constructed, before its first call.
  TNotifyEvent OnCreate;

  // Method names compare without regard to ASCII case. Besides the
  // registered methods every module answers the provider methods
  // (DSProviders.h) unless it registers one of those names itself.
  bool HasMethod(std::string_view name) const;
  // Raises EDSInvocationError for an unknown method; the method's own
  // exceptions pass through.
  TDSResult Invoke(std::string_view name, const TJSONValue& params);
  std::vector<String> MethodNames() const;

  // Asked before a provider of this module fetches, answers its parameters
  // or applies a delta for a client; an override raises (any Exception, its
  // message goes to the client) to refuse. The default allows.
  virtual void CheckProviderAccess(const TDataSetProvider& Provider) { (void)Provider; }

 protected:
  void RegisterMethod(String name, TDSMethodInvoker invoker);

  template <class M, class R, class... A>
  void RegisterMethod(String name, R (M::*method)(A...)) {
    RegisterTyped<false>(std::move(name), static_cast<M*>(this), method, std::index_sequence_for<A...>{});
  }
  template <class M, class R, class... A>
  void RegisterMethod(String name, R (M::*method)(A...) const) {
    RegisterTyped<false>(std::move(name), static_cast<M*>(this), method, std::index_sequence_for<A...>{});
  }
  // A method whose TDateTime result travels as DSDateTimeToText.
  template <class M, class... A>
  void RegisterDateTimeMethod(String name, TDateTime (M::*method)(A...)) {
    RegisterTyped<true>(std::move(name), static_cast<M*>(this), method, std::index_sequence_for<A...>{});
  }

 private:
  template <class F>
  struct TArgs;
  template <class M, class R, class... A>
  struct TArgs<R (M::*)(A...)> {
    using Result = R;
    template <std::size_t I>
    using Arg = std::decay_t<std::tuple_element_t<I, std::tuple<A...>>>;
  };
  template <class M, class R, class... A>
  struct TArgs<R (M::*)(A...) const> : TArgs<R (M::*)(A...)> {};

  template <bool AsDateTime, class M, class F, std::size_t... I>
  void RegisterTyped(String name, M* self, F method, std::index_sequence<I...>) {
    static_assert(std::is_base_of_v<TDSServerModule, M>, "methods belong to the module");
    using Traits = TArgs<F>;
    constexpr std::size_t Count = sizeof...(I);
    RegisterMethod(std::move(name), [self, method](const TJSONValue& params) -> TJSONValue {
      CheckParamCount(params, Count);
      if constexpr (std::is_void_v<typename Traits::Result>) {
        (self->*method)(DSParamFromJson<typename Traits::template Arg<I>>(params[I])...);
        return TJSONValue::array();
      } else if constexpr (AsDateTime) {
        return TJSONValue::array(
            {DSDateTimeToText((self->*method)(DSParamFromJson<typename Traits::template Arg<I>>(params[I])...))});
      } else {
        TJSONValue result = TJSONValue::array();
        result.push_back(
            DSResultToJson((self->*method)(DSParamFromJson<typename Traits::template Arg<I>>(params[I])...)));
        return result;
      }
    });
  }

  static void CheckParamCount(const TJSONValue& params, std::size_t expected);
  const TDSMethodInvoker* Find(std::string_view name) const;

  std::vector<std::pair<String, TDSMethodInvoker>> FMethods;
};

}  // namespace varnoth
