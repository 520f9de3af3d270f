/*
 * Moves component properties between objects and a property bag. A TReader or TWriter is handed to
 * a component's DefineProperties, which names each property with read and write procedures, and
 * the filer calls the matching procedure. FCurrent marks the property being handled only while its
 * procedure runs, so the typed Read and Write calls know which stored value or name to use.
 * Collections nest, with one reader or writer per item over that item's own bag, and the free
 * functions at the end wrap a whole component in one pass.
 */
#include "platform/Filer.h"

#include <algorithm>
#include <type_traits>

#include "platform/Exceptions.h"

namespace varnoth {

const TStoredValue* TPropertyBag::Find(const String& Name) const {
  // A linear scan that compares names with ==, so the first exact match is returned.
  auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const auto& e) { return e.first == Name; });
  return it == FEntries.end() ? nullptr : &it->second;
}

void TPropertyBag::Put(const String& Name, TStoredValue Value) {
  auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const auto& e) { return e.first == Name; });
  // An existing name keeps its position and only its value changes; a new name goes to the end, so
  // writing order is preserved and each name appears once.
  if (it != FEntries.end())
    it->second = std::move(Value);
  else
    FEntries.emplace_back(Name, std::move(Value));
}

void TPropertyBag::Remove(const String& Name) {
  // Drops every entry with that name; an absent name changes nothing.
  std::erase_if(FEntries, [&](const auto& e) { return e.first == Name; });
}

// ---- reader ------------------------------------------------------------------------

void TReader::DefineProperty(const String& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                             bool HasData) {
  (void)WriteData;
  (void)HasData;
  const TStoredValue* value = FBag.Find(Name);
  // A property missing from the bag, or one without a read procedure, is skipped, so the component
  // keeps its current value.
  if (!value || !ReadData) return;
  // FCurrent points into the bag and is valid only while ReadData runs.
  FCurrent = value;
  try {
    ReadData(*this);
  } catch (...) {
    // Clearing before rethrowing makes a later typed read outside a property raise EReadError
    // instead of reading a stale value.
    FCurrent = nullptr;
    throw;
  }
  FCurrent = nullptr;
}

void TReader::DefineBinaryProperty(const String& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                                   bool HasData) {
  (void)WriteData;
  (void)HasData;
  const TStoredValue* value = FBag.Find(Name);
  if (!value || !ReadData) return;
  const TBytes* bytes = std::get_if<TBytes>(value);
  // A binary property must have been stored as bytes; any other kind is rejected, not converted.
  if (!bytes) throw EReadError("Invalid property value");
  TMemoryStream stream;
  // Empty bytes write nothing, so ReadData gets an empty stream.
  if (!bytes->empty()) stream.WriteBuffer(bytes->data(), Integer(bytes->size()));
  // Rewound so ReadData starts at the first byte, not at the end where the write left it.
  stream.SetPosition(0);
  ReadData(stream);
}

namespace {

template <class T>
const T& Expect(const TStoredValue* value) {
  // A null value, as in a read outside DefineProperty, fails the same way as a value of the wrong
  // kind.
  const T* typed = value ? std::get_if<T>(value) : nullptr;
  if (!typed) throw EReadError("Invalid property value");
  return *typed;
}

}  // namespace

String TReader::ReadString() { return Expect<String>(FCurrent); }

Integer TReader::ReadInteger() {
  Int64 value = Expect<Int64>(FCurrent);
  // Integers are stored as Int64, so a stored 3000000000 is rejected here rather than truncated.
  if (value < INT32_MIN || value > INT32_MAX) throw EReadError("Invalid property value");
  return Integer(value);
}

bool TReader::ReadBoolean() { return Expect<bool>(FCurrent); }

Variant TReader::ReadVariant() {
  if (!FCurrent) throw EReadError("Invalid property value");
  return std::visit(
      [](const auto& value) -> Variant {
        using T = std::decay_t<decltype(value)>;
        // A collection has no variant form; every other stored kind converts through the Variant
        // constructor.
        if constexpr (std::is_same_v<T, TStoredCollection>)
          throw EReadError("Invalid property value");
        else
          return Variant(value);
      },
      *FCurrent);
}

