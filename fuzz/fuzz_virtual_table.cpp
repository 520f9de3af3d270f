// Loads fuzz input into an in-memory table as a binary table file or a
// rowset XML document, with the file's definitions or into a table that
// already has fields, then reads every row and saves the table again.
// Input: one mode byte (bit 0: keep the table's own fields), then the file.
// A clear error is the expected outcome of a damaged file; an assertion is not.
#include <cstddef>
#include <cstdint>

#include "core/VirtualTable.h"
#include "platform/Streams.h"

using namespace varnoth;

namespace {

void ReadEverything(TVirtualTable& vt) {
  if (!vt.Active()) vt.Open();
  for (vt.First(); !vt.Eof(); vt.Next())
    for (TField* f : vt.Fields()) (void)f->AsVariant();
  TMemoryStream out;
  vt.SaveToStream(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const bool ownFields = (data[0] & 1) != 0;
  TMemoryStream file;
  if (size > 1) file.WriteBuffer(data + 1, static_cast<Integer>(size - 1));
  file.SetPosition(0);

  TVirtualTable vt(nullptr);
  if (ownFields) {
    vt.AddField("ID", ftInteger);
    vt.AddField("NAME", ftString, 10);
    vt.AddField("W", ftWideString, 4);
    vt.AddField("V", ftVariant);
    vt.AddField("B", ftBlob);
    vt.FieldDefs().Add("S", ftSmallint)->SetPrecision(3);
    vt.DefChanged(nullptr);
  }
  try {
    vt.LoadFromStream(file, !ownFields);
  } catch (const EAssertionFailed&) {
    __builtin_trap();
  } catch (const Exception&) {
    // A damaged file: the rows read before the damage stay readable.
  }
  try {
    ReadEverything(vt);
  } catch (const EAssertionFailed&) {
    __builtin_trap();
  } catch (const Exception&) {
    // Values the loaded types cannot show (a date variant, say) are refused.
  }
  return 0;
}
