// Drives parameters through byte-coded operations: types set and changed,
// typed values written and read single or as DML array elements, arrays
// grown and shrunk and assigned from variant arrays, blobs assigned and
// replaced by reference, parameters copied, stored and destroyed in any
// order. Errors of the parameters' own are fine; an assertion, a crash, or
// a blob not destroyed exactly once is a fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "components/DBAccessParams.h"
#include "core/MemDataBlob.h"
#include "platform/Filer.h"

using namespace varnoth;

namespace {

// Turns a failed condition into a trap, so the fuzzer records it as a crash rather than as an
// ordinary error.
void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Blob tallies shared by every counted blob in one run; after all parameters are gone the two must
// be equal.
struct TCounts {
  long Created = 0;
  long Destroyed = 0;
};

// A blob that adds to the tallies when constructed and when destroyed, so a blob leaked or freed
// twice shows up as a mismatch.
class TFuzzBlob : public TBlob {
 public:
  TFuzzBlob(TCounts& Counts, bool IsUnicode) : TBlob(IsUnicode), FCounts(Counts) { ++FCounts.Created; }
  ~TFuzzBlob() override { ++FCounts.Destroyed; }

 private:
  TCounts& FCounts;
};

class TFuzzParam : public TDAParam {
 public:
  TFuzzParam(TParams* Collection, TCounts& Counts) : TDAParam(Collection), FCounts(Counts) {}
  // Returns nullptr for data types that hold no shared object; otherwise makes a counted blob,
  // which is Unicode only for ftWideMemo.
  TSharedObject* CreateObject() override {
    if (!IsSharedObjectDataType(GetDataType())) return nullptr;
    return new TFuzzBlob(FCounts, GetDataType() == ftWideMemo);
  }

 private:
  TCounts& FCounts;
};

class TFuzzParams : public TDAParams {
 public:
  explicit TFuzzParams(TCounts& Counts) : FCounts(Counts) {}

 protected:
  // Makes every parameter the collection adds a counting parameter, including those added by Add()
  // in the driver.
  TParam* CreateItem() override { return new TFuzzParam(this, FCounts); }

