#include "core/CRXml.h"

#include <algorithm>
#include <cstring>

#include "core/CLRClasses.h"
#include "platform/CodePages.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "platform/System.h"

namespace varnoth {

// ---- entities ------------------------------------------------------------------------

String XMLEncode(const String& s) {
  String out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&': out += "&#x26;"; break;
      case '\'': out += "&#x27;"; break;
      case '"': out += "&#x22;"; break;
      case '<': out += "&#x3c;"; break;
      case '>': out += "&#x3e;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {
struct Entity {
  std::string_view text;
  char ch;
};
// Replacing each entity over the whole text in turn would decode "&#x26;#13;"
// twice; one pass over this table turns every entity back exactly once.
constexpr Entity kXmlEntities[] = {{"&#x27;", '\''}, {"&#x39;", '\''}, {"&#x92;", '\''}, {"&#x96;", '\''},
                                   {"&#x22;", '"'},  {"&#x3c;", '<'},  {"&#x3e;", '>'},  {"&#x26;", '&'},
                                   {"&#13;", '\r'},  {"&#10;", '\n'}};
constexpr Entity kHtmlEntities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&gt;", '>'}, {"&lt;", '<'}};
}  // namespace

String XMLDecode(const String& s, bool decodeHTMLEntities) {
  size_t amp = s.find('&');
  if (amp == String::npos) return s;
  String out;
  out.reserve(s.size());
  size_t done = 0;
  while (amp != String::npos) {
    out.append(s, done, amp - done);
    const std::string_view rest(s.data() + amp, s.size() - amp);
    size_t used = 0;
    for (const Entity& e : kXmlEntities)
      if (rest.starts_with(e.text)) {
        out += e.ch;
        used = e.text.size();
        break;
      }
    if (!used && decodeHTMLEntities)
      for (const Entity& e : kHtmlEntities)
        if (rest.starts_with(e.text)) {
          out += e.ch;
          used = e.text.size();
          break;
        }
    if (!used) {
      out += '&';
      used = 1;
    }
    done = amp + used;
    amp = s.find('&', done);
  }
  out.append(s, done, String::npos);
  return out;
}

void DeleteInvisibleSymbol(String& s) {
  std::erase_if(s, [](char c) { return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == ':'); });
}

// ---- StreamWriter ----------------------------------------------------------------------

StreamWriter::StreamWriter(const String& fileName, bool append) {
  if (append && FileExists(fileName)) {
    auto* file = new TFileStream(fileName, fmOpenReadWrite);
    file->Seek(0, soEnd);
    FStream = file;
  } else {
    FStream = new TFileStream(fileName, fmCreate);
  }
  FReleaseStream = true;
  FEncoding = Encoding::Default();
}

StreamWriter::StreamWriter(TStream* stream, Encoding* encoding)
    : FStream(stream), FEncoding(encoding ? encoding : Encoding::Default()) {}

StreamWriter::~StreamWriter() {
  if (FReleaseStream) delete FStream;
}

void StreamWriter::Write(const String& value) {
  if (value.empty()) return;
  // String is UTF-8 already: no round trip through UTF-16 for the common case.
  if (FEncoding == Encoding::UTF8()) {
    FStream->WriteBuffer(value.data(), Integer(value.size()));
    return;
  }
  const TBytes bytes = FEncoding->GetBytes(value);
  if (!bytes.empty()) FStream->WriteBuffer(bytes.data(), Integer(bytes.size()));
}

void StreamWriter::WriteLine(const String& value) { Write(value + "\r\n"); }

// ---- XmlTextWriter ---------------------------------------------------------------------

XmlTextWriter::XmlTextWriter(StreamWriter* writer) : FWriter(writer) { FText.reserve(8192); }

void XmlTextWriter::FlushData() {
  if (FText.empty()) return;
  FWriter->Write(FText);
  FText.clear();
}

void XmlTextWriter::AppendIndent() {
  if (FFormatting == fmtIndented && FDepth > 0 && FIndentation > 0)
    FText.append(size_t(FDepth) * size_t(FIndentation), FIndentChar);
}

void XmlTextWriter::AppendQuoted(String& to, const String& text) {
  to += FQuoteChar;
  to += text;
  to += FQuoteChar;
}

String XmlTextWriter::PopTagName() {
  if (FTagStack.empty()) throw XmlException("There was no XML start tag open");
  String name = std::move(FTagStack.back());
  FTagStack.pop_back();
  return name;
}

