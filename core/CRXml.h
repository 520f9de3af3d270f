// A small XML toolkit: XmlTextWriter writes elements and attributes through a
// StreamWriter (the rowset XML of datasets), XmlTextReader pulls nodes one at a
// time from a stream or a string (the in-memory table's XML loading).
//
// Text is UTF-8 (String). Every position here counts bytes: the writer's
// attribute insertion points index its UTF-8 buffer, and the reader's block
// positions index raw source bytes. Nothing counts UTF-16 units.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/CRParser.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"
#include "platform/Types.h"

namespace varnoth {

class Encoding;
class TStream;

VARNOTH_EXCEPTION(XmlException, Exception);

enum XmlNodeType {
  ntNone = 0,
  ntElement = 1,
  ntAttribute = 2,
  ntEndElement = 3,
  ntComment = 4,
  ntDeclaration = 5,
  ntDocumentType = 6,
  ntText = 7
};

enum class XmlReadState { Initial = 0, Interactive = 1, Error = 2, EndOfFile = 3, Closed = 4 };

enum XmlWriteState { wsAttribute = 0, wsClosed = 1, wsContent = 2, wsElement = 3, wsStart = 4 };

enum XmlFormatting { fmtNone = 0, fmtIndented = 1 };

// Writes text to a stream in an encoding, without a byte-order mark.
class StreamWriter {
 public:
  // Appends to an existing file when `append` is set, else creates (replaces)
  // it; the file is owned and written in the system ANSI code page.
  StreamWriter(const String& fileName, bool append);
  // Neither owns nor positions the stream; a null encoding is the ANSI one.
  StreamWriter(TStream* stream, Encoding* encoding);
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  void Write(const String& value);
  void WriteLine(const String& value);
  // Writes go straight to the stream, so there is nothing to flush or close.
  void Close() {}
  void Flush() {}

  TStream* Stream() const { return FStream; }
  Encoding* GetEncoding() const { return FEncoding; }

 private:
  TStream* FStream = nullptr;
  bool FReleaseStream = false;
  Encoding* FEncoding = nullptr;
};

class XmlTextWriter {
 public:
  // The writer is not owned.
  explicit XmlTextWriter(StreamWriter* writer);
  XmlTextWriter(const XmlTextWriter&) = delete;
  XmlTextWriter& operator=(const XmlTextWriter&) = delete;

  void WriteStartElement(std::string_view localName) { InternalWriteStartElement({}, localName, {}); }
  void WriteStartElement(std::string_view prefix, std::string_view localName, std::string_view ns) {
    InternalWriteStartElement(prefix, localName, ns);
  }
  void WriteStartElement(std::string_view localName, std::string_view ns) {
    InternalWriteStartElement({}, localName, ns);
  }
  void WriteAttributeString(std::string_view localName, std::string_view value) {
    InternalWriteAttributeString({}, localName, {}, value);
  }
  void WriteAttributeString(std::string_view prefix, std::string_view localName, std::string_view ns,
                            std::string_view value) {
    InternalWriteAttributeString(prefix, localName, ns, value);
  }
  // Appends the text as it is: the caller escapes it.
  void WriteString(std::string_view text);
  void WriteElementString(std::string_view localName, std::string_view value) {
    InternalWriteElementString(localName, {}, value);
  }
  void WriteElementString(std::string_view localName, std::string_view ns, std::string_view value) {
    InternalWriteElementString(localName, ns, value);
  }
  void WriteEndElement();
  void WriteFullEndElement();
  void Close() { FlushData(); }

  XmlFormatting Formatting() const { return FFormatting; }
  void SetFormatting(XmlFormatting value) { FFormatting = value; }
  Integer Indentation() const { return FIndentation; }
  void SetIndentation(Integer value) { FIndentation = value; }
  char IndentChar() const { return FIndentChar; }
  void SetIndentChar(char value) { FIndentChar = value; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char value) { FQuoteChar = value; }
  XmlWriteState WriteState() const { return FWriteState; }

 private:
  void InternalWriteStartElement(std::string_view prefix, std::string_view localName, std::string_view ns);
  void InternalWriteElementString(std::string_view localName, std::string_view ns, std::string_view value);
  void InternalWriteAttributeString(std::string_view prefix, std::string_view localName, std::string_view ns,
                                    std::string_view value);
  void InternalWriteEndElement();
  void InternalCloseStartTag();
  void FlushData();
  void AppendIndent();
  void AppendQuoted(std::string_view text);
  void AppendNamespace(std::string_view prefix, std::string_view ns);
  void PushTagName(std::string_view name) { FTagStack.emplace_back(name); }
  String PopTagName();

