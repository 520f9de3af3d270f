#include "platform/Filer.h"

#include <algorithm>

#include "platform/Exceptions.h"

namespace varnoth {

const TStoredValue* TPropertyBag::Find(const String& Name) const {
  auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const auto& e) { return e.first == Name; });
  return it == FEntries.end() ? nullptr : &it->second;
}

void TPropertyBag::Put(const String& Name, TStoredValue Value) {
  auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const auto& e) { return e.first == Name; });
  if (it != FEntries.end())
    it->second = std::move(Value);
  else
    FEntries.emplace_back(Name, std::move(Value));
}

void TPropertyBag::Remove(const String& Name) {
  std::erase_if(FEntries, [&](const auto& e) { return e.first == Name; });
}

// ---- reader ------------------------------------------------------------------------

void TReader::DefineProperty(const String& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                             bool HasData) {
  (void)WriteData;
  (void)HasData;
  const TStoredValue* value = FBag.Find(Name);
  if (!value || !ReadData) return;
  FCurrent = value;
  try {
    ReadData(*this);
  } catch (...) {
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
  if (!bytes) throw EReadError("Invalid property value");
  TMemoryStream stream;
  if (!bytes->empty()) stream.WriteBuffer(bytes->data(), Integer(bytes->size()));
  stream.SetPosition(0);
  ReadData(stream);
}

namespace {

template <class T>
const T& Expect(const TStoredValue* value) {
  const T* typed = value ? std::get_if<T>(value) : nullptr;
  if (!typed) throw EReadError("Invalid property value");
  return *typed;
}

}  // namespace

String TReader::ReadString() { return Expect<String>(FCurrent); }

Integer TReader::ReadInteger() {
  Int64 value = Expect<Int64>(FCurrent);
  if (value < INT32_MIN || value > INT32_MAX) throw EReadError("Invalid property value");
  return Integer(value);
}

bool TReader::ReadBoolean() { return Expect<bool>(FCurrent); }

// ---- writer ------------------------------------------------------------------------

void TWriter::DefineProperty(const String& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                             bool HasData) {
  (void)ReadData;
  if (!HasData || !WriteData) return;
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
  FBag.Put(Name, TBytes(data, data + stream.Size()));
}

void TWriter::WriteString(const String& Value) {
  Assert(FCurrent != nullptr, "Filer: value written outside a property");
  FBag.Put(*FCurrent, Value);
}

void TWriter::WriteInteger(Integer Value) {
  Assert(FCurrent != nullptr, "Filer: value written outside a property");
  FBag.Put(*FCurrent, Int64(Value));
}

void TWriter::WriteBoolean(bool Value) {
  Assert(FCurrent != nullptr, "Filer: value written outside a property");
  FBag.Put(*FCurrent, Value);
}

// ---- components --------------------------------------------------------------------

void ReadComponentProperties(TComponent& Component, const TPropertyBag& Bag) {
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

void WriteComponentProperties(TComponent& Component, TPropertyBag& Bag) {
  Bag.Clear();
  TWriter writer(Bag);
  Component.DefineProperties(&writer);
}

}  // namespace varnoth
