// Stored properties beyond the plain ones: a component declares each by name
// in DefineProperties with a read and a write procedure; a reader hands it
// the stored value, a writer asks for it. Stored forms live in a property
// bag (name -> text, integer, Boolean or bytes), kept in writing order.
#pragma once

#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Component.h"
#include "platform/Streams.h"
#include "platform/Types.h"

namespace varnoth {

using TStoredValue = std::variant<String, Int64, bool, TBytes>;

class TPropertyBag {
 public:
  bool Contains(const String& Name) const { return Find(Name) != nullptr; }
  // Null when the bag holds no entry of that name.
  const TStoredValue* Find(const String& Name) const;
  // Replaces an entry of the same name in place, else appends.
  void Put(const String& Name, TStoredValue Value);
  void Remove(const String& Name);
  Integer Count() const { return Integer(FEntries.size()); }
  const String& Names(Integer Index) const { return FEntries.at(size_t(Index)).first; }
  void Clear() { FEntries.clear(); }

 private:
  std::vector<std::pair<String, TStoredValue>> FEntries;
};

class TReader;
class TWriter;
using TReaderProc = std::function<void(TReader& Reader)>;
using TWriterProc = std::function<void(TWriter& Writer)>;
using TStreamProc = std::function<void(TStream& Stream)>;

class TFiler : public TObject {
 public:
  // A property read by ReadData and written by WriteData when HasData.
  virtual void DefineProperty(const String& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                              bool HasData) = 0;
  // A property stored as bytes, handed over as a stream.
  virtual void DefineBinaryProperty(const String& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                                    bool HasData) = 0;
};

// Calls the read procedure of each defined property the bag holds. A read
// of the wrong kind raises EReadError "Invalid property value".
class TReader : public TFiler {
 public:
  explicit TReader(const TPropertyBag& Bag) : FBag(Bag) {}

  void DefineProperty(const String& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                      bool HasData) override;
  void DefineBinaryProperty(const String& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                            bool HasData) override;

  String ReadString();
  Integer ReadInteger();
  bool ReadBoolean();

 private:
  const TPropertyBag& FBag;
  const TStoredValue* FCurrent = nullptr;
};

// Calls the write procedure of each defined property that has data; the
// procedure writes exactly one value.
class TWriter : public TFiler {
 public:
  explicit TWriter(TPropertyBag& Bag) : FBag(Bag) {}

  void DefineProperty(const String& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                      bool HasData) override;
  void DefineBinaryProperty(const String& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                            bool HasData) override;

  void WriteString(const String& Value);
  void WriteInteger(Integer Value);
  void WriteBoolean(bool Value);

 private:
  TPropertyBag& FBag;
  const String* FCurrent = nullptr;
};

// Reads Bag into Component as stored properties are read: the component is
// loading (csReading) meanwhile, and its Loaded runs at the end.
void ReadComponentProperties(TComponent& Component, const TPropertyBag& Bag);
// Writes the component's defined properties into Bag (cleared first).
void WriteComponentProperties(TComponent& Component, TPropertyBag& Bag);

}  // namespace varnoth