void XmlTextWriter::InternalCloseStartTag() {
  if (FWriteState != wsAttribute && FWriteState != wsElement) return;
  if (!FPosStack.empty()) FPosStack.pop_back();
  size_t last = FText.size();
  while (last > 0 && Byte(FText[last - 1]) <= ' ') --last;
  if (last == FText.size()) {
    FText += '>';
  } else {
    FText.resize(last);
    FText += '>';
  }
}

void XmlTextWriter::InternalWriteStartElement(const String& prefix, const String& localName, const String& ns) {
  if (!prefix.empty() && ns.empty()) throw XmlException("Cannot use a prefix with an empty namespace");
  InternalCloseStartTag();
  if (FWriteState == wsContent) FlushData();
  if (FDepth > 0) FText += "\r\n";
  AppendIndent();
  FText += '<';
  String name;
  if (!prefix.empty()) name = prefix + ":";
  name += localName;
  FText += name;
  if (!ns.empty()) {
    FText += prefix.empty() ? String(" xmlns=") : " xmlns:" + prefix + "=";
    AppendQuoted(FText, ns);
  }
  FPosStack.push_back(FText.size());
  ++FDepth;
  PushTagName(name);
  FWriteState = wsElement;
}

void XmlTextWriter::InternalWriteAttributeString(const String& prefix, const String& localName, const String& ns,
                                                 const String& value) {
  if (FWriteState != wsAttribute && FWriteState != wsElement)
    throw XmlException("Token WriteAttributeString in state Content would result in an invalid XML document");
  String attr = " ";
  if (!prefix.empty()) attr += prefix + ":";
  attr += localName;
  attr += '=';
  AppendQuoted(attr, XMLEncode(value));
  if (!ns.empty()) {
    attr += prefix.empty() ? String(" xmlns=") : " xmlns:" + prefix + "=";
    AppendQuoted(attr, ns);
  }
  const size_t pos = FPosStack.empty() ? FText.size() : std::min(FPosStack.back(), FText.size());
  FText.insert(pos, attr);
  if (!FPosStack.empty()) FPosStack.pop_back();
  FPosStack.push_back(pos + attr.size());
  FWriteState = wsAttribute;
}

void XmlTextWriter::WriteString(const String& text) {
  InternalCloseStartTag();
  FText += text;
  FWriteState = wsContent;
}

void XmlTextWriter::InternalWriteElementString(const String& localName, const String& ns, const String& value) {
  InternalCloseStartTag();
  const Integer savedDepth = FDepth;
  if (FWriteState == wsElement) ++FDepth;
  FText += "\r\n";
  AppendIndent();
  FText += '<';
  FText += localName;
  if (!ns.empty()) {
    FText += " xmlns=";
    AppendQuoted(FText, ns);
  }
  FText += '>';
  if (!value.empty()) FText += XMLEncode(value);
  FText += "</";
  FText += localName;
  FText += '>';
  FDepth = savedDepth;
  FlushData();
  FWriteState = wsContent;
}

void XmlTextWriter::InternalWriteEndElement() {
  InternalCloseStartTag();
  const String name = PopTagName();
  if (FText.size() < 2 || FText.compare(FText.size() - 2, 2, "\r\n") != 0) {
    FText += "\r\n";
    AppendIndent();
  }
  FText += "</";
  FText += name;
  FText += '>';
  FWriteState = wsContent;
}

void XmlTextWriter::WriteEndElement() {
  // Checked first so that a stray call leaves the depth and buffer as they were.
  if (FTagStack.empty()) throw XmlException("There was no XML start tag open");
  --FDepth;
  if (FWriteState == wsAttribute) {
    FText += " />";
    PopTagName();
    // The element's insertion point is spent with it.
    if (!FPosStack.empty()) FPosStack.pop_back();
    FWriteState = wsContent;
  } else {
    InternalWriteEndElement();
  }
  FlushData();
}

void XmlTextWriter::WriteFullEndElement() {
  if (FTagStack.empty()) throw XmlException("There was no XML start tag open");
  --FDepth;
  InternalWriteEndElement();
  FlushData();
}

// ---- attribute lexer ------------------------------------------------------------------

