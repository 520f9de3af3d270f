// Reads arbitrary stored forms into a command: the bytes are decoded into a
// property bag (names from the stored properties the components know, values
// of any kind, collections of items nested two deep, texts and bytes no
// longer than the bytes left) and read as the command's "ParamData",
// "MacroData", the macros' older "Data" and a mapping-rule collection. The
// filer's and the values' own errors are fine; an assertion or a crash is a
// fault, and so is a command left loading or a list left in an update.
// Whatever was read must store and read back to the same lists.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "components/ComponentsStartUp.h"
#include "components/DBAccess.h"
#include "platform/Filer.h"
#include "tests/support/ComponentMapRules.h"

using namespace varnoth;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

const char* const kNames[] = {"Name",        "DataType",   "ExtDataType", "ParamType",    "Size",
                              "Value",       "Active",     "FieldName",   "DBType",       "DBLengthMin",
                              "FieldType",   "ExtFieldType", "FieldLength", "IgnoreErrors", "Format",
                              "ParamData",   "MacroData",  "Data",        "MapRules",     "StoredProcIsQuery"};

struct TInput {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
  size_t Left() const { return Size - Pos; }
  uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return int32_t(v);
  }
  // A length read from the input is never trusted beyond what is left.
  TBytes Take(size_t Count) {
    Count = std::min(Count, Left());
    TBytes b(Data + Pos, Data + Pos + Count);
    Pos += Count;
    return b;
  }
  String Text() {
    TBytes b = Take(Byte());
    return String(b.begin(), b.end());
  }
};

TPropertyBag DecodeBag(TInput& In, int Depth);

Variant DecodeVariant(TInput& In) {
  switch (In.Byte() % 8) {
    case 0: return Null();
    case 1: return Variant(In.Int());
    case 2: return Variant(In.Int() / 3.0);
    case 3: return Variant(In.Text());
    case 4: return Variant(In.Take(In.Byte()));
    case 5: return Variant::FromDate(In.Int() / 1000.0);
    case 6: return Variant(Currency::FromRaw(In.Int()));
    default: return Unassigned();
  }
}

TStoredValue DecodeValue(TInput& In, int Depth) {
  switch (In.Byte() % 7) {
    case 0: return In.Text();
    case 1: return Int64(In.Int());
    case 2: return Int64(In.Int()) * 65536;  // beyond 32 bits too
    case 3: return In.Byte() % 2 == 0;
    case 4: {
      const size_t length = In.Byte() | (size_t(In.Byte()) << 8);
      return In.Take(length);
    }
    case 5: return DecodeVariant(In);
    default: {
      TStoredCollection stored;
      if (Depth < 2)
        for (int n = In.Byte() % 6; n > 0 && In.Left() > 0; --n) stored.Items.push_back(DecodeBag(In, Depth + 1));
      return stored;
    }
  }
}

TPropertyBag DecodeBag(TInput& In, int Depth) {
  TPropertyBag bag;
  for (int n = In.Byte() % 8; n > 0 && In.Left() > 0; --n) {
    const char* name = kNames[In.Byte() % std::size(kNames)];
    bag.Put(name, DecodeValue(In, Depth));
  }
  return bag;
}

// A command that also stores mapping rules, as a connection or dataset would.
class TFuzzCommand : public TCustomDASQL {
 public:
  TFuzzCommand() : TCustomDASQL(nullptr) { SQL().SetText("SELECT &a, &b FROM &c WHERE x = :p"); }
  void DefineProperties(TFiler* Filer) override {
    TCustomDASQL::DefineProperties(Filer);
    Filer->DefineProperty(
        "MapRules", [this](TReader& R) { R.ReadCollection(&Rules); }, [this](TWriter& W) { W.WriteCollection(&Rules); },
        Rules.Count() > 0);
  }
  test::TComponentMapRules Rules;
};

void CheckSettled(TFuzzCommand& Command) {
  Check(!Command.HasState(csReading | csLoading));
  Check(Command.Params().UpdateCount() == 0);
  Check(Command.Macros().UpdateCount() == 0);
  Check(Command.Rules.UpdateCount() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUpComponents();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TInput in{data, size};
  const TPropertyBag bag = DecodeBag(in, 0);

  auto command = std::make_unique<TFuzzCommand>();
  bool read = true;
  try {
    ReadComponentProperties(*command, bag);
  } catch (const EAssertionFailed&) {
    Check(false);
  } catch (const Exception&) {
    read = false;
  }
  CheckSettled(*command);
  try {
    TReader reader(bag);
    command->Macros().DefineProperties(&reader);
  } catch (const EAssertionFailed&) {
    Check(false);
  } catch (const Exception&) {
  }
  CheckSettled(*command);
  if (!read) return 0;

  // What was read stores and reads back alike.
  TPropertyBag stored;
  WriteComponentProperties(*command, stored);
  // Empty lists are not stored: the copy starts with none.
  auto copy = std::make_unique<TFuzzCommand>();
  copy->Macros().Clear();
  ReadComponentProperties(*copy, stored);
  Check(copy->ParamCount() == command->ParamCount());
  for (Integer i = 0; i < command->ParamCount(); ++i) {
    Check(copy->Params().Items(i)->Name() == command->Params().Items(i)->Name());
    Check(copy->Params().Items(i)->DataType() == command->Params().Items(i)->DataType());
  }
  Check(copy->Macros().IsEqual(&command->Macros()));
  Check(copy->Rules.Count() == command->Rules.Count());
  for (Integer i = 0; i < command->Rules.Count(); ++i)
    Check(copy->Rules.Items(i)->FieldType() == command->Rules.Items(i)->FieldType());
  return 0;
}