 private:
  TCounts& FCounts;
};

// A cursor over the fuzz input; reads past the end yield 0, so running out of input never stops an
// operation partway.
struct TInput {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
  bool More() const { return Pos < Size; }
  uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
  int32_t Int() {
    uint32_t v = 0;
    // Big-endian, with missing bytes read as 0: bytes 01 02 03 04 give 0x01020304, and a lone byte
    // 01 at the end gives 0x01000000.
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return int32_t(v);
  }
  TBytes Bytes() {
    // The length is 0 to 8, taken from the next byte.
    TBytes b(Byte() % 9);
    for (auto& x : b) x = Byte();
    return b;
  }
};

const TFieldType kTypes[] = {ftUnknown,  ftString,   ftSmallint, ftInteger,    ftWord,     ftBoolean,
                             ftFloat,    ftCurrency, ftBCD,      ftDate,       ftTime,     ftDateTime,
                             ftBytes,    ftVarBytes, ftBlob,     ftMemo,       ftGraphic,  ftFmtMemo,
                             ftCursor,   ftFixedChar, ftWideString, ftLargeint, ftGuid,    ftTimeStamp,
                             ftFMTBcd,   ftFixedWideChar, ftWideMemo, ftLongWord, ftShortint, ftByte,
                             ftSingle,   TFieldType(60)};

// Builds one variant of a kind chosen by the next byte: null, unassigned, integer, 64-bit, float,
// digit string, bytes, date, Boolean or currency.
Variant MakeScalar(TInput& In) {
  switch (In.Byte() % 10) {
    case 0: return Null();
    case 1: return Unassigned();
    case 2: return Variant(In.Int());
    case 3: return Variant(static_cast<long long>(In.Int()) * 3);
    case 4: return Variant(In.Int() / 7.0);
    // One to four copies of a single decimal digit, so the string may also convert to a number.
    case 5: return Variant(String(1 + In.Byte() % 4, char('0' + In.Byte() % 10)));
    case 6: return Variant(In.Bytes());
    case 7: return Variant::FromDate(In.Byte() * 100.25);
    case 8: return Variant(In.Byte() % 2 == 0);
    default: return Variant(Currency::FromRaw(In.Int()));
  }
}

void WriteElement(TDAParamValue& V, TInput& In) {
  switch (In.Byte() % 16) {
    case 0: V.SetAsInteger(In.Int()); break;
    // Kept to within ±29999 so it fits a 16-bit value.
    case 1: V.SetAsSmallInt(In.Int() % 30000); break;
    case 2: V.SetAsLargeInt(In.Int()); break;
    case 3: V.SetAsLongWord(uint32_t(In.Int())); break;
    case 4: V.SetAsFloat(In.Int() / 3.0); break;
    case 5: V.SetAsString(String(In.Byte() % 5, 'x')); break;
    case 6: V.SetAsAnsiString(AnsiString(In.Byte() % 5, 'a')); break;
    case 7: V.SetAsWideString(WideString(In.Byte() % 5, u'w')); break;
    case 8: V.SetAsBytes(In.Bytes()); break;
    case 9: V.SetAsBlob(In.Bytes()); break;
    case 10: V.SetAsMemo(String(In.Byte() % 5, 'm')); break;
    case 11: V.SetAsDateTime(In.Byte()); break;
    case 12: V.SetAsBoolean(In.Byte() & 1); break;
    case 13: V.SetIsNull(In.Byte() & 1); break;
    case 14: V.Clear(); break;
    default: V.SetValue(MakeScalar(In)); break;
  }
}

// Each read only has to return or throw; the result is discarded.
void ReadElement(TDAParamValue& V, TInput& In) {
  switch (In.Byte() % 10) {
    case 0: (void)V.GetAsInteger(); break;
    case 1: (void)V.GetAsLargeInt(); break;
    case 2: (void)V.GetAsLongWord(); break;
    case 3: (void)V.GetAsFloat(); break;
    case 4: (void)V.GetAsString(); break;
    case 5: (void)V.GetAsAnsiString(); break;
    case 6: (void)V.GetAsBytes(); break;
    case 7: (void)V.GetAsBlobRef(); break;
    case 8: (void)V.GetIsNull(); break;
    default: (void)V.GetAsVariant(); break;
  }
}

void WriteParam(TDAParam& P, TInput& In) {
  switch (In.Byte() % 12) {
    case 0: P.SetAsInteger(In.Int()); break;
    case 1: P.SetAsString(String(In.Byte() % 5, 's')); break;
    case 2: P.SetAsAnsiString(AnsiString(In.Byte() % 5, 'a')); break;
    case 3: P.SetAsBytes(In.Bytes()); break;
    case 4: P.SetAsBlob(In.Bytes()); break;
    case 5: P.SetAsMemo(String(In.Byte() % 5, 'm')); break;
    case 6: P.SetBlobData(In.Bytes()); break;
    case 7: P.SetIsNull(In.Byte() & 1); break;
    case 8: P.Clear(); break;
    case 9: P.SetText(String(In.Byte() % 3, '7')); break;
    case 10: P.SetAsDateTime(In.Byte()); break;
    default: P.SetValue(MakeScalar(In)); break;
  }
}

void ReadParam(TDAParam& P, TInput& In) {
  switch (In.Byte() % 8) {
    case 0: (void)P.GetAsInteger(); break;
    case 1: (void)P.GetAsString(); break;
    case 2: (void)P.GetAsAnsiString(); break;
    case 3: (void)P.GetAsBytes(); break;
    case 4: (void)P.GetAsBlobRef(); break;
    case 5: (void)P.GetAsFloat(); break;
    case 6: (void)P.IsNull(); break;
    default: (void)P.Value(); break;
  }
}

// Lower bound −1 to 2 and count 0 to 5; bytes 3 and 4 give bounds 2..5, and a count of 0 gives an
// empty array whose high bound is low−1.
Variant MakeArray(TInput& In) {
  const Integer low = Integer(In.Byte() % 4) - 1;
  const Integer count = In.Byte() % 6;
  // An odd byte gives an array of mixed variants; an even one gives an integer array.
  if (In.Byte() & 1) {
    Variant a = VarArrayCreate({low, low + count - 1}, varVariant);
    for (Integer i = 0; i < count; ++i) a[low + i] = MakeScalar(In);
    return a;
  }
  Variant a = VarArrayCreate({low, low + count - 1}, varInteger);
  for (Integer i = 0; i < count; ++i) a.PutElement(low + i, In.Int());
  return a;
}

// A blob handed over by reference: a single value adds its own reference,
// an array element takes over the caller's.
void AssignBlobRef(TDAParam& P, TInput& In, TCounts& Counts) {
  // Created here, so it is counted like any blob the parameters make.
  auto* blob = new TFuzzBlob(Counts, In.Byte() & 1);
  blob->SetAsBytes(In.Bytes());
  const bool array = P.ValueCount() > 1;
  // Only an array parameter takes an element index from the input; a single value always uses
  // index 0.
  const int index = array ? In.Byte() % P.ValueCount() : 0;
  bool taken = false;
  try {
    // A single value always goes through SetAsBlobRef; an array element may use either path, as
    // the next input byte chooses.
    if (In.Byte() & 1 || !array) {
      P.Values(index)->SetAsBlobRef(blob);
      // Only an array element keeps the caller's reference, so only then is the blob not freed
      // below.
      taken = array;
    } else if (P.IsSharedObject()) {
      // Tried only on a shared-object type; on any other type the blob stays with the caller.
      P.Values(index)->SetValue(blob->ToVariant());
      taken = true;
    }
  } catch (const EAssertionFailed&) {
    // Rethrown so it reaches the driver, which turns it into a trap.
    throw;
  } catch (const Exception&) {
  }
  // Frees the caller's reference, including when the assignment threw, so the counts still match.
  if (!taken) blob->Free();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCounts counts;
  {
    TInput in{data, size};
    TFuzzParams params(counts);
    // Starts with three parameters so that copy and delete have targets from the first step.
    for (int i = 0; i < 3; ++i) params.Add();
    int steps = 0;
    // Stops after 399 operations, so a long input cannot run without bound.
    while (in.More() && ++steps < 400) {
      // A delete may have emptied the collection; an item is needed before one is picked.
      if (params.Count() == 0) params.Add();
      TDAParam& p = *params.Items(in.Byte() % params.Count());
      const uint8_t op = in.Byte() % 12;
      try {
        switch (op) {
          case 0: p.SetDataType(kTypes[in.Byte() % std::size(kTypes)]); break;
          // Asks for −1 to 5 values; the check after each step requires at least one to remain.
          case 1: p.SetValueCount(int(in.Byte() % 7) - 1); break;
          // Relies on ValueCount being at least 1, the rule checked after each step; otherwise the
          // modulo would divide by zero.
          case 2: WriteElement(*p.Values(in.Byte() % p.ValueCount()), in); break;
          case 3: ReadElement(*p.Values(in.Byte() % p.ValueCount()), in); break;
          case 4: WriteParam(p, in); break;
          case 5: ReadParam(p, in); break;
          case 6: p.SetValue(MakeArray(in)); break;
          case 7: AssignBlobRef(p, in, counts); break;
          // The source may be the parameter itself.
          case 8: p.Assign(params.Items(in.Byte() % params.Count())); break;
          case 9: {
            // Writes p's stored properties into a bag, then reads them into a newly added
            // parameter.
            TPropertyBag bag;
            TWriter writer(bag);
            p.DefineProperties(&writer);
            TReader reader(bag);
            static_cast<TDAParam*>(params.Add())->DefineProperties(&reader);
            break;
          }
          case 10: params.Delete(in.Byte() % params.Count()); break;
          default: params.Add(); break;
        }
      } catch (const EAssertionFailed&) {
        // An assertion inside the parameters is a fault; any other Exception is an accepted
        // answer.
        Check(false);
      } catch (const Exception&) {
      }
      // Removes the oldest parameter when there are more than eight, keeping each step's checks
      // short.
      if (params.Count() > 8) params.Delete(0);
      // An array's count matches its value, a single value has no array.
      for (int i = 0; i < params.Count(); ++i) {
        TDAParam* q = params.Items(i);
        Check(q->ValueCount() >= 1);
        Check((q->ValueCount() > 1) == bool(q->DataPtr()));
        // An array's data must hold exactly as many elements as the count reports.
        if (q->ValueCount() > 1) Check(q->DataPtr()->ElementCount() == q->ValueCount());
      }
    }
  }
  // Every blob made here or by the parameters was destroyed exactly once.
  Check(counts.Created == counts.Destroyed);
  return 0;
}