  // Output not yet written; attributes are inserted into it, so a start tag
  // stays here until it is closed.
  String FText;
  XmlFormatting FFormatting = fmtNone;
  Integer FIndentation = 2;
  char FIndentChar = ' ';
  char FQuoteChar = '"';
  XmlWriteState FWriteState = wsStart;
  Integer FDepth = 0;
  std::vector<size_t> FPosStack;
  std::vector<String> FTagStack;
  StreamWriter* FWriter;
};

class TXmlParser;

// A lenient, flat pull reader: start and end tags, text, comments,
// declarations and document types, with no nesting tracked. A stream is read
// in 8192-byte blocks from its current position, and consumed blocks are
// released as the reader moves on. After an error the reader stays in state
// Error and produces no more nodes.
class XmlTextReader {
 public:
  XmlTextReader(TStream* stream, bool decodeHTMLEntities = false);
  XmlTextReader(const String& str, bool decodeHTMLEntities = false);
  ~XmlTextReader();
  XmlTextReader(const XmlTextReader&) = delete;
  XmlTextReader& operator=(const XmlTextReader&) = delete;

  static constexpr Integer BlockSize = 8192;

  // Answers whether a node was produced.
  bool Read();

  void MoveToAttribute(Integer index);
  bool MoveToAttribute(const String& name);
  const String& Items(Integer index) const;
  // "" when the element has no such attribute.
  String Items(const String& attrName) const;
  // The name of attribute `index` (0 <= index < AttributeCount()): with
  // Items(index), the current element's attributes without the lists below.
  const String& AttributeName(Integer index) const;

  // Built from the current element when first asked for.
  const TStringList& AttrNames() const;
  const TStringList& AttrValues() const;
  const TStringList& AttrPrefixes() const;
  const String& Name() const { return FName; }
  const String& Prefix() const { return FPrefix; }
  const String& Value() const { return FValue; }
  XmlNodeType NodeType() const { return FNodeType; }
  Integer AttributeCount() const { return GetAttributeCount(); }
  Integer GetAttributeCount() const { return FAttrCount; }
  bool HasAttributes() const { return GetHasAttributes(); }
  bool GetHasAttributes() const { return FAttrCount > 0; }
  Integer Depth() const { return GetDepth(); }
  Integer GetDepth() const { return 0; }
  XmlReadState ReadState() const { return FState; }
  // May read the next block to find out.
  bool Eof() { return GetEof(); }
  bool GetEof();

  // Parses attribute text ("a='1' p:b=x ...", up to the end, "<" or ">")
  // into names and values; the prefixes go to the reader's prefix list.
  void GetXMLNodeAttributes(const String& text, TStrings& names, TStrings& values);

 private:
  // Kept across elements so that their strings keep their capacity: a row of
  // short values reads without allocating.
  struct Attribute {
    String Name;
    String Prefix;
    String Value;
  };

  void InitInstance(bool decodeHTMLEntities);
  void DoRead();
  [[noreturn]] void Fail(const char* message);
  bool LoadNextBlock();
  void FreeLastBlocks();
  // Makes `count` bytes from the current position available; false at the end.
  bool Available(size_t count);
  bool IsToken(std::string_view s);
  bool MoveTo(std::string_view s);
  // Offset from the current position of the next `s`, or -1.
  Int64 Find(std::string_view s);
  bool ReadTo(std::string_view s, String& value, size_t extra);
  void Decode(size_t from, size_t to, String& out) const;
  // Appends the attributes of `text` to FAttrs, calling added(attribute) for each.
  template <class Added>
  void ParseAttributes(const String& text, Added added);
  void CheckAttrIndex(Integer index) const;
  void SyncAttrLists() const;

  // Unconsumed source: whole blocks, the first of which starts at a block
  // boundary of the source; FCurPosition indexes it.
  String FBlocks;
  TStream* FStream = nullptr;
  // Each block is read here, then appended: no zero-fill per block.
  std::unique_ptr<char[]> FTmpBlock;
  bool FStreamEnded = true;
  size_t FCurPosition = 0;
  // Bytes of the last node's closing delimiter at FCurPosition: left in place
  // for a text node to skip, passed over before looking for the next tag.
  size_t FPendingClose = 0;
  String FPrefix;
  String FValue;
  String FName;
  XmlNodeType FNodeType = ntNone;
  // The current element's attributes are FAttrs[0 .. FAttrCount); the lists
  // are copies made on demand (FAttrListsStale until then).
  std::vector<Attribute> FAttrs;
  Integer FAttrCount = 0;
  mutable bool FAttrListsStale = false;
  mutable TStringList FAttrNames;
  mutable TStringList FAttrPrefix;
  mutable TStringList FAttrValues;
  XmlReadState FState = XmlReadState::Initial;
  String FCurrElementName;
  bool FDecodeHTMLEntities = false;
  std::unique_ptr<TXmlParser> FParser;
  // Scratch text reused from node to node.
  String FText;
  String FAttrText;
  String FLexem;
  String FEndTag;
};

// "&", apostrophe, double quote, "<" and ">" as "&#x26;", "&#x27;", "&#x22;",
// "&#x3c;" and "&#x3e;".
String XMLEncode(std::string_view s);
// The entities XMLEncode writes (and "&#x39;", "&#x92;", "&#x96;" as
// apostrophes, "&#13;", "&#10;"), plus "&amp;", "&quot;", "&gt;", "&lt;" when
// decodeHTMLEntities is set. One pass: a decoded "&" never starts another
// entity.
String XMLDecode(std::string_view s, bool decodeHTMLEntities);
// Keeps only ASCII letters, "." and ":".
void DeleteInvisibleSymbol(String& s);

}  // namespace varnoth