namespace {
constexpr Integer kXmlColon = lxColon;
constexpr Integer kXmlLess = lxLess;
constexpr Integer kXmlEqual = lxEqual;
constexpr Integer kXmlMore = lxMore;

struct XmlTables {
  TIntValueStringList symbols;
  TIntValueStringList keywords;
  TCharSet symbolChars;
  XmlTables() {
    symbols.Add(":", kXmlColon);
    symbols.Add("<", kXmlLess);
    symbols.Add("=", kXmlEqual);
    symbols.Add(">", kXmlMore);
    symbols.Sort();
    keywords.Sort();
    for (const char c : {':', '<', '=', '>'}) symbolChars.set(Byte(c));
  }
};

const XmlTables& SharedXmlTables() {
  static const XmlTables tables;
  return tables;
}
}  // namespace

// Lexes attribute text. Every character that is no letter, digit or blank is
// a symbol, so no byte of a document can make the lexer itself fail, and
// there are no comments inside a tag.
class TXmlParser : public TParser {
 public:
  TXmlParser() : TParser(String{}) { InitParser(); }

 protected:
  void InitParser() override {
    TParser::InitParser();
    const XmlTables& t = SharedXmlTables();
    FSymbolLexems = &t.symbols;
    FSymbolChars = t.symbolChars;
    FKeywordLexems = &t.keywords;
    OmitKeywords = true;
    OmitInlineComment = true;
    QuotedString = true;
    FCommentBegin.clear();
    FCommentEnd.clear();
    BuildCharClasses();
  }
  bool IsSymbol(char32_t ch) const override {
    return !IsAlpha(ch) && !IsNumber(ch) && ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n';
  }
  bool IsInlineComment(char, Integer) override { return false; }
};

// ---- XmlTextReader ---------------------------------------------------------------------

XmlTextReader::XmlTextReader(TStream* stream, bool decodeHTMLEntities) : FStream(stream) {
  InitInstance(decodeHTMLEntities);
  FStreamEnded = false;
}

XmlTextReader::XmlTextReader(const String& str, bool decodeHTMLEntities) : FBlocks(str) {
  InitInstance(decodeHTMLEntities);
}

XmlTextReader::~XmlTextReader() = default;

void XmlTextReader::InitInstance(bool decodeHTMLEntities) {
  FDecodeHTMLEntities = decodeHTMLEntities;
  FParser = std::make_unique<TXmlParser>();
}

bool XmlTextReader::LoadNextBlock() {
  if (FStreamEnded || !FStream) return false;
  if (!FTmpBlock) FTmpBlock.reset(new char[size_t(BlockSize)]);
  Integer got = FStream->Read(FTmpBlock.get(), BlockSize);
  if (got < 0) got = 0;
  // A short read is the stream's end; asking again could only repeat it.
  if (got < BlockSize) FStreamEnded = true;
  FBlocks.append(FTmpBlock.get(), size_t(got));
  return got > 0;
}

void XmlTextReader::FreeLastBlocks() {
  // A string source is one block, held until the reader goes: cutting its
  // front would move the rest again and again.
  if (!FStream || FCurPosition < size_t(BlockSize)) return;
  const size_t drop = FCurPosition / BlockSize * BlockSize;
  FBlocks.erase(0, drop);
  FCurPosition -= drop;
}

bool XmlTextReader::Available(size_t count) {
  while (FBlocks.size() - FCurPosition < count)
    if (!LoadNextBlock()) return false;
  return true;
}

bool XmlTextReader::IsToken(std::string_view s) {
  if (!Available(s.size())) return false;
  if (std::memcmp(FBlocks.data() + FCurPosition, s.data(), s.size()) != 0) return false;
  FCurPosition += s.size();
  return true;
}

Int64 XmlTextReader::Find(std::string_view s) {
  size_t from = FCurPosition;
  for (;;) {
    const size_t at = FBlocks.find(s, from);
    if (at != String::npos) return Int64(at - FCurPosition);
    // Only the tail that could still start a match is searched again.
    const size_t keep = s.size() > 1 ? s.size() - 1 : 0;
    from = std::max(FCurPosition, FBlocks.size() > keep ? FBlocks.size() - keep : size_t(0));
    if (!LoadNextBlock()) return -1;
  }
}

bool XmlTextReader::MoveTo(std::string_view s) {
  size_t from = FCurPosition;
  for (;;) {
    const size_t at = FBlocks.find(s, from);
    if (at != String::npos) {
      FCurPosition = at;
      FreeLastBlocks();
      return true;
    }
    // Skipped bytes are released as the search goes, so a long run of text
    // without the token never piles up.
    const size_t keep = s.size() > 1 ? s.size() - 1 : 0;
    FCurPosition = std::max(FCurPosition, FBlocks.size() > keep ? FBlocks.size() - keep : size_t(0));
    FreeLastBlocks();
    from = FCurPosition;
    if (!LoadNextBlock()) {
      FCurPosition = FBlocks.size();
      FreeLastBlocks();
      return false;
    }
  }
}

