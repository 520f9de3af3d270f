// Stored properties beyond the plain ones: a component declares each by name
// in DefineProperties with a read and a write procedure; a reader hands it
// the stored value, a writer asks for it. Stored forms live in a property
// bag (name -> text, integer, Boolean, bytes, variant or collection), kept
// in writing order. A collection is a list of items, each with a bag of its
// own that the item fills and reads through its own DefineProperties.
#pragma once

#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Collection.h"
#include "platform/Component.h"
#include "platform/Streams.h"
#include "platform/Types.h"
#include "platform/Variant.h"

namespace varnoth {

class TPropertyBag;

// The stored items of a collection property, in order.
struct TStoredCollection {
  std::vector<TPropertyBag> Items;
};

using TStoredValue = std::variant<String, Int64, bool, TBytes, Variant, TStoredCollection>;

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
  // The object whose stored form a writer compares with (an inherited
  // form); null when there is none, and always for a reader.
  const TObject* Ancestor() const { return FAncestor; }

  // A property read by ReadData and written by WriteData when HasData.
  virtual void DefineProperty(const String& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                              bool HasData) = 0;
  // A property stored as bytes, handed over as a stream.
  virtual void DefineBinaryProperty(const String& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                                    bool HasData) = 0;

 protected:
  const TObject* FAncestor = nullptr;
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
  // Any value but a collection, as a variant.
  Variant ReadVariant();
  // The collection is emptied and gets one item per stored item, each read
  // through its DefineProperties, inside one update bracket.
  void ReadCollection(TCollection* Collection);
  // For a list that is no TCollection: ReadItem runs once per stored item
  // with a reader over that item's properties.
  void ReadCollection(const std::function<void(TReader& Item)>& ReadItem);

 private:
  const TStoredCollection& CurrentCollection();

  const TPropertyBag& FBag;
  const TStoredValue* FCurrent = nullptr;
};

// Calls the write procedure of each defined property that has data; the
// procedure writes exactly one value.
class TWriter : public TFiler {
 public:
  explicit TWriter(TPropertyBag& Bag, const TObject* Ancestor = nullptr) : FBag(Bag) { FAncestor = Ancestor; }

  void DefineProperty(const String& Name, const TReaderProc& ReadData, const TWriterProc& WriteData,
                      bool HasData) override;
  void DefineBinaryProperty(const String& Name, const TStreamProc& ReadData, const TStreamProc& WriteData,
                            bool HasData) override;

  void WriteString(const String& Value);
  void WriteInteger(Integer Value);
  void WriteBoolean(bool Value);
  void WriteVariant(const Variant& Value);
  // One stored item per item, filled by its DefineProperties.
  void WriteCollection(const TCollection* Collection);
  // For a list that is no TCollection: WriteItem fills item Index.
  void WriteCollection(Integer Count, const std::function<void(Integer Index, TWriter& Item)>& WriteItem);

 private:
  void Put(TStoredValue Value);

  TPropertyBag& FBag;
  const String* FCurrent = nullptr;
};

// Reads Bag into Component as stored properties are read: the component is
// loading (csReading) meanwhile, and its Loaded runs at the end.
void ReadComponentProperties(TComponent& Component, const TPropertyBag& Bag);
// Writes the component's defined properties into Bag (cleared first),
// compared with Ancestor's where the component asks.
void WriteComponentProperties(TComponent& Component, TPropertyBag& Bag, const TObject* Ancestor = nullptr);

}  // namespace varnoth
