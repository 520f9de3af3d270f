/*
 * Tests TDSServerModule, where a module registers member functions or lambdas under a name and
 * `Invoke` runs one by name with a JSON array of parameters. Each parameter is converted to the
 * registered method's argument type, and `Json()` of the result is an array. Results are a value,
 * an empty array for void, `null` for a null object pointer, or a type/id/fields object for a
 * returned `unique_ptr`, which is freed after marshalling. The tests also show that a wrong name,
 * count or shape of parameters throws EDSInvocationError, while a value that cannot be converted
 * throws EConvertError. A module owns the components its constructor creates between BeginLoading
 * and EndLoading.
 */
#include "platform/datasnap/DSServerModule.h"

#include <gtest/gtest.h>

namespace varnoth {
namespace {

// Marshallable result type. `DSTypeName` supplies the "type" member and `DSMarshalFields` fills
// "fields". `Live` counts instances that currently exist, so a test can see that a returned copy
// was destroyed.
struct TRecord {
  static String DSTypeName() { return "Units.TRecord"; }
  void DSMarshalFields(TJSONValue& fields) const {
    fields["FName"] = Name;
    fields["FCount"] = Count;
  }
  String Name;
  Integer Count = 0;
  static inline int Live = 0;
  TRecord() { ++Live; }
  // The copy constructor counts too, because `Record()` builds its result by copying `Kept`.
  TRecord(const TRecord& o) : Name(o.Name), Count(o.Count) { ++Live; }
  ~TRecord() { --Live; }
};

class TModule : public TDSServerModule {
 public:
  TModule() {
    RegisterMethod("Add", &TModule::Add);
    RegisterMethod("Join", &TModule::Join);
    RegisterMethod("Half", &TModule::Half);
    RegisterMethod("Negate", &TModule::Negate);
    RegisterMethod("Touch", &TModule::Touch);
    RegisterMethod("Record", &TModule::Record);
    RegisterMethod("Nothing", &TModule::Nothing);
    RegisterMethod("Body", &TModule::Body);
    // A TDateTime result goes out as text. The first test shows 43000.5 coming back as "2017-09-22
    // 12:00:00.000".
    RegisterDateTimeMethod("Time", &TModule::Time);
    // A lambda registration receives the whole parameter array unconverted. So `[1,2,3]` gives
    // `params.size()` 3, and the reply is `[3,"out"]`.
    RegisterMethod("Raw", [](const TJSONValue& params) { return TJSONValue::array({params.size(), "out"}); });
  }
  Integer Add(Integer a, Integer b) { return a + b; }
  String Join(const String& a, String b) const { return a + "|" + b; }
  double Half(double x) { return x / 2; }
  bool Negate(bool b) { return !b; }
  void Touch() { ++Touched; }
  // Returns a fresh copy of `Kept`, so freeing the marshalled result leaves the module's own
  // record intact.
  std::unique_ptr<TRecord> Record() { return std::make_unique<TRecord>(Kept); }
  // A null object result marshals as `[null]`.
  std::unique_ptr<TRecord> Nothing() { return nullptr; }
  String Body(const TJSONValue& v) { return DSDumpJson(v); }
  TDateTime Time() { return 43000.5; }