namespace {
// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool IsValidUTF8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const Byte b = Byte(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const Byte c = Byte(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}
}  // namespace

String XmlTextReader::Decode(size_t from, size_t to) const {
  const std::string_view bytes(FBlocks.data() + from, to - from);
  // Collected whole before decoding, so a character split by a block edge
  // arrives in one piece; malformed bytes become U+FFFD.
  if (IsValidUTF8(bytes)) return String(bytes);
  return WideToUTF8(UTF8ToWide(bytes));
}

bool XmlTextReader::ReadTo(std::string_view s, String& value, size_t extra) {
  const Int64 offset = Find(s);
  if (offset < 0) return false;
  const size_t at = FCurPosition + size_t(offset);
  value = Decode(FCurPosition, at + std::min(extra, s.size()));
  FCurPosition = at;
  return true;
}

void XmlTextReader::Fail(const char* message) {
  FState = XmlReadState::Error;
  throw XmlException(message);
}

bool XmlTextReader::GetEof() {
  // The stream's size is not trusted: the end is where a read comes back short.
  return FCurPosition >= FBlocks.size() && !LoadNextBlock();
}

bool XmlTextReader::Read() {
  FAttrNames.Clear();
  FAttrValues.Clear();
  FAttrPrefix.Clear();
  if (FState != XmlReadState::Initial && FState != XmlReadState::Interactive) {
    FNodeType = ntNone;
    FName.clear();
    FValue.clear();
    FPrefix.clear();
    return false;
  }
  try {
    DoRead();
  } catch (...) {
    FState = XmlReadState::Error;
    FNodeType = ntNone;
    throw;
  }
  return FNodeType != ntNone;
}

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsTextChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':';
}
}  // namespace

void XmlTextReader::DoRead() {
  const XmlNodeType previous = FNodeType;
  FNodeType = ntNone;
  FName.clear();
  FValue.clear();
  FPrefix.clear();

  XmlNodeType kind = ntNone;
  if (previous == ntElement) {
    const Int64 next = Find("<");
    const size_t end = next < 0 ? FBlocks.size() : FCurPosition + size_t(next);
    for (size_t i = FCurPosition; i < end; ++i)
      if (IsTextChar(FBlocks[i])) {
        kind = ntText;
        break;
      }
  }
  if (kind == ntNone) {
    // A byte-order mark before the first node counts as a blank.
    if (FState == XmlReadState::Initial) IsToken("\xEF\xBB\xBF");
    if (Available(FPendingClose)) FCurPosition += FPendingClose;
    FPendingClose = 0;
    // Skipped bytes are released block by block: text without any "<" never
    // piles up. Anything but blanks there is no document.
    bool onlyBlanks = true;
    bool found = false;
    for (;;) {
      if (FCurPosition >= FBlocks.size()) {
        FreeLastBlocks();
        if (!LoadNextBlock()) break;
        continue;
      }
      const char* p = FBlocks.data() + FCurPosition;
      const size_t n = FBlocks.size() - FCurPosition;
      const void* lt = std::memchr(p, '<', n);
      const size_t upto = lt ? size_t(static_cast<const char*>(lt) - p) : n;
      for (size_t i = 0; i < upto && onlyBlanks; ++i)
        if (!IsBlank(p[i])) onlyBlanks = false;
      FCurPosition += upto;
      if (lt) {
        found = true;
        break;
      }
    }
    if (!found) {
      FreeLastBlocks();
      if (!onlyBlanks) Fail("Root element missing");
      FState = XmlReadState::EndOfFile;
      return;
    }
    FCurPosition += 1;
    FreeLastBlocks();
    if (IsToken("?"))
      kind = ntDeclaration;
    else if (IsToken("!--"))
      kind = ntComment;
    else if (IsToken("!DOCTYPE"))
      kind = ntDocumentType;
    else if (IsToken("/"))
      kind = ntEndElement;
    else
      kind = ntElement;
  }
  FState = XmlReadState::Interactive;

  String text;
  switch (kind) {
    case ntElement: {
      // A start tag cut off before its ">" is a truncated document, not an element.
      if (!ReadTo(">", text, 1)) Fail("Invalid XML");
      size_t blank = 0;
      while (blank < text.size() && !IsBlank(text[blank])) ++blank;
      if (blank < text.size()) {
        FName = Trim(text.substr(0, blank));
        GetXMLNodeAttributes(text.substr(blank), FAttrNames, FAttrValues);
      } else {
        FName = Trim(text.substr(0, text.size() - 1));
      }
      FCurrElementName = FName;
      if (!FName.empty() && FName.back() == '/') FName.pop_back();
      FPendingClose = 1;
      break;
    }
    case ntEndElement:
      if (!ReadTo(">", text, 0)) Fail("Invalid XML");
      FName = Trim(text);
      FPendingClose = 1;
      break;
    case ntComment:
      if (!ReadTo("-->", text, 0)) Fail("Invalid comment tag");
      FValue = Trim(text);
      FPendingClose = 3;
      break;
    case ntDeclaration: {
      const Int64 end = Find("?>");
      if (end < 0) Fail("Invalid declaration tag");
      // The name ends at a blank, or at "?>" when none comes first.
      size_t stop = FCurPosition;
      const size_t close = FCurPosition + size_t(end);
      while (stop < close && !IsBlank(FBlocks[stop])) ++stop;
      FName = Trim(Decode(FCurPosition, stop));
      FValue = Trim(Decode(stop, close));
      FCurPosition = close;
      FPendingClose = 2;
      break;
    }
    case ntDocumentType: {
      if (!ReadTo("[<", text, 0)) Fail("Invalid Document type tag");
      FName = Trim(text);
      IsToken("[");
      // The value is the internal subset, its declarations whole.
      if (!ReadTo(">]", text, 1)) Fail("Invalid Document type tag");
      FValue = Trim(text);
      FCurPosition += 2;
      IsToken(">");
      break;
    }
    case ntText: {
      if (FCurrElementName.empty() || FCurrElementName.back() != '/') {
        String name = FCurrElementName;
        DeleteInvisibleSymbol(name);
        if (Available(1)) ++FCurPosition;
        // Without its end tag the text would swallow the rest of the document.
        if (!ReadTo("</" + name + ">", text, 0)) Fail("Invalid XML");
        FValue = XMLDecode(text, FDecodeHTMLEntities);
        FPendingClose = 0;
      }
      break;
    }
    default:
      break;
  }
  FNodeType = kind;
  FreeLastBlocks();
}

