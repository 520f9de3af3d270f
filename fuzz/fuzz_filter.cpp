// Feeds arbitrary text to the filter parser of the record store and evaluates
// whatever parses on one fixed record. Allowed outcomes: a filter, or the
// store's errors ("Illegal filter expression", "Field %s not found") and the
// platform's conversion errors during evaluation. A crash, hang, leak or read
// past the record is a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/MemData.h"
#include "platform/DateTime.h"
#include "tests/support/FieldSpecs.h"

using namespace varnoth;

namespace {

class FuzzStore : public TData {
 public:
  FuzzStore() {
    InitFields();
    AllocRecBuf(FRec);
    InitRecord(FRec);
    CreateComplexFields(FRec, true);
    PutField(FindField("Name"), FRec, "O'Neil abc");
    const Integer qty = 5;
    PutField(FindField("Qty"), FRec, &qty);
    PutFieldAsVariant(FindField("Price"), FRec, Variant(2.5));
    PutField(FindField("Code"), FRec, "X_1");
    PutFieldAsVariant(FindField("Flag"), FRec, Variant(true));
    PutFieldAsVariant(FindField("Order Date"), FRec, Variant::FromDate(EncodeDate(2024, 1, 15)));
    PutFieldAsVariant(FindField("Memo"), FRec, Variant(String("memo text")));
    // "Wide" and "Bytes" stay null.
    // Record slots sit at odd offsets where the leak checker does not look
    // for pointers: keep the objects reachable from an aligned place too.
    for (TFieldDesc* f : Fields())
      if (f->IsBlob()) FKeep.push_back(GetObject(f, FRec));
    Open();
  }
  ~FuzzStore() override {
    FreeComplexFields(FRec, true);
    FreeRecBuf(FRec);
  }

  void CreateFieldDescs() override {
    const test::FieldSpec specs[] = {
        {"Name", dtString, 20},    {"Qty", dtInt32},           {"Price", dtFloat},
        {"Code", dtExtString, 20}, {"Flag", dtBoolean},        {"Order Date", dtDateTime},
        {"Memo", dtMemo},          {"Wide", dtWideString, 10}, {"Bytes", dtVarBytes, 8}};
    test::AddFieldDescs(*this, specs);
  }

  void Run(const String& text, bool caseInsensitive, bool noPartial) {
    SetFilterCaseInsensitive(caseInsensitive);
    SetFilterNoPartialCompare(noPartial);
    try {
      SetFilterText(text);
    } catch (const Exception& e) {
      // The parser's own errors only.
      if (e.Message() != SIllegalFilter && e.Message().rfind("Field ", 0) != 0) __builtin_trap();
      if (FilterExpression()) __builtin_trap();
      return;
    }
    if (!FilterExpression()) return;
    FilterRecBuf = FRec;
    try {
      Eval(FilterExpression());
    } catch (const EConvertError&) {
    } catch (const EVariantError&) {
    }
  }

 private:
  void* FRec = nullptr;
  std::vector<TSharedObject*> FKeep;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzStore* store = new FuzzStore;
  if (size == 0) return 0;
  const Byte flags = data[0];
  store->Run(String(reinterpret_cast<const char*>(data + 1), size - 1), flags & 1, flags & 2);
  return 0;
}
