// Feeds arbitrary text to IndexFieldNames of an active in-memory store with a
// few rows. Allowed outcomes: sort columns (and a sorted list holding every
// row), or the errors "Invalid IndexFieldNames format!" and "Field %s not
// found". A crash, hang, leak or any other exception is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/MemData.h"
#include "tests/support/FieldSpecs.h"

using namespace varnoth;

namespace {

class FuzzStore : public TMemData {
 public:
  FuzzStore() {
    Open();
    const char* names[] = {"beta", "Alpha", nullptr, "alpha", "gamma", "beta"};
    for (int i = 0; i < 6; ++i) {
      void* buf = nullptr;
      AllocRecBuf(buf);
      InitRecord(buf);
      CreateComplexFields(buf, true);
      PutFieldAsVariant(FindField("ID"), buf, Variant(i % 4));
      if (names[i]) {
        PutFieldAsVariant(FindField("Name"), buf, Variant(names[i]));
        PutFieldAsVariant(FindField("Code"), buf, Variant(names[i]));
      }
      if (i % 2) PutFieldAsVariant(FindField("Unit Price"), buf, Variant(i * 1.5));
      AppendRecord(buf);
      FreeRecBuf(buf);
    }
  }

  void InternalOpen(bool) override { InitFields(); }
  void CreateFieldDescs() override {
    const test::FieldSpec specs[] = {{"ID", dtInt32},         {"Name", dtString, 20}, {"Code", dtExtString, 20},
                                     {"Unit Price", dtFloat}, {"'Q'", dtInt32},       {"Memo", dtMemo},
                                     {"DESC", dtInt32}};
    test::AddFieldDescs(*this, specs);
  }
};

bool Allowed(const String& m) {
  if (m == SInvalidIndexFieldNames) return true;
  return m.size() >= 16 && m.compare(0, 6, "Field ") == 0 && m.compare(m.size() - 10, 10, " not found") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzStore store;
  const String text(reinterpret_cast<const char*>(data), size);
  try {
    store.SetIndexFieldNames(text);
  } catch (const Exception& e) {
    if (!Allowed(e.Message())) {
      std::fprintf(stderr, "unexpected: %s: %s\n", e.ClassName(), e.Message().c_str());
      std::abort();
    }
  }
  Integer rows = 0;
  for (TItemHeader* i = store.GetFirstItem(); i; i = i->Next) ++rows;
  if (rows != 6 || store.RecordCount() != 6) std::abort();
  // Back to the first order for the next input ("" differs from any stored text
  // but itself).
  try {
    store.SetIndexFieldNames(String());
  } catch (...) {
    std::abort();
  }
  return 0;
}