void XmlTextReader::GetXMLNodeAttributes(const String& text, TStrings& names, TStrings& values) {
  TXmlParser& parser = *FParser;
  parser.SetText(text);
  String name, prefix, lexem;
  bool haveName = false;
  for (;;) {
    const Integer code = parser.GetNext(lexem);
    if (code == lcEnd || code == kXmlLess || code == kXmlMore) break;
    if (code == lcIdent) {
      name = lexem;
      prefix.clear();
      haveName = true;
      if (parser.GetNextToken() == kXmlColon) {
        if (parser.GetNext(lexem) != lcIdent) Fail("Invalid XML");
        prefix = name;
        name += ":" + lexem;
      } else {
        parser.Back();
      }
    } else if (code == kXmlEqual && haveName) {
      const Integer valueCode = parser.GetNext(lexem);
      String value;
      if (valueCode == lcIdent) {
        value = lexem;
      } else if (valueCode == lcString && lexem.size() >= 2 && lexem.back() == lexem.front()) {
        value = lexem.substr(1, lexem.size() - 2);
      } else {
        // Also a quoted value that never closes.
        Fail("Invalid XML");
      }
      names.Add(name);
      values.Add(XMLDecode(value, FDecodeHTMLEntities));
      FAttrPrefix.Add(prefix);
      haveName = false;
    }
  }
  Assert(names.Count() == values.Count(), "CRXml: attribute names and values differ in count");
}

void XmlTextReader::MoveToAttribute(Integer index) {
  if (index < 0 || index >= FAttrNames.Count()) throw XmlException(Format("Attribute not found (%d)", index));
  FName = FAttrNames.Get(index);
  FValue = FAttrValues.Get(index);
  FPrefix = index < FAttrPrefix.Count() ? FAttrPrefix.Get(index) : String{};
}

bool XmlTextReader::MoveToAttribute(const String& name) {
  const Integer index = FAttrNames.IndexOf(name);
  if (index < 0) return false;
  MoveToAttribute(index);
  return true;
}

String XmlTextReader::Items(const String& attrName) const {
  const Integer index = FAttrNames.IndexOf(attrName);
  return index < 0 ? String{} : FAttrValues.Get(index);
}

}  // namespace varnoth