  int Touched = 0;
  TRecord Kept;
};

TJSONValue J(const char* text) { return TJSONValue::parse(text); }

TEST(TDSServerModule, ConvertsParametersAndResults) {
  TModule m;
  struct Case {
    const char* method;
    const char* params;
    const char* result;
  } cases[] = {
      {"Add", "[2, 3]", "[5]"},
      {"add", R"(["2", "-3"])", "[-1]"},  // names ignore case; REST passes text
      {"Join", R"(["a", 7])", R"(["a|7"])"},
      {"Join", R"([null, {"k":1}])", R"(["|{\"k\":1}"])"},
      {"Half", R"(["5"])", "[2.5]"},
      {"Negate", R"(["TRUE"])", "[false]"},
      {"Negate", "[false]", "[true]"},
      {"Touch", "[]", "[]"},
      {"Body", R"([{"a":[1,2]}])", R"(["{\"a\":[1,2]}"])"},
      {"Time", "[]", R"(["2017-09-22 12:00:00.000"])"},
      {"Nothing", "[]", "[null]"},
      {"Raw", "[1,2,3]", R"([3,"out"])"},
  };
  // Results are compared as parsed JSON, so spacing in the expected text does not matter. The
  // method and params are printed when a case fails.
  for (const auto& c : cases) EXPECT_EQ(m.Invoke(c.method, J(c.params)).Json(), J(c.result)) << c.method << c.params;
  // Only one case calls Touch, so exactly one increment proves void calls really run.
  EXPECT_EQ(m.Touched, 1);
}

// Unknown names, wrong parameter counts and a non-array parameter list are invocation errors.
TEST(TDSServerModule, RefusesBadCalls) {
  TModule m;
  EXPECT_THROW(m.Invoke("Missing", J("[]")), EDSInvocationError);
  EXPECT_THROW(m.Invoke("Add", J("[1]")), EDSInvocationError);
  EXPECT_THROW(m.Invoke("Add", J("[1,2,3]")), EDSInvocationError);
  EXPECT_THROW(m.Invoke("Add", J("{}")), EDSInvocationError);
  struct Case {
    const char* method;
    const char* params;
  } bad[] = {
      {"Add", R"(["x", 1])"},       {"Add", R"(["1.5", 1])"},   {"Add", R"([" 1", 1])"},
      {"Add", "[3000000000, 1]"},   {"Add", "[true, 1]"},       {"Half", R"(["1e"])"},
      {"Negate", R"(["yes"])"},      {"Negate", "[1]"},          {"Add", R"(["", 1])"},
  };
  // Each of these is a conversion failure instead. They cover non-numeric text, a fraction, a
  // leading space, a number too large for Integer, a boolean given for an integer, "1e" for a
  // double, "yes" and 1 for a bool, and an empty string.
  for (const auto& c : bad) EXPECT_THROW(m.Invoke(c.method, J(c.params)), EConvertError) << c.method << c.params;
}

TEST(TDSServerModule, MarshalsAReturnedObjectByFieldsAndFreesIt) {
  TModule m;
  m.Kept.Name = "kept";
  m.Kept.Count = 4;
  // The baseline already includes `m.Kept`, so afterwards the count must return to exactly this
  // value.
  int before = TRecord::Live;
  TJSONValue result = m.Invoke("Record", J("[]")).Json();
  // The marshalled object carries its type name, an id and the fields from `DSMarshalFields`.
  EXPECT_EQ(result, J(R"([{"type":"Units.TRecord","id":1,"fields":{"FName":"kept","FCount":4}}])"));
  EXPECT_EQ(TRecord::Live, before);  // the copy is gone, the module's own record stays
  EXPECT_EQ(m.Kept.Name, "kept");
}

// A component that reports its loading and its end.
class TProbe : public TComponent {
 public:
  // `FGone` refers to the test's flag, which the destructor sets, so destruction is visible after
  // the object is gone.
  TProbe(TComponent* AOwner, bool& gone) : TComponent(AOwner), FGone(gone) {}
  ~TProbe() override { FGone = true; }
  bool WasLoaded = false;

 protected:
  // Runs when the owner's EndLoading finishes loading its components. The base call comes first.
  void Loaded() override {
    TComponent::Loaded();
    WasLoaded = true;
  }

 private:
  bool& FGone;
};

class TOwningModule : public TDSServerModule {
 public:
  // Components created between BeginLoading and EndLoading are loaded together when EndLoading
  // runs. That is what sets `WasLoaded`.
  explicit TOwningModule(bool& gone) {
    BeginLoading();
    Probe = new TProbe(this, gone);
    Probe->SetName("Probe");
    EndLoading();
  }
  TProbe* Probe;
};

TEST(TDSServerModule, OwnsTheComponentsItsConstructorCreates) {
  bool gone = false;
  std::unique_ptr<TDSServerModule> m = std::make_unique<TOwningModule>(gone);
  auto* probe = static_cast<TOwningModule*>(m.get())->Probe;
  // A module created directly has no owner of its own.
  EXPECT_EQ(m->Owner(), nullptr);
  ASSERT_EQ(m->ComponentCount(), 1);
  EXPECT_EQ(m->Components(0), probe);
  EXPECT_TRUE(probe->WasLoaded);
  // After EndLoading the component no longer carries the loading state.
  EXPECT_FALSE(probe->HasState(csLoading));
  m.reset();  // through the base pointer, as the framework frees a session's modules
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace varnoth