const TStoredCollection& TReader::CurrentCollection() { return Expect<TStoredCollection>(FCurrent); }

void TReader::ReadCollection(const std::function<void(TReader& Item)>& ReadItem) {
  for (const TPropertyBag& bag : CurrentCollection().Items) {
    TReader item(bag);
    ReadItem(item);
  }
}

void TReader::ReadCollection(TCollection* Collection) {
  const TStoredCollection& stored = CurrentCollection();
  // EndUpdate runs on failure too, keeping the update bracket balanced, but items added before the
  // failure remain.
  Collection->BeginUpdate();
  try {
    Collection->Clear();
    for (const TPropertyBag& bag : stored.Items) {
      TReader item(bag);
      Collection->Add()->DefineProperties(&item);
    }
  } catch (...) {
    Collection->EndUpdate();
    throw;
  }
  Collection->EndUpdate();
}

// ---- writer ------------------------------------------------------------------------

void TWriter::DefineProperty(const String& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                             bool HasData) {
  (void)ReadData;
  // A property without data never enters the bag, so reading it back skips it.
  if (!HasData || !WriteData) return;
  // Points at the caller's Name, which outlives WriteData.
  FCurrent = &Name;
  try {
    WriteData(*this);
  } catch (...) {
    FCurrent = nullptr;
    throw;
  }
  FCurrent = nullptr;
}

void TWriter::DefineBinaryProperty(const String& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                                   bool HasData) {
  (void)ReadData;
  if (!HasData || !WriteData) return;
  TMemoryStream stream;
  WriteData(stream);
  const Byte* data = stream.Memory();
  // The whole stream content is stored, whatever its position after WriteData.
  FBag.Put(Name, TBytes(data, data + stream.Size()));
}

void TWriter::Put(TStoredValue Value) {
  // A second write in the same procedure replaces the first, because the bag replaces by name.
  Assert(FCurrent != nullptr, "Filer: value written outside a property");
  FBag.Put(*FCurrent, std::move(Value));
}

void TWriter::WriteString(const String& Value) { Put(Value); }
// Widened to Int64, the kind ReadInteger expects.
void TWriter::WriteInteger(Integer Value) { Put(Int64(Value)); }
void TWriter::WriteBoolean(bool Value) { Put(Value); }
void TWriter::WriteVariant(const Variant& Value) { Put(Value); }

void TWriter::WriteCollection(Integer Count, const std::function<void(Integer Index, TWriter& Item)>& WriteItem) {
  TStoredCollection stored;
  // A negative Count gives an empty list, and the loop below does not run.
  stored.Items.resize(size_t(std::max(Count, 0)));
  for (Integer i = 0; i < Count; ++i) {
    // Each item writer fills its own slot of the local list before the whole list is moved into
    // this writer's bag.
    TWriter item(stored.Items[size_t(i)]);
    WriteItem(i, item);
  }
  Put(std::move(stored));
}

void TWriter::WriteCollection(const TCollection* Collection) {
  WriteCollection(Collection->Count(),
                  [Collection](Integer Index, TWriter& Item) { Collection->GetItem(Index)->DefineProperties(&Item); });
}

// ---- components --------------------------------------------------------------------

void ReadComponentProperties(TComponent& Component, const TPropertyBag& Bag) {
  // EndLoading runs on failure too, so the loading state always ends.
  Component.BeginLoading();
  TReader reader(Bag);
  try {
    Component.DefineProperties(&reader);
  } catch (...) {
    Component.EndLoading();
    throw;
  }
  Component.EndLoading();
}

void WriteComponentProperties(TComponent& Component, TPropertyBag& Bag, const TObject* Ancestor) {
  // Clearing first keeps entries from an earlier write from lingering when their properties now
  // have no data.
  Bag.Clear();
  TWriter writer(Bag, Ancestor);
  Component.DefineProperties(&writer);
}

}  // namespace varnoth
